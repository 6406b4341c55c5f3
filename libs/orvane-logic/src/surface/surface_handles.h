#pragma once
// Surface handles of mini-apps: their state as scripts see it ("alive",
// "visible", the "show", "hide" and "close" events) and the show, hide and
// close flows under the window's rules: the stable root main surface cannot
// be closed, a main surface cannot be hidden, a closed handle stays closed.
//
// Threads: the worker thread of the handle's context. The flows run as tasks
// of that worker; the (app, surface) pair lock serialises their graph changes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/script_classes.h"

namespace orvane::ovapp {
class OvApp;
struct OvAppError;
}  // namespace orvane::ovapp

namespace orvane::logic::surface {

// What a live mini-app handle resolves to now.
struct SurfaceTarget {
    bool presented = false;  // shown in a shell surface (an aside of the window)
    std::string surface_id;  // that surface; the target app's id when not presented
};

// A handle of `target` for `caller`, with "alive" true, "visible" as given
// and the members show, hide, onShow and onHide (close and onClose come with
// the class). E_INVALID_STATE when the class is not registered.
vesk::Result<vesk::Value> make_app_surface_handle(const vesk::Context& context, std::shared_ptr<ovapp::OvApp> caller,
                                                  const ovapp::OvApp& target, bool visible);

// Closed handle: "surface handle is closed". A target no longer running in
// the handle's session closes the handle with "app_closed" first.
std::expected<SurfaceTarget, ApiError> resolve_handle_target(const vesk::Context& context, const vesk::Value& handle,
                                                             JSSurface& record);

// Nothing for a closed handle or an unchanged value; else stores it, lets the
// surface's watchers know it already, emits "show"/"hide" {source} and
// brings a paired handle that differs in line.
std::expected<void, ApiError> set_handle_visibility(const vesk::Context& context, const vesk::Value& handle,
                                                    JSSurface& record, bool visible, std::string_view source);
std::expected<void, ApiError> emit_visibility_event(const vesk::Context& context, JSSurface& record, bool visible,
                                                    std::string_view source);
// alive and visible false, then "close" {reason}.
std::expected<void, ApiError> mark_handle_closed(const vesk::Context& context, const vesk::Value& handle,
                                                 JSSurface& record, std::string_view reason);

// The flows; each settles with nothing or the surface error.
asio::awaitable<std::expected<void, ApiError>> show_app_handle(vesk::Context context, vesk::Value handle,
                                                               std::shared_ptr<JSSurface> record);
asio::awaitable<std::expected<void, ApiError>> hide_app_handle(vesk::Context context, vesk::Value handle,
                                                               std::shared_ptr<JSSurface> record);
asio::awaitable<std::expected<void, ApiError>> close_app_handle(vesk::Context context, vesk::Value handle,
                                                                std::shared_ptr<JSSurface> record);

// Marks the surface shown or hidden in `app`'s window (role and edge kept),
// publishing when the graph changed; an unknown id changes nothing.
// InvalidParameter "shell surface id must not be empty".
asio::awaitable<std::expected<void, ovapp::OvAppError>> set_shell_surface_visibility(const ovapp::OvApp& app,
                                                                                     std::string_view surface_id,
                                                                                     bool visible);

// The stable root main surface of `app`'s window, if any.
std::optional<std::string> root_main_surface_id(const ovapp::OvApp& app);

// JSSurface.close; the window's surface closes reach the handles' waiters.
void register_surface_handle_operations();

}  // namespace orvane::logic::surface
