#pragma once
// The script layer's host callbacks: process-wide function slots that the
// bootstrap fills once at start-up with operations of other parts of the
// host, for the script API to call. They are members of the ScriptApi
// (script_api.h) and go with it.
//
// Each slot keeps its first value: a later installation is released without
// a word. An empty function is refused and leaves the slot as it was. Until a
// slot is filled, get() gives null and callers treat the operation as
// unavailable.
//
// Threads: install and get from any thread through a ScriptHostCallbacksRef,
// which keeps the slots for as long as it lives; an installed function is
// called on the caller's thread (script workers), so it must be thread-safe.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/once_slot.h"
#include "orvane/base/owned_state.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
}  // namespace orvane::ovapp

namespace orvane::logic {

namespace detail {
struct LogicState;
}  // namespace detail

// One once-set function slot; the installed function goes with the slot.
template <typename Signature>
class OnceSlot {
public:
    using Function = std::function<Signature>;

    OnceSlot() = default;
    OnceSlot(const OnceSlot&) = delete;
    OnceSlot& operator=(const OnceSlot&) = delete;
    ~OnceSlot() { slot_.reset(); }

    // Fills the slot; true when this call filled it. A refused function is
    // released before the call returns.
    bool install(Function function) {
        if (!function) return false;
        return slot_.set(std::make_unique<Function>(std::move(function))).second;
    }

    // The installed function, or null before installation.
    const Function* get() const { return slot_.get(); }

private:
    base::OnceSlot<Function> slot_;
};

struct ScriptHostCallbacks {
    // Publishes the current surface context (size class, size, docking) of
    // the running app with this id to its watchers.
    OnceSlot<void(std::string_view app_id)> surface_context_change;
    // The current surface-context JSON text of the running app with this id,
    // or none when it is not running.
    OnceSlot<std::optional<std::string>(std::string_view app_id)> surface_context_query;
    // The page instance of the app whose page path is `path` (the newest on
    // the page stack), or null.
    OnceSlot<std::shared_ptr<ovapp::PageInstance>(const std::shared_ptr<ovapp::OvApp>& app, std::string_view path)>
        page_lookup;
    // Runs before a mini-app with this id is opened for navigation (the
    // development bundle sync); blocks until done.
    OnceSlot<void(std::string_view app_id)> pre_open;
};

// The registered ScriptApi's slots (or, while none is, the library's own),
// kept while this lives: hold it across a get() and the call.
class ScriptHostCallbacksRef {
public:
    ScriptHostCallbacksRef();
    ScriptHostCallbacksRef(const ScriptHostCallbacksRef&) = delete;
    ScriptHostCallbacksRef& operator=(const ScriptHostCallbacksRef&) = delete;

    ScriptHostCallbacks* operator->() const { return callbacks_; }
    ScriptHostCallbacks& operator*() const { return *callbacks_; }

private:
    base::StateRef<detail::LogicState> state_;
    ScriptHostCallbacks* callbacks_;
};

ScriptHostCallbacksRef script_host_callbacks();

}  // namespace orvane::logic
