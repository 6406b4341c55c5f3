#include "orvane/base/asset_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace fs = std::filesystem;

namespace orvane::platform {

struct AssetReaderAccess {
    static AssetReader make(int fd) { return AssetReader(fd); }
};

namespace {

class AssetReadCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "asset reader"; }
    std::string message(int ev) const override {
        switch (static_cast<AssetReadErrc>(ev)) {
            case AssetReadErrc::UnexpectedEof: return "failed to fill whole buffer";
        }
        return "unknown asset reader error";
    }
};

std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

PlatformError refusal(std::string_view path) {
    return PlatformError::invalid_parameter(std::string(kAssetPathRefusal) + std::string(path));
}

PlatformError open_failure(const fs::path& full, const std::error_code& ec) {
    return PlatformError::platform(fmt::format("failed to open asset {}: {}", full.string(), ec.message()));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `p` is `root` or lies below it; both are canonical paths.
bool is_within(const fs::path& p, const fs::path& root) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// Opens `p` itself (never a link in its place) and refuses folders, which open
// fine for reading on Linux but hold no asset bytes.
std::expected<int, std::error_code> open_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_code());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        auto ec = errno_code(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return std::unexpected(ec);
    }
    return fd;
}

std::string relative_text(const fs::path& full, const fs::path& base) {
    auto f = full.begin();
    bool prefix = true;
    for (const auto& part : base) {
        if (part.empty()) continue;  // a trailing separator
        if (f == full.end() || *f != part) {
            prefix = false;
            break;
        }
        ++f;
    }
    std::string text;
    if (prefix) {
        for (; f != full.end(); ++f) {
            if (!text.empty()) text += '/';
            text += f->string();
        }
    } else {
        text = full.string();
    }
    text = base::lossy_utf8(text);  // file names are bytes; the listing gives text
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

PlatformError entry_failure(const std::error_code& ec) {
    return PlatformError::platform(fmt::format("failed to read asset directory entry: {}", ec.message()));
}

}  // namespace

const std::error_category& asset_read_category() {
    static const AssetReadCategory category;
    return category;
}

std::error_code make_error_code(AssetReadErrc e) { return {static_cast<int>(e), asset_read_category()}; }

AssetReader::AssetReader(AssetReader&& other) noexcept = default;
AssetReader& AssetReader::operator=(AssetReader&& other) noexcept = default;
AssetReader::~AssetReader() = default;

std::expected<std::size_t, std::error_code> AssetReader::read(std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_code());
    }
}

std::expected<void, std::error_code> AssetReader::read_exact(std::span<char> buffer) {
    while (!buffer.empty()) {
        auto n = read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(make_error_code(AssetReadErrc::UnexpectedEof));
        buffer = buffer.subspan(*n);
    }
    return {};
}

std::expected<std::string, std::error_code> AssetReader::read_all(std::size_t max_bytes) {
    const auto too_large = std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string out;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large;
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[16384];
    for (;;) {
        auto n = read(chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        // The size may change after fstat.
        if (*n > max_bytes - out.size()) return too_large;
        out.append(chunk, *n);
    }
}

std::expected<fs::path, PlatformError> resolve_asset_path(const fs::path& assets_dir, std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(refusal(path));
    std::string_view rest = path;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    fs::path full = assets_dir;
    bool first = true;
    while (!rest.empty() || first) {
        auto cut = rest.find_first_of("/\\");
        auto part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (first && part.size() >= 2 && is_alpha(part[0]) && part[1] == ':') return std::unexpected(refusal(path));
        first = false;
        if (part == "..") return std::unexpected(refusal(path));
        if (part.empty() || part == ".") continue;
        full /= fs::path(std::string(part));
    }
    return full;
}

std::expected<AssetReader, PlatformError> open_asset_reader(const fs::path& assets_dir, std::string_view path) {
    auto full = resolve_asset_path(assets_dir, path);
    if (!full) return std::unexpected(full.error());

    // Resolve links first so a link cannot hand out a file outside the folder.
    std::error_code ec;
    auto real = fs::canonical(*full, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return std::unexpected(PlatformError::asset_not_found(full->string()));
        return std::unexpected(open_failure(*full, ec));
    }
    auto real_root = fs::canonical(assets_dir, ec);
    if (ec) return std::unexpected(open_failure(*full, ec));
    if (!is_within(real, real_root)) return std::unexpected(refusal(path));

    auto fd = open_file(real);
    if (!fd) {
        if (fd.error() == std::errc::no_such_file_or_directory)
            return std::unexpected(PlatformError::asset_not_found(full->string()));
        return std::unexpected(open_failure(*full, fd.error()));
    }
    return AssetReaderAccess::make(*fd);
}

std::expected<AssetReader, std::error_code> open_file_reader(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code());
    auto reader = AssetReaderAccess::make(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_code());
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_code(EISDIR));
    return reader;
}

void list_asset_tree(const fs::path& directory, const fs::path& base, std::vector<AssetEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        out.push_back(std::unexpected(PlatformError::platform(
            fmt::format("failed to read asset directory {}: {}", directory.string(), ec.message()))));
        return;
    }
    for (const fs::directory_iterator end; it != end;) {
        const auto& entry = *it;
        auto status = entry.symlink_status(ec);
        if (ec) {
            out.push_back(std::unexpected(entry_failure(ec)));
        } else if (fs::is_directory(status)) {
            list_asset_tree(entry.path(), base, out);
        } else if (fs::is_regular_file(status)) {
            auto fd = open_file(entry.path());
            if (fd) out.push_back(AssetFile{relative_text(entry.path(), base), AssetReaderAccess::make(*fd)});
            else out.push_back(std::unexpected(open_failure(entry.path(), fd.error())));
        }
        it.increment(ec);
        if (ec) {
            out.push_back(std::unexpected(entry_failure(ec)));
            break;
        }
    }
}

}  // namespace orvane::platform
