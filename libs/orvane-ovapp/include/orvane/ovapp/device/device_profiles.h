#pragma once
// Device profiles: the simulated devices a development host presents
// mini-apps on, and the switch between them.
//
// The profiles belong to the host (DeviceHost). The desktop host offers none:
// its three operations fail with "device switching is not supported by this
// host", so every change ends there. A host that has profiles installs itself
// with install_device_host.
//
// A change runs alone (a process-wide asynchronous lock). When it crosses the
// desktop class (group "desktop") and the mobile class (any other group),
// every running mini-app's logic is drained first and restored afterwards,
// and while that lasts the device-change mark refuses logic-worker starts
// (appservice::runner_device_change_gate).
//
// Threads: host operations run on a thread of their own (they may block);
// change_device runs on the shared runtime; the blocking entry is for the
// control channel's thread, never a runtime thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

namespace orvane::ovapp {

class OvApp;

enum class DeviceAppearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };  // "system", "light", "dark"

// One device profile ("DeviceState": these seven fields in this order).
struct DeviceState {
    std::string id;
    std::string name;
    std::string group;  // "desktop" is the desktop class; any other value is mobile
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool landscape = false;
    DeviceAppearance appearance = DeviceAppearance::System;
    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// What a change asks for; absent fields are handed to the host as absent.
struct DeviceChangeRequest {
    std::optional<std::string> id;  // absent: keep the current profile
    std::optional<bool> landscape;
    std::optional<DeviceAppearance> appearance;
};

inline constexpr std::string_view kDeviceSwitchingUnsupported = "device switching is not supported by this host";

// Why a device operation gave no profile; the text is the display text.
struct DeviceError {
    enum class Kind : std::uint8_t {
        Unsupported,       // kDeviceSwitchingUnsupported: the desktop host
        HostFailed,        // the host's own refusal, or its operation threw
        UnknownId,         // "unknown device id: {}"
        SwitchFailed,      // a class switch: its errors joined by "; "
        TransitionFailed,  // "device transition failed: {}"
    };
    Kind kind = Kind::HostFailed;
    std::string text;
    friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const DeviceError& error) { return error.text; }

// The host's device operations; each may block. A refusal is HostFailed (or
// Unsupported) with the host's display text.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual std::expected<DeviceState, DeviceError> current_device() = 0;
    virtual std::expected<std::vector<DeviceState>, DeviceError> device_presets() = 0;
    // Switches to `id` (or re-applies the current profile) with the settings
    // given; the profile now in force.
    virtual std::expected<DeviceState, DeviceError> apply_device(std::optional<std::string> id,
                                                                 std::optional<bool> landscape,
                                                                 std::optional<DeviceAppearance> appearance) = 0;
};

// Installs the host's device operations (null: the desktop host, which has none).
void install_device_host(std::shared_ptr<DeviceHost> host);

// The installed host's current profile (the desktop host: its error). Blocks.
std::expected<DeviceState, DeviceError> current_device();
// The installed host's profiles, in its order. Blocks.
std::expected<std::vector<DeviceState>, DeviceError> device_presets();

// Changes the profile:
//  1. takes the device-change lock (held to the end);
//  2. reads the current profile and, for a request with an id, the presets
//     ("unknown device id: {}" when no preset has that id exactly);
//  3. same class as now: applies the request and ends with its answer;
//  4. otherwise sets the device-change mark, drains every running mini-app's
//     logic concurrently (each at most 10 s); when any drain fails, clears the
//     mark, restores every app and fails with the drain errors and restore
//     errors joined by "; " (nothing applied);
//  5. applies the request; when that fails, re-applies the previous profile
//     ("device rollback failed: {}" added when that fails too);
//  6. clears the mark, restores every app concurrently (each at most 30 s).
// Gives the profile in force, or the errors joined by "; " (an apply error
// first). A host operation that throws gives "device controller failed: {}"
// for an apply, its text otherwise.
asio::awaitable<std::expected<DeviceState, DeviceError>> change_device(DeviceChangeRequest request);

// change_device run on the shared runtime, waited for on the calling thread;
// a change that fails unexpectedly gives "device transition failed: {}".
std::expected<DeviceState, DeviceError> change_device_and_wait(DeviceChangeRequest request);

// Whether a change has running mini-apps drained or a new profile being applied.
bool device_change_in_progress();

// The waits of a change: the drain's deadline, the restore's deadline (from
// the page-service rebuild on) and the interval of their polls.
struct DeviceChangeWaits {
    std::chrono::milliseconds drain{10000};
    std::chrono::milliseconds restore{30000};
    std::chrono::milliseconds poll{25};
};
// Replaces the waits (tests shorten them); {} restores the defaults.
void set_device_change_waits(DeviceChangeWaits waits);

// Stops the app's logic for a change and waits until it is gone (at most
// 10 s). None, or "{app id}: {error}" with the error "timed out draining
// Logic for device change" or the termination request's.
asio::awaitable<std::optional<std::string>> drain_logic_for_device_change(std::shared_ptr<OvApp> app);

// Brings a drained app's logic back (ensure_logic_worker, restart_logic),
// re-creates its pages' services (rebuild_page_services), proves that the
// logic answers ("return true;"), reloads the live pages' documents
// (await_page_service_restarts) and polls until each live page of the rebuild
// has loaded its document again (at most 30 s after the rebuild started; a
// page's web-view failure ends it with that text). Succeeds at once, also
// while it polls, for a terminated session. None, or "{app id}: {error}" with the error "timed out
// restoring pages after device change" or the step's.
asio::awaitable<std::optional<std::string>> restore_pages_after_device_change(std::shared_ptr<OvApp> app);

}  // namespace orvane::ovapp
