/*
 * Answers questions about the running app from values installed once per process: size limits,
 * ids, link hosts, update delivery, feature switches and a localized name. Installers fill shared
 * slots, and the getters read those slots again on each call, so a getter called before
 * install_app_config still returns, but with its fallback or an empty result. Link hosts also
 * depend on the current service environment. The product name combines the config with the text
 * the language provider gives.
 */
#include "orvane/app_context/app_context.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "orvane/app_context/language_tag.h"
#include "orvane/app_context/service_env.h"
#include "slots.h"
#include "orvane/base/text.h"

namespace orvane::app_context {
namespace {

using detail::Installed;

// Good while the owner lives, which keeps what it was given.
const AppConfig* config() { return detail::StateRef()->installed.get(&Installed::app_config).get(); }

// MB to bytes; 2^44 MB and more does not fit in 64 bits.
std::uint64_t mib_to_bytes(std::uint64_t mb) {
    // The test has to come before the shift, which drops high bits silently: 2^44 << 20 would wrap
    // to 0 and turn a huge limit into none at all. An ordinary 2048 MB becomes 2147483648 bytes.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 44;
    return mb >= kLimit ? std::numeric_limits<std::uint64_t>::max() : mb << 20;
}

// `member` points to a field of the storage section. The fallback applies when there is no config
// or no such section; a 0 written in the section stays 0.
template <class Member>
std::uint64_t storage_limit_bytes(Member member, std::uint64_t fallback_mb) {
    const AppConfig* c = config();
    if (c == nullptr || !c->storage) return mib_to_bytes(fallback_mb);
    return mib_to_bytes((*c->storage).*member);
}

std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// A repeat with equal values succeeds and changes nothing, while different values fail and leave
// the first config in place.
std::expected<void, AppConfigLoadError> install_app_config(AppConfig config) {
    const detail::StateRef state;
    auto& installed = state->installed;
    if (const auto held = installed.get(&Installed::app_config)) {
        if (*held == config) return {};
        return std::unexpected(AppConfigLoadError::invalid("app config is already initialized with different values"));
    }
    std::shared_ptr<const AppConfig> candidate = std::make_shared<const AppConfig>(std::move(config));
    // set_once settles a race that the check above cannot exclude. The loser compares through
    // `candidate`, since `config` has been moved from by now.
    if (installed.set_once(&Installed::app_config, candidate)) return {};
    // Another thread installed one between the check and the store.
    if (*installed.get(&Installed::app_config) == *candidate) return {};
    return std::unexpected(AppConfigLoadError::invalid("app config was initialized concurrently with different values"));
}

const AppConfig* installed_app_config() { return config(); }

std::optional<std::string> product_version() {
    const AppConfig* c = config();
    if (c == nullptr) return std::nullopt;
    return c->product_version;
}

// An empty id in the config is reported as none, so callers have one case to handle.
std::optional<std::string> home_app_id() {
    const AppConfig* c = config();
    if (c == nullptr) return std::nullopt;
    return non_empty(c->home_app_id);
}

std::optional<std::string> orvane_id() {
    const AppConfig* c = config();
    if (c == nullptr || !c->orvane_id) return std::nullopt;
    return non_empty(*c->orvane_id);
}

// A storage section takes over completely from the top-level cache_max_size_mb, which counts only
// when that section is absent.
std::uint64_t cache_max_size_bytes() {
    const AppConfig* c = config();
    if (c == nullptr) return mib_to_bytes(2048);
    return mib_to_bytes(c->storage ? c->storage->cache_max_size_mb : c->cache_max_size_mb);
}

std::uint64_t temp_max_size_bytes() { return storage_limit_bytes(&StorageConfig::temp_max_size_mb, 1024); }
std::uint64_t data_max_size_bytes() { return storage_limit_bytes(&StorageConfig::data_max_size_mb, 4096); }
std::uint64_t app_storage_max_size_bytes() {
    return storage_limit_bytes(&StorageConfig::app_storage_max_size_mb, 16384);
}

// Both a missing interval and 0 give none, so a caller never gets a zero-length period.
std::optional<std::chrono::seconds> update_check_interval() {
    const AppConfig* c = config();
    if (c == nullptr || !c->update_check_interval_secs || *c->update_check_interval_secs == 0) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
    const std::uint64_t secs = *c->update_check_interval_secs;
    // The configured count is unsigned and the duration's is signed. Without the clamp, a value
    // above kMax could turn negative.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs > kMax ? kMax : secs));
}

std::vector<std::string> app_link_hosts() {
    const AppConfig* c = config();
    if (c == nullptr || !c->app_links) return {};
    const AppLinksConfig& links = *c->app_links;
    const bool dev = current_service_env() == ServiceEnv::Dev;
    const auto& own = dev ? links.hosts_by_env.dev : links.hosts_by_env.prod;
    const auto& other = dev ? links.hosts_by_env.prod : links.hosts_by_env.dev;

    const std::vector<std::string>* chosen = &links.hosts;
    // A list for the current environment wins even when empty, which means no hosts here. The
    // shared `hosts` list is used if neither environment has a list, or if the other one's is
    // empty. With only dev = [b] given, dev gets b and prod gets nothing, whatever `hosts` holds.
    if (own) {
        chosen = &*own;
    } else if (other && !other->empty()) {
        // Hosts were given for the other environment only: none apply here.
        return {};
    }
    std::vector<std::string> out;
    out.reserve(chosen->size());
    for (const std::string& host : *chosen) {
        const std::string_view trimmed = base::trim_white_space(host);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

// Unpackaged and store-signed builds are ruled out before the config is read. For the rest, the
// "windows" entry beats the general update_channel, and Direct is assumed when neither is set.
bool package_uses_direct_updates(bool packaged, bool store_signed) {
    if (!packaged || store_signed) return false;
    HostUpdateChannel delivery = HostUpdateChannel::Direct;
    if (const AppConfig* c = config()) {
        if (auto it = c->update_channels.find("windows"); it != c->update_channels.end()) {
            delivery = it->second;
        } else if (c->update_channel) {
            delivery = *c->update_channel;
        }
    }
    return delivery == HostUpdateChannel::Direct;
}

bool capabilities_browser() {
    const AppConfig* c = config();
    return c != nullptr && c->capabilities && c->capabilities->browser;
}

// Passes on set_once's answer without comparing values, so unlike install_app_config a second call
// is not accepted for bringing equal flags.
bool install_host_feature_flags(HostFeatureFlags flags) {
    return detail::StateRef()->installed.set_once(&Installed::host_feature_flags,
                                                  std::make_shared<const HostFeatureFlags>(flags));
}

HostFeatureFlags host_feature_flags() {
    const auto flags = detail::StateRef()->installed.get(&Installed::host_feature_flags);
    return flags ? *flags : HostFeatureFlags{};
}

// The host and the config must both agree; with either one not installed, the config side or the
// default flags decide the answer.
bool browser_feature_enabled() { return host_feature_flags().browser && capabilities_browser(); }

bool install_display_language_provider(DisplayLanguageProvider provider) {
    return detail::StateRef()->installed.set_once(
        &Installed::display_language_provider, std::make_shared<const DisplayLanguageProvider>(std::move(provider)));
}

namespace {

// The provider runs on each call, so a changed display language shows at the next lookup. No
// provider, an empty one and one without an answer all give empty text.
std::string display_language_text() {
    const auto provider = detail::StateRef()->installed.get(&Installed::display_language_provider);
    if (provider == nullptr || !*provider) return {};
    return (*provider)().value_or(std::string{});
}

// The tags to look up for canonical tag `tag`, most specific first.
std::vector<std::string> language_candidates(const std::string& tag) {
    std::vector<std::string> out;
    auto add = [&out](std::string candidate) {
        for (const std::string& seen : out) {
            if (seen == candidate) return;
        }
        out.push_back(std::move(candidate));
    };
    add(tag);

    const std::size_t first_end = tag.find('-');
    if (first_end != std::string::npos) {
        // The language with the region alone: zh-Hant-TW also finds zh-TW.
        std::string_view last_pair;
        std::size_t pos = first_end + 1;
        while (pos <= tag.size()) {
            std::size_t end = tag.find('-', pos);
            if (end == std::string::npos) end = tag.size();
            const std::string_view sub(tag.data() + pos, end - pos);
            auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
            if (sub.size() == 2 && alpha(sub[0]) && alpha(sub[1])) last_pair = sub;
            pos = end + 1;
        }
        // For a tag such as en-US this rebuilds the tag itself, which `add` drops as a duplicate.
        if (!last_pair.empty()) add(tag.substr(0, first_end) + "-" + std::string(last_pair));
    }

    std::string prefix = tag;
    // Cuts one subtag from the end per round. zh-Hant-TW gives zh-Hant-TW, zh-TW, zh-Hant, zh in
    // that order.
    for (std::size_t cut = prefix.rfind('-'); cut != std::string::npos; cut = prefix.rfind('-')) {
        prefix.resize(cut);
        add(prefix);
    }
    return out;
}

// An exact key wins over one differing in case; among several of the latter, the first in map
// order is taken. The pointer refers into `names` and lasts no longer than that entry.
const std::string* lookup_product_name(const std::map<std::string, std::string>& names, const std::string& key) {
    if (auto it = names.find(key); it != names.end()) return &it->second;
    for (const auto& [name_key, value] : names) {
        if (base::equals_ignore_ascii_case(name_key, key)) return &value;
    }
    return nullptr;
}

}  // namespace

// Tries each candidate tag against product_names and ends at the plain product_name when there are
// no translations, no usable language or no match.
std::optional<std::string> localized_product_name() {
    const AppConfig* c = config();
    if (c == nullptr) return std::nullopt;
    if (c->product_names.empty()) return c->product_name;

    std::string text = display_language_text();
    // Locale names carry an encoding and a modifier after the tag: en_US.UTF-8@euro.
    if (const std::size_t cut = text.find_first_of("@."); cut != std::string::npos) text.resize(cut);
    for (char& ch : text) {
        if (ch == '_') ch = '-';
    }
    const std::optional<std::string> tag = canonical_language_tag(base::trim_white_space(text));
    if (!tag) return c->product_name;

    for (const std::string& candidate : language_candidates(*tag)) {
        if (const std::string* name = lookup_product_name(c->product_names, candidate)) return *name;
    }
    return c->product_name;
}

}  // namespace orvane::app_context
