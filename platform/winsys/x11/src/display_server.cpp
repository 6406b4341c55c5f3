#include "ostrel/winsys/x11/display_server.h"

#include <ostrel/pal/handover.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ostrel::winsys::x11 {
namespace {

// Names the server handed over across an exec: "keeper pid stdin stdout
// stderr control exit width height file" (the cookie file's name), a
// newline, then the cookie file's folder. The cookie itself is read from its
// file: a process's environment stays readable in /proc for its whole life.
constexpr const char* kHandoverVariable = "OSTREL_BROWSER_DISPLAY_SERVER";
constexpr std::size_t kCookieBytes = 16;
constexpr std::string_view kAuthorityPrefix = "xauth-";
// The server's C library gives each block of 128 KiB or more (a window's
// pixels) a mapping of its own, which goes back to the system when the block
// is freed. Left to itself it raises that threshold to the largest block
// freed, and a page's window made after a larger one went took its pixels
// from the heap, which kept them once that window went too: 14 MiB of the
// server's heap was free and still resident after twenty pages.
constexpr std::string_view kServerMallocTunable = "glibc.malloc.mmap_threshold=131072";

// Our environment for the server, with kServerMallocTunable among its tunables
// unless they set that threshold already.
std::vector<std::string> server_environment() {
    constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
    std::vector<std::string> env;
    bool tuned = false;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with(kHandoverVariable)) continue;
        if (entry.starts_with(kTunables)) {
            tuned = true;
            if (entry.find("glibc.malloc.mmap_threshold=") == std::string::npos)
                entry.append(entry.size() > kTunables.size() ? ":" : "").append(kServerMallocTunable);
        }
        env.push_back(std::move(entry));
    }
    if (!tuned) env.push_back(std::string(kTunables).append(kServerMallocTunable));
    return env;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool random_bytes(std::array<char, kCookieBytes>& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST && std::filesystem::is_directory(folder, ec);
    return ::chmod(folder.c_str(), 0700) == 0;  // whatever the umask took away
}

std::optional<std::string> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The cookie of the one entry authority_entry() wrote to `file`; none when the file holds no such entry.
std::optional<std::string> read_cookie(const std::filesystem::path& file) {
    // Ours is 44 bytes and the display number's digits (the family, an empty
    // address, the number, the cookie's name and its 16 bytes, each after its
    // length): a longer file is none of ours, and is not read whole.
    constexpr std::size_t kLongest = 64;
    std::ifstream in(file, std::ios::binary);
    std::string entry(kLongest + 1, '\0');
    in.read(entry.data(), std::streamsize(entry.size()));
    entry.resize(std::size_t(in.gcount()));
    if (entry.size() > kLongest) return std::nullopt;
    std::string_view rest = entry;
    const auto take16 = [&]() -> std::optional<std::size_t> {
        if (rest.size() < 2) return std::nullopt;
        const std::size_t v = std::size_t(static_cast<unsigned char>(rest[0])) << 8 | static_cast<unsigned char>(rest[1]);
        rest.remove_prefix(2);
        return v;
    };
    const auto take = [&]() -> std::optional<std::string_view> {
        const auto size = take16();
        if (!size || rest.size() < *size) return std::nullopt;
        const auto field = rest.substr(0, *size);
        rest.remove_prefix(*size);
        return field;
    };
    if (take16() != 0xFFFF) return std::nullopt;
    const auto address = take(), number = take(), name = take(), cookie = take();
    if (!address || !number || name != kCookieName || !cookie || cookie->size() != kCookieBytes || !rest.empty())
        return std::nullopt;
    return std::string(*cookie);
}

// The handed-over server from its variable's value; none when it is not whole.
std::optional<DisplayServerStart> parse_handover(std::string_view text) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::string_view fields = text.substr(0, newline);
    std::vector<std::string_view> words;
    while (!fields.empty()) {
        const auto space = fields.find(' ');
        words.push_back(fields.substr(0, space));
        fields = space == std::string_view::npos ? std::string_view{} : fields.substr(space + 1);
    }
    if (words.size() != 10) return std::nullopt;
    std::array<int, 9> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto [end, error] = std::from_chars(words[i].data(), words[i].data() + words[i].size(), numbers[i]);
        if (error != std::errc() || end != words[i].data() + words[i].size()) return std::nullopt;
    }
    const std::string_view file = words[9];
    // Only a cookie file of ours, which an unused server's end removes.
    if (!file.starts_with(kAuthorityPrefix) || file.find('/') != std::string_view::npos) return std::nullopt;
    const std::filesystem::path folder(text.substr(newline + 1));
    auto cookie = read_cookie(folder / file);
    const pal::ChildProcess::Handover handed{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                             numbers[5], numbers[6]};
    // Taken even without its cookie, so that it is ended with its file.
    if (!cookie) {
        auto server = pal::ChildProcess::adopt(handed);
        ::unlink((folder / file).c_str());
        return std::nullopt;
    }
    return DisplayServerStart{pal::ChildProcess::adopt(handed), folder / file, std::move(*cookie), folder, numbers[7],
                              numbers[8]};
}

std::mutex kept_mutex;
// Left to the process's end, not to its exit handlers: its descriptors close
// with the process, and the server's keeper then ends it.
std::optional<DisplayServerStart>& kept() {
    static auto* server = new std::optional<DisplayServerStart>();
    return *server;
}

// A server nobody takes: ended, and its cookie file gone.
void discard(std::optional<DisplayServerStart>& start) {
    if (!start) return;
    ::unlink(start->authority.c_str());
    start.reset();
}

// The inodes of the sockets process `pid` holds ("socket:[N]" links).
std::vector<std::string> socket_inodes(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code ec;
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto target = std::filesystem::read_symlink(it->path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        const std::string link = target.string();
        constexpr std::string_view kSocket = "socket:[";
        if (link.starts_with(kSocket) && link.ends_with(']'))
            inodes.push_back(link.substr(kSocket.size(), link.size() - kSocket.size() - 1));
    }
    return inodes;
}

// ":N" for a listening X socket among `inodes`, from the system's table of
// local sockets ("Num RefCount Protocol Flags Type St Inode Path").
std::optional<std::string> listening_display(const std::vector<std::string>& inodes) {
    constexpr std::uint32_t kAcceptsConnections = 0x10000;
    constexpr std::string_view kSocketPrefix = "/tmp/.X11-unix/X";
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        std::array<std::string_view, 8> fields{};
        std::string_view rest = line;
        std::size_t count = 0;
        while (count < fields.size()) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto space = rest.find(' ');
            fields[count++] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space);
        }
        if (count != fields.size()) continue;
        std::uint32_t flags = 0;
        if (std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16).ec != std::errc() ||
            (flags & kAcceptsConnections) == 0)
            continue;
        if (std::find(inodes.begin(), inodes.end(), fields[6]) == inodes.end()) continue;
        std::string_view path = fields[7];
        if (path.starts_with('@')) path.remove_prefix(1);
        if (!path.starts_with(kSocketPrefix)) continue;
        const auto number = path.substr(kSocketPrefix.size());
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
        return ":" + std::string(number);
    }
    return std::nullopt;
}

}  // namespace

std::string authority_entry(std::string_view number, std::string_view cookie) {
    std::string out;
    auto put16 = [&](std::size_t v) {
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    };
    auto put = [&](std::string_view s) {
        put16(s.size());
        out += s;
    };
    put16(0xFFFF);  // FamilyWild
    put("");
    put(number);
    put(kCookieName);
    put(cookie);
    return out;
}

std::optional<std::filesystem::path> write_private_file(const std::filesystem::path& folder, std::string_view content) {
    std::string name = (folder / (std::string(kAuthorityPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, content);
    if (::close(fd) != 0 || !written) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return std::filesystem::path(name);
}

std::optional<DisplayServerStart> spawn_display_server(const std::filesystem::path& authority_folder,
                                                       std::int32_t width, std::int32_t height) {
    std::array<char, kCookieBytes> cookie_bytes;
    if (!ensure_private_folder(authority_folder) || !random_bytes(cookie_bytes)) return std::nullopt;
    std::string cookie(cookie_bytes.data(), cookie_bytes.size());
    // The server reads the cookie from here; with no entry in it, it would let every local client in.
    auto file = write_private_file(authority_folder, authority_entry("", cookie));
    if (!file) return std::nullopt;
    const auto program = find_program("Xvfb");
    if (!program) {
        ::unlink(file->c_str());
        return std::nullopt;
    }
    pal::ChildSpec command;
    command.program = *program;
    // No GLX: on a server of pixels in memory the browser draws in software
    // and gives pages no WebGL with it or without it, and with it both the
    // server and the browser's GPU process loaded the software GL and its
    // compiler (about 10 MiB in each).
    command.args = {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten", "tcp", "-noreset", "-extension", "GLX", "-auth", file->string()};
    command.env = server_environment();
    command.cwd = "/";
    auto child = pal::ChildProcess::spawn(command);
    if (!child) {
        ::unlink(file->c_str());
        return std::nullopt;
    }
    return DisplayServerStart{std::move(*child), std::move(*file), std::move(cookie), authority_folder, width, height};
}

std::optional<std::string> wait_for_listening(const DisplayServerStart& start, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (auto name = listening_display(socket_inodes(start.server.pid()))) return name;
        const auto ended = start.server.poll_exit();
        if (!ended || *ended || std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void hand_display_server_over(DisplayServerStart start) {
    const auto handed = std::move(start.server).hand_over();
    const std::string value = std::to_string(handed.keeper) + ' ' + std::to_string(handed.pid) + ' ' +
                              std::to_string(handed.stdin_fd) + ' ' + std::to_string(handed.stdout_fd) + ' ' +
                              std::to_string(handed.stderr_fd) + ' ' + std::to_string(handed.control) + ' ' +
                              std::to_string(handed.exit_fd) + ' ' + std::to_string(start.width) + ' ' +
                              std::to_string(start.height) + ' ' + start.authority.filename().string() + '\n' + start.authority_folder.string();
    // Not set: the descriptors stay open into the program, which closes them
    // as it ends, and the server ends with them.
    (void)::setenv(kHandoverVariable, value.c_str(), 1);
}

void keep_handed_over_display_server() {
    ostrel::pal::keep_handed_over(kHandoverVariable, kept_mutex, kept(), parse_handover, discard);
}

void end_kept_display_server() {
    std::lock_guard lock(kept_mutex);
    discard(kept());
}

std::optional<DisplayServerStart> take_kept_display_server(const std::filesystem::path& authority_folder,
                                                           std::int32_t width, std::int32_t height) {
    std::lock_guard lock(kept_mutex);
    std::optional<DisplayServerStart> taken;
    if (kept()) taken.emplace(std::move(*kept()));
    kept().reset();
    if (taken && (taken->authority_folder != authority_folder || taken->width != width || taken->height != height))
        discard(taken);
    return taken;
}

}  // namespace ostrel::winsys::x11
