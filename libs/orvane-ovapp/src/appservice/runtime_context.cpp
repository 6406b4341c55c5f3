#include <orvane/ovapp/appservice/runtime_context.h>

#include <fmt/format.h>

#include "loop_mailbox.h"

namespace orvane::ovapp::appservice {

std::shared_ptr<OvAppRuntimeContext> install_runtime_context(const vesk::Context& context,
                                                             const InstanceRef& instance) {
    return context.store().insert(std::make_shared<OvAppRuntimeContext>(instance));
}

std::shared_ptr<OvAppRuntimeContext> runtime_context_from_js_context(const vesk::Context& context) {
    if (!context) return nullptr;
    return context.store().get<OvAppRuntimeContext>();
}

vesk::Result<InstanceRef> ovapp_from_js_context(const vesk::Context& context) {
    auto runtime_context = runtime_context_from_js_context(context);
    if (!runtime_context) {
        return std::unexpected(vesk::host_error(vesk::kCodeInternal, "OvApp runtime context not set in JSContext"));
    }
    auto instance = runtime_context->instance.lock();
    if (!instance) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "OvApp has been dropped"));
    if (instance->session_terminated()) {
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "OvApp session has been terminated"));
    }
    if (!runtime_context->active) {
        return std::unexpected(vesk::host_error(
            vesk::kCodeInternal, fmt::format("OvApp runtime context is inactive for {}", runtime_context->app_id)));
    }
    return instance;
}

OvAppRuntimeContext::~OvAppRuntimeContext() {
    for (auto& [id, service] : page_services) release_page_service(*service);
    for (auto& service : retired_page_services) release_page_service(*service);
}

void deactivate_runtime_context(OvAppRuntimeContext& runtime_context) {
    if (!std::exchange(runtime_context.active, false)) return;
    auto services = std::move(runtime_context.page_services);
    runtime_context.page_services.clear();
    for (auto& [id, service] : services) release_page_service(*service);
}

void release_page_service(PageService& service) {
    service.released_ = true;
    service.unload_pending_ = false;
    auto requests = std::move(service.pending_requests_);
    service.pending_requests_.clear();
    // Dropped last: releasing the object may run script finalizers.
    auto object = std::move(service.page_object_);
    service.page_object_ = vesk::Value();
}

void register_page_service(OvAppRuntimeContext& runtime_context, std::shared_ptr<PageService> service) {
    auto& slot = runtime_context.page_services[service->page().instance_id];
    auto replaced = std::exchange(slot, std::move(service));
    if (replaced) release_page_service(*replaced);
}

vesk::Result<std::shared_ptr<PageService>> lookup_page_service(const vesk::Context& context,
                                                               const std::string& page_instance_id) {
    auto runtime_context = runtime_context_from_js_context(context);
    if (!runtime_context) {
        return std::unexpected(vesk::host_error(vesk::kCodeInternal, "OvApp runtime context not set in JSContext"));
    }
    if (!runtime_context->active) {
        return std::unexpected(vesk::host_error(
            vesk::kCodeInternal, fmt::format("OvApp runtime context is inactive for {}", runtime_context->app_id)));
    }
    auto found = runtime_context->page_services.find(page_instance_id);
    if (found == runtime_context->page_services.end()) return std::shared_ptr<PageService>();
    return found->second;
}

void retire_page_service(const vesk::Context& context, std::shared_ptr<PageService> service) {
    auto runtime_context = runtime_context_from_js_context(context);
    if (!runtime_context) {
        release_page_service(*service);
        return;
    }
    auto& retired = runtime_context->retired_page_services;
    std::vector<std::shared_ptr<PageService>> finished;
    for (auto it = retired.begin(); it != retired.end();) {
        if ((*it)->unload_pending()) {
            ++it;
        } else {
            finished.push_back(std::move(*it));
            it = retired.erase(it);
        }
    }
    for (auto& done : finished) release_page_service(*done);
    retired.push_back(std::move(service));
}

namespace {

struct MailboxHolder {
    explicit MailboxHolder(std::shared_ptr<LoopMailbox> m) : mailbox(std::move(m)) {}
    ~MailboxHolder() { mailbox->close(); }
    std::shared_ptr<LoopMailbox> mailbox;
};

}  // namespace

std::shared_ptr<LoopMailbox> loop_mailbox(vesk::Runtime& runtime) {
    if (auto holder = runtime.store().get<MailboxHolder>()) return holder->mailbox;
    auto holder = runtime.store().insert(std::make_shared<MailboxHolder>(std::make_shared<LoopMailbox>(runtime.io())));
    return holder->mailbox;
}

}  // namespace orvane::ovapp::appservice
