#pragma once
// The user's run-time preferences: `settings.json` in the `app_state` folder of
// a data directory, and the process-wide cache in front of it.
//
// Reading: load_settings serves each data directory from memory after its
// first successful load or save in this process; the file is not read again,
// even if it changes on disk. A missing file gives the defaults (all fields
// absent). A file that cannot be parsed is logged at error level (target
// "orvane_settings"), moved aside to "settings.json.corrupt" and replaced by
// the defaults; the caller sees no error.
//
// Changing: every change of the file follows one protocol, so two changes of
// different fields never lose each other:
//
//   std::scoped_lock lock(orvane::settings::settings_store_init());
//   auto s = orvane::settings::load_settings(data_dir);
//   if (!s) return ...;
//   s->host_appearance = "dark";             // exactly one field
//   return orvane::settings::save_settings(data_dir, *s);
//
// Saving writes "settings.json.tmp" beside the file and then renames it over
// "settings.json" (or into place when there is none), flushing content and
// folder, so readers and later runs see the whole old file or the whole new
// one. No ".bak" copy is kept.
//
// Threads: load_settings and load_download_dir_setting may run on any thread
// and never take the write lock. Writers serialise on the write lock. Every
// call that reaches the disk blocks: keep them off UI and runtime threads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::settings {

// The record of `settings.json`. Each field is absent or a text (possibly
// empty); all absent is the default.
struct Settings {
    std::optional<std::string> download_dir;      // "downloadDir": the folder chosen for downloads
    std::optional<std::string> display_language;  // "displayLanguage" (also read as "webuiLanguage")
    std::optional<std::string> host_appearance;   // "hostAppearance": "auto", "light" or "dark"

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct SettingsError {
    enum class Kind : std::uint8_t {
        Io,    // reading, creating the folder, writing or replacing failed
        Json,  // the record could not be serialised
    };

    Kind kind = Kind::Io;
    std::error_code io;   // Io: the system's error
    std::string message;  // Json: the serialiser's text

    static SettingsError from_io(std::error_code ec) { return {Kind::Io, ec, {}}; }
    static SettingsError from_json(std::string text) { return {Kind::Json, {}, std::move(text)}; }

    // "I/O error: " + the system's message, or "JSON error: " + the text.
    std::string to_string() const;

    friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

template <class T>
using SettingsResult = std::expected<T, SettingsError>;

// File names beside each other in `<data_dir>/app_state`.
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kCorruptSuffix = ".corrupt";  // "settings.json.corrupt"

// `<data_dir>/app_state/settings.json`. Touches no file.
std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// The settings write lock: one process-wide mutex, created on the first call.
// Hold it for the whole load-change-save of every change (see above); plain
// readers do not take it. Not recursive: do not call save_display_language_setting
// while holding it.
std::mutex& settings_store_init();

// The settings of `data_dir`. From the cache when this process already loaded
// or saved them (a copy); else read from the file and cached:
// - no file (or no folder on the way): the defaults;
// - a file that is not a valid settings record (see the format below, or bytes
//   that are not UTF-8): logged, moved to "settings.json.corrupt" (replacing an
//   earlier one; a failed move is ignored), the defaults;
// - any other read failure: Io with the system's error; nothing is cached, so a
//   later call tries again.
// When a save of the same directory slipped in while this call was reading, the
// saved record is kept in the cache and returned instead.
//
// Format read: a JSON object, each member optional, null meaning absent, other
// members ignored; "webuiLanguage" is a second name of "displayLanguage" (both,
// or either twice, is a duplicate of `displayLanguage`); a repeated member is an
// error; a member that is neither a string nor null is an error; an array of up
// to three values in field order is also accepted; only white space may follow;
// nesting is limited to 128 levels.
//
// Any thread; takes no lock but the cache's own.
SettingsResult<Settings> load_settings(const std::filesystem::path& data_dir);

// Writes `settings` to the file of `data_dir` and caches them. Callers hold the
// settings write lock. Creates the `app_state` folder when missing.
//
// Format written: a JSON object indented by two spaces, members in the order
// "downloadDir", "displayLanguage", "hostAppearance", absent fields left out
// ("{}" when all are absent), no line break after the closing brace.
//
// Errors (the previous file and the cached record stay as they were):
// - Io: the folder cannot be created, "settings.json.tmp" cannot be written
//   (it may be left partly written), or the rename into place failed (the
//   temporary file stays);
// - Json: a field is not valid UTF-8.
SettingsResult<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings);

// Sets `displayLanguage` (absent for none) through the change protocol: takes
// the write lock, loads, changes that field, saves. Returns the load's error
// (nothing is written) or the save's result. Must not be called with the write
// lock held.
SettingsResult<void> save_display_language_setting(const std::filesystem::path& data_dir,
                                                   std::optional<std::string> language);

// The `downloadDir` of load_settings, exactly as stored (untrimmed), or none
// when it is absent or only white space. Errors: those of load_settings.
SettingsResult<std::optional<std::filesystem::path>> load_download_dir_setting(const std::filesystem::path& data_dir);

}  // namespace orvane::settings
