// The host classes OvAppSvc and PageSvc, and the scripts installed with them.
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/runtime_context.h>

#include "bootstrap_scripts.h"
#include "loop_mailbox.h"
#include "page_data.h"

namespace orvane::ovapp::appservice {
namespace {

// Batches handed to the instance and not yet answered, by ticket. Answers
// arrive from any thread through the loop mailbox and find their entry here;
// script values never leave the worker thread.
struct PendingSetData {
    struct Entry {
        vesk::Value callback;
        vesk::PromiseCapability promise;
    };
    std::uint64_t next_ticket = 1;
    std::unordered_map<std::uint64_t, Entry> entries;

    void complete(std::uint64_t ticket, const vesk::Context& context, SetDataOutcome outcome) {
        auto found = entries.find(ticket);
        if (found == entries.end()) return;
        Entry entry = std::move(found->second);
        entries.erase(found);
        if (!outcome) {
            (void)entry.promise.reject(vesk::host_error(vesk::kCodeInternal, std::move(outcome.error())));
            return;
        }
        const vesk::Value status[] = {context.string(to_string(*outcome))};
        if (auto called = entry.callback.call(status); !called) {
            (void)entry.promise.reject(called.error());
            return;
        }
        (void)entry.promise.resolve(context.undefined());
    }
};

vesk::Result<std::string> text_argument(const vesk::CallInfo& call, std::size_t index, std::string_view what) {
    auto value = call.arg(index);
    if (value.is_nullish()) return std::string();
    auto text = value.as_string();
    if (!text) return std::unexpected(vesk::type_error(fmt::format("{} must be a string", what)));
    return std::move(*text);
}

vesk::Result<std::shared_ptr<AppService>> construct_app_service(const vesk::CallInfo& call) {
    auto runtime_context = runtime_context_from_js_context(call.context);
    if (auto bound = ovapp_from_js_context(call.context); !bound) return std::unexpected(bound.error());
    auto instance_object = call.arg(0);
    if (!instance_object.is_object()) {
        return std::unexpected(vesk::type_error("OvAppSvc: the app instance must be an object"));
    }
    auto names_json = text_argument(call, 1, "OvAppSvc: handler names");
    if (!names_json) return std::unexpected(names_json.error());
    std::vector<std::string> names;
    const auto parsed = nlohmann::json::parse(names_json->empty() ? std::string("[]") : *names_json, nullptr, false);
    if (!parsed.is_array()) {
        return std::unexpected(vesk::type_error("OvAppSvc: handler names must be a JSON array of strings"));
    }
    for (const auto& name : parsed) {
        if (!name.is_string()) {
            return std::unexpected(vesk::type_error("OvAppSvc: handler names must be a JSON array of strings"));
        }
        names.push_back(name.get<std::string>());
    }
    auto service = std::make_shared<AppService>(std::move(instance_object), std::move(names));
    runtime_context->app_service = service;
    return service;
}

vesk::Result<std::shared_ptr<PageService>> construct_page_service(const vesk::CallInfo& call) {
    if (auto bound = ovapp_from_js_context(call.context); !bound) return std::unexpected(bound.error());
    auto path = text_argument(call, 1, "PageSvc: page path");
    if (!path) return std::unexpected(path.error());
    auto binding_meta = text_argument(call, 2, "PageSvc: binding meta");
    if (!binding_meta) return std::unexpected(binding_meta.error());
    auto instance_id = text_argument(call, 3, "PageSvc: page instance id");
    if (!instance_id) return std::unexpected(instance_id.error());
    auto service = std::make_shared<PageService>(PageRef{std::move(*path), std::move(*instance_id)},
                                                 std::move(*binding_meta), call.this_value);
    register_page_service(*runtime_context_from_js_context(call.context), service);
    return service;
}

// getCurrentPages(): the page objects of the instance's page stack, bottom
// first, leaving out pages without a live page service.
vesk::Result<vesk::Value> current_pages(const vesk::CallInfo& call) {
    auto instance = ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(instance.error());
    auto runtime_context = runtime_context_from_js_context(call.context);
    auto pages = call.context.new_array();
    std::uint32_t index = 0;
    for (const auto& id : (*instance)->page_stack()) {
        auto found = runtime_context->page_services.find(id);
        if (found == runtime_context->page_services.end() || found->second->released()) continue;
        if (auto set = pages.set(index++, found->second->page_object()); !set) return std::unexpected(set.error());
    }
    return pages;
}

// __ovGetPage(pageInstanceId): that page's page object.
vesk::Result<vesk::Value> page_by_id(const vesk::CallInfo& call) {
    auto id = text_argument(call, 0, "__ovGetPage: page instance id");
    if (!id) return std::unexpected(id.error());
    auto service = lookup_page_service(call.context, *id);
    if (!service) return std::unexpected(service.error());
    if (!*service || (*service)->released()) {
        return std::unexpected(vesk::host_error("E_NOT_FOUND", fmt::format("PageInstance not found: {}", *id)));
    }
    return (*service)->page_object();
}

// __OV_REQUIRE_PLUGIN__(name): a promise that settles once the plugin's logic
// ran in this context, or rejects with the plugin error.
vesk::Result<vesk::Value> require_plugin(const vesk::CallInfo& call) {
    auto name = text_argument(call, 0, "__OV_REQUIRE_PLUGIN__: plugin name");
    if (!name) return std::unexpected(name.error());
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(promise.error());
    if (auto loaded = ensure_plugin_loaded(call.context, *name); !loaded) {
        (void)promise->reject(loaded.error());
    } else {
        (void)promise->resolve(call.context.undefined());
    }
    return promise->promise;
}

// PageSvc.prototype._setData(opsJson, callback): hands one batch to the
// instance; calls `callback` once with the view's status and returns a promise
// that rejects when the batch could not be delivered.
vesk::Result<vesk::Value> page_set_data(const vesk::CallInfo& call) {
    auto service = call.this_object<PageService>();
    if (!service) return std::unexpected(vesk::type_error("_setData called on an object that is not a PageSvc"));
    auto ops_json = call.arg(0).as_string();
    if (!ops_json) return std::unexpected(vesk::type_error("_setData: operations must be a JSON text"));
    auto callback = call.arg(1);
    if (!callback.is_function()) return std::unexpected(vesk::type_error("_setData: callback must be a function"));
    auto instance = ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(instance.error());
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(promise.error());

    auto pending = call.context.store().get<PendingSetData>();
    if (!pending) pending = call.context.store().insert(std::make_shared<PendingSetData>());
    const std::uint64_t ticket = pending->next_ticket++;
    pending->entries.emplace(ticket, PendingSetData::Entry{std::move(callback), *promise});

    if (service->released()) {
        pending->complete(ticket, call.context, SetDataStatus::Dropped);
        return promise->promise;
    }
    std::weak_ptr<PendingSetData> weak_pending = pending;
    auto mailbox = loop_mailbox(call.context.runtime());
    JSContext* js_context = call.context.js_context();
    // An answer given on this thread while the batch is being handed over
    // completes it here, without another trip through the loop.
    auto answered_inline = std::make_shared<std::optional<SetDataOutcome>>();
    auto handing_over = std::make_shared<std::atomic<bool>>(true);
    const auto worker_thread = std::this_thread::get_id();
    (*instance)->submit_page_patch(
        service->page(), std::move(*ops_json),
        [mailbox, weak_pending, ticket, js_context, answered_inline, handing_over,
         worker_thread](SetDataOutcome outcome) mutable {
            if (std::this_thread::get_id() == worker_thread && handing_over->load()) {
                *answered_inline = std::move(outcome);
                return;
            }
            mailbox->post([weak_pending, ticket, js_context, outcome = std::move(outcome)]() mutable {
                // The table lives in the context's store: when it is gone, so
                // is everything that could observe the answer.
                if (auto table = weak_pending.lock()) {
                    if (auto context = vesk::Context::from(js_context)) {
                        table->complete(ticket, context, std::move(outcome));
                    }
                }
            });
        });
    handing_over->store(false);
    if (*answered_inline) pending->complete(ticket, call.context, std::move(**answered_inline));
    return promise->promise;
}

// One of our bootstrap scripts (static text): compiled once per runtime.
vesk::Result<void> eval_script(const vesk::Context& context, std::string_view source, std::string_view file_name) {
    vesk::EvalOptions options;
    options.file_name = file_name;
    auto done = context.eval_static(source, options);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

vesk::Result<void> ensure_plugin_loaded(const vesk::Context& context, std::string_view name) {
    if (auto registry = context.global().get("__OV_PLUGIN_REGISTRY__"); registry && registry->is_object()) {
        if (auto api = registry->get(name); api && !api->is_nullish()) {
            auto truthy = context.global().get("Boolean");
            const vesk::Value args[] = {*api};
            if (truthy) {
                if (auto is = truthy->call(args); is && is->as_bool().value_or(false)) return {};
            }
        }
    }
    auto instance = ovapp_from_js_context(context);
    if (!instance) return std::unexpected(instance.error());
    auto script = (*instance)->plugin_logic_script(name);
    if (!script) return std::unexpected(vesk::host_error(vesk::kCodeInternal, to_string(script.error())));
    vesk::EvalOptions options;
    const std::string file_name = fmt::format("plugin/{}", name);
    options.file_name = file_name;
    if (auto ran = context.eval(*script, options); !ran) {
        return std::unexpected(vesk::host_error(
            vesk::kCodeInternal, fmt::format("Plugin logic load check failed: {}", vesk::to_string(ran.error()))));
    }
    return {};
}

vesk::Result<void> install_app_runtime(const vesk::Context& context) {
    vesk::HostClass<AppService> app_class;
    app_class.name = "OvAppSvc";
    app_class.length = 2;
    app_class.construct = construct_app_service;
    if (auto registered = context.register_class(std::move(app_class)); !registered) {
        return std::unexpected(registered.error());
    }
    return eval_script(context, app_script_source(), "<ovapp-app>");
}

vesk::Result<void> install_page_runtime(const vesk::Context& context) {
    vesk::HostClass<PageService> page_class;
    page_class.name = "PageSvc";
    page_class.length = 4;
    page_class.construct = construct_page_service;
    page_class.methods.push_back(vesk::HostMethod{"_setData", 2, page_set_data});
    if (auto registered = context.register_class(std::move(page_class)); !registered) {
        return std::unexpected(registered.error());
    }
    // Taken (and deleted) by the page script as it starts.
    if (auto done = context.set_global_function("__ovPageDataEntries", 1, page_data_entries); !done) return done;
    if (auto done = eval_script(context, page_script_source(), "<ovapp-page>"); !done) return done;
    if (auto done = context.set_global_function("getCurrentPages", 0, current_pages); !done) return done;
    return context.set_global_function("__ovGetPage", 1, page_by_id);
}

vesk::Result<void> install_plugin_runtime(const vesk::Context& context) {
    if (auto done = context.set_global_function("__OV_REQUIRE_PLUGIN__", 1, require_plugin); !done) return done;
    return eval_script(context, plugin_script_source(), "<ovapp-plugin>");
}

}  // namespace orvane::ovapp::appservice
