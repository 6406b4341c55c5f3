#pragma once
// The host methods through which the in-app browser's Settings page and the
// Control app read and change the host's appearance and display-language
// preferences. Both live in `settings.json` of the app data directory
// (`hostAppearance` and `displayLanguage`).
//
// The six routes, all of audience ControlAppOrBrowserOnly (orvane/ovapp/bridge_routes.h):
//
//   app.getAppearancePreference        call    any params ignored; "auto", "light" or "dark"
//   app.setAppearancePreference        call    {"preference": "auto"|"light"|"dark"}; the stored word
//   app.watchAppearancePreference      stream  the preference now, then each change
//   app.getDisplayLanguagePreference   call    any params ignored; "auto" or a language tag
//   app.setDisplayLanguagePreference   call    {"preference": "auto" or a tag}; the preference in force after
//   app.watchDisplayLanguagePreference stream  the preference now, then each change
//
// The set input `SetPreferenceInput` is one object with exactly the key
// `preference` (or a one-element array holding its value); nothing but white
// space may follow it. The appearance word is matched exactly; for the display
// language, blanks are trimmed, "auto" in any letter case means automatic and
// anything else must be a valid BCP 47 tag, which is saved in canonical form.
//
// Answers:
//  - get appearance: the stored `hostAppearance` when it is one of the three
//    words, else the configuration's `theme.defaultAppearance`, else "auto";
//    also before the native runtime record is installed or when
//    `settings.json` cannot be read;
//  - get display language: the preference of the display-language state in
//    force (start-up loads it from `displayLanguage`), "auto" when none;
//  - the watch streams: see preference_watch.h.
// Errors of the set routes (OvAppError):
//  - InvalidParameter "Missing input": no params;
//  - InvalidParameter "Invalid input JSON: " + the reader's text (positioned),
//    also for a refused tag ("language tag must not be empty",
//    "invalid BCP-47 language tag '{text}': {reason}");
//  - Runtime "platform runtime is not initialized" (appearance) or
//    "SDK has not been initialized" (display language) before the native
//    runtime record is installed;
//  - Runtime with the settings store's text when the file cannot be read or
//    written; the file is then unchanged.
//
// Threads: handlers may run on any thread; a set blocks on the settings write
// lock and the disk, so run it off UI and runtime threads.
namespace orvane::service {

// Each registers its three routes (get, set, watch) into the current mini-app
// owner's route table unless that table has them; HostServices registers both
// when it is built. The registered HostServices serialises the calls.
void register_appearance_preference_host_methods();
void register_display_language_preference_host_methods();

// Both of the above: the appearance routes, then the display-language routes.
void register_preference_host_methods();

}  // namespace orvane::service
