#pragma once
// The binding of a logic context to its mini-app instance, and the native
// halves of the app and page service script classes.
//
// Threads: everything here lives in a logic context's type-keyed store and is
// used only on that context's worker thread.
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <orvane/ovapp/appservice/page_service.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// The app lifecycle callbacks, by the number the host gives each kind.
enum class AppLifecycle : std::uint8_t { Launch = 0, Show = 1, Hide = 2, UserCaptureScreen = 3 };

// "onLaunch", "onShow", "onHide", "onUserCaptureScreen".
std::string_view member_name(AppLifecycle kind);
// The kind a member name selects (exact, case-sensitive); none for others.
std::optional<AppLifecycle> lifecycle_from_member(std::string_view name);

// Native half of an `OvAppSvc` script object: the app object (`this` of every
// callback) and its lifecycle functions. The runtime context keeps a copy
// (its own references to the same script values).
class AppService {
public:
    AppService(vesk::Value app_object, std::map<AppLifecycle, vesk::Value> callbacks)
        : app_object_(std::move(app_object)), callbacks_(std::move(callbacks)) {}

    const vesk::Value& app_object() const { return app_object_; }
    const std::map<AppLifecycle, vesk::Value>& callbacks() const { return callbacks_; }
    // The function for `kind`, or null.
    const vesk::Value* callback(AppLifecycle kind) const;

    // The instance's references reach the collector (see vesk::HostClass).
    void gc_mark(const vesk::GcMarker& mark) const;

private:
    vesk::Value app_object_;
    std::map<AppLifecycle, vesk::Value> callbacks_;
};

// What a logic context knows of its instance; kept in the context's store
// (one per context, never replaced). It never keeps the instance alive.
struct OvAppRuntimeContext {
    explicit OvAppRuntimeContext(const InstanceRef& bound)
        : instance(bound), app_id(bound ? bound->app_id() : std::string()) {}
    OvAppRuntimeContext(const OvAppRuntimeContext&) = delete;
    OvAppRuntimeContext& operator=(const OvAppRuntimeContext&) = delete;
    // Tears down every page service it still holds (retired after deactivation).
    ~OvAppRuntimeContext();

    std::weak_ptr<LogicInstance> instance;
    std::string app_id;
    // Set at creation, cleared for good by deactivate_runtime_context.
    bool active = true;
    // Live page services by page instance id.
    std::unordered_map<std::string, PageService> page_services;
    // Taken out of page_services while their lifecycle events were still due.
    std::vector<PageService> retired_page_services;
    // Names of the plugins whose logic ran in this context.
    std::set<std::string, std::less<>> loaded_plugins;
    // The app service of the latest `OvAppSvc` construction.
    std::optional<AppService> app_service;
};

// Makes the runtime context of a logic context bound to `instance` and stores
// it; when the context's store is already closed (the context is being torn
// down) it is deactivated and not stored. Returns it either way. Called once
// per context, before any script of the app runs.
std::shared_ptr<OvAppRuntimeContext> install_runtime_context(const vesk::Context& context,
                                                             const InstanceRef& instance);

// The context's runtime context, or null when it has none, its store is
// closed or the handle is empty.
std::shared_ptr<OvAppRuntimeContext> runtime_context_from_js_context(const vesk::Context& context);

// The active runtime context. Host errors (the first two checks of
// ovapp_from_js_context):
//   E_INTERNAL "OvApp runtime context not set in JSContext"  none;
//   E_INTERNAL "OvApp runtime context is inactive for {}"    after deactivation (app id).
vesk::Result<std::shared_ptr<OvAppRuntimeContext>> active_runtime_context(const vesk::Context& context);

// The instance bound to the context; host errors, checked in this order:
//   E_INTERNAL "OvApp runtime context not set in JSContext"  no runtime context;
//   E_INTERNAL "OvApp runtime context is inactive for {}"    after deactivation (app id);
//   E_INTERNAL "OvApp has been dropped"                      the instance is gone;
//   E_ABORT    "OvApp session has been terminated"           its session was closed.
vesk::Result<InstanceRef> ovapp_from_js_context(const vesk::Context& context);

// Once: clears the active flag, tears down the live page services and then
// the retired ones, and empties the app service slot and the plugin names. Later
// calls do nothing. It is also the stored runtime context's teardown.
void deactivate_runtime_context(OvAppRuntimeContext& runtime_context);

// Adds a plugin name to the context's loaded plugins: true when it was not
// there yet, false when it was. Errors as active_runtime_context.
vesk::Result<bool> mark_plugin_loaded(const vesk::Context& context, std::string_view name);
// Removes a plugin name (absent is fine). Errors as active_runtime_context.
vesk::Result<void> forget_plugin(const vesk::Context& context, std::string_view name);

// The `PageSvc` and `OvAppSvc` classes of a logic context. Host error
// E_INVALID_STATE "JS Class <host type> is not registered" when the context
// has not registered them.
vesk::Result<vesk::ClassRecord> page_service_class(const vesk::Context& context);
vesk::Result<vesk::ClassRecord> app_service_class(const vesk::Context& context);
// Whether `value` is a `PageSvc` instance (script instanceof); false when the
// class is not registered.
bool is_page_service(const vesk::Context& context, const vesk::Value& value);

// Files a copy of `service` under its page instance id; an entry it replaces
// is closed, then retired or torn down. Host errors: E_INTERNAL "OvApp runtime
// context not set in JSContext", E_INTERNAL "OvApp runtime context is inactive
// for {}" (app id).
vesk::Result<void> register_page_service(const vesk::Context& context, const PageService& service);

// A copy of the page service of a page instance, or none. Host errors as
// register_page_service.
vesk::Result<std::optional<PageService>> lookup_page_service(const vesk::Context& context,
                                                             const std::string& page_instance_id);

}  // namespace orvane::ovapp::appservice
