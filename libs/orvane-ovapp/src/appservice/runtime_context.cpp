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

void deactivate_runtime_context(OvAppRuntimeContext& runtime_context) {
    if (!std::exchange(runtime_context.active, false)) return;
    auto services = std::move(runtime_context.page_services);
    runtime_context.page_services.clear();
    for (auto& [id, service] : services) release_page_service(*service);
}

void release_page_service(PageService& service) { service.released_ = true; }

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
