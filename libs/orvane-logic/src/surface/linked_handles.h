#pragma once
// Surface handles of page and URL surfaces: the linked message-port pair, the
// opener's handle and (for a page of the same app) the page's handle, their
// per-handle members, the labels every returned handle carries, and the
// watcher that ends both handles when the surface closes.
//
// Threads: the worker thread of the context. The close watcher is woken from
// any thread and acts on the worker; a context that ends first takes its
// watchers with it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/script_classes.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

struct SurfacePorts {
    vesk::Value first;
    vesk::Value second;
};
// Two ports of the context's JSMessagePort class, each the other's peer and
// each with its own bound postMessage and onMessage. E_INVALID_STATE without
// the class.
vesk::Result<SurfacePorts> create_surface_ports(const vesk::Context& context);

// The script object of the context's JSSurface class around `record`.
vesk::Result<vesk::Value> instantiate_jssurface(const vesk::Context& context, std::shared_ptr<JSSurface> record);

struct LinkedHandles {
    vesk::Value opener;
    vesk::Value page;  // undefined for a URL surface
};
// The opener's handle of `surface_id` and, when `page_object` is given, the
// page's handle set as its `surface`; the two are each other's peer. Both
// are alive and visible and carry close, show, hide, postMessage, onMessage,
// onClose, onShow and onHide.
vesk::Result<LinkedHandles> make_linked_surface_handles(const vesk::Context& context,
                                                        const std::shared_ptr<ovapp::OvApp>& app,
                                                        std::string_view surface_id,
                                                        const std::optional<vesk::Value>& page_object);

// The record of a declared surface of `app`: the first port of a fresh pair,
// alive, visible as the window shows it, with the same eight members; its
// show and hide go through the window's shell surfaces ("a main surface
// cannot be hidden; close it instead"), and its close refuses an unknown
// surface and the stable root main surface, then ends the record with
// "programmatic".
vesk::Result<vesk::Value> make_declared_record(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& app,
                                               std::string_view surface_id);

// A close waiter registered under a surface id before anything listens: a
// reason that comes early is kept until the watcher takes it.
class SurfaceCloseSlot;
std::shared_ptr<SurfaceCloseSlot> new_close_waiter(std::string_view surface_id);

// Hands `slot` to the context: when the surface closes, the page object
// loses its `surface` and both handles end with the reason. A context that
// ends first removes the waiter.
void watch_surface_close(const vesk::Context& context, const std::shared_ptr<SurfaceCloseSlot>& slot,
                         const LinkedHandles& handles, const std::optional<vesk::Value>& page_object);

// Has the record follow the visibility the host reports for `surface_id`
// ("show" or "hide" with the source "shell" when it changes) until the
// surface closes or the context ends.
void follow_reported_visibility(const vesk::Context& context, const vesk::Value& record, std::string_view surface_id);

// Sets `kind`, `realized` and `scope` when given; the peer gets `kind`,
// `realized` and `key`; a key is set on the handle and, for "page" and
// "tab", the handle is stored under it in the global `__ovSurfaces`.
vesk::Result<void> label_surface_handle(const vesk::Context& context, const vesk::Value& handle,
                                        std::string_view kind, std::optional<std::string_view> realized,
                                        std::optional<std::string_view> scope, std::optional<std::string_view> key);

// The class members JSSurface.postMessage and onMessage, and the close of a
// page or URL handle.
void register_linked_handle_operations();

// Closes `surface_id` of `app` with "programmatic"; a failure is E_INTERNAL
// {code: "failed"} with its text.
vesk::Result<vesk::Value> close_handle_surface(const vesk::Context& context, std::shared_ptr<ovapp::OvApp> app,
                                               std::string surface_id);

}  // namespace orvane::logic::surface
