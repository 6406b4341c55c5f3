/*
 * Decides whether this start becomes the host for a data directory or passes its targets to the
 * host that already runs there. An exclusive flock on one file settles it: the winner gets a
 * HostLock and stays the holder for as long as that object lives, while a loser sends its targets
 * over the control channel and gets an empty optional. Lock and channel are tried in turn until
 * the wait runs out, because the holder may still be starting or may just be exiting.
 */
#include "orvane/control/start_handover.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/control/endpoint.h"

namespace orvane::control {
namespace {

namespace fs = std::filesystem;

// How often a second start asks again while the running host's channel is not up.
constexpr std::chrono::milliseconds kHandOverRetry{200};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The pid the holder wrote into the lock file; "?" when it cannot be read.
std::string holder_of(int fd) {
    char text[32] = {};
    // An empty file gives n = 0 and so "?", which can happen between the holder's taking the lock
    // and its writing the pid.
    const auto n = ::pread(fd, text, sizeof text - 1, 0);
    const std::string_view pid = n > 0 ? base::trim_white_space(std::string_view(text, std::size_t(n))) : "";
    return pid.empty() ? "?" : std::string(pid);
}

}  // namespace

HostLock::~HostLock() {
    // Closing the descriptor gives the flock up; a negative fd_ means there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<HostLock>, HandOverError> claim_or_hand_over(const fs::path& data_dir,
                                                                       std::span<const std::string> targets,
                                                                       std::chrono::milliseconds wait) {
    // Both limits are checked before the disk is touched, so an oversized start creates neither
    // folder nor lock file.
    if (targets.size() > kMaxHandOverTargets)
        return std::unexpected(HandOverError{HandOverError::Kind::TooMuch,
                                             fmt::format("too many things to open ({}; at most {})", targets.size(),
                                                         kMaxHandOverTargets)});
    for (const auto& target : targets)
        if (target.size() > kMaxHandOverTargetBytes)
            return std::unexpected(HandOverError{HandOverError::Kind::TooMuch,
                                                 fmt::format("a thing to open is longer than {} bytes",
                                                             kMaxHandOverTargetBytes)});

    const fs::path path = data_dir / "orvane" / "host.lock";
    const auto refused = [&](int error) {
        return std::unexpected(HandOverError{HandOverError::Kind::Lock,
                                             fmt::format("cannot take the host lock {}: {}",
                                                         base::lossy_utf8(path.native()), system_text(error))});
    };
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return refused(ec.value());
    // Close-on-exec: the browsers and helpers the host starts must not keep it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return refused(errno);
    // From here the lock object owns fd, and the error returns below close it.
    HostLock lock(fd);

    Json params{{"targets", Json::array()}};
    // A path may hold bytes that are not UTF-8, and by default nlohmann's dump throws on those.
    for (const auto& target : targets) params["targets"].push_back(base::lossy_utf8(target));
    const ControlClient client(find_control_pipe_name(control_dir(data_dir)));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Without LOCK_NB this would block until the holder exits, and the hand-over would not be
        // tried. Asking again on each pass lets this start take over from a holder that has gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string pid = std::to_string(::getpid());
            // Truncated first, since "678" written over "12345" would read as "67845". A failed
            // write is ignored because the pid serves messages, not the locking.
            if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
            return std::optional<HostLock>(std::move(lock));
        }
        if (errno != EWOULDBLOCK) return refused(errno);
        const auto answered = client.round_trip(kStartHandOverMethod, JsonValue(params));
        if (answered) return std::optional<HostLock>();
        const std::string holder = fmt::format("another host (process {}) runs on the state in {}", holder_of(fd),
                                               base::lossy_utf8(data_dir.native()));
        // Not reached: the host may still be starting, its channel not up yet.
        const bool unreachable = answered.error().message.starts_with("failed to reach the control socket");
        if (!unreachable)
            return std::unexpected(HandOverError{
                HandOverError::Kind::HostRefused,
                fmt::format("{}, and it did not take this start: {}", holder, answered.error().message)});
        // Checked after an attempt, so a wait of zero still tries once. With 500 ms and instant
        // failures the tries fall near 0, 200, 400 and 600 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(HandOverError{
                HandOverError::Kind::HostUnreachable,
                fmt::format("{}, and it did not answer on its control channel: {}", holder, answered.error().message)});
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

}  // namespace orvane::control
