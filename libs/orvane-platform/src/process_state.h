#pragma once
// The state behind the platform library's free functions, held by
// PlatformServices (platform_services.h). Each piece is reached only from its
// own file, through a StateRef held for as long as the piece is used.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/once_slot.h"
#include "orvane/base/owned_state.h"
#include "orvane/platform/application_bus.h"
#include "orvane/platform/banner_grants.h"
#include "orvane/platform/clipboard.h"
#include "orvane/platform/desktop_banner.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/platform/host_exit.h"
#include "orvane/platform/host_update.h"
#include "orvane/platform/localized_text.h"
#include "orvane/platform/media_preview_host.h"
#include "orvane/platform/native_video.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/platform_services.h"
#include "orvane/platform/pull_down_refresh.h"
#include "orvane/platform/secure_store.h"
#include "orvane/platform/shell_hooks.h"
#include "orvane/platform/taskbar_badge.h"
#include "orvane/platform/toast_activator.h"
#include "orvane/platform/tray_hooks.h"
#include "orvane/platform/update_card.h"
#include "orvane/platform/windows_app_config.h"
#include "orvane/windows/hook_slot.h"
#include "ostrel/winsys/types.h"

namespace orvane::platform::detail {

template <class Handler>
using Hook = windows::HookSlot<const Handler>;

// notifications.cpp: a notification the server holds for us, by its server id.
struct ShownToast {
    std::string launch;
    std::string tag;
    std::string group;
};

// A signal from the server, as the bus's worker thread saw it.
struct ServerSignal {
    GDBusConnection* connection = nullptr;  // a reference of its own
    std::string sender;
    std::uint32_t id = 0;
    std::optional<std::string> action;  // ActionInvoked; none for NotificationClosed
    // A call on the activator's name or the application's: the launch text
    // it carries (empty for the activator's Activate and Open), and the call
    // to answer.
    std::optional<std::string> activation;
    GDBusMessage* call = nullptr;  // a reference of its own
    // The application's Activate (no URIs) or Open (its URIs).
    std::optional<std::vector<std::string>> application_uris;
};

struct ScheduledToast {
    std::string identity;
    std::string app_name;
    std::string desktop_entry;
    ScheduledToastNotification toast;
};

struct ToastState {
    ToastState() = default;
    ToastState(const ToastState&) = delete;
    ToastState& operator=(const ToastState&) = delete;
    // Drops the connection and the signals nobody took.
    ~ToastState();
    // Ends the activator and schedule loops, which use the state while they
    // run, and waits for them.
    void stop_threads();
    // The background set's stop of each loop.
    void stop_activator();
    void stop_schedule();
    void loop_started();
    void loop_ended();

    // The connection and what it was made for.
    std::mutex bus_mutex;
    GDBusConnection* connection = nullptr;
    std::string address;
    guint filter = 0;
    // The activator's bus name and object path; empty until it is started.
    std::mutex name_mutex;
    std::string activator_name;
    std::string activator_path;
    // The host's application id, its object path and the receiver of its
    // Activate and Open; empty until it is served.
    std::string application_name;
    std::string application_path;
    ApplicationActivationHandler application_handler = nullptr;

    // Shown notifications of the current connection.
    std::mutex shown_mutex;
    std::map<std::uint32_t, ShownToast> shown;

    // Signals waiting for the activator thread.
    std::mutex signal_mutex;
    std::condition_variable signal_ready;
    std::deque<ServerSignal> signals;
    bool activator_stopping = false;  // the host's stop or the owner's end
    std::once_flag activator_once;
    std::string activator_failure;

    // The schedule and its thread.
    std::mutex schedule_mutex;
    std::condition_variable schedule_changed;
    std::vector<ScheduledToast> schedule;
    bool schedule_thread = false;
    bool schedule_stopping = false;  // the host's stop or the owner's end
    // Where the schedule is kept across restarts; empty: in memory only.
    std::filesystem::path schedule_file;

    // The loops started and not yet ended; counted before their thread starts.
    std::atomic<int> loops{0};

    // The identity notifications are sent under; loaded on first use.
    std::mutex config_mutex;
    std::optional<WindowsAppConfig> config;
};

// toast_activator.cpp
struct ActivatorState {
    std::once_flag registration;
    std::mutex outcome_mutex;
    std::optional<std::expected<void, std::string>> outcome;

    std::mutex handler_mutex;
    ToastActivationHandler handler = nullptr;

    std::once_flag shortcut;
};

// A slot of one shared value behind its own lock.
template <class T>
struct Locked {
    std::mutex mutex;
    T value{};
};

// banner_window.cpp: the current banner window and the generation of the
// latest presentation.
struct BannerWindowSlot {
    std::mutex mutex;
    std::uint64_t generation = 0;
    ostrel::winsys::Hwnd hwnd = ostrel::winsys::Hwnd::Null;
};

// control_session_indicator.cpp
struct IndicatorSlot {
    std::mutex mutex;
    ostrel::winsys::Hwnd capsule = ostrel::winsys::Hwnd::Null;
    std::shared_ptr<std::function<void()>> stop;
};

// file_dialog.cpp: the dialogs' bus connections; the host's stop closes them,
// which ends each wait for an answer, and ends a fallback chooser.
struct OpenDialogs {
    std::mutex mutex;
    bool stopping = false;
    std::vector<GDBusConnection*> connections;
    // Set with `stopping`: ends a fallback chooser's child process.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// network_status.cpp
struct NetworkListeners {
    std::mutex mutex;
    std::set<std::uint64_t> ids;
    bool monitor_started = false;
};

// wifi_status.cpp
struct WifiListeners {
    std::mutex mutex;
    std::set<std::uint64_t> ids;
    std::uint64_t network_subscription = 0;  // our own listener of network changes
};

// update_card.cpp: the open card or callout. Each opening takes a new
// generation; a window whose generation has passed by the time it exists
// closes itself, so an opening that overtakes a starting window never leaves two.
struct PromptWindow {
    std::uint64_t generation = 0;
    std::uintptr_t open = 0;
};

struct PromptState {
    std::mutex mutex;
    std::optional<UpdateCardRequest> pending;
    std::string callout_product = "Orvane", callout_locale;
    std::shared_ptr<UpdateBalloonHook> balloon;
    PromptWindow card, callout;  // under mutex
    std::atomic<bool> host_presents{false};
    std::atomic<bool> callout_cancel{false};
    std::atomic<int> threads{0};  // card and callout threads running
};

// host_update.cpp
struct StagedSlot {
    std::mutex mutex;
    std::optional<StagedUpdate> staged;
    WindowsAppConfig runtime;
};

struct PlatformState {
    PlatformState();
    PlatformState(const PlatformState&) = delete;
    PlatformState& operator=(const PlatformState&) = delete;
    ~PlatformState();

    // The slots the window host and the bootstrap fill: the tray, Pins,
    // sidebar-action and exit slots and the text lookup are the platform
    // layer's named slots; the others are plain members behind their lock.
    Hook<TrayMenuHandler> tray_menu;               // tray_hooks.cpp
    Hook<TrayClickHandler> tray_click;             // tray_hooks.cpp
    Hook<PinsChangedHandler> pins_changed;         // shell_hooks.cpp
    Hook<SidebarActionsHandler> sidebar_actions;   // shell_hooks.cpp
    Hook<HostExitHandler> exit;                    // host_exit.cpp
    Locked<std::shared_ptr<const NativeVideoDispatcher>> native_video;         // native_video.cpp: the first stays
    Locked<std::shared_ptr<const StreamFrameSink>> stream_frames;              // native_video.cpp: the first stays
    Locked<std::shared_ptr<const MediaPreviewHost>> media_preview;             // media_preview_host.cpp
    Locked<std::shared_ptr<const PullDownRefreshPresenter>> pull_refresh;      // pull_down_refresh.cpp
    base::OnceSlot<const TranslationHook> translation;                          // localized_text.cpp

    // The desktop banners and what the person picked on them.
    BannerQueue banners;            // desktop_banner.cpp
    BannerActionGrants grants;      // banner_grants.cpp
    BannerWindowSlot banner_window; // banner_window.cpp
    std::atomic<bool> dark_theme{false};  // desktop_banner.cpp: set by the chrome

    ToastState toasts;                                      // notifications.cpp
    ActivatorState activator;                               // toast_activator.cpp
    Locked<std::map<std::uintptr_t, BadgeIcon>> badges;     // taskbar_badge.cpp
    Locked<std::shared_ptr<ClipboardStore>> clipboard;      // clipboard.cpp
    Locked<std::shared_ptr<SecureStore>> secure_store;      // secure_store.cpp
    IndicatorSlot indicator;                                // control_session_indicator.cpp
    OpenDialogs dialogs;                                    // file_dialog.cpp
    Locked<FileDialogRunner> dialog_runner;                 // file_dialog.cpp: a test's stand-in
    NetworkListeners network;                               // network_status.cpp
    WifiListeners wifi;                                     // wifi_status.cpp
    PromptState prompt;                                     // update_card.cpp
    StagedSlot staged;                                      // host_update.cpp
    // video_compression.cpp: the running jobs' cancel flags, by task id.
    Locked<std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>> video_jobs;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<PlatformState> {
public:
    StateRef();
};

// The same, for a thread's whole run (a loop, an open window): the owner's end
// ends those threads before it unregisters.
class HeldStateRef {
public:
    HeldStateRef();
    HeldStateRef(const HeldStateRef&) = delete;
    HeldStateRef& operator=(const HeldStateRef&) = delete;

    PlatformState* operator->() const { return state_; }
    PlatformState& operator*() const { return *state_; }

private:
    std::optional<base::OwnerRegistration<PlatformState>::Lease> lease_;
    PlatformState* state_;
};

}  // namespace orvane::platform::detail
