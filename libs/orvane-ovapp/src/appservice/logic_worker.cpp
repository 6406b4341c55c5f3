#include <orvane/ovapp/appservice/logic_worker.h>

#include <fmt/format.h>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/event_bus.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/async.h>

#include "log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// Whether the worker's context is bound to the message's instance (by session).
bool same_instance(const LogicWorker& worker, const InstanceRef& instance) {
    auto bound = ovapp_from_js_context(worker.logic_context);
    return bound && (*bound)->session_id() == instance->session_id();
}

asio::awaitable<void> create_context(LogicWorker& worker, CreateContext message) {
    auto prepared = prepare_logic_context(*worker.runtime, message.instance, worker.id);
    if (!prepared) co_return;
    worker.logic_context = std::move(*prepared);  // releases the context held before
}

asio::awaitable<void> remove_context(LogicWorker& worker, RemoveContext message) {
    if (worker.logic_context) {
        co_await teardown_logic_context(worker.logic_context);
        worker.logic_context.release();
        ovapp::detail::log_service_event(Level::Info, {message.instance->app_id()}, "[Worker {}] Removed OvApp context ", worker.id);
    }
    (void)message.done.send(RemovalDone{});
}

void create_page(LogicWorker& worker, CreatePage message) {
    const std::string& app_id = message.instance->app_id();
    const ovapp::detail::LogTags fields{app_id, message.page_path};
    if (!worker.logic_context) {
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] create_in_ctx: {}", worker.id, "JS context not available");
        (void)message.reply.send(std::unexpected(std::string("JS context not available")));
        return;
    }
    if (!same_instance(worker, message.instance)) {
        ovapp::detail::log_service_event(Level::Info, fields, "[Worker {}] Ignored CreatePage for different OvApp instance", worker.id);
        (void)message.reply.send(CreatePageReply());
        return;
    }
    const auto& context = worker.logic_context;
    auto create = context.global().get("__OV_CREATE_PAGE__");
    vesk::Result<vesk::Value> created = std::unexpected(vesk::host_error(vesk::kCodeInternal, ""));
    if (!create) {
        created = std::unexpected(vesk::host_error(vesk::kCodeInternal, vesk::to_string(create.error())));
    } else {
        const vesk::Value args[] = {context.string(message.page_path), context.string(message.page_path),
                                    context.string(message.page_instance_id.value_or(""))};
        created = create->call(args);
    }
    if (!created) {
        const std::string text = vesk::to_string(created.error());
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] create_in_ctx failed: {}", worker.id, text);
        (void)message.reply.send(std::unexpected(text));
        return;
    }
    (void)message.reply.send(CreatePageReply());
}

asio::awaitable<void> evaluate(vesk::Context context, EvalInLogic message) {
    // The script is a function body ("return true;"), run as an async function.
    const std::string source = "(async function () {\n" + message.script + "\n})()";
    auto value = co_await vesk::eval_and_await(context, source);
    vesk::Result<nlohmann::json> json = value ? (value->is_undefined() ? nlohmann::json() : value->to_json())
                                              : vesk::Result<nlohmann::json>(std::unexpected(value.error()));
    if (!json) {
        const auto& error = json.error();
        (void)message.reply.send(std::unexpected(OvAppError::vesk_js_host(error.code, error.message, error.data)));
        co_return;
    }
    (void)message.reply.send(std::move(*json));
}

void eval_in_context(LogicWorker& worker, EvalInLogic message) {
    const std::string app_id = message.instance->app_id();
    if (!worker.logic_context) {
        (void)message.reply.send(
            std::unexpected(OvAppError::runtime(fmt::format("logic runtime is not ready for {}", app_id))));
        return;
    }
    if (!same_instance(worker, message.instance)) {
        (void)message.reply.send(std::unexpected(
            OvAppError::runtime(fmt::format("logic runtime is bound to a different ovapp than {}", app_id))));
        return;
    }
    vesk::spawn_tracked(worker.logic_context, evaluate(worker.logic_context, std::move(message)));
}

void app_bus_event(LogicWorker& worker, AppBusEvent message) {
    if (!worker.logic_context || !same_instance(worker, message.instance)) return;
    vesk::spawn_tracked(worker.logic_context,
                        dispatch_app_bus_event(worker.logic_context, worker.id, std::move(message.scope),
                                               std::move(message.event), std::move(message.payload)));
}

}  // namespace

asio::awaitable<void> handle_service_message(LogicWorker& worker, ServiceMessage message) {
    if (auto* m = std::get_if<CreateContext>(&message.body)) {
        co_await create_context(worker, std::move(*m));
    } else if (auto* m = std::get_if<RemoveContext>(&message.body)) {
        co_await remove_context(worker, std::move(*m));
    } else if (auto* m = std::get_if<CreatePage>(&message.body)) {
        create_page(worker, std::move(*m));
    } else if (auto* m = std::get_if<EvalInLogic>(&message.body)) {
        eval_in_context(worker, std::move(*m));
    } else if (auto* m = std::get_if<AppBusEvent>(&message.body)) {
        app_bus_event(worker, std::move(*m));
    }
}

asio::awaitable<void> teardown_logic_context(vesk::Context context) {
    context.clear_timers();
    co_await vesk::close_tracked_tasks(context);
    context.set_console_identity(std::nullopt);
    if (auto runtime_context = runtime_context_from_js_context(context)) deactivate_runtime_context(*runtime_context);
    context.runtime().run_pending_jobs();
}

}  // namespace orvane::ovapp::appservice
