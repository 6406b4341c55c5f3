/*
 * Publishes the path of the running executable in a small file and clears away files of an earlier
 * launcher. write_command_locator validates the path first, then writes a temporary file beside
 * the target and swaps it in, so a refused path touches nothing on disk. remove_legacy_launcher
 * works through its removals even after a failure and reports the first one. Attempts in one
 * process share nothing but the counter for temporary names.
 */
#include "command_locator.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "ostrel/pal/file_replace.h"

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;

constexpr int kTempTries = 32;
constexpr std::string_view kLauncherExtensions[] = {".exe", ".control", ".cmd", ".ps1"};

// One counter for the process: two attempts never pick the same name.
std::atomic<std::uint64_t> g_temp_counter{0};

std::string system_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// write() may take only part of the bytes, so the view shrinks by what was taken until it is
// empty. An interrupted call is repeated with the same rest.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Counts as done: the file or folder was not there.
void remember(std::optional<std::string>& first, const std::error_code& ec, const fs::path& path) {
    // Once `first` is set later failures are dropped, so the caller hears of the earliest one.
    if (!ec || ec == std::errc::no_such_file_or_directory || first) return;
    first = fmt::format("{}: {}", path.string(), ec.message());
}

}  // namespace

std::expected<fs::path, std::string> write_command_locator(const std::optional<fs::path>& home, const fs::path& executable) {
    if (!home) return std::unexpected(std::string("cannot publish ostrel command locator: user home is unavailable"));
    const fs::path target = *home / ".ostrel" / "path";
    const std::string exe = executable.string();
    if (!orvane::base::is_valid_utf8(exe)) return std::unexpected(std::string("ostrel executable path is not UTF-8"));
    // The file holds a single line, so a break inside the path would make a reader take only part
    // of it.
    if (exe.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(std::string("ostrel executable path contains a line break"));

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", target.parent_path().string(), ec.message()));

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempTries && fd < 0; ++attempt) {
        // Process 4242 tries ".path.4242.0.tmp", then ".path.4242.1.tmp". Being in the target's
        // own folder keeps the later rename on one file system.
        temp = target.parent_path() / fmt::format(".path.{}.{}.tmp", ::getpid(), g_temp_counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        // Only an existing name leads to another try; any other error would come back for the next
        // name too.
        if (fd < 0 && errno != EEXIST) return std::unexpected(fmt::format("{}: {}", temp.string(), system_error_text(errno)));
    }
    if (fd < 0) return std::unexpected(fmt::format("cannot reserve a temporary file for {}", target.string()));

    auto written = write_all(fd, exe + "\n");
    // The descriptor is closed even after a failed write, but its error is kept only when there is
    // no earlier one.
    if (::close(fd) != 0 && written) written = std::unexpected(system_error_text(errno));
    // Flushed, renamed over the target and the folder flushed: on the disk
    // when this returns.
    if (written) {
        if (auto replaced = ostrel::pal::replace_file(target, temp); !replaced)
            written = std::unexpected(replaced.error().message());
    }
    if (!written) {
        // The result is ignored so that the original error is the one reported.
        fs::remove(temp, ec);
        return std::unexpected(fmt::format("{}: {}", target.string(), written.error()));
    }
    return target;
}

std::string normalised_launcher_name(std::string_view text) {
    std::string name;
    for (const char c : text) {
        const char lower = orvane::base::ascii_lower(c);
        // Other bytes add a "-" only after a letter or digit, so runs collapse and none comes
        // first: "My App (2)!" becomes "my-app-2-", and the loop below cuts the last one.
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) name += lower;
        else if (!name.empty() && name.back() != '-') name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name.empty() ? std::string("app") : name;
}

std::optional<std::string> remove_legacy_launcher(const fs::path& state_dir) {
    std::optional<std::string> first;
    std::error_code ec;
    const fs::path name_file = state_dir / ".orvane-launcher-name";
    const fs::path bin = state_dir / "bin";
    // Read before the name file is removed further down, as the name is needed to find the
    // launcher files.
    if (auto text = orvane::base::read_regular_file(name_file, 4096)) {
        const std::string name(orvane::base::trim_white_space(*text));
        // Only a name this product could have written: nothing else is built
        // into a path.
        if (!name.empty() && orvane::base::is_valid_utf8(*text) && normalised_launcher_name(name) == name) {
            for (const std::string_view extension : kLauncherExtensions) {
                const fs::path file = bin / (name + std::string(extension));
                fs::remove(file, ec);
                remember(first, ec, file);
            }
        }
    }
    for (const fs::path& file : {name_file, state_dir / "control.sock"}) {
        fs::remove(file, ec);
        remember(first, ec, file);
    }
    // symlink_status does not follow links, so a `bin` that is a link to a folder is left alone.
    if (fs::is_directory(fs::symlink_status(bin, ec)) && fs::is_empty(bin, ec) && !ec) {
        fs::remove(bin, ec);
        // A file may appear between the emptiness check and the removal; the folder then simply
        // stays, and that is no failure.
        if (ec != std::errc::directory_not_empty) remember(first, ec, bin);
    }
    return first;
}

}  // namespace ostrel::native
