#include "orvane/logic/ov_operations.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "authorization/logic_route.h"
#include "orvane/logic/api_error.h"

namespace orvane::logic {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const OvOperation>, std::less<>> operations;
};

Registry& registry() {
    static auto* r = new Registry;  // contexts may still start while the process exits
    return *r;
}

}  // namespace

void register_ov_operation(std::string_view path, OvOperation operation) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (operation)
        r.operations.insert_or_assign(std::string(path), std::make_shared<const OvOperation>(std::move(operation)));
    else if (auto it = r.operations.find(path); it != r.operations.end())
        r.operations.erase(it);
}

vesk::HostFunction ov_member_operation(std::string_view path) {
    std::shared_ptr<const OvOperation> operation;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.operations.find(path); it != r.operations.end()) operation = it->second;
    }
    if (!operation) {
        // Class methods are named by their class, members by their place on `ov`.
        const bool method = !path.empty() && path.front() >= 'A' && path.front() <= 'Z';
        operation = std::make_shared<const OvOperation>(
            [detail = (method ? "" : "ov.") + std::string(path) + " is not available in this build"](
                const vesk::CallInfo&) -> vesk::Result<vesk::Value> {
                return std::unexpected(js_error_with_code(6000, detail));
            });
    }
    // A guarded member checks its caller before anything else, stub or not.
    if (const auto route = logic_route_for_member(path))
        return [operation, route = *route](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            if (auto allowed = authorize_logic_route(call.context, route); !allowed)
                return std::unexpected(std::move(allowed.error()));
            return (*operation)(call);
        };
    return [operation](const vesk::CallInfo& call) { return (*operation)(call); };
}

vesk::Value new_ov_member_function(const vesk::Context& context, std::string_view path, std::string_view name,
                                   int length) {
    return context.new_function(name, length, ov_member_operation(path));
}

}  // namespace orvane::logic
