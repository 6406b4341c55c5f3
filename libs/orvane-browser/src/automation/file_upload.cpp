// The file upload action: the host reads each file once, through one
// descriptor, checks the descriptor's real path against the upload policy and
// the running total against the limit, and hands the encoded files to the page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "automation_internal.h"
#include "file_upload.h"
#include "orvane/base/base64url.h"
#include "orvane/base/unique_fd.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/upload_policy.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

Json path_details(const std::string& path) { return Json{{"path", path}}; }

BrowserError failure(std::string_view kind, std::string message, const Json& details = Json::object()) {
    std::vector<ActionDetail> out;
    for (const auto& [name, value] : details.items()) out.push_back({name, compact_json(value)});
    return action_error(kind, std::move(message), std::move(out));
}

std::string system_text(int error) { return std::strerror(error); }

// One file entry for the page, or the failure that ends the request.
std::expected<Json, BrowserError> read_upload(const std::string& path, std::uint64_t& total) {
    if (!fs::path(path).is_absolute()) return std::unexpected(failure("usage", "file path must be absolute: " + path));
    // Opened once: a link as the last component is refused, and everything
    // after this looks at the descriptor, so a path swapped meanwhile changes nothing.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) return std::unexpected(failure("usage", "not a file: " + path));
        return std::unexpected(failure("not_found", "cannot read " + path + ": " + system_text(error), path_details(path)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(failure("not_found", "cannot read " + path + ": " + system_text(errno), path_details(path)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(failure("usage", "not a file: " + path));
    std::error_code ec;
    const auto real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd.get()), ec);
    if (ec || upload_refusal(real))
        return std::unexpected(failure("permission", "the host does not allow uploading " + path, path_details(path)));
    const auto too_much = [] {
        return failure("usage", fmt::format("files exceed {} MiB in total", kMaxUploadBytes / (1024 * 1024)));
    };
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kMaxUploadBytes - total) return std::unexpected(too_much());
    // At most what the limit leaves, and one byte more to see a file that grew.
    const std::uint64_t allowed = kMaxUploadBytes - total;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const auto want = std::min<std::uint64_t>(chunk.size(), allowed + 1 - bytes.size());
        if (want == 0) break;
        const auto got = ::read(fd.get(), chunk.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return std::unexpected(failure("failed", "cannot read " + path + ": " + system_text(errno), path_details(path)));
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    if (bytes.size() > allowed) return std::unexpected(too_much());
    total += bytes.size();

    Json entry = Json::object();
    const auto name = fs::path(path).filename().string();
    entry["name"] = !name.empty() && base::is_valid_utf8(name) ? name : std::string("file");
    std::string extension;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) extension = base::ascii_lower(name.substr(dot + 1));
    entry["mime"] = std::string(mime_for_extension(extension));
    entry["base64"] = base::base64_encode(bytes);
    const std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    entry["last_modified"] = info.st_mtim.tv_sec < 0 ? Json(nullptr) : Json(ms);
    return entry;
}

}  // namespace

std::string_view mime_for_extension(std::string_view extension) {
    for (const auto& [ext, mime] : kMimeTypes)
        if (ext == extension) return mime;
    return "";
}

std::expected<JsonValue, BrowserError> set_files(std::string_view tab_id, const ElementTarget& target,
                                                 const std::vector<std::string>& paths, WaitBudget budget) {
    if (!upload_policy_installed()) {
        Json given = Json::array();
        for (const auto& p : paths) given.push_back(p);
        return std::unexpected(failure("permission", std::string(kUploadsNotAllowed), Json{{"paths", std::move(given)}}));
    }
    std::uint64_t total = 0;
    Json files = Json::array();
    for (const auto& path : paths) {
        auto entry = read_upload(path, total);
        if (!entry) return std::unexpected(std::move(entry.error()));
        files.push_back(std::move(*entry));
    }
    const JsonValue args(Json{{"target", Json::parse(element_target_json(target))}, {"files", std::move(files)}});
    const auto start = AutomationClock::now();
    for (;;) {
        auto answer = run_page_script(tab_id, "set_files", args);
        if (answer) {
            Json result = Json::object();
            if (auto f = answer->get().find("files"); f != answer->get().end()) result["files"] = *f;
            std::string generation;
            if (auto g = answer->get().find("generation"); g != answer->get().end() && g->is_string()) generation = *g;
            return finish_action(JsonValue(std::move(result)), tab_id, generation, false);
        }
        if (!is_page_failure(answer.error(), "not_found") || AutomationClock::now() - start >= budget)
            return std::unexpected(std::move(answer.error()));
        pause_for(kRetryPause);
    }
}

}  // namespace orvane::browser
