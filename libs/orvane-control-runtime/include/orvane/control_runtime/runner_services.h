#pragma once
// What the runner and navigation methods of the router call elsewhere: the
// development runner's device layer, the mini-app page stack, and the
// display-language preference. The host installs all of them at start; until
// then (and in tests that install nothing) the methods answer least forms:
//  - device presets, device state, device switch: NoService "device
//    switching is not supported by this host";
//  - page-stack navigation: NoService "ovapp navigation is not available in
//    this build";
//  - display-language preference: held here, "auto" until runner.set changes
//    it.
//
// Threads: any thread; a call takes a copy of the installed services.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/method_error.h"
#include "orvane/control_runtime/result_records.h"

namespace orvane::control_runtime {

enum class PageNavKind : std::uint8_t { To, Redirect, SwitchTab, Relaunch };

struct RunnerServices {
    // Each failure reaches the client as the router answers a MethodError.
    std::function<std::expected<std::vector<DeviceEntry>, MethodError>()> device_presets;
    std::function<std::expected<DeviceState, MethodError>()> device_state;
    std::function<std::expected<DeviceState, MethodError>(std::optional<std::string> id, std::optional<bool> landscape,
                                                          std::optional<Appearance> appearance)>
        switch_device;
    std::function<std::expected<OvAppDevPageInfo, MethodError>(PageNavKind kind, const ovapp_args::PageNavArgs& args)>
        navigate;
    std::function<std::expected<OvAppDevPageInfo, MethodError>(std::optional<std::string> appid, std::uint32_t delta)>
        navigate_back;
    // The preference as text: "auto" or a tag.
    std::function<std::string()> current_display_language;
    // Sets the preference (none: automatic); gives the revision it had before.
    std::function<std::uint64_t(std::optional<std::string> preference)> set_display_language_preference;
};

// The refusal of an incomplete set of runner services: the first missing
// member's name, shown as "runner services: {member} is missing".
struct MissingRunnerService {
    std::string member;

    friend bool operator==(const MissingRunnerService&, const MissingRunnerService&) = default;
};
std::string to_string(const MissingRunnerService& error);

// Installs the services into the registered control server, every member
// filled (ControlRoutes::install_runner_services). A missing member (the first
// in declaration order) fails and leaves the installed services as they were.
std::expected<void, MissingRunnerService> install_runner_services(RunnerServices services);

// Takes the installed services out: the methods answer the least forms again.
void remove_runner_services();

}  // namespace orvane::control_runtime
