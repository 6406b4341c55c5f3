/*
 * Derives the process-wide display language from three inputs (session override, saved preference,
 * system language) and tells the rest of the program when it changes. A setter alters an input
 * under the store lock, then the derived state is compared with the current one; a difference
 * raises the revision and queues an event. The thread that finds no delivery running empties the
 * queue in revision order, serving channels, the app delivery and callbacks. Callbacks run with
 * the lock released, so they may call back into the setters.
 */
#include "orvane/ovapp/core/display_language.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/language_tag.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/settings/settings.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

constexpr std::string_view kFallbackLanguage = "en-US";

using detail::DisplayLanguageEvent;
using Store = detail::DisplayLanguageStore;

std::string system_or_fallback(const Store& s) { return s.system_language.value_or(std::string(kFallbackLanguage)); }

// The override wins over the preference, and the preference over the system. The override is an
// optional inside an optional: set but empty means "follow the system for this session", which
// still hides the preference. With preference "fr-FR", system "de-DE" and such an empty override,
// the effective language is "de-DE" with source SessionOverride, while the state still reports
// "fr-FR" as the preference.
DisplayLanguageState derive(const Store& s) {
    if (s.session_override)
        return {s.session_override->value_or(system_or_fallback(s)), s.preference,
                DisplayLanguageSource::SessionOverride};
    if (s.preference) return {*s.preference, s.preference, DisplayLanguageSource::Preference};
    return {system_or_fallback(s), std::nullopt, DisplayLanguageSource::System};
}

// Called with the store locked after its inputs changed; whether the caller
// must drain (no other thread is delivering).
bool commit(Store& s) {
    auto next = derive(s);
    // An input hidden by a stronger one ends here: a new system language under a set preference
    // gives an equal state, so no revision is spent and nothing is queued. A new preference under
    // an override does go on, because the preference is itself part of the state.
    if (next == s.current) return false;
    const bool effective_changed = next.effective != s.current.effective;
    // Receivers order updates by revision, so stopping the process is preferred to wrapping round
    // to 0, where new states would look older than old ones.
    if (s.revision == std::numeric_limits<std::uint64_t>::max()) {
        log::error("orvane::ovapp", "display-language revision exhausted");
        std::abort();
    }
    ++s.revision;
    // Trails the revision when the tag stays the same: if revision 5 changes just the source, an
    // effective revision of 4 stays 4.
    if (effective_changed) s.effective_revision = s.revision;
    s.current = std::move(next);
    // The callback lists are copied into the event, so a callback added after this commit does not
    // get this event. Channel subscribers are looked up at delivery instead.
    DisplayLanguageEvent event{s.current, s.revision, s.state_callbacks, {}, effective_changed};
    if (effective_changed) event.language_callbacks = s.language_callbacks;
    s.pending.push_back(std::move(event));
    // Whoever is draining looks at the queue again under this same lock before it stops, so the
    // event just pushed will be picked up. That may be an outer frame of this very thread, when a
    // callback changes the language.
    if (s.draining) return false;
    s.draining = true;
    return true;
}

// Sends to every subscriber under the store lock, dropping closed ones.
template <class T>
void send_to_subscribers(std::vector<messaging::ChannelSender<T>>& subscribers, const T& update) {
    std::erase_if(subscribers, [&](auto& sender) { return !sender.try_send(update).has_value(); });
}

// Delivers queued events in revision order; only the thread that set
// `draining` runs it, without the store lock held across any delivery.
void drain(bool must_drain) {
    if (!must_drain) return;
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    for (;;) {
        DisplayLanguageEvent event;
        std::shared_ptr<const DisplayLanguageAppDelivery> apps;
        {
            std::lock_guard lock(s.mutex);
            // The empty check and the clearing of the flag share one lock section. If they were
            // apart, commit could push an event in between, see the flag still set, and leave that
            // event with no one to deliver it.
            if (s.pending.empty()) {
                s.draining = false;
                return;
            }
            event = std::move(s.pending.front());
            s.pending.pop_front();
            send_to_subscribers(s.state_subscribers, DisplayLanguageStateUpdate{event.state, event.revision});
            // A shared reference keeps this delivery alive for the whole event, even if another
            // one is installed while it runs.
            apps = s.app_delivery;
        }
        if (apps && apps->state_changed) apps->state_changed(event.state, event.revision);
        // State callbacks run for each event; the language channel, effective_changed and language
        // callbacks below follow only when the tag itself changed.
        for (const auto& callback : event.state_callbacks) (*callback)(event.state, event.revision);
        if (!event.effective_changed) continue;
        {
            std::lock_guard lock(s.mutex);
            send_to_subscribers(s.language_subscribers, DisplayLanguageUpdate{event.state.effective, event.revision});
        }
        if (apps && apps->effective_changed) apps->effective_changed(event.state.effective, event.revision);
        for (const auto& callback : event.language_callbacks) (*callback)(event.state.effective);
    }
}

// Changes the store's inputs with `change` under its lock, then delivers.
template <class Change>
void change_store(Change change) {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    bool must_drain = false;
    {
        std::lock_guard lock(s.mutex);
        // Runs with the store locked, so the change should just assign inputs and leave delivery
        // to the drain below. If another thread is already draining, this function can return
        // before the new event has been delivered.
        change(s);
        must_drain = commit(s);
    }
    drain(must_drain);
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

// Returns the canonical form of the tag, without surrounding white space. The word "auto" is
// refused in any letter case, as it stands for having no preference and must not be stored as a
// language.
std::expected<std::string, OvAppError> validate_language_tag(std::string_view tag) {
    const auto trimmed = base::trim_white_space(tag);
    if (trimmed.empty()) return std::unexpected(OvAppError::invalid_parameter("language tag must not be empty"));
    if (base::equals_ignore_ascii_case(trimmed, "auto"))
        return std::unexpected(
            OvAppError::invalid_parameter("'auto' is reserved for the automatic display-language preference"));
    auto canonical = app_context::check_language_tag(trimmed);
    if (!canonical) {
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("invalid BCP-47 language tag '{}': {}", trimmed, canonical.error().text)));
    }
    // Repeated on the canonical text, since that is what callers keep, not what they passed in.
    if (base::equals_ignore_ascii_case(*canonical, "auto"))
        return std::unexpected(
            OvAppError::invalid_parameter("'auto' is reserved for the automatic display-language preference"));
    return std::move(*canonical);
}

// Turns a POSIX-style locale into a language tag by cutting at the first "." or "@" and swapping
// underscores: "de_DE.UTF-8@euro" becomes "de_DE", then "de-DE". With neither mark the whole text
// is kept; an empty result fails in the validator.
std::expected<std::string, OvAppError> normalize_system_locale(std::string_view locale) {
    std::string text(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : text)
        if (c == '_') c = '-';
    return validate_language_tag(text);
}

// Both inputs are checked before the store is touched, so an error leaves the old state in place.
// A bad preference is an error, but a bad system locale is just logged and dropped, which makes
// derive use the fallback language.
std::expected<void, OvAppError> init_display_language(const std::optional<std::string>& preference,
                                                      std::string_view system_locale) {
    std::optional<std::string> parsed;
    if (preference && !base::equals_ignore_ascii_case(base::trim_white_space(*preference), "auto")) {
        auto tag = validate_language_tag(*preference);
        if (!tag) return std::unexpected(std::move(tag.error()));
        parsed = std::move(*tag);
    }
    auto system = normalize_system_locale(system_locale);
    if (!system) {
        log::warn("orvane::ovapp", "Unusable system locale '{}': {}; following {}", system_locale, system.error().message,
                  kFallbackLanguage);
    }
    // The three inputs change in one step, so observers get at most one event instead of passing
    // through half-set states.
    change_store([&](Store& s) {
        s.system_language = system ? std::optional<std::string>(std::move(*system)) : std::nullopt;
        s.preference = std::move(parsed);
        s.session_override.reset();
    });
    return {};
}

// Passing nullopt does not end the override: it sets one that follows the system language. Ending
// it is the job of reset_display_language_override. The returned token is the counter's value
// before the increment, so each call gets its own.
std::uint64_t set_display_language_session_override(std::optional<std::string> tag) {
    const auto token = detail::CoreStateRef()->display_language.next_override_token.fetch_add(1);
    change_store([&](Store& s) {
        s.session_override = std::move(tag);
        s.override_token = token;
    });
    return token;
}

// Clears the override whichever call set it, and leaves override_token at its last value.
void reset_display_language_override() {
    change_store([](Store& s) { s.session_override.reset(); });
}

// Takes the tag as given; in this file just init_display_language runs the validators before
// storing.
void set_system_language(std::string tag) {
    change_store([&](Store& s) { s.system_language = std::move(tag); });
}

// Changes memory only. To keep the choice for the next start, use
// save_display_language_preference.
void set_display_language_preference(std::optional<std::string> preference) {
    change_store([&](Store& s) { s.preference = std::move(preference); });
}

std::expected<void, OvAppError> save_display_language_preference(std::optional<std::string> preference) {
    auto platform = current_platform();
    if (!platform) return std::unexpected(OvAppError::runtime("SDK has not been initialized"));
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    bool must_drain = false;
    {
        // The lock is held across the file write so that two savers cannot leave one value in the
        // file and the other in memory. Readers of the store wait for that write.
        std::lock_guard lock(s.mutex);
        // Stored first: a preference the file did not take changes nothing.
        if (auto saved = settings::save_display_language_setting(platform->data_dir, preference); !saved)
            return std::unexpected(OvAppError::runtime(saved.error().to_string()));
        s.preference = preference;
        must_drain = commit(s);
    }
    drain(must_drain);
    // Read again after the drain, since callbacks or other threads may have moved the state on. An
    // active override does not make the save fail; it just delays the visible effect.
    const auto [state, revision] = current_display_language_state();
    if (state.effective_source == DisplayLanguageSource::SessionOverride) {
        log::warn("orvane::ovapp",
                  "Display language preference saved as '{}', but a dev session override pins the effective language "
                  "to '{}'; end the dev session to see it apply",
                  preference.value_or("auto"), state.effective);
    }
    return {};
}

std::uint64_t display_language_effective_revision() {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    return s.effective_revision;
}

// The new channel starts empty. To miss nothing, subscribe first, then read
// current_display_language_state and skip updates that are not newer: after reading revision 7, a
// late update numbered 7 is already known.
messaging::ChannelReceiver<DisplayLanguageStateUpdate> subscribe_display_language_state() {
    auto [sender, receiver] = messaging::unbounded_channel<DisplayLanguageStateUpdate>();
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    s.state_subscribers.push_back(std::move(sender));
    return std::move(receiver);
}

messaging::ChannelReceiver<DisplayLanguageUpdate> subscribe_display_language() {
    auto [sender, receiver] = messaging::unbounded_channel<DisplayLanguageUpdate>();
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    s.language_subscribers.push_back(std::move(sender));
    return std::move(receiver);
}

void add_display_language_state_callback(DisplayLanguageStateCallback callback) {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    s.state_callbacks.push_back(std::make_shared<const DisplayLanguageStateCallback>(std::move(callback)));
}

void add_display_language_callback(DisplayLanguageCallback callback) {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    s.language_callbacks.push_back(std::make_shared<const DisplayLanguageCallback>(std::move(callback)));
}

// Replaces the delivery installed before. An event already being delivered finishes with the old
// one.
void install_display_language_app_delivery(DisplayLanguageAppDelivery delivery) {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    s.app_delivery = std::make_shared<const DisplayLanguageAppDelivery>(std::move(delivery));
}

// State and revision are copied under one lock, so they belong together.
std::pair<DisplayLanguageState, std::uint64_t> current_display_language_state() {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    return {s.current, s.revision};
}

std::string current_display_language() {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    return s.current.effective;
}

std::string display_language_script(std::uint64_t revision, std::string_view tag) {
    // Dumping as JSON adds the quotes and escapes, so the tag cannot break out of the script's
    // string literal. The replace handler swaps invalid UTF-8 for U+FFFD where the default would
    // throw. Tag "de-DE" at revision 7 gives f("de-DE", 7), the reverse of the parameter order
    // here.
    const auto quoted = nlohmann::json(std::string(tag)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format("var f = window.__orvaneApplyDisplayLanguage; if (f) f({}, {});", quoted, revision);
}

DisplayLanguageSnapshot display_language_snapshot() {
    const detail::CoreStateRef held;
    auto& s = held->display_language;
    std::lock_guard lock(s.mutex);
    auto source = EffectiveLanguageSource::System;
    // An override that is set but empty counts as automatic even when a preference exists. With
    // preference "fr-FR" and no system language, such an override reports Fallback.
    if (s.session_override ? s.session_override->has_value() : s.preference.has_value()) {
        source = EffectiveLanguageSource::ExplicitPreference;
    } else if (!s.system_language) {
        source = EffectiveLanguageSource::Fallback;
    }
    return {s.current.effective, s.system_language, source};
}

bool dev_ws_enabled() {
    // A blank or non-UTF-8 variable is treated as unset and the installed app config decides.
    if (const char* value = std::getenv("ORVANE_DEV_WS_URL");
        value != nullptr && base::is_valid_utf8(value) && !base::is_blank(value))
        return true;
    const auto* config = app_context::installed_app_config();
    return config != nullptr && config->dev_ws_url && !base::is_blank(*config->dev_ws_url);
}

// Here "auto" drops the override, so a saved preference applies again; it does not pin the system
// language as an empty override would.
void set_display_language(std::string_view language) {
    if (base::equals_ignore_ascii_case(base::trim_white_space(language), "auto")) {
        reset_display_language_override();
        return;
    }
    set_display_language_session_override(std::string(language));
}

}  // namespace orvane::ovapp
