#include "orvane/ovapp/display_language.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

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

void publish(std::optional<std::string> effective) {
    if (effective) set_display_language(std::move(*effective));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Well-formedness of the language, script and region subtags, with variants,
// extensions and private use kept as they are (lower case).
std::expected<std::string, std::string> canonical_tag(std::string_view tag) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = tag.find('-', start);
        parts.emplace_back(tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (auto& p : parts) {
        if (p.empty() || p.size() > 8) return std::unexpected(std::string("subtag length must be 1 to 8"));
        for (char& c : p) {
            if (!is_alnum(c)) return std::unexpected(std::string("subtags must be letters or digits"));
            c = lower(c);
        }
    }
    const auto& language = parts[0];
    for (char c : language)
        if (!is_alpha(c)) return std::unexpected(std::string("the language subtag must be letters"));
    if (language.size() < 2 || language.size() == 4) return std::unexpected(std::string("invalid language subtag"));
    std::size_t i = 1;
    bool singleton_seen = false;
    for (; i < parts.size(); ++i) {
        auto& p = parts[i];
        if (p.size() == 1) singleton_seen = true;
        if (singleton_seen) continue;
        if (i == 1 && p.size() == 4 && is_alpha(p[0]) && is_alpha(p[1]) && is_alpha(p[2]) && is_alpha(p[3])) {
            p[0] = upper(p[0]);
        } else if (p.size() == 2 && is_alpha(p[0]) && is_alpha(p[1])) {
            p[0] = upper(p[0]);
            p[1] = upper(p[1]);
        } else if (!(p.size() == 3 && is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2])) && p.size() < 4) {
            return std::unexpected(fmt::format("invalid subtag '{}'", p));
        }
    }
    std::string out = parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) out += "-" + parts[k];
    return out;
}

bool is_auto(std::string_view text) {
    return text.size() == 4 && lower(text[0]) == 'a' && lower(text[1]) == 'u' && lower(text[2]) == 't' &&
           lower(text[3]) == 'o';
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
    if (is_auto(trimmed))
        return std::unexpected(std::string("'auto' is reserved for the automatic display-language preference"));
    auto canonical = canonical_tag(trimmed);
    if (!canonical)
        return std::unexpected(fmt::format("invalid BCP-47 language tag '{}': {}", trimmed, canonical.error()));
    return canonical;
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
    if (preference && !is_auto(base::trim_white_space(*preference))) {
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
    std::optional<std::string> changed;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        s.system_language = std::move(*system);
        s.preference = std::move(parsed);
        s.session_override.reset();
        commit(s);
        // Text resolution starts from its own default, so it is told even
        // when the state kept its initial value.
        changed = s.current.effective;
    }
    publish(std::move(changed));
    return {};
}

std::uint64_t set_display_language_session_override(std::optional<std::string> tag) {
    const auto token = g_override_tokens.fetch_add(1);
    std::optional<std::string> changed;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        s.session_override = std::move(tag);
        changed = commit(s);
    }
    publish(std::move(changed));
    return token;
}

void reset_display_language_override() {
    std::optional<std::string> changed;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        s.session_override.reset();
        changed = commit(s);
    }
    publish(std::move(changed));
}

std::pair<DisplayLanguageState, std::uint64_t> current_display_language_state() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return {s.current, s.revision};
}

}  // namespace orvane::ovapp
