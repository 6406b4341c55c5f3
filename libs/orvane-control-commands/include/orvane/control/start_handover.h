#pragma once
// One running desktop host per data directory. A start takes the directory's
// host lock ("<data dir>/orvane/host.lock", an exclusive flock held until the
// process ends, the holder's pid written in it); a start that finds it taken
// hands its request to the running host over the control channel instead
// (kStartHandOverMethod): that host shows, raises and focuses its window and
// opens the start's targets (URLs and App Links), and the second start ends.
//
// Threads: the main thread, before anything of the host starts. Blocks on the
// disk and on the running host's answer.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::control {

// The request a second start sends: params {"targets": [text, ...]}.
inline constexpr std::string_view kStartHandOverMethod = "host.activate";
// How long a second start waits for a running host's control channel to
// answer: the host may still be starting, with its channel not up yet.
inline constexpr std::chrono::seconds kHandOverWait{30};
// At most this many targets of at most this many bytes each go over.
inline constexpr std::size_t kMaxHandOverTargets = 16;
inline constexpr std::size_t kMaxHandOverTargetBytes = 8192;

// The held host lock; the directory is this process's while it lives.
class HostLock {
public:
    explicit HostLock(int fd) : fd_(fd) {}
    HostLock(HostLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostLock& operator=(HostLock&&) = delete;
    ~HostLock();

private:
    int fd_;
};

// Why a start could neither be the host nor hand over; `message` is what it prints.
struct HandOverError {
    enum class Kind : std::uint8_t { Lock, TooMuch, HostUnreachable, HostRefused };
    Kind kind;
    std::string message;
};

// Takes the host lock of `data_dir`, or hands `targets` to the host that
// holds it. Gives the lock when this start is the host; none when the running
// host took the request (the start ends with exit code 0). Errors, as the
// message to print:
//  - "cannot take the host lock {path}: {system error}" (the folder cannot
//    be made or the file opened; Lock);
//  - "too many things to open ({n}; at most 16)" and "a thing to open is
//    longer than 8192 bytes" (TooMuch);
//  - "another host (process {pid}) runs on the state in {data dir}, and
//    {why}": its control channel did not answer within `wait` ("it did not
//    answer on its control channel: {client error}"), or it refused the
//    request ("it did not take this start: {client error}").
std::expected<std::optional<HostLock>, HandOverError> claim_or_hand_over(const std::filesystem::path& data_dir,
                                                                       std::span<const std::string> targets,
                                                                       std::chrono::milliseconds wait = kHandOverWait);

}  // namespace orvane::control
