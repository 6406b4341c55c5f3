#pragma once
// The binding of a logic context to its mini-app instance, and the native
// halves of the app and page service script classes.
//
// Threads: everything here lives in a logic context's type-keyed store and is
// used only on that context's worker thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// Native half of an `OvAppSvc` script object: the app instance object that
// `registerApp` built and the names of its lifecycle handlers.
class AppService {
public:
    AppService(vesk::Value instance_object, std::vector<std::string> handler_names)
        : instance_object_(std::move(instance_object)), handler_names_(std::move(handler_names)) {}

    const vesk::Value& instance_object() const { return instance_object_; }
    const std::vector<std::string>& handler_names() const { return handler_names_; }

private:
    vesk::Value instance_object_;
    std::vector<std::string> handler_names_;
};

// Fails one pending request of a page with an error code and a reason.
using PendingRequestFailure = std::move_only_function<void(std::string code, std::string reason)>;

// A request of the page that logic has not answered yet.
struct PendingRequest {
    PendingRequestFailure fail;
    bool cancelled = false;
};

// Native half of a `PageSvc` script object: one page instance.
//
// It keeps its script object (the page object logic code sees) until
// release_page_service; the engine cannot see that reference, so a page
// service that is never released keeps its page object alive.
class PageService {
public:
    PageService(PageRef page, std::string binding_meta_json, vesk::Value page_object)
        : page_(std::move(page)),
          binding_meta_json_(std::move(binding_meta_json)),
          page_object_(std::move(page_object)) {}

    const PageRef& page() const { return page_; }
    const std::string& binding_meta_json() const { return binding_meta_json_; }
    // The page object; undefined once released.
    const vesk::Value& page_object() const { return page_object_; }

    // Requests of the page still waiting for logic, by request id.
    std::unordered_map<std::string, PendingRequest>& pending_requests() { return pending_requests_; }
    // Whether the page still has unload work to run (its unload handler).
    bool unload_pending() const { return unload_pending_; }
    void set_unload_pending(bool pending) { unload_pending_ = pending; }

    // Whether release_page_service ran; a released page sends no more batches.
    bool released() const { return released_; }

private:
    friend void release_page_service(PageService& service);
    PageRef page_;
    std::string binding_meta_json_;
    vesk::Value page_object_;
    std::unordered_map<std::string, PendingRequest> pending_requests_;
    bool unload_pending_ = false;
    bool released_ = false;
};

// What a logic context knows of its instance; kept in the context's store.
struct OvAppRuntimeContext {
    explicit OvAppRuntimeContext(const InstanceRef& bound)
        : instance(bound), app_id(bound ? bound->app_id() : std::string()) {}
    OvAppRuntimeContext(const OvAppRuntimeContext&) = delete;
    OvAppRuntimeContext& operator=(const OvAppRuntimeContext&) = delete;
    // Releases every page service it still holds (live and retired).
    ~OvAppRuntimeContext();

    std::weak_ptr<LogicInstance> instance;
    std::string app_id;
    // Set at creation, cleared by deactivate_runtime_context.
    bool active = true;
    // Live page services by page instance id (the empty id for pages without one).
    std::unordered_map<std::string, std::shared_ptr<PageService>> page_services;
    std::vector<std::shared_ptr<PageService>> retired_page_services;
    // The app service of the latest registerApp.
    std::shared_ptr<AppService> app_service;
};

// Stores a new runtime context for `instance` in the context's store
// (replacing an earlier one) and returns it.
std::shared_ptr<OvAppRuntimeContext> install_runtime_context(const vesk::Context& context,
                                                             const InstanceRef& instance);

// The context's runtime context, or null when it has none (or the handle is empty).
std::shared_ptr<OvAppRuntimeContext> runtime_context_from_js_context(const vesk::Context& context);

// The instance bound to the context. Host errors:
//   E_INTERNAL "OvApp runtime context not set in JSContext"  no runtime context;
//   E_INTERNAL "OvApp has been dropped"                      the instance is gone;
//   E_ABORT    "OvApp session has been terminated"           its session was closed;
//   E_INTERNAL "OvApp runtime context is inactive for {}"    after deactivation (app id).
vesk::Result<InstanceRef> ovapp_from_js_context(const vesk::Context& context);

// Clears the active flag; when it was set, releases every live page service
// and empties the table.
void deactivate_runtime_context(OvAppRuntimeContext& runtime_context);

// Marks the page service released (its later batches are answered
// "dropped"), drops its pending requests and lets go of its page object.
void release_page_service(PageService& service);

// Files `service` in the table under its page instance id; a service it
// replaces there is released.
void register_page_service(OvAppRuntimeContext& runtime_context, std::shared_ptr<PageService> service);

// The page service of a page instance. Host errors: E_INTERNAL "OvApp runtime
// context not set in JSContext" without a runtime context, E_INTERNAL "OvApp
// runtime context is inactive for {}" (app id) after deactivation; null when
// the table has no service for the id.
vesk::Result<std::shared_ptr<PageService>> lookup_page_service(const vesk::Context& context,
                                                               const std::string& page_instance_id);

// Appends the page service to the retired list, after dropping retired
// entries that finished their unload work; releases it at once when the
// context has no runtime context any more.
void retire_page_service(const vesk::Context& context, std::shared_ptr<PageService> service);

}  // namespace orvane::ovapp::appservice
