#include "orvane/logic/ov_operations.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "authorization/logic_route.h"
#include "orvane/logic/api_error.h"
#include "process_state.h"

namespace orvane::logic {
namespace {

using Operations = detail::OperationRegistry::Operations;

std::shared_ptr<const Operations> current_operations() {
    detail::StateRef state;
    auto& r = state->operations;
    std::lock_guard lock(r.mutex);
    if (!r.snapshot) r.snapshot = std::make_shared<const Operations>(r.operations);
    return r.snapshot;
}

// The operations a context's members run: those registered when its `ov` was
// installed.
struct PinnedOperations {
    std::shared_ptr<const Operations> operations;
};

std::shared_ptr<const OvOperation> find_operation(const Operations& operations, std::string_view path) {
    auto it = operations.find(path);
    return it == operations.end() ? nullptr : it->second;
}

std::shared_ptr<const OvOperation> not_available(std::string_view path) {
    // Class methods are named by their class, members by their place on `ov`.
    const bool method = !path.empty() && path.front() >= 'A' && path.front() <= 'Z';
    return std::make_shared<const OvOperation>(
        [detail = (method ? "" : "ov.") + std::string(path) + " is not available in this build"](
            const vesk::CallInfo&) -> vesk::Result<vesk::Value> { return std::unexpected(js_error_with_code(6000, detail)); });
}

vesk::Result<vesk::Value> call_member(const std::optional<LogicRoute>& route, const OvOperation& operation,
                                      const vesk::CallInfo& call) {
    // A guarded member checks its caller before anything else, stub or not.
    if (route)
        if (auto allowed = authorize_logic_route(call.context, *route); !allowed)
            return std::unexpected(std::move(allowed.error()));
    return operation(call);
}

// One member path, shared by every context.
struct SharedMember {
    std::string path;
    std::optional<LogicRoute> route;
    std::shared_ptr<const OvOperation> missing;

    vesk::Result<vesk::Value> operator()(const vesk::CallInfo& call) const {
        auto& store = call.context.store();
        auto pinned = store.closed() ? nullptr : store.get<PinnedOperations>();
        const auto operations = pinned ? pinned->operations : current_operations();
        const auto operation = find_operation(*operations, path);
        return call_member(route, operation ? *operation : *missing, call);
    }
};

}  // namespace

void register_ov_operation(std::string_view path, OvOperation operation) {
    detail::StateRef state;
    auto& r = state->operations;
    std::lock_guard lock(r.mutex);
    if (operation)
        r.operations.insert_or_assign(std::string(path), std::make_shared<const OvOperation>(std::move(operation)));
    else if (auto it = r.operations.find(path); it != r.operations.end())
        r.operations.erase(it);
    r.snapshot.reset();
}

vesk::HostFunction ov_member_operation(std::string_view path) {
    auto operation = find_operation(*current_operations(), path);
    if (!operation) operation = not_available(path);
    return [operation, route = logic_route_for_member(path)](const vesk::CallInfo& call) {
        return call_member(route, *operation, call);
    };
}

vesk::Value new_ov_member_function(const vesk::Context& context, std::string_view path, std::string_view name,
                                   int length) {
    return context.new_function(name, length, ov_member_operation(path));
}

void pin_ov_operations(const vesk::Context& context) {
    context.store().insert(std::make_shared<PinnedOperations>(PinnedOperations{current_operations()}));
}

const vesk::LazyFunction* shared_ov_member(std::string_view path, std::string_view name, int length) {
    const vesk::LazyFunction* function = nullptr;
    {
        detail::StateRef state;
        auto& r = state->operations;
        std::lock_guard lock(r.mutex);
        auto it = r.lazy_members.find(path);
        if (it == r.lazy_members.end()) {
            SharedMember member{std::string(path), logic_route_for_member(path), not_available(path)};
            function = vesk::new_lazy_function(std::string(name), length, std::move(member));
            if (function) r.lazy_members.emplace(std::string(path), function);
        } else {
            function = it->second;
        }
    }
    if (!function || vesk::lazy_function_name(*function) != name || vesk::lazy_function_length(*function) != length)
        return nullptr;
    return function;
}

vesk::Result<void> define_ov_member(const vesk::Context& context, const vesk::Value& target, std::string_view path,
                                    std::string_view name, int length, const vesk::LazyFunction* shared) {
    if (!shared) return target.set(name, new_ov_member_function(context, path, name, length));
    return context.define_lazy_function(target, *shared);
}

vesk::Result<void> define_ov_member(const vesk::Context& context, const vesk::Value& target, std::string_view path,
                                    std::string_view name, int length) {
    if (!context.store().get<PinnedOperations>()) pin_ov_operations(context);
    return define_ov_member(context, target, path, name, length, shared_ov_member(path, name, length));
}

}  // namespace orvane::logic
