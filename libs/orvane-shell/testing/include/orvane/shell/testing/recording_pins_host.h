#pragma once
// A shell host for tests of Pin changes: records every Pin list it is asked to
// show, and refuses a list when `on_show` says so. Sidebar actions resolve to
// nothing and are accepted.
#include <expected>
#include <functional>
#include <vector>

#include "orvane/shell/shell_runtime.h"

namespace orvane::shell::testing {

class RecordingPinsHost : public ShellHost {
public:
    using Pins = std::vector<ShellPinTarget>;
    std::vector<Pins> shown;  // the lists shown, in order (refused ones left out)
    // Called with each list before it is shown; an error refuses it.
    std::function<std::expected<void, ShellError>(const Pins&)> on_show;

    std::expected<std::vector<ResolvedSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t, const std::vector<SidebarAction>&) override {
        return std::vector<ResolvedSidebarAction>{};
    }
    std::expected<void, ShellError> push_sidebar_actions(const std::vector<ResolvedSidebarAction>&) override {
        return {};
    }
    std::expected<void, ShellError> push_pins(const Pins& pins) override {
        if (on_show) {
            if (auto r = on_show(pins); !r) return r;
        }
        shown.push_back(pins);
        return {};
    }
    std::expected<void, ShellError> activate_sidebar_action(std::string_view, std::uint64_t) override { return {}; }
};

}  // namespace orvane::shell::testing
