#include "orvane/service/host_update.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/siphash.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_broadcast.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/download/file_hash.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/platform/host_update.h"
#include "orvane/platform/network_status.h"
#include "orvane/transfer/http_client.h"
#include "orvane/update/signed_manifest.h"
#include "orvane/update/version.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using update::UpdateError;
using update::UpdateInfo;

constexpr std::string_view kCoordinatorTarget = "orvane::update::host_app";
constexpr std::string_view kServiceTarget = "orvane_service::update";
constexpr std::string_view kDownloadTarget = "orvane_service::package_download";
constexpr int kAttempts = 3;
// The platform value of signed host manifests on this system.
constexpr std::string_view kHostPlatform = "linux";
constexpr std::string_view kStoreWebListing = "https://apps.microsoft.com/detail/";

std::atomic<bool> g_running{false};
std::atomic<bool> g_succeeded{false};
std::atomic<bool> g_handed_off{false};
std::atomic<bool> g_custom_flow_claimed{false};
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_listener{0};

asio::awaitable<void> sleep_on_timer(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

bool is_semver(std::string_view text) { return update::parse_semantic_version(text).has_value(); }

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ok, or the mismatch / hashing failure text.
std::expected<void, std::string> verify_package_sha256(const fs::path& path, std::string_view expected) {
    if (expected.empty()) return {};
    auto actual = ovapp::file_sha256_hex(path);
    if (!actual) return std::unexpected(fmt::format("failed to hash download: {}", actual.error().message()));
    if (!equal_ignoring_case(*actual, expected))
        return std::unexpected(fmt::format("checksum mismatch: expected {}, got {}", expected, *actual));
    return {};
}

struct HeadProbe {
    std::optional<std::uint64_t> length;
    std::string failure;
};

HeadProbe probe_content_length(const std::string& url) {
    transfer::HttpExchangeRequest request;
    request.method = "HEAD";
    request.url = url;
    request.connect_timeout = std::chrono::seconds(20);
    request.request_timeout = std::chrono::seconds(60);
    std::optional<std::uint64_t> announced;
    request.on_head = [&announced](std::uint16_t, std::optional<std::uint64_t> length) {
        announced = length;
        return false;
    };
    auto answer = transfer::http_exchange(request);
    if (!answer) return {std::nullopt, fmt::format("HEAD request failed: {}", answer.error().text)};
    if (answer->status < 200 || answer->status > 299)
        return {std::nullopt, fmt::format("HEAD request returned HTTP {}", answer->status)};
    if (!announced) return {std::nullopt, "No Content-Length header"};
    return {announced, {}};
}

HostUpdateEvent event_of(HostUpdateEvent::Kind kind, std::string version) {
    HostUpdateEvent event;
    event.kind = kind;
    event.version = std::move(version);
    return event;
}

UpdateError runtime_error(std::string text) { return UpdateError::runtime(std::move(text)); }

std::string install_note(const UpdateInfo& offer) {
    nlohmann::ordered_json note;
    note["version"] = offer.version;
    if (offer.release_notes) {
        note["releaseNotes"] = nlohmann::ordered_json::array({*offer.release_notes});
    } else {
        note["releaseNotes"] = nullptr;
    }
    return note.dump();
}

std::expected<void, platform::PlatformError> stage_with_platform(const NativeRuntime& runtime, const fs::path& package,
                                                                 std::string_view note, std::string_view sha256) {
    return platform::apply_host_update(runtime, package, note, sha256);
}

}  // namespace

std::expected<UpdateInfo, UpdateError> verify_host_offer(UpdateInfo offer, std::span<const std::string> keys) {
    update::SignedTarget target;
    target.kind = "app";
    target.target_id = app_context::orvane_id().value_or("");
    target.platform = std::string(kHostPlatform);
    return update::verify_signed_manifest(std::move(offer), target, keys);
}

std::string_view to_string(HostUpdateStage stage) {
    switch (stage) {
        case HostUpdateStage::Check: return "check";
        case HostUpdateStage::Download: return "download";
        case HostUpdateStage::Install: return "install";
    }
    return "check";
}

void send_update_event(HostUpdateEventStream& stream, HostUpdateEvent event) { stream.send(std::move(event)); }

void report_update_progress(HostUpdateEventStream& stream, std::string_view version, std::uint64_t downloaded,
                            bool total_known, std::uint64_t total) {
    HostUpdateEvent event;
    event.kind = HostUpdateEvent::Kind::Progress;
    event.version = std::string(version);
    event.downloaded = downloaded;
    event.total_known = total_known && total != 0;
    event.total = total;
    if (event.total_known) {
        const double percent = std::round(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
        event.percent = static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
    }
    send_update_event(stream, std::move(event));
}

void report_update_failure(HostUpdateEventStream& stream, HostUpdateStage stage, const UpdateError& error) {
    HostUpdateEvent event;
    event.kind = HostUpdateEvent::Kind::Failed;
    event.stage = stage;
    event.message = update::update_error_text(error);
    send_update_event(stream, std::move(event));
}

bool host_update_uses_direct_channel() {
    // The configured delivery of an install that is not a store's package.
    return platform::is_unpackaged() && app_context::package_uses_direct_updates(true, false);
}

std::expected<std::string, UpdateError> require_product_version() {
    const auto version = app_context::product_version();
    const std::string trimmed = version ? std::string(base::trim_white_space(*version)) : std::string();
    if (trimmed.empty())
        return std::unexpected(runtime_error("app check-update requires productVersion, but app context is missing it"));
    if (!is_semver(trimmed))
        return std::unexpected(runtime_error(fmt::format("app productVersion is not semantic version: {}", trimmed)));
    return trimmed;
}

asio::awaitable<std::expected<std::optional<UpdateInfo>, UpdateError>> check_host_update(
    std::shared_ptr<update::OvAppProvider> provider, std::string current_version) {
    update::UpdateRequest request;
    request.subject = update::UpdateSubject::Host;
    request.target = update::LatestVersion{std::move(current_version)};
    auto answer = co_await provider->check_update(std::move(request));
    if (answer) co_return std::move(*answer);
    using Kind = update::ProviderError::Kind;
    const auto& failure = answer.error();
    switch (failure.kind) {
        case Kind::InvalidRequest: co_return std::unexpected(UpdateError::invalid_parameter(failure.message));
        case Kind::NotFound: co_return std::unexpected(UpdateError::resource_not_found(failure.message));
        case Kind::PermissionDenied: co_return std::unexpected(UpdateError::unsupported_operation(failure.message));
        default: co_return std::unexpected(runtime_error(update::to_string(failure)));
    }
}

std::expected<void, UpdateError> validate_direct_update(const UpdateInfo& offer, bool direct) {
    if (!direct) return {};
    if (base::trim_white_space(offer.download_url).empty())
        return std::unexpected(UpdateError::invalid_parameter("direct app update response requires downloadUrl"));
    if (base::trim_white_space(offer.sha256).empty())
        return std::unexpected(UpdateError::invalid_parameter("direct app update response requires sha256"));
    return {};
}

std::string host_package_file_name(std::string_view version, std::string_view url) {
    std::string safe_version(version);
    std::replace(safe_version.begin(), safe_version.end(), '/', '_');
    std::replace(safe_version.begin(), safe_version.end(), '\\', '_');
    std::string_view address = url.substr(0, url.find_first_of("?#"));
    const auto slash = address.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? address : address.substr(slash + 1);
    if (!segment.empty() && segment.find('.') != std::string_view::npos)
        return fmt::format("app_{}_{}", safe_version, segment);
    std::string hashed(url);
    hashed.push_back(static_cast<char>(0xFF));
    return fmt::format("app_{}_{:x}.apk", safe_version, base::siphash_1_3(0, 0, std::string_view(hashed)));
}

fs::path host_package_part_path(const fs::path& package) {
    fs::path part = package;
    part.replace_extension("part");
    return part;
}

fs::path update_package_dir(const NativeRuntime& runtime) {
    // One folder with the staging of the platform's update application.
    fs::path dir = platform::update_work_dir(runtime);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir;
}

bool is_retryable_package_error(std::string_view message) {
    // One rule for host and mini-app packages.
    return !ovapp::is_permanent_download_error(message);
}

asio::awaitable<std::expected<fs::path, UpdateError>> download_update_package(
    PackageDownloadRequest request, std::shared_ptr<HostUpdateEventStream> events, UpdateSleep sleep) {
    if (!sleep) sleep = sleep_on_timer;
    log::info(kServiceTarget, "App update download start: url={} version={}", request.url, request.version);
    const fs::path package = request.dir / host_package_file_name(request.version, request.url);
    const fs::path part = host_package_part_path(package);
    log::info(kServiceTarget, "App update download dest: {}", package.string());

    // Stale packages of other versions; their partial files too.
    auto tidy = [dir = request.dir, name = package.filename().string()]() {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (entry.starts_with("app_") && !entry.starts_with(name)) remove_quietly(it->path());
        }
        return true;
    };
    std::move_only_function<bool()> tidy_job = std::move(tidy);
    co_await messaging::on_blocking_pool<bool>(std::move(tidy_job));

    // A package from an earlier run, reused only when its digest still matches.
    auto reuse = [package, sha = request.sha256]() -> std::optional<std::uint64_t> {
        const auto size = regular_file_size(package);
        if (size && *size > 0) {
            if (sha.empty()) {
                log::info(kServiceTarget, "App update package already downloaded: {}", package.string());
                return size;
            }
            if (verify_package_sha256(package, sha)) {
                log::info(kServiceTarget, "App update package already downloaded and verified: {}", package.string());
                return size;
            }
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(package, ec))) remove_quietly(package);
        return std::nullopt;
    };
    std::move_only_function<std::optional<std::uint64_t>()> reuse_job = std::move(reuse);
    auto reused = co_await messaging::on_blocking_pool<std::optional<std::uint64_t>>(std::move(reuse_job));
    if (reused && *reused) {
        const std::uint64_t size = **reused;
        report_update_progress(*events, request.version, size, true,
                               request.package_size.value_or(0) != 0 ? *request.package_size : size);
        co_return package;
    }

    std::optional<std::uint64_t> total;
    if (request.package_size.value_or(0) != 0) {
        total = request.package_size;
    } else {
        std::move_only_function<HeadProbe()> probe_job = [url = request.url] { return probe_content_length(url); };
        auto probe = co_await messaging::on_blocking_pool<HeadProbe>(std::move(probe_job));
        if (probe && probe->length) {
            total = probe->length;
        } else {
            log::debug(kServiceTarget, "App update content length unavailable: {}",
                       probe ? probe->failure : std::string("HEAD request failed: task dropped"));
        }
    }
    report_update_progress(*events, request.version, regular_file_size(part).value_or(0), total.has_value(),
                           total.value_or(0));

    for (int attempt = 1;; ++attempt) {
        const std::uint64_t offset = regular_file_size(part).value_or(0);
        auto fetch = [&request, package, part, events, total]() -> std::expected<void, std::string> {
            transfer::HttpDownloadRequest download;
            download.url = request.url;
            download.destination = package;
            download.partial = part;
            download.request_timeout = std::chrono::seconds(3600);
            download.connect_timeout = std::chrono::seconds(20);
            if (total) download.max_bytes = *total;
            auto opened = transfer::HttpDownload::open(std::move(download));
            if (!opened) return std::unexpected(std::move(opened.error().text));
            // The transfer asks often while bytes arrive; the partial file's
            // size is the running count.
            std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
            auto outcome = opened->run([&] {
                const std::uint64_t now = regular_file_size(part).value_or(0);
                if (now != last) {
                    last = now;
                    report_update_progress(*events, request.version, total ? std::min(now, *total) : now,
                                           total.has_value(), total.value_or(0));
                }
                return messaging::blocking_pool_stopping();
            });
            if (!outcome) return std::unexpected(std::move(outcome.error().text));
            const std::uint64_t size = regular_file_size(package).value_or(0);
            report_update_progress(*events, request.version, total ? std::min(size, *total) : size, true,
                                   total.value_or(size));
            if (auto verified = verify_package_sha256(package, request.sha256); !verified)
                return std::unexpected("verify: " + verified.error());
            return {};
        };
        std::move_only_function<std::expected<void, std::string>()> fetch_job = std::move(fetch);
        auto result = co_await messaging::on_blocking_pool<std::expected<void, std::string>>(std::move(fetch_job));
        if (!result) co_return std::unexpected(runtime_error("download task cancelled"));
        if (*result) co_return package;

        std::string message = result->error();
        const bool resumed = offset > 0;
        bool again = false;
        if (message.starts_with("verify: ")) {
            message = message.substr(8);
            remove_quietly(package);
            again = resumed && attempt < kAttempts;
            if (!again) co_return std::unexpected(runtime_error(message));
        } else if (is_retryable_package_error(message)) {
            again = attempt < kAttempts;
        } else if (resumed && attempt < kAttempts) {
            remove_quietly(part);
            again = true;
        }
        if (!again) co_return std::unexpected(runtime_error(fmt::format("download failed: {}", message)));
        log::warn(kDownloadTarget, "Update package download attempt {}/{} failed: {}", attempt, kAttempts, message);
        co_await sleep(attempt == 1 ? std::chrono::seconds(2) : std::chrono::seconds(5));
    }
}

HostUpdateServices default_host_update_services() {
    HostUpdateServices services;
    services.installer = stage_with_platform;
    services.trusted_keys = update::configured_update_keys();
    services.sleep = sleep_on_timer;
    services.open_store = platform::open_store_listing_url;
    return services;
}

std::string app_update_result_json(const UpdateInfo& offer) {
    nlohmann::ordered_json result;
    result["version"] = offer.version;
    result["size"] = offer.package_size ? nlohmann::ordered_json(*offer.package_size) : nlohmann::ordered_json(nullptr);
    result["releaseNotes"] = offer.release_notes ? nlohmann::ordered_json::array({*offer.release_notes})
                                                 : nlohmann::ordered_json(nullptr);
    result["openStore"] = true;
    result["storeUrl"] = nullptr;
    if (const auto* config = app_context::installed_app_config()) {
        if (auto it = config->store_listing_ids.find("windows"); it != config->store_listing_ids.end()) {
            const auto id = base::trim_white_space(it->second);
            if (!id.empty()) result["storeUrl"] = fmt::format("ms-windows-store://pdp/?ProductId={}", id);
        }
    }
    return result.dump();
}

namespace {

std::expected<void, UpdateError> offered_version_allowed(std::string_view offered) {
    auto current = require_product_version();
    if (!current) return std::unexpected(current.error());
    return update::check_app_package_version(*current, offered);
}

// The install task's steps; `stage` tells where a failure happened.
asio::awaitable<std::expected<void, UpdateError>> install_steps(std::shared_ptr<const NativeRuntime> runtime,
                                                                std::shared_ptr<UpdateInfo> offer,
                                                                std::shared_ptr<HostUpdateEventStream> events,
                                                                HostUpdateServices services,
                                                                std::shared_ptr<HostUpdateStage> stage) {
    if (auto ok = offered_version_allowed(offer->version); !ok) co_return std::unexpected(ok.error());
    // Only an offer whose manifest a configured key signed is handed off.
    if (services.trusted_keys.empty()) {
        *stage = HostUpdateStage::Install;
        co_return std::unexpected(runtime_error("host app update is not verified against a configured update key"));
    }
    auto verified = verify_host_offer(*offer, services.trusted_keys);
    if (!verified) co_return std::unexpected(verified.error());
    *offer = std::move(*verified);
    if (base::trim_white_space(offer->sha256).empty())
        co_return std::unexpected(UpdateError::invalid_parameter("direct app update response requires sha256"));
    send_update_event(*events, event_of(HostUpdateEvent::Kind::Downloading, offer->version));
    PackageDownloadRequest request{update_package_dir(*runtime), offer->download_url, offer->sha256, offer->version,
                                   offer->package_size};
    auto package = co_await download_update_package(std::move(request), events, services.sleep);
    if (!package) co_return std::unexpected(package.error());
    send_update_event(*events, event_of(HostUpdateEvent::Kind::Downloaded, offer->version));
    *stage = HostUpdateStage::Install;
    if (auto ok = offered_version_allowed(offer->version); !ok) co_return std::unexpected(ok.error());
    std::move_only_function<std::expected<void, platform::PlatformError>()> hand_off =
        [installer = services.installer, runtime, path = *package, note = install_note(*offer), sha = offer->sha256] {
            return installer(*runtime, path, note, sha);
        };
    auto handed = co_await messaging::on_blocking_pool<std::expected<void, platform::PlatformError>>(std::move(hand_off));
    if (!handed) co_return std::unexpected(runtime_error("failed to request app update install: task dropped"));
    if (!*handed)
        co_return std::unexpected(runtime_error("failed to request app update install: " + platform::to_string(handed->error())));
    co_return std::expected<void, UpdateError>{};
}

}  // namespace

asio::awaitable<void> request_app_update_install(std::shared_ptr<const NativeRuntime> runtime, UpdateInfo offer,
                                                 std::shared_ptr<HostUpdateEventStream> events,
                                                 HostUpdateServices services) {
    if (!services.installer) services.installer = stage_with_platform;
    auto held = std::make_shared<UpdateInfo>(std::move(offer));
    auto stage = std::make_shared<HostUpdateStage>(HostUpdateStage::Download);
    auto outcome = co_await install_steps(std::move(runtime), held, events, std::move(services), stage);
    if (outcome) {
        send_update_event(*events, event_of(HostUpdateEvent::Kind::InstallRequested, held->version));
        co_return;
    }
    log::warn(kServiceTarget, "Host app update apply failed: {}", update::update_error_text(outcome.error()));
    report_update_failure(*events, *stage, outcome.error());
}

asio::awaitable<void> run_store_update(std::shared_ptr<const NativeRuntime>, UpdateInfo offer,
                                       std::shared_ptr<HostUpdateEventStream> events, HostUpdateServices services) {
    if (!services.open_store) services.open_store = platform::open_store_listing_url;
    const auto store_url = platform::store_url_from_description(app_update_result_json(offer));
    if (!store_url) {
        log::warn("orvane_platform::windows::update", "[orvane] store update has no listing URL");
    } else {
        if (services.open_store(*store_url)) {
            send_update_event(*events, event_of(HostUpdateEvent::Kind::StoreOpened, offer.version));
            co_return;
        }
        if (const auto at = store_url->find("ProductId="); at != std::string::npos) {
            const auto id = base::trim_white_space(std::string_view(*store_url).substr(at + 10));
            if (!id.empty() && services.open_store(fmt::format("{}{}", kStoreWebListing, id))) {
                send_update_event(*events, event_of(HostUpdateEvent::Kind::StoreOpened, offer.version));
                co_return;
            }
        }
    }
    const auto error =
        UpdateError::unsupported_operation("host app store listing is not configured or could not be opened");
    log::warn(kServiceTarget, "Host app store update failed: {}", update::update_error_text(error));
    report_update_failure(*events, HostUpdateStage::Install, error);
}

HostUpdateEventReceiver start_host_update(std::shared_ptr<const NativeRuntime> runtime, UpdateInfo offer,
                                          HostUpdateServices services) {
    auto events = std::make_shared<HostUpdateEventStream>(kHostUpdateEventCapacity);
    auto receiver = events->subscribe();
    // The task holds the only sender: the stream closes when it ends.
    auto task = host_update_uses_direct_channel()
                    ? request_app_update_install(std::move(runtime), std::move(offer), std::move(events),
                                                 std::move(services))
                    : run_store_update(std::move(runtime), std::move(offer), std::move(events), std::move(services));
    asio::co_spawn(ovapp::shared_runtime(), std::move(task), asio::detached);
    return receiver;
}

namespace {

struct Outcome {
    enum class Kind : std::uint8_t { UpToDate, HandedOff, Deferred, Failed } kind = Kind::UpToDate;
    std::string version;
    std::string error;  // the host error's display text
};

std::string host_error_text(const UpdateError& error) {
    using K = UpdateError::Kind;
    switch (error.kind) {
        case K::InvalidParameter:
        case K::UnsupportedOperation:
        case K::Message: return "invalid request: " + error.message;
        case K::ResourceNotFound: return "not found: " + error.message;
        default: return "internal error: " + error.message;
    }
}

Outcome failed(std::string text) { return {Outcome::Kind::Failed, {}, std::move(text)}; }

constexpr std::uint64_t kStorePromptSnoozeSecs = 259200;

std::uint64_t system_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void show_store_card_with_platform(platform::UpdateCardRequest request) {
    platform::set_callout_identity(request.product_name, request.locale);
    platform::present_update_prompt(std::move(request));
    platform::show_update_card();
}

// The store channel's card, at most once per version in three days.
void store_prompt(const NativeRuntime& runtime, const UpdateInfo& offer, const HostUpdateServices& services) {
    const std::uint64_t now = services.now_secs ? services.now_secs() : system_now_secs();
    const auto path = store_prompt_state_path();
    std::optional<StorePromptRecord> record;
    if (path) {
        if (auto text = base::read_file_bytes(*path, base::kMaxStateFileBytes)) record = read_store_prompt_record(*text);
    }
    if (record && record->version == offer.version) {
        const std::uint64_t age = now > record->prompted_at_unix_secs ? now - record->prompted_at_unix_secs : 0;
        if (age < kStorePromptSnoozeSecs) {
            log::info(kCoordinatorTarget, "[orvane] host app update {} available; store prompt snoozed", offer.version);
            return;
        }
    }
    const std::string result = app_update_result_json(offer);
    auto request = platform::parse_update_card_info(result);
    request.product_name = runtime.product_name;
    request.locale = runtime.user_locale_name;
    request.icon_path = platform::find_update_card_icon(runtime.assets_dir);
    request.open_store = true;
    request.store_url = platform::store_url_from_description(result);
    if (services.show_store_card) {
        services.show_store_card(std::move(request));
    } else {
        show_store_card_with_platform(std::move(request));
    }
    if (path) {
        std::error_code ignored;
        fs::create_directories(path->parent_path(), ignored);
        std::ofstream(*path, std::ios::binary | std::ios::trunc) << store_prompt_record_json({offer.version, now});
    }
    log::info(kCoordinatorTarget, "[orvane] host app update {} available; store channel (prompt shown: {})",
              offer.version, true);
}

asio::awaitable<Outcome> one_run(std::shared_ptr<update::OvAppProvider> provider, HostUpdateServices services) {
    if (g_custom_flow_claimed.load()) {
        log::info(kCoordinatorTarget, "[orvane] host app auto update: skipped (Control claimed the custom update flow)");
        co_return Outcome{};
    }
    auto runtime = native_runtime();
    if (!runtime) co_return failed("internal error: Orvane native runtime is not initialized.");
    const bool direct = host_update_uses_direct_channel();
    if (direct && services.trusted_keys.empty()) {
        const auto* config = app_context::installed_app_config();
        if (config == nullptr || config->env == app_context::ServiceEnv::Prod) co_return Outcome{};
    }
    auto current = require_product_version();
    if (!current) co_return failed(host_error_text(current.error()));
    auto checked = co_await check_host_update(provider, *current);
    if (!checked) co_return failed(host_error_text(checked.error()));
    if (!*checked) co_return Outcome{};
    UpdateInfo offer = std::move(**checked);

    bool newer = false;
    auto parsed_current = update::parse_semantic_version(*current);
    auto parsed_offer = update::parse_semantic_version(base::trim_white_space(offer.version));
    if (direct) {
        // In a development run without keys the install task refuses the hand-off.
        if (!services.trusted_keys.empty()) {
            auto verified = verify_host_offer(offer, services.trusted_keys);
            if (!verified) co_return failed(host_error_text(verified.error()));
            offer = std::move(*verified);
            parsed_offer = update::parse_semantic_version(base::trim_white_space(offer.version));
        }
        newer = !parsed_current || !parsed_offer || *parsed_offer > *parsed_current;
    } else {
        newer = parsed_current && parsed_offer && *parsed_offer > *parsed_current;
    }
    if (!newer) co_return Outcome{};
    if (auto valid = validate_direct_update(offer, direct); !valid) co_return failed(host_error_text(valid.error()));
    if (g_custom_flow_claimed.load()) {
        log::info(kCoordinatorTarget, "[orvane] host app auto update: skipped after check (Control owns the flow)");
        co_return Outcome{Outcome::Kind::Deferred, offer.version, {}};
    }
    if (!direct) {
        std::move_only_function<bool()> prompt = [runtime = *runtime, offer, services] {
            store_prompt(*runtime, offer, services);
            return true;
        };
        co_await messaging::on_blocking_pool<bool>(std::move(prompt));
        co_return Outcome{Outcome::Kind::Deferred, offer.version, {}};
    }
    const std::string version = offer.version;
    auto receiver = start_host_update(*runtime, std::move(offer), std::move(services));
    for (;;) {
        auto next = co_await messaging::receive(receiver);
        if (!next) {
            if (next.error().kind == messaging::BroadcastRecvError::Kind::Lagged) continue;
            co_return failed(fmt::format("internal error: host app update for {} ended without a terminal event",
                                         version));
        }
        switch (next->kind) {
            case HostUpdateEvent::Kind::InstallRequested: co_return Outcome{Outcome::Kind::HandedOff, next->version, {}};
            case HostUpdateEvent::Kind::StoreOpened: co_return Outcome{Outcome::Kind::Deferred, next->version, {}};
            case HostUpdateEvent::Kind::Failed:
                co_return failed(fmt::format("internal error: host app update failed at {}: {}", to_string(next->stage),
                                             next->message));
            default: break;
        }
    }
}

}  // namespace

asio::awaitable<void> run_host_auto_update_with(std::shared_ptr<update::OvAppProvider> provider,
                                                HostUpdateServices services) {
    if (g_running.exchange(true)) co_return;
    const Outcome outcome = co_await one_run(std::move(provider), std::move(services));
    g_running.store(false);
    switch (outcome.kind) {
        case Outcome::Kind::Failed:
            log::warn(kCoordinatorTarget, "[orvane] host app auto update failed (will retry): {}", outcome.error);
            co_return;
        case Outcome::Kind::Deferred:
            log::info(kCoordinatorTarget, "[orvane] host app auto update: deferred {}", outcome.version);
            break;
        case Outcome::Kind::HandedOff:
            log::info(kCoordinatorTarget, "[orvane] host app auto update: installation handed off for version {}",
                      outcome.version);
            g_handed_off.store(true);
            break;
        case Outcome::Kind::UpToDate: log::info(kCoordinatorTarget, "[orvane] host app auto update: up to date"); break;
    }
    g_succeeded.store(true);
    if (const auto listener = g_listener.exchange(0); listener != 0) {
        (void)platform::remove_network_status_listener(listener);
        messaging::messaging_unsubscribe(listener);
    }
}

asio::awaitable<void> run_host_auto_update() {
    co_await run_host_auto_update_with(update::registered_provider(), default_host_update_services());
}

bool spawn_host_auto_update() {
    if (g_running.load()) return false;
    asio::co_spawn(ovapp::shared_runtime(), run_host_auto_update(), [](std::exception_ptr failed) {
        if (!failed) return;
        g_running.store(false);
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& e) {
            log::warn(kCoordinatorTarget, "[orvane] host app auto update failed (will retry): {}", e.what());
        } catch (...) {
            log::warn(kCoordinatorTarget, "[orvane] host app auto update failed (will retry): {}", "unknown failure");
        }
    });
    return true;
}

bool arm_host_auto_update() {
    if (g_armed.exchange(true)) return false;
    const auto id = messaging::messaging_subscribe_callback([](messaging::MessagePayload message) {
        if (!message.is_json()) return;
        const auto status = nlohmann::json::parse(message.json, nullptr, false);
        if (!status.is_object()) return;
        const auto connected = status.find("isConnected");
        if (connected == status.end() || !connected->is_boolean() || !connected->get<bool>()) return;
        if (g_succeeded.load() || g_custom_flow_claimed.load()) return;
        spawn_host_auto_update();
    });
    g_listener.store(id);
    if (auto added = platform::add_network_status_listener(id); !added) {
        log::warn(kCoordinatorTarget, "[orvane] host app auto update: add_network_change_listener failed: {}",
                  platform::to_string(added.error()));
        messaging::messaging_unsubscribe(id);
        g_listener.store(0);
        g_armed.store(false);
        return false;
    }
    return true;
}

std::string store_prompt_record_json(const StorePromptRecord& record) {
    nlohmann::ordered_json out;
    out["version"] = record.version;
    out["promptedAtUnixSecs"] = record.prompted_at_unix_secs;
    return out.dump();
}

std::optional<StorePromptRecord> read_store_prompt_record(std::string_view text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json* version = nullptr;
    const nlohmann::json* at = nullptr;
    if (parsed.is_object()) {
        if (auto it = parsed.find("version"); it != parsed.end()) version = &*it;
        if (auto it = parsed.find("promptedAtUnixSecs"); it != parsed.end()) at = &*it;
    } else if (parsed.is_array() && parsed.size() == 2) {
        version = &parsed[0];
        at = &parsed[1];
    }
    if (version == nullptr || at == nullptr || !version->is_string() || !at->is_number_unsigned()) return std::nullopt;
    return StorePromptRecord{version->get<std::string>(), at->get<std::uint64_t>()};
}

std::expected<fs::path, app_context::AppContextError> store_prompt_state_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / "app_state" / "host-update-store-prompt.json";
}

bool host_update_handed_off() { return g_handed_off.load(); }
bool host_update_succeeded() { return g_succeeded.load(); }
void claim_custom_update_flow() { g_custom_flow_claimed.store(true); }
bool custom_update_flow_claimed() { return g_custom_flow_claimed.load(); }

}  // namespace orvane::service
