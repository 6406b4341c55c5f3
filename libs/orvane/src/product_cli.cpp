#include "orvane/host/product_cli.h"

#include <stdexcept>

#include <fmt/format.h>

namespace orvane::host {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_valid_word(std::string_view word) {
    if (word.empty() || !is_lower(word.front())) return false;
    for (char c : word) {
        if (!is_lower(c) && !is_digit(c)) return false;
    }
    return true;
}

bool is_valid_command_name(std::string_view name) {
    for (std::size_t start = 0;;) {
        const auto dash = name.find('-', start);
        if (!is_valid_word(name.substr(start, dash == std::string_view::npos ? dash : dash - start))) return false;
        if (dash == std::string_view::npos) return true;
        start = dash + 1;
    }
}

}  // namespace

void register_product_cli_command(CliCommandNames& names, std::string_view name, std::string_view about,
                                  control::ProductCommandRun run) {
    if (!is_valid_command_name(name)) {
        throw std::logic_error(
            fmt::format("invalid product CLI command name `{}`; use lowercase ASCII words separated by `-`", name));
    }
    if (control::is_reserved_command_name(name)) {
        throw std::logic_error(fmt::format("product CLI command `{}` is reserved by Orvane", name));
    }
    if (!names.emplace(name).second) {
        throw std::logic_error(fmt::format("product CLI command `{}` was registered more than once", name));
    }
    control::store_product_cli_command({std::string(name), std::string(about), std::move(run)});
}

}  // namespace orvane::host
