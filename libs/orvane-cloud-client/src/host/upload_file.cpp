// The file of a cloud upload, opened once and checked on its descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "host/upload_file.h"
#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"

namespace ostrel::cloud {

namespace fs = std::filesystem;

namespace {

ApiError missing(std::string_view reason) {
    return ApiError::make("E_NOT_FOUND", fmt::format("Cloud upload file does not exist. ({})", reason));
}
ApiError not_a_file() { return ApiError::make("E_INVALID_ARG", "Cloud upload filePath must refer to a file."); }

bool contains(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

}  // namespace

ApiError upload_outside_sandbox_error() {
    return ApiError::make("E_PERMISSION_DENIED", "Cloud upload filePath must stay inside the ovapp sandbox.");
}

namespace {

// Opens the file at `name` itself: non-blocking, so a FIFO cannot hold the
// caller; a link at the name fails.
CloudResult<UploadFile> open_named_upload_file(const fs::path& name) {
    std::error_code ec;
    orvane::base::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP || error == EISDIR || error == ENXIO) return std::unexpected(not_a_file());
        return std::unexpected(missing(std::strerror(error)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(missing(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_file());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // What was opened, not what the name means now.
    const fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd.get()), ec);
    if (ec) return std::unexpected(missing(ec.message()));
    UploadFile file;
    file.path = real;
    file.size = static_cast<std::uint64_t>(info.st_size);
    file.fd = std::shared_ptr<const int>(new int(fd.release()), [](const int* n) {
        ::close(*n);
        delete n;
    });
    return file;
}

}  // namespace

CloudResult<UploadFile> open_upload_file(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(missing(ec.message()));
    return open_named_upload_file(canonical);
}

CloudResult<UploadFile> resolve_app_upload_file(std::string_view input, std::span<const fs::path> roots,
                                                const std::function<CloudResult<fs::path>(std::string_view)>& resolve) {
    const std::string_view trimmed = orvane::base::trim_white_space(input);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Cloud upload filePath cannot be empty."));
    fs::path target;
    if (trimmed.starts_with("ov://") || trimmed.starts_with('/') || trimmed.find(':') != std::string_view::npos) {
        auto resolved = resolve(trimmed);
        if (!resolved) return std::unexpected(resolved.error());
        target = std::move(*resolved);
    } else {
        const fs::path relative(trimmed);
        for (const auto& part : relative)
            if (part == ".." || part.has_root_directory() || part.has_root_name())
                return std::unexpected(upload_outside_sandbox_error());
        if (roots.size() < 2) return std::unexpected(upload_outside_sandbox_error());
        target = roots[1] / relative;  // the user-data folder
    }
    auto file = open_upload_file(target);
    if (!file) return file;
    for (const auto& root : roots) {
        std::error_code ec;
        const fs::path canonical_root = fs::canonical(root, ec);
        if (!ec && contains(canonical_root, file->path)) return file;
    }
    return std::unexpected(upload_outside_sandbox_error());
}

CloudResult<UploadFile> resolve_worker_upload_file(std::string_view input) {
    const std::string_view trimmed = orvane::base::trim_white_space(input);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Cloud upload filePath cannot be empty."));
    fs::path target(trimmed);
    if (!target.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::unexpected(ApiError::make("E_INTERNAL", fmt::format("current directory unavailable: {}", ec.message())));
        target = cwd / target;
    }
    // The name as given, not what it resolves to: a caller that checked a
    // path (the agents' tools pass the canonical one) gets that file or a
    // refusal, never the target of a link put at the name since.
    return open_named_upload_file(target);
}

}  // namespace ostrel::cloud
