// The registry icon cache: icons of registry entries, downloaded once and
// stored under a name made from their content.
#include "core/registry_icon_cache.h"

#include <chrono>
#include <filesystem>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/log_line.h"
#include "orvane/base/limits.h"
#include "orvane/base/uuid.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/registry_records.h"
#include "common/blocking_pool.h"
#include "download/http_download.h"
#include "orvane/ovapp/download/file_hash.h"
#include "orvane/base/tree_removal.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

constexpr std::chrono::seconds kIconRequestTimeout{20};
constexpr std::chrono::seconds kIconConnectTimeout{10};
constexpr std::chrono::seconds kAbandonedDownloadAge{3600};

// Removes ".part" files whose last write lies more than an hour back.
void sweep_abandoned_downloads(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& path = it->path();
        if (!path.filename().native().ends_with(".part")) continue;
        std::error_code time_ec;
        const auto written = fs::last_write_time(path, time_ec);
        if (time_ec || written > now || now - written <= kAbandonedDownloadAge) continue;
        std::error_code remove_ec;
        fs::remove(path, remove_ec);
    }
}

using HashResult = std::expected<std::string, std::error_code>;

// Steps 4 to 7: the file name of the entry's icon in `dir`, or none.
asio::awaitable<std::optional<std::string>> store_icon(const std::string& app_id, const std::string& url,
                                                       const std::optional<RegistryRecord>& current, fs::path dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        detail::log_event(Level::Warn, {app_id}, "Failed to create ovapp icon cache dir: {}", ec.message());
        co_return std::nullopt;
    }
    const auto extension = detail::registry_icon_extension(url);
    if (current && current->icon_url == url) {
        if (auto file = usable_icon_file(current->icon_file); file && fs::exists(dir / *file, ec)) co_return file;
    }

    const auto temporary = dir / fmt::format("download-{}.part", base::uuid_v4());
    auto started = detail::start_http_download(
        {url, temporary, std::nullopt, kIconRequestTimeout, kIconConnectTimeout, base::kMaxIconDownloadBytes});
    if (!started) {
        detail::log_event(Level::Warn, {app_id}, "Failed to start icon download: {}", started.error());
        co_return std::nullopt;
    }
    auto receiver = std::move(*started);
    auto outcome = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!outcome) {
        base::remove_file_quietly(temporary);
        co_return std::nullopt;
    }
    if (!*outcome) {
        detail::log_event(Level::Warn, {app_id}, "Icon download failed for {}: {}", app_id, outcome->error().text);
        base::remove_file_quietly(temporary);
        co_return std::nullopt;
    }

    std::move_only_function<HashResult()> job = [temporary] { return file_sha256_hex(temporary); };
    auto digest = co_await detail::on_blocking_pool<HashResult>(std::move(job));
    if (!digest || !*digest) co_return std::nullopt;  // the temporary file waits for a later sweep
    auto name = fmt::format("{}.{}", **digest, extension);
    const auto final_path = dir / name;
    if (fs::exists(final_path, ec)) {
        base::remove_file_quietly(temporary);
        co_return name;
    }
    std::error_code rename_ec;
    fs::rename(temporary, final_path, rename_ec);
    if (rename_ec) {
        base::remove_file_quietly(temporary);
        if (!fs::exists(final_path, ec)) {
            detail::log_event(Level::Warn, {app_id}, "Failed to store cached icon for {}: {}", app_id,
                              rename_ec.message());
            co_return std::nullopt;
        }
    }
    co_return name;
}

}  // namespace

std::string detail::registry_icon_extension(std::string_view url) {
    const auto cut = url.substr(0, url.find_first_of("?#"));
    const auto slash = cut.rfind('/');
    const auto segment = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return "png";
    std::string suffix(segment.substr(dot + 1));
    for (auto& c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (suffix == "svg") return "svg";
    if (suffix == "jpg" || suffix == "jpeg") return "jpg";
    if (suffix == "webp") return "webp";
    if (suffix == "ico") return "ico";
    return "png";
}

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> cache_registry_icon(std::string app_id, RegistryEntry entry) {
    const auto dir = registry_icon_dir();
    if (dir) sweep_abandoned_downloads(*dir);

    auto current = read_registry_record(app_id);
    std::optional<std::string> icon_file;
    if (dir && entry.icon_url && !entry.icon_url->empty())
        icon_file = co_await store_icon(app_id, *entry.icon_url, current, *dir);

    if (!icon_file || !current || current->icon_file == icon_file) co_return;
    current->icon_file = std::move(icon_file);
    if (auto written = write_registry_record(*current); !written) {
        detail::log_event(Level::Warn, {app_id}, "Failed to cache registry icon for {}: {}", app_id,
                          to_string(written.error()));
        co_return;
    }
    invalidate_registry_record_cache(app_id);
    notify_app_metadata_changed(app_id);
}

#pragma GCC diagnostic pop

}  // namespace orvane::ovapp
