#include "orvane/control/endpoint.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "ostrel/pal/file_replace.h"
#include "ostrel/pal/local_socket.h"

namespace orvane::control {
namespace {

namespace fs = std::filesystem;

constexpr int kTempNameAttempts = 32;
constexpr std::size_t kReadChunk = 8192;
// A pipe name is well under this; more is not an endpoint file.
constexpr std::size_t kMaxEndpointBytes = 4096;

std::atomic<std::uint64_t> g_temp_name_counter{0};

std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

std::string system_text(const std::error_code& e) { return ostrel::pal::system_error_text(e); }

// Writes all of `bytes` to a file descriptor.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> write_and_replace(base::UniqueFd fd, const fs::path& temp, const fs::path& target,
                                                   std::string_view pipe_name) {
    auto fail = [&](const std::error_code& e) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(system_text(e));
    };
    if (auto written = write_all(fd.get(), pipe_name); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(errno_code());
    if (const int e = fd.close_checked(); e != 0) return fail(errno_code(e));
    if (auto moved = ostrel::pal::replace_file(target, temp); !moved) return fail(moved.error());
    return {};
}

// One line: bytes up to and including the first LF, or all until the end.
std::expected<std::string, std::error_code> read_line(int fd) {
    std::string line;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return line;  // the server closing its end
            return std::unexpected(errno_code());
        }
        if (n == 0) return line;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (const auto lf = chunk.find('\n'); lf != std::string_view::npos) {
            line.append(chunk.substr(0, lf + 1));
            return line;
        }
        line.append(chunk);
    }
}

// The endpoint file's bytes, or none. Whatever stands at that path is read with
// care: a FIFO must not block the command, a link is not followed, and a file
// far larger than any pipe name is not read at all.
std::optional<std::string> read_endpoint_bytes(const fs::path& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxEndpointBytes) return std::nullopt;
    }
}

}  // namespace

fs::path control_dir(const fs::path& data_dir) { return data_dir / "orvane" / "control"; }

fs::path endpoint_file_path(const fs::path& control_dir) { return control_dir / "endpoint"; }

std::string control_pipe_name(const fs::path& control_dir, std::uint64_t instance) {
    std::string text = base::lossy_utf8(control_dir.native());
    // Letter case is kept: Linux folders that differ only in case are different
    // profiles and must not share one socket.
    for (char& c : text) c = c == '\\' ? '/' : c;
    return fmt::format("{}orvane-control-{:016x}-{}", ostrel::pal::kPipeNamePrefix, base::fnv1a_64(text), instance);
}

std::string find_control_pipe_name(const fs::path& control_dir) {
    if (auto text = read_endpoint_bytes(endpoint_file_path(control_dir)); text && base::is_valid_utf8(*text)) {
        const auto trimmed = base::trim_white_space(*text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return control_pipe_name(control_dir, 0);
}

std::expected<void, EndpointFileError> write_endpoint_file(const fs::path& control_dir, std::string_view pipe_name) {
    using Kind = EndpointFileError::Kind;
    const auto system = [](std::string text) {
        return std::unexpected(EndpointFileError{Kind::System, std::move(text)});
    };
    std::error_code ec;
    fs::create_directories(control_dir, ec);
    if (ec) return system(system_text(ec));
    const fs::path target = endpoint_file_path(control_dir);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const auto n = g_temp_name_counter.fetch_add(1);
        const fs::path temp = control_dir / fmt::format("tmp-{}-{}", ::getpid(), n);
        base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return system(system_text(errno_code()));
        }
        if (auto written = write_and_replace(std::move(fd), temp, target, pipe_name); !written)
            return system(std::move(written.error()));
        return {};
    }
    return std::unexpected(
        EndpointFileError{Kind::NoTemporaryName, "cannot reserve a temporary endpoint file for " + target.string()});
}

std::expected<std::optional<JsonValue>, CommandError> ControlClient::round_trip(
    std::string_view method, std::optional<JsonValue> params) const {
    auto path = ostrel::pal::local_socket_path(pipe_name_, ostrel::pal::local_socket_dir());
    const auto unreachable = [&](const std::error_code& error) {
        auto cause = system_text(error);
        auto message = fmt::format("failed to reach the control socket at {} ({})",
                                   path ? base::lossy_utf8(path->native()) : pipe_name_, cause);
        if (!looked_in_.empty()) message += "; " + looked_in_;
        return std::unexpected(CommandError(std::move(message), std::move(cause)));
    };
    if (!path) return unreachable(path.error());
    auto connected = ostrel::pal::connect_local_socket(*path);
    if (!connected) return unreachable(connected.error());
    const base::UniqueFd fd(*connected);

    ControlRequest request{"1", std::string(method), params ? std::move(params) : std::optional<JsonValue>(JsonValue())};
    auto text = write_control_message(ControlMessage(std::move(request)));
    if (!text) return std::unexpected(CommandError(to_string(text.error())));
    for (std::string_view part : {std::string_view(*text), std::string_view("\n")}) {
        if (auto sent = ostrel::pal::send_all(fd.get(), part); !sent)
            return std::unexpected(CommandError(system_text(sent.error())));
    }

    auto line = read_line(fd.get());
    if (!line) return std::unexpected(CommandError(system_text(line.error())));
    if (line->empty()) return std::unexpected(CommandError("the app closed the connection without answering"));
    if (!base::is_valid_utf8(*line)) return std::unexpected(CommandError("stream did not contain valid UTF-8"));
    auto message = parse_control_message(*line);
    if (!message)
        return std::unexpected(CommandError(fmt::format("{} returned invalid JSON", method), message.error().to_string()));
    auto* response = std::get_if<ControlResponse>(&*message);
    if (!response) return std::unexpected(CommandError(fmt::format("{} returned a request instead of a response", method)));
    if (response->error)
        return std::unexpected(
            CommandError(fmt::format("{} failed ({}): {}", method, response->error->code, response->error->message)));
    return std::move(response->result);
}

std::string control_looked_in(const fs::path& data_dir, const std::optional<std::string>& state_root) {
    const auto dir = base::lossy_utf8(data_dir.native());
    if (state_root && !state_root->empty())
        return fmt::format("this command used the state root {} (ORVANE_STATE_ROOT, state in {}): run it with the "
                           "ORVANE_STATE_ROOT the host was started with",
                           *state_root, dir);
    return fmt::format("this command used the per-user state in {} (ORVANE_STATE_ROOT is not set): for a host "
                       "started with ORVANE_STATE_ROOT=<folder>, run it with the same ORVANE_STATE_ROOT",
                       dir);
}

}  // namespace orvane::control
