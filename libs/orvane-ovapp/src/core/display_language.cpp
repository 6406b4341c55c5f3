#include "orvane/ovapp/core/display_language.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/language_tag.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"

namespace orvane::ovapp {
namespace {

constexpr std::string_view kFallbackLanguage = "en-US";

struct Store {
    std::mutex mutex;
    std::optional<std::string> system_language;  // none: not detected yet
    std::optional<std::string> preference;
    // Present: the run is pinned; an empty inner value pins it to the system language.
    std::optional<std::optional<std::string>> session_override;
    DisplayLanguageState current{std::string(kFallbackLanguage), std::nullopt, DisplayLanguageSource::System};
    std::uint64_t revision = 0;
};

Store& store() {
    static auto* instance = new Store;  // read by detached threads until exit
    return *instance;
}

std::atomic<std::uint64_t> g_override_tokens{0};

std::string system_or_fallback(const Store& s) { return s.system_language.value_or(std::string(kFallbackLanguage)); }

DisplayLanguageState derive(const Store& s) {
    if (s.session_override)
        return {s.session_override->value_or(system_or_fallback(s)), s.preference,
                DisplayLanguageSource::SessionOverride};
    if (s.preference) return {*s.preference, s.preference, DisplayLanguageSource::Preference};
    return {system_or_fallback(s), std::nullopt, DisplayLanguageSource::System};
}

// Called with the store locked after its inputs changed.
void commit(Store& s) {
    auto next = derive(s);
    if (next == s.current) return;
    s.current = std::move(next);
    ++s.revision;
}

}  // namespace

std::string_view display_language_source_name(DisplayLanguageSource source) {
    switch (source) {
        case DisplayLanguageSource::System: return "system";
        case DisplayLanguageSource::Preference: return "preference";
        case DisplayLanguageSource::SessionOverride: return "sessionOverride";
    }
    return "system";
}

std::expected<std::string, std::string> validate_language_tag(std::string_view tag) {
    const auto trimmed = base::trim_white_space(tag);
    if (trimmed.empty()) return std::unexpected(std::string("language tag must not be empty"));
    if (base::equals_ignore_ascii_case(trimmed, "auto"))
        return std::unexpected(std::string("'auto' is reserved for the automatic display-language preference"));
    auto canonical = app_context::check_language_tag(trimmed);
    if (!canonical) return std::unexpected(fmt::format("invalid BCP-47 language tag '{}': {}", trimmed, canonical.error()));
    if (base::equals_ignore_ascii_case(*canonical, "auto"))
        return std::unexpected(std::string("'auto' is reserved for the automatic display-language preference"));
    return std::move(*canonical);
}

std::expected<std::string, std::string> normalize_system_locale(std::string_view locale) {
    std::string text(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : text)
        if (c == '_') c = '-';
    return validate_language_tag(text);
}

std::expected<void, OvAppError> init_display_language(const std::optional<std::string>& preference,
                                                      std::string_view system_locale) {
    std::optional<std::string> parsed;
    if (preference && !base::equals_ignore_ascii_case(base::trim_white_space(*preference), "auto")) {
        auto tag = validate_language_tag(*preference);
        if (!tag) return std::unexpected(OvAppError::invalid_parameter(tag.error()));
        parsed = std::move(*tag);
    }
    auto system = normalize_system_locale(system_locale);
    if (!system) {
        log::warn("orvane::ovapp", "Unusable system locale '{}': {}; following {}", system_locale, system.error(),
                  kFallbackLanguage);
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.system_language = system ? std::optional<std::string>(std::move(*system)) : std::nullopt;
    s.preference = std::move(parsed);
    s.session_override.reset();
    commit(s);
    return {};
}

std::uint64_t set_display_language_session_override(std::optional<std::string> tag) {
    const auto token = g_override_tokens.fetch_add(1);
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.session_override = std::move(tag);
    commit(s);
    return token;
}

void reset_display_language_override() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.session_override.reset();
    commit(s);
}

std::pair<DisplayLanguageState, std::uint64_t> current_display_language_state() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return {s.current, s.revision};
}

std::string current_display_language() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.current.effective;
}

DisplayLanguageSnapshot display_language_snapshot() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    auto source = EffectiveLanguageSource::System;
    if (s.session_override ? s.session_override->has_value() : s.preference.has_value()) {
        source = EffectiveLanguageSource::ExplicitPreference;
    } else if (!s.system_language) {
        source = EffectiveLanguageSource::Fallback;
    }
    return {s.current.effective, s.system_language, source};
}

bool dev_ws_enabled() {
    if (const char* value = std::getenv("ORVANE_DEV_WS_URL");
        value != nullptr && base::is_valid_utf8(value) && !base::is_blank(value))
        return true;
    const auto* config = app_context::installed_app_config();
    return config != nullptr && config->dev_ws_url && !base::is_blank(*config->dev_ws_url);
}

void set_display_language(std::string_view language) {
    if (base::equals_ignore_ascii_case(base::trim_white_space(language), "auto")) {
        reset_display_language_override();
        return;
    }
    set_display_language_session_override(std::string(language));
}

}  // namespace orvane::ovapp
