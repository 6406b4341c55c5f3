#include "orvane/ovapp/display_language.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "orvane/app_context/language_tag.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/manifest_loading.h"

namespace orvane::ovapp {
namespace {

constexpr std::string_view kFallbackLanguage = "en-US";

struct Store {
    std::mutex mutex;
    std::string system_language{kFallbackLanguage};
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

DisplayLanguageState derive(const Store& s) {
    if (s.session_override)
        return {s.session_override->value_or(s.system_language), s.preference, DisplayLanguageSource::SessionOverride};
    if (s.preference) return {*s.preference, s.preference, DisplayLanguageSource::Preference};
    return {s.system_language, std::nullopt, DisplayLanguageSource::System};
}

// Called with the store locked after its inputs changed. Gives the effective
// tag to hand on when the derived state changed.
std::optional<std::string> commit(Store& s) {
    auto next = derive(s);
    if (next == s.current) return std::nullopt;
    s.current = std::move(next);
    ++s.revision;
    return s.current.effective;
}

// Called with the store locked, so text resolution sees the changes in the
// order they were made; set_display_language takes only its own leaf lock.
void publish(std::optional<std::string> effective) {
    if (effective) set_display_language(std::move(*effective));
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
    auto canonical = app_context::canonical_language_tag(trimmed);
    if (!canonical)
        return std::unexpected(fmt::format("invalid BCP-47 language tag '{}': not a well-formed language tag", trimmed));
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
        system = std::string(kFallbackLanguage);
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.system_language = std::move(*system);
    s.preference = std::move(parsed);
    s.session_override.reset();
    commit(s);
    // Text resolution starts from its own default, so it is told even when
    // the state kept its initial value.
    publish(s.current.effective);
    return {};
}

std::uint64_t set_display_language_session_override(std::optional<std::string> tag) {
    const auto token = g_override_tokens.fetch_add(1);
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.session_override = std::move(tag);
    publish(commit(s));
    return token;
}

void reset_display_language_override() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.session_override.reset();
    publish(commit(s));
}

std::pair<DisplayLanguageState, std::uint64_t> current_display_language_state() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return {s.current, s.revision};
}

}  // namespace orvane::ovapp
