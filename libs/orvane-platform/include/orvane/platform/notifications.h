#pragma once
// The program's notifications: its identity, the content of one notification,
// the notifier that shows it now or at a later time, and taking it away again
// by its tag.
//
// Notifications go to the desktop's notification server on the session bus
// (org.freedesktop.Notifications). Each shown one is remembered by its server
// id together with its tag and group, so that a later notification with the
// same tag replaces it and a cancel closes it. Scheduled ones wait on a timer
// thread of the process ("orvane-toast-schedule") and are shown when due; once
// the host names a schedule file (keep_toast_schedule_in) they are kept there
// too, and come back at the next start.
//
// Threads: every call may be made on any thread; calls that talk to the server
// block on it (use a blocking worker).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/platform/toast_activator.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::platform {

// The group every notification of the program belongs to.
inline constexpr std::string_view kToastGroup = "orvane.local";
// What a tap hands back: this prefix immediately followed by the caller's key.
inline constexpr std::string_view kToastLaunchPrefix = "ovnotify:v1:";
// The longest identity, in characters.
inline constexpr std::size_t kAppUserModelIdMaxChars = 127;

// The app id under which notifications, shortcuts and the process present
// themselves: the configured app id unchanged, or for the default app id
// ("app.orvane.windows") that id, "." and the product name, so that builds of
// different products never share the default identity. Not yet cleaned.
std::string app_user_model_id(const WindowsAppConfig& config);

// The start configuration notifications are shown under, installed by the
// host at start-up; before that, the default configuration.
void install_toast_app_config(const WindowsAppConfig& config);
WindowsAppConfig toast_app_config();

// The icon a notification carries (Notify's app_icon): the host's installed
// icon, "<desktop data home>/icons/hicolor/256x256/apps/<desktop-file id>.png",
// as a file:// URI when it is there (a server finds it in an isolated run
// too), else the desktop-file id of the app id as an icon name.
std::string notification_icon(const WindowsAppConfig& config);

// Installed by the host while it may still be writing that icon at start-up:
// notification_icon calls it when the icon is not there, and it returns once
// the icon is written or cannot be (the host bounds the wait). Any thread.
void install_notification_icon_wait(std::function<void()> wait);

// The first 127 characters of `text` (invalid UTF-8 read lossily), each white
// space character (the Unicode White_Space property) replaced by ".". The
// program's identity is always sanitize_id_part(app_user_model_id(config)).
std::string sanitize_id_part(std::string_view text);

// `&`, `<`, `>` and `"` as entities, in that order (so no entity is escaped
// twice); the apostrophe stays. Servers render notification text as markup.
std::string escape_toast_text(std::string_view text);

// One notification's content: title and body escaped, the launch text as a tap
// hands it back (kToastLaunchPrefix and the key).
struct ToastDocument {
    std::string launch;
    std::string title;
    std::string body;
    bool silent = false;  // no sound
    friend bool operator==(const ToastDocument&, const ToastDocument&) = default;
};

// Fails with Platform when the title, body or key is not valid UTF-8 (the bus
// carries only UTF-8).
std::expected<ToastDocument, PlatformError> build_toast_xml(std::string_view title, std::string_view body,
                                                            std::string_view key, bool silent);

// A notification to show now. The caller sets tag and group.
struct ToastNotification {
    ToastDocument document;
    std::string tag;
    std::string group;
};

// A notification to show at `delivery_time`: 100-nanosecond ticks since
// 1601-01-01 UTC. The caller sets tag, group and id.
struct ScheduledToastNotification {
    ToastDocument document;
    std::uint64_t delivery_time = 0;
    std::string tag;
    std::string group;
    std::string id;
};

std::expected<ToastNotification, PlatformError> create_toast(ToastDocument document);
std::expected<ScheduledToastNotification, PlatformError> create_scheduled_toast(ToastDocument document,
                                                                                std::uint64_t delivery_time);

// Shows and schedules notifications under one identity. Cheap to copy.
class ToastNotifier {
public:
    // Sends the notification to the server, replacing the one shown earlier
    // with the same tag and group. Platform error with the bus's text when the
    // server does not take it.
    std::expected<void, PlatformError> show(const ToastNotification& toast) const;
    // Keeps the notification until its time, then shows it. A time already
    // past shows it on the timer thread at once. With a schedule file, fails
    // (and schedules nothing) when the file cannot be written.
    std::expected<void, PlatformError> add_to_schedule(ScheduledToastNotification toast) const;
    // The notifications still waiting, in the order they were scheduled.
    std::vector<ScheduledToastNotification> scheduled_toasts() const;
    // Takes the waiting notification with this id and tag out of the schedule;
    // one that is not there is no error.
    void remove_from_schedule(const ScheduledToastNotification& toast) const;

    const std::string& identity() const { return identity_; }

private:
    friend std::expected<ToastNotifier, PlatformError> get_toast_notifier(const WindowsAppConfig& config);
    std::string identity_;      // the cleaned app id
    std::string app_name_;      // what the server shows as the sender
    std::string desktop_entry_; // the desktop-file id the server ties the sender to (its hint)
    std::string app_icon_;      // notification_icon of its configuration
};

// The schedule file's name in the host's state folder.
inline constexpr std::string_view kToastScheduleFileName = "toast_schedule.json";

// From now on the schedule is written to `file` (atomically) whenever it
// changes: a notification is on disk while it waits, and off it once it is
// shown or cancelled. The notifications the file holds are scheduled again,
// except those already waiting, so a second call re-arms nothing twice; one
// whose time passed while the program was down is released instead: it leaves
// the file unshown and `released` gets its tag, so its owner can let go of what
// it holds for it. An unreadable file is set aside as "<file>.corrupt". Gives
// how many were scheduled again. An empty path keeps the schedule in memory only.
std::expected<std::size_t, PlatformError> keep_toast_schedule_in(
    const std::filesystem::path& file, const std::function<void(const std::string& tag)>& released = {});

// A notifier for the program's identity. Its notifications name the host's
// desktop entry (the app id's desktop-file id) in their "desktop-entry" hint
// when that id is a bus name (application_bus.h), so that a server can
// activate the host by it; else the sender's entry (toast_shortcut_name).
// Platform error when there is no session bus.
std::expected<ToastNotifier, PlatformError> get_toast_notifier(const WindowsAppConfig& config);

// Closes the shown notification with this tag in kToastGroup and takes every
// scheduled one whose tag equals `tag` exactly out of the schedule. Never
// fails: steps that fail are skipped.
void cancel_toast_by_tag(const WindowsAppConfig& config, std::string_view tag);

// As cancel_toast_by_tag for every notification of the group, shown or scheduled.
void cancel_toast_group(const WindowsAppConfig& config, std::string_view group);

// Whether a window of this program is the foreground window.
bool program_window_in_front();

}  // namespace orvane::platform
