#pragma once
// One ADB device reached over TCP: the connection handshake with RSA key
// authentication, "shell:" and "exec:" streams and sync pulls.
//
// Every call blocks its thread until done or until its time limit passes (run
// it on a blocking pool). Calls on one device run one at a time, in the order
// they arrive (a FIFO slot); the time limit counts from the call's start, so
// a call still waiting for its turn when it runs out ends with Timeout; handles are shared: `device()` gives the live
// handle of the same address, port and key when there is one.
//
// Only `authorize` offers the public key (AUTH type 3): every other call on a
// device that does not know the key fails with Unauthorized and shows its
// user no prompt.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/adb/error.h"
#include "ostrel/adb/key.h"

namespace ostrel::adb {

// The values the host announces in its CNXN message.
inline constexpr std::uint32_t kProtocolVersion = 0x01000001;
inline constexpr std::uint32_t kMaxPayload = 262144;
inline constexpr std::string_view kBanner{"host::features=cmd\0", 19};

inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};
// Pushes and installs of whole packages.
inline constexpr std::chrono::milliseconds kTransferTimeout{600000};

// How long `Device::authorize` waits for the user to allow the key, on which
// clock, and what stops it early.
struct AuthorizeWait {
    std::chrono::milliseconds timeout{30000};
    std::function<std::chrono::steady_clock::time_point()> now{};  // none: the steady clock
    const std::atomic<bool>* stop = nullptr;                      // raised: give up
};

class Device {
public:
    // `host` is a dotted IPv4 address.
    Device(std::string host, std::uint16_t port, RsaKey key);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const RsaKey& key() const { return key_; }

    // Opens TCP and runs the handshake unless connected. Errors: Unreachable or
    // Timeout "cannot connect to <host>:<port>: <cause>"; Unauthorized when the
    // device does not accept the key; Protocol for a malformed answer;
    // Disconnected when the device closes; Timeout when `timeout` passes.
    AdbResult<void> connect(std::chrono::milliseconds timeout = kDefaultTimeout);
    // The banner of the device's CNXN ("device::ro.product.model=...;..."),
    // connecting first when needed. Errors as connect's.
    AdbResult<std::string> banner(std::chrono::milliseconds timeout = kDefaultTimeout);
    // Makes the device accept this host: nothing is sent when connected; else
    // the handshake, and when the device refuses the signature, the public key
    // is offered and its CNXN awaited (the user answers a prompt on the
    // device). The device's slot is held for the handshake and again to put
    // the allowed connection in, not while the prompt is open. Errors: connect's;
    // Unauthorized "the device was not authorized within <n>s (dialog
    // dismissed or not answered)" and "the device closed the connection while
    // authorizing"; Protocol "expected CNXN after authorization, got A_<cmd>"
    // (or UNKNOWN); Cancelled "authorization cancelled" once `stop` is raised;
    // Key when the key has no public-key form.
    AdbResult<void> authorize(const AuthorizeWait& wait);
    // Closes the connection; the next call connects again.
    void disconnect();

    // Runs `program` with `args` through the device's sh, each word quoted
    // (see shell_command), on a "shell:" stream; gives everything it printed.
    // Connects first when needed. Errors as connect's; Rejected when the
    // device refuses the stream; InvalidArg for a command longer than the
    // device's payload limit (nothing is sent).
    AdbResult<std::string> shell(std::string_view program, std::span<const std::string> args,
                                 std::chrono::milliseconds timeout = kDefaultTimeout);
    // A "shell:" stream of `command_line` as it stands (the caller quotes),
    // read until the device closes it; the exit status is not read.
    AdbResult<std::string> shell_line(std::string_view command_line,
                                      std::chrono::milliseconds timeout = kDefaultTimeout);
    // The same on an "exec:" stream: raw bytes, no terminal in between.
    AdbResult<std::string> exec(std::string_view program, std::span<const std::string> args,
                                std::chrono::milliseconds timeout = kDefaultTimeout);
    // The whole content of the device's file `remote_path` over a sync
    // stream. Errors: NotFound "<path>: <device's reason>" when the device
    // answers FAIL; InvalidArg for a path over 1024 bytes; as shell's.
    AdbResult<std::string> pull(std::string_view remote_path, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Copies the file open at `fd` (read with pread from its start; the
    // descriptor stays the caller's) to `remote_path` over a sync stream, in
    // DATA frames of at most 64 KiB, each acknowledged before the next;
    // `progress` hears (0, size) first and then (bytes sent, size) after every
    // frame. Errors as pull's; Io when the file cannot be read; Cancelled
    // "push cancelled" once `stop` is raised; InstallFailed "push to <path>
    // failed: <device's reason>" when the device refuses the file.
    using PushProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
    AdbResult<void> push(int fd, std::string_view remote_path, const PushProgress& progress = {},
                         const std::atomic<bool>* stop = nullptr, std::chrono::milliseconds timeout = kTransferTimeout);
    // Installs the APK open at `fd`: pushed to a temporary file on the device,
    // "pm install -r" of it, the temporary file removed. Errors: push's;
    // run_command's (Rejected for a non-zero exit); InstallFailed with the
    // package manager's words when it does not answer "Success".
    AdbResult<void> install_package(int fd, const PushProgress& progress = {}, const std::atomic<bool>* stop = nullptr);

    struct State;

private:
    std::string host_;
    std::uint16_t port_;
    RsaKey key_;
    std::unique_ptr<State> state_;
};

// One live handle per address, port and key for the handles of one owner
// (the TV bridge's). Handles are held weakly: a handle nobody holds is dropped.
// Threads: any thread.
class DeviceRegistry {
public:
    // The live handle for this address, port and key, or a new one.
    std::shared_ptr<Device> device(std::string_view host, std::uint16_t port, const RsaKey& key);
    // The handles that someone still holds, in the order made.
    std::vector<std::shared_ptr<Device>> live_devices() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Device>> handles_;
};

// The value of `name` in a CNXN banner's "key=value;" list, if present.
std::optional<std::string> banner_property(std::string_view banner, std::string_view name);

// `arg` quoted for sh: in single quotes, a quote inside written '\''.
std::string quote_for_shell(std::string_view arg);
// The program and its arguments, each quoted, joined by blanks.
std::string shell_command(std::string_view program, std::span<const std::string> args);

}  // namespace ostrel::adb
