#pragma once
// The display-language state: the one language the host shows its own texts,
// its chrome and its mini-apps in, derived from the user's preference, the
// system locale and a development session's override.
//
//   session override with a tag    -> that tag          (source sessionOverride)
//   session override without tag   -> system language   (source sessionOverride)
//   no override, preference tag    -> the preference    (source preference)
//   no override, "auto"            -> system language   (source system)
//
// Until start-up resolves a system language, the system language is the
// fallback "en-US" (source fallback in the snapshot). Every change of the
// derived state gets the next revision; text resolution reads the language in
// force through current_display_language.
//
// Threads: any thread. One lock guards the state, held only to change or copy
// it; the state is created on first use.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

enum class DisplayLanguageSource : std::uint8_t { System, Preference, SessionOverride };

// "system", "preference", "sessionOverride".
std::string_view display_language_source_name(DisplayLanguageSource source);

struct DisplayLanguageState {
    std::string effective;                  // the tag in force, canonical
    std::optional<std::string> preference;  // none: "auto"
    DisplayLanguageSource effective_source = DisplayLanguageSource::System;
    friend bool operator==(const DisplayLanguageState&, const DisplayLanguageState&) = default;
};

// A language tag from outside, trimmed and in canonical form, the same check
// that stores the display-language preference ("EN-us" gives "en-US",
// "zh-hant-tw" gives "zh-Hant-TW", "iw" gives "he"). Errors, all
// InvalidParameter: "language tag must not be empty"; "'auto' is reserved for
// the automatic display-language preference" (also when the canonical form
// reads "auto"); "invalid BCP-47 language tag '{}': {}" with the trimmed text
// and the reason of
// app_context::check_language_tag (not well-formed, or a subtag ICU's registry
// data does not know).
std::expected<std::string, OvAppError> validate_language_tag(std::string_view tag);

// A locale name as a tag: cut at the first "." or "@", "_" read as "-", then
// validate_language_tag ("zh_CN.UTF-8" gives "zh-CN").
std::expected<std::string, OvAppError> normalize_system_locale(std::string_view locale);

// Start-up: sets the preference (none, blank-free "auto" in any case, or a
// tag) and the system language from `system_locale`, and clears any session
// override. An unusable locale is logged (warning "Unusable system locale
// '{}': {}; following en-US") and "en-US" is used. Error: InvalidParameter
// with the tag's error when the preference is not a valid tag; nothing changes
// then.
std::expected<void, OvAppError> init_display_language(const std::optional<std::string>& preference,
                                                      std::string_view system_locale);

// Pins the effective language for the current run (a development session):
// to `tag` (canonical) or, without one, to the system language. Gives the
// override's token (0, 1, 2, ... per process).
std::uint64_t set_display_language_session_override(std::optional<std::string> tag);

// Clears the session override held for the current run and republishes the
// state. Nothing to clear changes nothing.
void reset_display_language_override();

// The window host's new system language (a canonical tag).
void set_system_language(std::string tag);
// A new preference (a canonical tag; none for "auto"), in memory only.
void set_display_language_preference(std::optional<std::string> preference);
// Stores the preference in the settings file ("displayLanguage"), then takes
// it as set_display_language_preference does. While a session override pins
// the language, logs the warning "Display language preference saved as '{}',
// but a dev session override pins the effective language to '{}'; end the
// dev session to see it apply". Errors: Runtime "SDK has not been
// initialized"; Runtime with the settings error's text (nothing changes).
std::expected<void, OvAppError> save_display_language_preference(std::optional<std::string> preference);

// ---- delivery ----------------------------------------------------------------
//
// Every change of the derived state gets the next revision and is queued;
// one thread at a time delivers the queue in revision order (a thread that
// changes the state while another delivers only queues): the state
// subscribers, the apps (the installed app delivery), the state callbacks;
// then, when the effective tag changed, the language subscribers, the apps
// again (their pages and tab bars) and the language callbacks. No lock is
// held while anything is delivered. A subscriber whose receiving side is
// gone is dropped at the next delivery.

struct DisplayLanguageStateUpdate {
    DisplayLanguageState state;
    std::uint64_t revision = 0;
};
struct DisplayLanguageUpdate {
    std::string effective;
    std::uint64_t revision = 0;
};
using DisplayLanguageStateCallback = std::function<void(const DisplayLanguageState& state, std::uint64_t revision)>;
using DisplayLanguageCallback = std::function<void(const std::string& effective)>;

messaging::ChannelReceiver<DisplayLanguageStateUpdate> subscribe_display_language_state();
messaging::ChannelReceiver<DisplayLanguageUpdate> subscribe_display_language();
void add_display_language_state_callback(DisplayLanguageStateCallback callback);
void add_display_language_callback(DisplayLanguageCallback callback);

// How a change reaches the mini-apps (filled in by the session layer).
struct DisplayLanguageAppDelivery {
    std::function<void(const DisplayLanguageState& state, std::uint64_t revision)> state_changed;
    std::function<void(const std::string& effective, std::uint64_t revision)> effective_changed;
};
// Replaces the app delivery.
void install_display_language_app_delivery(DisplayLanguageAppDelivery delivery);

// The revision at which the effective tag last changed.
std::uint64_t display_language_effective_revision();

// The state in force and its revision (0 before the first change).
std::pair<DisplayLanguageState, std::uint64_t> current_display_language_state();

// The effective display language ("en-US" before start-up resolved one).
std::string current_display_language();

// The script that hands a page document the effective language `tag` at
// `revision`: "var f = window.__orvaneApplyDisplayLanguage; if (f) f(<tag as
// JSON string>, <revision>);". The one text of both the push at a page's
// ready and the host-wide push when the language changes.
std::string display_language_script(std::uint64_t revision, std::string_view tag);

// Where the effective language comes from, as pages and settings see it.
enum class EffectiveLanguageSource : std::uint8_t { Fallback, System, ExplicitPreference };

struct DisplayLanguageSnapshot {
    std::string effective;
    std::optional<std::string> system_language;  // none until a locale was detected
    EffectiveLanguageSource source = EffectiveLanguageSource::Fallback;
    friend bool operator==(const DisplayLanguageSnapshot&, const DisplayLanguageSnapshot&) = default;
};
DisplayLanguageSnapshot display_language_snapshot();

// Development mode: ORVANE_DEV_WS_URL holds valid UTF-8 that is not blank, or
// the installed host configuration has a `devWsUrl` that is not blank.
// Evaluated on every call.
bool dev_ws_enabled();

// Pins the language in force for this run like a session override with `tag`;
// "auto" (any case) clears the override. For development tools and tests.
void set_display_language(std::string_view language);

}  // namespace orvane::ovapp
