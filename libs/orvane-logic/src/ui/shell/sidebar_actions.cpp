#include "ui/shell/sidebar_actions.h"

#include <algorithm>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <vesk/context.h>

#include "context_registries.h"
#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/shell/shell_runtime.h"
#include "records/sidebar_actions.h"

namespace orvane::logic::ui {
namespace {

using Handlers = std::map<std::string, vesk::Value, std::less<>>;
using Outcome = std::expected<void, ApiError>;

ApiError patch_refusal(std::string message) { return vesk::host_error("E_INVALID_ARG", std::move(message)); }

vesk::Result<vesk::Value> settled_promise(const vesk::Context& context, const Outcome& outcome) {
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    if (outcome) (void)capability->resolve(context.undefined());
    else (void)capability->reject(outcome.error());
    return capability->promise;
}

struct Subscribed {
    std::string name;
    std::uint64_t id = 0;
};

void unsubscribe_names(const vesk::Context& context, const std::vector<Subscribed>& names) {
    for (const auto& entry : names) (void)ovapp::appservice::event_bus_unsubscribe(context, entry.name, entry.id);
}

// Stores `next` as the state after `before` with `handlers` (those of actions
// still listed) moved to the new generation, shows it, and then moves the
// registry over. Any failure leaves the registry and the earlier state.
Outcome commit_actions(const vesk::Context& context, shell::ShellRuntime& runtime, const shell::ShellStateSnapshot& before,
               std::vector<shell::SidebarAction> next, Handlers handlers) {
    auto registry = sidebar_action_handler_registry(context);
    if (!registry) return std::unexpected(vesk::host_error("E_INVALID_STATE", "the context is being torn down"));
    std::erase_if(handlers, [&](const auto& entry) {
        return std::ranges::find(next, entry.first, &shell::SidebarAction::id) == next.end();
    });
    const auto generation = before.generation + 1;
    std::vector<Subscribed> added;
    for (const auto& [id, handler] : handlers) {
        auto name = sidebar_action_event_name(generation, id);
        auto subscribed = ovapp::appservice::event_bus_subscribe(context, name, handler);
        if (!subscribed) {
            unsubscribe_names(context, added);
            return std::unexpected(std::move(subscribed.error()));
        }
        added.push_back({std::move(name), *subscribed});
    }
    if (auto stored = shell::replace_shell_state_if_current(runtime, before.generation, std::move(next), generation, true);
        !stored) {
        unsubscribe_names(context, added);
        return std::unexpected(shell_error_to_js_error(stored.error()));
    }
    if (auto shown = shell::publish_sidebar_actions(); !shown) {
        // The earlier list comes back and is shown again; its handlers never left.
        (void)shell::replace_shell_state_if_current(runtime, generation, before.sidebar_actions, before.generation,
                                                    before.actions_declared);
        (void)shell::publish_sidebar_actions();
        unsubscribe_names(context, added);
        return std::unexpected(shell_error_to_js_error(shown.error()));
    }
    for (const auto& [id, handler] : registry->handlers)
        ovapp::appservice::event_bus_off(context, sidebar_action_event_name(registry->generation, id), std::nullopt);
    registry->generation = generation;
    registry->handlers = std::move(handlers);
    return {};
}

std::expected<std::shared_ptr<shell::ShellRuntime>, ApiError> runtime_now() {
    auto runtime = shell::active_shell_runtime();
    if (!runtime) return std::unexpected(shell_error_to_js_error(runtime.error()));
    return std::move(*runtime);
}

Handlers current_handlers(const vesk::Context& context) {
    auto registry = sidebar_action_handler_registry(context);
    return registry ? registry->handlers : Handlers{};
}

std::expected<std::string, ApiError> action_id(const vesk::Value& value) {
    auto text = value.to_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(base::trim_white_space(*text));
}

ApiError empty_id() { return shell_error_to_js_error(shell::ShellError{shell::ShellError::Kind::EmptyActionId, {}, 0, 0}); }
ApiError not_found(const std::string& id) {
    return shell_error_to_js_error(shell::ShellError{shell::ShellError::Kind::ActionNotFound, id, 0, 0});
}

Outcome replace_actions(const vesk::CallInfo& call) {
    const auto& context = call.context;
    const auto list = call.arg(0);
    if (!list.is_array()) return std::unexpected(patch_refusal("ov.shell.sidebarActions.replace actions must be an array"));
    auto length = list.get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    std::vector<vesk::Value> objects;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(length->as_number().value_or(0)); ++i) {
        auto object = list.get(i);
        if (!object) return std::unexpected(std::move(object.error()));
        objects.push_back(std::move(*object));
    }
    auto declared = records::read_sidebar_actions(context, objects);
    if (!declared) return std::unexpected(std::move(declared.error()));
    std::vector<shell::SidebarAction> next;
    Handlers handlers;
    for (auto& entry : *declared) {
        if (entry.on_activate.is_function()) handlers.insert_or_assign(entry.action.id, entry.on_activate);
        next.push_back(std::move(entry.action));
    }
    auto runtime = runtime_now();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    const auto before = (*runtime)->snapshot();
    auto valid = shell::validate_sidebar_actions(std::move(next));
    if (!valid) return std::unexpected(shell_error_to_js_error(valid.error()));
    shell::warn_shared_footer_icons(*valid);
    return commit_actions(context, **runtime, before, std::move(*valid), std::move(handlers));
}

Outcome update_action(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto id = action_id(call.arg(0));
    if (!id) return std::unexpected(std::move(id.error()));
    const auto patch_object = call.arg(1);
    if (!patch_object.is_object() || patch_object.is_function())
        return std::unexpected(patch_refusal("ov.shell.sidebarActions.update patch must be an object"));
    auto patch = records::read_sidebar_patch(context, patch_object);
    if (!patch) return std::unexpected(std::move(patch.error()));
    const bool value_given = patch_object.has_own("value");
    auto handlers = current_handlers(context);
    auto runtime = runtime_now();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    const auto before = (*runtime)->snapshot();
    if (id->empty()) return std::unexpected(empty_id());
    if (!patch->label && !patch->icon && !value_given && !patch->disabled)
        return std::unexpected(shell_error_to_js_error(shell::ShellError{shell::ShellError::Kind::EmptyActionUpdate, *id, 0, 0}));
    auto next = before.sidebar_actions;
    const auto action = std::ranges::find(next, *id, &shell::SidebarAction::id);
    if (action == next.end()) return std::unexpected(not_found(*id));
    if (patch->label) action->label = *patch->label;
    if (patch->icon) action->icon = *patch->icon;
    if (value_given) action->value = patch->value;
    if (patch->disabled) action->disabled = *patch->disabled;
    auto valid = shell::validate_sidebar_actions(std::move(next));
    if (!valid) return std::unexpected(shell_error_to_js_error(valid.error()));
    if (patch->icon || value_given) shell::warn_shared_footer_icons(*valid);
    return commit_actions(context, **runtime, before, std::move(*valid), std::move(handlers));
}

Outcome remove_action(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto id = action_id(call.arg(0));
    if (!id) return std::unexpected(std::move(id.error()));
    auto handlers = current_handlers(context);
    if (auto found = handlers.find(*id); found != handlers.end()) handlers.erase(found);
    auto runtime = runtime_now();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    const auto before = (*runtime)->snapshot();
    if (id->empty()) return std::unexpected(empty_id());
    auto next = before.sidebar_actions;
    if (std::erase_if(next, [&](const auto& action) { return action.id == *id; }) == 0)
        return std::unexpected(not_found(*id));
    return commit_actions(context, **runtime, before, std::move(next), std::move(handlers));
}

template <Outcome (*Body)(const vesk::CallInfo&)>
vesk::Result<vesk::Value> promised(const vesk::CallInfo& call) {
    return settled_promise(call.context, Body(call));
}

}  // namespace

std::string sidebar_action_event_name(std::uint64_t generation, std::string_view id) {
    return fmt::format("ov.shell.sidebarActions:{}:{}", generation, id);
}

void register_sidebar_action_operations() {
    register_ov_operation("shell.sidebarActions.replace", promised<replace_actions>);
    register_ov_operation("shell.sidebarActions.update", promised<update_action>);
    register_ov_operation("shell.sidebarActions.remove", promised<remove_action>);
}

}  // namespace orvane::logic::ui
