// Update package download: names, digests, the attempt loop and the record.
#include "orvane/ovapp/update/package_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/log_line.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/limits.h"
#include "orvane/base/siphash.h"
#include "orvane/base/text.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "common/lossy_text.h"
#include "common/async_sleep.h"
#include "common/blocking_pool.h"
#include "update/process_state.h"
#include "download/http_download.h"
#include "update/store_paths.h"
#include "orvane/base/tree_removal.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

constexpr std::string_view kDownloadLogTarget = "orvane_service::package_download";

// Logging must not end the retry loop, so an exception from formatting or from the log call is
// swallowed. The level test comes first to avoid building text nobody will see.
void log_retry(unsigned attempt, std::string_view text) {
    if (!log::event_enabled(Level::Warn)) return;
    try {
        const auto message =
            fmt::format("Update package download attempt {}/{} failed: {}", attempt, kDownloadAttempts, text);
        log::raise_event(Level::Warn, kDownloadLogTarget, detail::kOvAppScope, {{"message", message}});
    } catch (...) {
    }
}

using HashResult = std::expected<std::string, std::error_code>;

using DownloadKind = PackageDownloadError::Kind;

// Keeps the cause apart from the full text so that a caller can put its own words in front: prefix
// "download failed: " and cause "read timeout" give the text "download failed: read timeout".
// Braced initialisers run left to right, so cause is formatted before it is moved from.
PackageDownloadError download_error(DownloadKind kind, std::string_view prefix, std::string cause) {
    return {kind, fmt::format("{}{}", prefix, cause), std::move(cause)};
}

// The download check: no expected digest, no check; else the digests compared
// ignoring ASCII case.
asio::awaitable<std::expected<void, PackageDownloadError>> verify_download_sha256(fs::path path, std::string expected) {
    constexpr std::string_view kHashFailed = "failed to hash download: ";
    if (expected.empty()) co_return std::expected<void, PackageDownloadError>{};
    // Hashing reads the whole file, so it goes to the blocking pool while the coroutine waits. The
    // job has its own copy of the path and does not depend on the coroutine frame.
    std::move_only_function<HashResult()> job = [path] { return file_sha256_hex(path); };
    auto digest = co_await detail::on_blocking_pool<HashResult>(std::move(job));
    // Two layers of failure: an empty outer result means the job never delivered one, while an
    // inner error means the file could not be hashed.
    if (!digest)
        co_return std::unexpected(download_error(DownloadKind::HashFailed, kHashFailed, "the hashing job was dropped"));
    if (!*digest) co_return std::unexpected(download_error(DownloadKind::HashFailed, kHashFailed, digest->error().message()));
    if (!base::equals_ignore_ascii_case(**digest, expected)) {
        co_return std::unexpected(PackageDownloadError{
            DownloadKind::ChecksumMismatch, fmt::format("checksum mismatch: expected {}, got {}", expected, **digest), {}});
    }
    co_return std::expected<void, PackageDownloadError>{};
}

}  // namespace

// ---- names and paths ----------------------------------------------------------

fs::path ovapp_download_dir(const OvApp& app) {
    const auto& platform = app.app_context();
    // An empty path stands for "no platform handle"; download_ovapp_update tests for it.
    if (!platform) return {};
    return ovapp_download_dir(*platform);
}

fs::path ovapp_download_dir(const PlatformHandle& platform) {
    const auto dir = detail::download_root(platform);
    std::error_code ec;
    // A creation error is ignored and the path returned all the same, so a returned path does not
    // prove that the folder exists.
    fs::create_directories(dir, ec);
    return dir;
}

// The same URL and environment give the same name, which lets a later call find the partial file
// of an earlier one. The readable part stops at the query or fragment, but the hash covers the
// whole URL: "a/app.zip?v=1" and "a/app.zip?v=2" both end in "_app.zip" and differ in the hash in
// front.
std::string package_file_name(std::string_view url) {
    const auto cut = url.substr(0, url.find_first_of("?#"));
    const auto slash = cut.rfind('/');
    const auto name = slash == std::string_view::npos ? cut : cut.substr(slash + 1);

    const std::string_view env = app_context::current_service_env() == app_context::ServiceEnv::Prod ? "prod" : "dev";
    std::string bytes;
    bytes.reserve(env.size() + url.size() + 2);
    bytes.append(env);
    // 0xFF can't occur in valid UTF-8, so it marks clearly where the environment ends and the URL
    // begins.
    bytes.push_back(static_cast<char>(0xFF));
    bytes.append(url);
    bytes.push_back(static_cast<char>(0xFF));
    const auto hash = fmt::format("{:016x}", base::siphash_1_3(0, 0, bytes));
    // A last segment that is empty (the URL ends in a slash) or has no dot is not used; the name
    // is then the hash with a fixed extension.
    if (!name.empty() && name.find('.') != std::string_view::npos) return fmt::format("{}_{}", hash, name);
    return hash + ".tar.zst";
}

fs::path download_part_path(const fs::path& destination) {
    auto partial = destination;
    // Only the last extension is replaced: "x_app.tar.zst" becomes "x_app.tar.part" in the same
    // folder.
    partial.replace_extension("part");
    return partial;
}

std::optional<std::uint64_t> partial_file_size(const fs::path& destination) {
    std::error_code ec;
    const auto partial = download_part_path(destination);
    // A missing file, a link or a directory counts as no partial at all. An empty regular file
    // does give a size, 0, which download_package treats as a fresh start.
    if (!fs::is_regular_file(fs::symlink_status(partial, ec))) return std::nullopt;
    const auto size = fs::file_size(partial, ec);
    if (ec) return std::nullopt;
    return size;
}

// Decides from the downloader's error text alone, so the prefixes here must match its wording.
// Statuses 408, 429 and 500 to 599 are worth another try; "http status: 503" gives false and "http
// status: 404" gives true.
bool is_permanent_download_error(std::string_view text) {
    constexpr std::string_view kStatus = "http status: ";
    if (text.starts_with(kStatus)) {
        const auto code = text.substr(kStatus.size());
        // A status that is too short or not made of digits can't be classed, so it counts as
        // permanent. Just the first three characters are read, and text after them is ignored.
        if (code.size() < 3) return true;
        int value = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            if (code[i] < '0' || code[i] > '9') return true;
            value = value * 10 + (code[i] - '0');
        }
        return !(value == 408 || value == 429 || (value >= 500 && value <= 599));
    }
    for (std::string_view transient : {"request failed", "request timeout", "read timeout", "read frame", "stream task"})
        if (text.starts_with(transient)) return false;
    // Unknown wording counts as permanent, so a new transient error of the downloader has to be
    // added to the list above to be retried.
    return true;
}

// ---- digests ------------------------------------------------------------------

std::expected<void, OvAppError> verify_file_sha256(const fs::path& path, std::string_view expected) {
    // Hashes on the calling thread, unlike verify_download_sha256, and compares exactly, so letter
    // case matters.
    auto digest = file_sha256_hex(path);
    if (!digest) return std::unexpected(OvAppError::io_error(digest.error().message()));
    if (*digest != expected)
        return std::unexpected(OvAppError::io_error(fmt::format("checksum mismatch: expected {}, got {}", expected, *digest)));
    return {};
}

// ---- downloads ------------------------------------------------------------------

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::expected<void, PackageDownloadError>> download_package(std::string url, fs::path destination,
                                                                            std::string expected_sha256,
                                                                            std::optional<std::uint64_t> expected_size) {
    const auto partial = download_part_path(destination);
    // The loop has no condition of its own: both retry tests below compare attempt with
    // kDownloadAttempts, and every other way out is a co_return. A new failure path needs the same
    // test or the loop loses its bound.
    for (unsigned attempt = 1;; ++attempt) {
        // Measured before the transfer starts, because the transfer works on this same partial
        // path. It tells whether this attempt began with leftover bytes, and both retry decisions
        // depend on that.
        const auto partial_size = partial_file_size(destination);
        const bool resumed = partial_size && *partial_size > 0;

        // The last field limits the size: the offered package size if there is one, else the
        // general maximum.
        detail::HttpDownloadRequest request{url, destination, partial, kPackageRequestTimeout, kPackageConnectTimeout,
                                            expected_size.value_or(base::kMaxDownloadBytes)};
        auto started = detail::start_http_download(std::move(request));
        // A download that can't even be started is not retried.
        if (!started)
            co_return std::unexpected(
                download_error(DownloadKind::StartFailed, "failed to start download: ", std::move(started.error())));
        auto receiver = std::move(*started);
        auto outcome = co_await messaging::async_receive(receiver, asio::use_awaitable);
        // The channel ended without a result, which is reported as a cancellation and not retried.
        if (!outcome) co_return std::unexpected(PackageDownloadError{DownloadKind::Cancelled, "download task cancelled", {}});

        std::string failure;
        if (*outcome) {
            auto verified = co_await verify_download_sha256(destination, expected_sha256);
            if (verified) co_return std::expected<void, PackageDownloadError>{};
            base::remove_file_quietly(destination);
            // A failed check after a resumed attempt may come from the old bytes, so it earns
            // another attempt. With a 5 MB partial at attempt 1, a mismatch leads to attempt 2; if
            // that one starts with no partial and mismatches again, its error is returned.
            if (!(resumed && attempt < kDownloadAttempts)) co_return std::unexpected(std::move(verified.error()));
            failure = std::move(verified.error().text);
        } else {
            base::remove_file_quietly(destination);
            const auto& text = outcome->error().text;
            const bool permanent = is_permanent_download_error(text);
            // A transient error is retried until the attempts run out. A permanent one is retried
            // only if the attempt began with a partial, since the server may have refused the
            // resumption and not the package itself.
            const bool retry = attempt < kDownloadAttempts && (!permanent || resumed);
            if (!retry) co_return std::unexpected(download_error(DownloadKind::TransferFailed, "download failed: ", text));
            // After a permanent error the partial goes, so the next attempt starts from zero;
            // after a transient one it stays to be continued.
            if (permanent) base::remove_file_quietly(partial);
            failure = text;
        }

        log_retry(attempt, failure);
        const auto wait = [&] {
            // The state reference lives only inside this lambda, so it is released before the
            // coroutine sleeps.
            const detail::UpdateStateRef state;
            // The first wait follows attempt 1, and the later wait follows every further failed
            // attempt.
            return std::chrono::milliseconds(attempt == 1 ? state->first_download_retry_wait_ms.load()
                                                          : state->later_download_retry_wait_ms.load());
        }();
        co_await async_pause(wait);
    }
}

asio::awaitable<std::expected<void, OvAppError>> download_ovapp_update(std::shared_ptr<OvApp> app, std::string app_id,
                                                                       ReleaseType channel, update::UpdateInfo offer) {
    auto dir = ovapp_download_dir(*app);
    if (dir.empty()) co_return std::unexpected(OvAppError::io_error("app runtime is not initialized"));
    auto downloading = download_update_package(std::move(dir), std::move(app_id), channel, std::move(offer));
    co_return co_await std::move(downloading);
}

asio::awaitable<std::expected<void, OvAppError>> download_update_package(fs::path dir, std::string app_id,
                                                                         ReleaseType channel, update::UpdateInfo offer) {
    const auto destination = dir / package_file_name(offer.download_url);
    // Both registrations stay in named locals and so last until the coroutine returns, after the
    // record has been written or the file removed.
    const auto destination_in_use = register_paths_in_use(destination);
    const auto partial_in_use = register_paths_in_use(download_part_path(destination));
    // A finished file from an earlier run is dropped, but its partial is kept so that
    // download_package can continue it.
    base::remove_file_quietly(destination);

    auto downloaded = co_await download_package(offer.download_url, destination, offer.sha256, offer.package_size);
    if (!downloaded) co_return std::unexpected(OvAppError::io_error(std::move(downloaded.error().text)));

    std::expected<void, OvAppError> recorded;
    // The version is parsed after the transfer; if it does not parse, the file just downloaded is
    // removed below.
    if (auto version = parse_semantic_version(offer.version); !version) {
        recorded = std::unexpected(
            OvAppError::invalid_parameter(fmt::format("Invalid semantic version: {}", offer.version)));
    } else {
        PendingUpdateRecord record;
        record.ovappid = app_id;
        record.release_type = channel;
        record.version = *version;
        record.zip_path = destination;
        // Without an offered digest the field stays unset, and find_downloaded_update then hashes
        // the file if a later offer brings one.
        if (!offer.sha256.empty()) record.checksum_sha256 = base::ascii_lower(offer.sha256);
        recorded = write_downloaded_record(record);
    }
    // An archive without a row would never be found by find_downloaded_update, so it is removed
    // again. Whatever the cause, even a bad version, the caller gets an io_error.
    if (!recorded) {
        base::remove_file_quietly(destination);
        co_return std::unexpected(
            OvAppError::io_error(fmt::format("failed to record downloaded update: {}", to_string(recorded.error()))));
    }
    detail::log_event(Level::Info, {app_id}, "Recorded downloaded update: appid={}, release_type={}, version={}, archive={}",
                      app_id, update::channel_text(channel), offer.version, detail::lossy_path_text(destination));
    co_return std::expected<void, OvAppError>{};
}

#pragma GCC diagnostic pop

// Only an unreadable row is an error. No row, another version, a missing file or a different
// digest all give false, meaning there is nothing to reuse.
std::expected<bool, OvAppError> find_downloaded_update(const OvApp& app, std::string_view offered_version,
                                                       std::string_view offered_sha256) {
    const auto channel = app.is_draft() ? ReleaseType::Draft : ReleaseType::Release;
    auto record = read_downloaded_record(app.app_id(), channel);
    if (!record) return std::unexpected(record.error());
    if (!*record) return false;
    const auto& pending = **record;
    if (update::version_text(pending.version) != offered_version) return false;
    std::error_code ec;
    if (!fs::exists(pending.zip_path, ec)) return false;
    const auto offered = base::trim_white_space(offered_sha256);
    // With no digest in the offer, the matching version and the file's presence are enough.
    if (offered.empty()) return true;
    // Compares the two digests without reading the archive. The digest that
    // download_update_package stores was matched against the file before it was recorded.
    if (pending.checksum_sha256 && !pending.checksum_sha256->empty()) return *pending.checksum_sha256 == offered;
    // Reached when the row holds no digest, so the file is hashed now; a file that can't be read
    // gives false, just like a mismatch.
    return verify_file_sha256(pending.zip_path, offered).has_value();
}

}  // namespace orvane::ovapp
