// The host classes OvAppSvc and PageSvc, and the scripts installed with them.
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/plugin_loader.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/appservice/state_sync.h>

#include "bootstrap_scripts.h"
#include "object_keys.h"
#include "page_data.h"

namespace orvane::ovapp::appservice {
namespace {

// The handler names of `registerApp`: a JSON array of texts.
vesk::Result<std::vector<std::string>> parse_handler_names(const std::string& text) {
    // Text that is no JSON, JSON that is no array and an element that is no string all end in the
    // one return below. For ["onShow",1] the throw at the second element is caught in this
    // function and the name already collected is discarded.
    std::string failure;
    try {
        const auto parsed = nlohmann::json::parse(text);
        if (parsed.is_array()) {
            std::vector<std::string> names;
            for (const auto& name : parsed) {
                if (!name.is_string()) throw std::invalid_argument("invalid type: expected a string in the array");
                names.push_back(name.get<std::string>());
            }
            return names;
        }
        failure = fmt::format("invalid type: {}, expected a sequence", parsed.type_name());
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return std::unexpected(vesk::host_error(vesk::kCodeInternal, std::move(failure)));
}

// Files the member `name` of the app object when it is a lifecycle function.
void take_lifecycle_member(const vesk::Value& app_object, std::string_view name,
                           std::map<AppLifecycle, vesk::Value>& callbacks) {
    // A name outside the lifecycle table, a member that cannot be read and a member that is no
    // function are each passed over without an error. When a kind turns up twice, the later value
    // replaces the earlier one.
    auto kind = lifecycle_from_member(name);
    if (!kind) return;
    auto member = app_object.get(name);
    if (!member || !member->is_function()) return;
    callbacks.insert_or_assign(*kind, std::move(*member));
}

// new OvAppSvc(appObject, handlerNamesJson)
vesk::Result<std::shared_ptr<AppService>> construct_app_service(const vesk::CallInfo& call) {
    auto app_object = call.arg(0);
    if (!app_object.is_object()) return std::unexpected(vesk::type_error("OvAppSvc: the app object must be an object"));
    auto names_json = call.arg(1);
    std::vector<std::string> names;
    // Null or undefined stands for "no list given" and is accepted; other values must be text.
    if (!names_json.is_nullish()) {
        auto text = names_json.as_string();
        if (!text) return std::unexpected(vesk::type_error("OvAppSvc: handler names must be a string"));
        auto parsed = parse_handler_names(*text);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        names = std::move(*parsed);
    }
    std::map<AppLifecycle, vesk::Value> callbacks;
    // The listed names are looked up even when they are not own keys of the object. The pass over
    // the own keys then finds lifecycle functions the list left out.
    for (const auto& name : names) take_lifecycle_member(app_object, name, callbacks);
    for (const auto& key : own_text_keys(call.context, app_object)) {
        if (!key.starts_with('_')) take_lifecycle_member(app_object, key, callbacks);
    }
    auto record = std::make_shared<AppService>(std::move(app_object), std::move(callbacks));
    // Asked for only now because reading members can run script getters, which might have changed
    // the state of the context. Nothing has been stored up to this point, so an error leaves the
    // previous app service in place.
    auto runtime_context = active_runtime_context(call.context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    // The slot holds its own references; the old record goes after the swap.
    auto replaced = std::exchange((*runtime_context)->app_service, std::optional<AppService>(*record));
    replaced.reset();
    return record;
}

// The page object of a live page service, or none.
std::optional<vesk::Value> live_page_object(const OvAppRuntimeContext& runtime_context, const std::string& id) {
    auto found = runtime_context.page_services.find(id);
    if (found == runtime_context.page_services.end()) return std::nullopt;
    return found->second.object();
}

// getCurrentPages(): the page objects of the session's page stack, bottom
// first, leaving out pages without a live page service.
vesk::Result<vesk::Value> current_pages(const vesk::CallInfo& call) {
    auto instance = ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(instance.error());
    // Objects are collected before the array is built, so skipped pages leave no holes: for a
    // stack a, b, c where b has no live service, the result is a at index 0 and c at index 1.
    std::vector<vesk::Value> objects;
    for (const auto& id : (*instance)->page_stack()) {
        auto runtime_context = active_runtime_context(call.context);
        if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
        if (auto object = live_page_object(**runtime_context, id)) objects.push_back(std::move(*object));
    }
    auto pages = call.context.new_array();
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
        if (auto set = pages.set(i, objects[i]); !set) return std::unexpected(set.error());
    }
    return pages;
}

// __ovGetPage(pageInstanceId): that page's page object.
vesk::Result<vesk::Value> page_by_id(const vesk::CallInfo& call) {
    // The id is converted first, since turning a script value into text may itself fail or run
    // script.
    auto id = call.arg(0).to_string();
    if (!id) return std::unexpected(id.error());
    auto instance = ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(instance.error());
    // Two different failures share the code E_NOT_FOUND: here the app no longer knows the page
    // instance, while further down the page exists but its script has not registered a service.
    // The message tells them apart.
    if (!(*instance)->has_page_instance(*id)) {
        return std::unexpected(vesk::host_error("E_NOT_FOUND", fmt::format("Page instance disposed: {}", *id)));
    }
    auto runtime_context = active_runtime_context(call.context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    auto object = live_page_object(**runtime_context, *id);
    if (!object) return std::unexpected(vesk::host_error("E_NOT_FOUND", fmt::format("Page service not ready: {}", *id)));
    return std::move(*object);
}

// One of our bootstrap scripts (static text): compiled once per runtime.
vesk::Result<void> eval_script(const vesk::Context& context, std::string_view source, std::string_view file_name) {
    vesk::EvalOptions options;
    options.file_name = file_name;
    // eval_static is meant for text that lives as long as the program. Text built at run time,
    // such as a plugin's script, goes through eval instead.
    auto done = context.eval_static(source, options);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// Runs a plugin's logic script unless the script-side registry already holds a truthy entry for
// its name. This does not consult the loaded_plugins set in the runtime context, which is separate
// bookkeeping.
vesk::Result<void> ensure_plugin_loaded(const vesk::Context& context, std::string_view name) {
    if (auto registry = context.global().get("__OV_PLUGIN_REGISTRY__"); registry && registry->is_object()) {
        if (auto api = registry->get(name); api && !api->is_nullish()) {
            // Whether the entry is truthy is left to the script's own Boolean, so 0 or false
            // counts as not loaded. If Boolean cannot be fetched or its call fails, control falls
            // through and the plugin script is evaluated.
            auto truthy = context.global().get("Boolean");
            const vesk::Value args[] = {*api};
            if (truthy) {
                if (auto is = truthy->call(args); is && is->as_bool().value_or(false)) return {};
            }
        }
    }
    // From here on a live session is required; a plugin that is already registered was accepted
    // above without one.
    auto instance = ovapp_from_js_context(context);
    if (!instance) return std::unexpected(instance.error());
    auto script = (*instance)->plugin_logic_script(name);
    if (!script) return std::unexpected(vesk::host_error(vesk::kCodeInternal, to_string(script.error())));
    vesk::EvalOptions options;
    const std::string file_name = fmt::format("plugin/{}", name);
    options.file_name = file_name;
    // A script error is passed on as text inside a host error, so the caller sees the cause but
    // not the original error object.
    if (auto ran = context.eval(*script, options); !ran) {
        return std::unexpected(vesk::host_error(
            vesk::kCodeInternal, fmt::format("Plugin logic load check failed: {}", vesk::to_string(ran.error()))));
    }
    return {};
}

// The class is registered before the script runs, so that OvAppSvc exists from the script's first
// statement. Its declared length of 2 covers the app object and the handler names.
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

// Each step returns on failure without undoing the earlier ones, so after an error the context may
// be left partly set up.
vesk::Result<void> install_page_runtime(const vesk::Context& context) {
    vesk::HostClass<PageService> page_class;
    page_class.name = "PageSvc";
    page_class.length = 4;
    page_class.construct = construct_page_service;
    // page_set_data reads the operations text, then a status callback, then a failure callback;
    // the last two may be left out.
    page_class.methods.push_back(vesk::HostMethod{"_setData", 2, page_set_data});  // state_sync.h
    if (auto registered = context.register_class(std::move(page_class)); !registered) {
        return std::unexpected(registered.error());
    }
    // Taken (and deleted) by the page script as it starts.
    if (auto done = context.set_global_function("__ovPageDataEntries", 1, page_data_entries); !done) return done;
    if (auto done = eval_script(context, page_script_source(), "<ovapp-page>"); !done) return done;
    // These two globals are set after the page script has been evaluated, so that script cannot
    // call them while it starts; functions it defines can use them later.
    if (auto done = context.set_global_function("getCurrentPages", 0, current_pages); !done) return done;
    return context.set_global_function("__ovGetPage", 1, page_by_id);
}

vesk::Result<void> install_plugin_runtime(const vesk::Context& context) {
    // The native function has to be in place before the plugin script runs, so that the script can
    // pick it up as it starts.
    if (auto done = context.set_global_function("__OV_REQUIRE_PLUGIN__", 1, require_plugin_native); !done) return done;
    return eval_script(context, plugin_script_source(), "<ovapp-plugin>");
}

}  // namespace orvane::ovapp::appservice
