#include "ostrel/cloud/fingerprint.h"

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/secure_store.h"

namespace ostrel::cloud {
namespace {

constexpr std::string_view kTarget = "fingerprint::general";

// One mutex for the whole process: two first computations, whatever source
// they come through, must not store two installation ids.
std::mutex& installation_id_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string fingerprint_name(std::string_view orvane_id, std::string_view installation_id) {
    return fmt::format("orvane:fingerprint:v1:desktop|{}|{}", orvane_id, installation_id);
}

// Where the bytes stop being UTF-8, as the decoder says it.
std::string utf8_error(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t length = 1;
        while (length <= 4 && !orvane::base::is_valid_utf8(bytes.substr(at, length))) ++length;
        if (length > 4) break;
        at += length;
    }
    return fmt::format("invalid utf-8 sequence from index {}", at);
}

// The stored installation id in hyphenated lower case, minted on first use;
// none after a warning (or silently for a stored value that is not a UUID).
std::optional<std::string> installation_id(orvane::platform::SecureStore& store, std::string_view name_space) {
    std::lock_guard lock(installation_id_mutex());
    auto stored = store.read(name_space, kFingerprintKey);
    if (!stored) {
        orvane::log::warn(kTarget, "[fingerprint] Secure store unavailable: {}", orvane::platform::to_string(stored.error()));
        return std::nullopt;
    }
    if (!*stored) {
        auto fresh = orvane::base::uuid_v4();
        if (auto written = store.write(name_space, kFingerprintKey, fresh); !written) {
            orvane::log::warn(kTarget, "[fingerprint] Failed to store UUID in secure store: {}",
                              orvane::platform::to_string(written.error()));
            return std::nullopt;
        }
        return fresh;
    }
    const auto& text = **stored;
    if (!orvane::base::is_valid_utf8(text)) {
        orvane::log::warn(kTarget, "[fingerprint] Secure store UUID is invalid UTF-8 ({})", utf8_error(text));
        return std::nullopt;
    }
    const auto trimmed = orvane::base::trim_white_space(text);
    if (trimmed.empty()) {
        orvane::log::warn(kTarget, "[fingerprint] Secure store UUID is empty");
        return std::nullopt;
    }
    const auto parsed = orvane::base::parse_uuid(trimmed);
    if (!parsed) return std::nullopt;
    return orvane::base::format_uuid(*parsed);
}

struct ProcessFingerprint {
    std::mutex mutex;
    std::optional<std::string> orvane_id;
    std::unique_ptr<FingerprintSource> source;
};

ProcessFingerprint& process_fingerprint() {
    static ProcessFingerprint state;
    return state;
}

}  // namespace

std::optional<std::string> fingerprint_of(std::string_view orvane_id, std::string_view installation_id) {
    const auto parsed = orvane::base::parse_uuid(installation_id);
    if (!parsed) return std::nullopt;
    const auto name = fingerprint_name(orvane::base::trim_white_space(orvane_id), orvane::base::format_uuid(*parsed));
    return orvane::base::format_uuid(orvane::base::uuid_v5(orvane::base::kUuidNamespaceDns, name));
}

FingerprintSource::FingerprintSource(PlatformSource platform, std::shared_ptr<orvane::platform::SecureStore> store)
    : platform_(std::move(platform)), store_(std::move(store)) {}

std::optional<std::string> FingerprintSource::compute(std::string_view orvane_id) {
    const auto id = orvane::base::trim_white_space(orvane_id);
    {
        std::lock_guard lock(cache_mutex_);
        if (const auto it = cache_.find(id); it != cache_.end()) return it->second;
    }
    const auto platform = platform_();
    if (!platform || !store_) return std::nullopt;
    const auto installation = installation_id(*store_, platform->app_id);
    if (!installation) return std::nullopt;
    const auto still_there = platform_() != nullptr;
    if (!still_there)
        orvane::log::warn("fingerprint",
                          "[fingerprint] Platform unavailable during compute_fingerprint, using installation-id-only "
                          "fallback");
    auto fingerprint = orvane::base::format_uuid(
        orvane::base::uuid_v5(orvane::base::kUuidNamespaceDns, fingerprint_name(id, *installation)));
    if (!still_there) return fingerprint;
    std::lock_guard lock(cache_mutex_);
    return cache_.try_emplace(std::string(id), std::move(fingerprint)).first->second;
}

void install_fingerprint_orvane_id(std::string orvane_id) {
    auto& state = process_fingerprint();
    std::lock_guard lock(state.mutex);
    if (!state.orvane_id) state.orvane_id = std::move(orvane_id);
}

std::optional<std::string> compute_fingerprint() {
    auto& state = process_fingerprint();
    std::string orvane_id;
    FingerprintSource* source = nullptr;
    {
        std::lock_guard lock(state.mutex);
        if (!state.orvane_id) return std::nullopt;
        orvane_id = *state.orvane_id;
        if (!state.source) {
            auto store = orvane::platform::installed_secure_store();
            if (!store) return std::nullopt;
            state.source = std::make_unique<FingerprintSource>(&orvane::ovapp::current_platform, std::move(store));
        }
        source = state.source.get();
    }
    return source->compute(orvane_id);
}

}  // namespace ostrel::cloud
