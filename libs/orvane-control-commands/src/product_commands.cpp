#include "orvane/control/product_commands.h"

#include <algorithm>
#include <mutex>

namespace orvane::control {
namespace {

struct Table {
    std::mutex mutex;
    std::vector<ProductCliCommand> commands;
};

// Filled at start and read by the command line on the main thread before the
// host runs: nothing reaches it after main returns.
Table& table() {
    static Table t;
    return t;
}

}  // namespace

bool is_reserved_command_name(std::string_view name) noexcept {
    return std::ranges::find(kReservedCommandNames, name) != kReservedCommandNames.end();
}

void store_product_cli_command(ProductCliCommand command) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = std::ranges::find(t.commands, command.name, &ProductCliCommand::name);
    if (it != t.commands.end()) {
        // Swap so the replaced handler is released after the lock is gone.
        std::swap(*it, command);
        return;
    }
    t.commands.push_back(std::move(command));
}

std::optional<ProductCliCommand> find_product_cli_command(std::string_view name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = std::ranges::find(t.commands, name, &ProductCliCommand::name);
    if (it == t.commands.end()) return std::nullopt;
    return *it;
}

std::vector<ProductCliCommand> product_cli_commands() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return t.commands;
}

}  // namespace orvane::control
