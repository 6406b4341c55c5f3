// The bookmarks as an HTML bookmark file in the downloads folder, the form other browsers import.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/bookmarks.h"
#include "orvane/transfer/download_names.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<!-- This is an automatically generated file.\n"
    "It will be read and overwritten.\n"
    "DO NOT EDIT! -->\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TITLE>Bookmarks</TITLE>\n"
    "<H1>Bookmarks</H1>\n"
    "<DL><p>\n";
constexpr unsigned kLastNumberedName = 9999;

std::error_code last_error() { return {errno, std::system_category()}; }

// Creates `path` only when nothing is there (a file, folder or link, dangling
// or not) and writes `bytes`. EEXIST when the name is taken.
std::expected<void, std::error_code> write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    std::expected<void, std::error_code> outcome;
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome = std::unexpected(last_error());
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && outcome) outcome = std::unexpected(last_error());
    return outcome;
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string bookmark_html_line(std::string_view url, std::string_view title, std::uint64_t created_at_ms,
                               std::string_view indent) {
    return fmt::format("{}<DT><A HREF=\"{}\" ADD_DATE=\"{}\">{}</A>\n", indent, escape_html(url), created_at_ms / 1000,
                       escape_html(title));
}

std::pair<std::string, std::size_t> bookmarks_html(const BookmarksSnapshot& snapshot, std::uint64_t export_time_s) {
    std::string text(kHeader);
    std::size_t count = 0;
    std::unordered_set<std::string> group_ids;
    for (const auto& group : snapshot.groups) group_ids.insert(group.id);
    // Entries of no group, or of a group that is gone, come first at the top level.
    for (const auto& entry : snapshot.entries) {
        if (entry.group_id && group_ids.contains(*entry.group_id)) continue;
        text += bookmark_html_line(entry.url, entry.title, entry.created_at_ms, "    ");
        ++count;
    }
    for (const auto& group : snapshot.groups) {
        text += fmt::format("    <DT><H3 ADD_DATE=\"{0}\" LAST_MODIFIED=\"{0}\">{1}</H3>\n", export_time_s,
                            escape_html(group.name));
        text += "    <DL><p>\n";
        for (const auto& entry : snapshot.entries) {
            if (entry.group_id != group.id) continue;
            text += bookmark_html_line(entry.url, entry.title, entry.created_at_ms, "        ");
            ++count;
        }
        text += "    </DL><p>\n";
    }
    text += "</DL><p>\n";
    return {std::move(text), count};
}

CommandResult export_bookmarks_html_to(const fs::path& app_data_dir, const fs::path& folder) {
    std::expected<BookmarksSnapshot, OvAppError> snapshot;
    {
        std::lock_guard lock(bookmark_store_lock());
        snapshot = load_bookmarks(app_data_dir);
    }
    if (!snapshot) return std::unexpected(snapshot.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(OvAppError::io_error(fmt::format("mkdir {}: {}", folder.string(), ec.message())));
    const auto [text, count] = bookmarks_html(*snapshot, detail::now_ms() / 1000);

    // Each name is created exclusively, so neither an earlier export nor a
    // planted link is ever written through; a taken name moves on to the next.
    fs::path path;
    std::expected<void, std::error_code> written = std::unexpected(std::make_error_code(std::errc::file_exists));
    for (unsigned n = 0; n <= kLastNumberedName + 1 && !written && written.error() == std::errc::file_exists; ++n) {
        path = folder / (n == 0                   ? std::string("bookmarks.html")
                         : n <= kLastNumberedName ? fmt::format("bookmarks ({}).html", n)
                                                  : fmt::format("bookmarks-{}.html", detail::now_ms()));
        written = write_new_file(path, text);
    }
    if (!written)
        return std::unexpected(
            OvAppError::io_error(fmt::format("write {}: {}", path.string(), written.error().message())));

    nlohmann::ordered_json out;
    out["path"] = path.string();
    const auto name = path.filename().string();
    out["fileName"] = name.empty() ? std::string("bookmarks.html") : name;
    out["count"] = count;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandResult export_bookmarks_html(const CommandContext& context, const CommandInput&, CancelSignal) {
    return export_bookmarks_html_to(context.app_data_dir, transfer::default_download_dir(context.app_data_dir));
}

}  // namespace orvane::browser_shell
