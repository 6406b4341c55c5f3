#pragma once
// The state behind the script API's free functions, held by ScriptApi
// (script_api.h). Product code reaches each piece only through the functions
// of its own file, each through a StateRef held for the whole use.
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
#include <tuple>
#include <utility>
#include <vector>

#include "app/listener_unsubscribe.h"
#include "media/compress_video.h"
#include "media/video/stream.h"
#include "orvane/base/owned_state.h"
#include "orvane/logic/banner_order.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/logic/host_text_catalogue.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/screen_source.h"
#include "orvane/logic/script_api.h"
#include "orvane/logic/surface_close.h"
#include "orvane/logic/update_offers.h"
#include "orvane/transfer/storage_limits.h"
#include "surface/open_declared.h"
#include "ui/view_calls.h"

namespace orvane::base {
class KvStore;
}

namespace orvane::logic::ui {
struct ChromeLock;
}

namespace orvane::logic::detail {

// ov_operations.cpp
struct OperationRegistry {
    using Operations = std::map<std::string, std::shared_ptr<const OvOperation>, std::less<>>;
    std::mutex mutex;
    Operations operations;
    // The operations as the last installation found them; made again after a
    // registration.
    std::shared_ptr<const Operations> snapshot;
    // The shared functions by path; the engine keeps them for the process.
    std::map<std::string, const vesk::LazyFunction*, std::less<>> lazy_members;
    // The library's own operations go in once per registry.
    std::once_flag builtins;
};

// builtin_text.cpp: the languages whose fallback was logged.
struct ReportedFallbacks {
    std::mutex mutex;
    std::set<std::string, std::less<>> subtags;
};

template <typename Value>
struct LockedSlot {
    std::mutex mutex;
    Value value;
};

// surface/open_declared.cpp: what the window host installs to present
// declared surfaces, and the declarations in use in place of the configured.
struct SurfacePresenters {
    std::mutex mutex;
    std::optional<std::vector<HostSurfaceDeclaration>> declarations;
    NativeSurfacePresenter native;
    DeclaredSurfacePresenter declared;
    surface::RoundWait round_wait;
};

// ui/page_chrome_update.cpp: one chrome lock per app while someone holds it.
struct ChromeLocks {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ui::ChromeLock>, std::less<>> by_app;
};

// ui/host_menus.cpp: the number of items of each app's last tray menu, to
// know which listener names the next menu replaces.
struct TrayMenuRecord {
    std::mutex mutex;
    std::map<std::string, std::size_t, std::less<>> counts;
};

// app/notification_members.cpp: one permission request per launch of a
// guest's instance.
struct PermissionClaims {
    std::mutex mutex;
    std::set<std::pair<std::string, std::uint64_t>> claimed;
};

// app/listener_unsubscribe.cpp
struct KeyboardCounts {
    std::mutex mutex;
    std::map<std::tuple<std::string, std::uint64_t, KeyListenerKind>, std::size_t, std::less<>> counts;
};

// media/video/stream.cpp
struct StreamProviders {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<media::video::StreamProvider>, std::less<>> by_name;
    std::map<std::string, media::video::StreamSeekCallback> seek_callbacks;
};

// media/video/stream.cpp: one thread of the background set that stops
// sessions in the order they were handed over. Its destructor waits for that
// thread to end; the stops already handed over still run.
class StreamStopWorker {
public:
    StreamStopWorker() = default;
    StreamStopWorker(const StreamStopWorker&) = delete;
    StreamStopWorker& operator=(const StreamStopWorker&) = delete;
    ~StreamStopWorker();

    // False once stopping, or when no thread could start.
    bool post(std::function<void()> job);
    // Returns once every job posted before the call has run.
    void drain();

private:
    void run();
    void stop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t posted_ = 0, done_ = 0;
    bool started_ = false;
    bool running_ = false;
    bool stopping_ = false;
};

// media/video/context.cpp: every video context of one component in one app
// shares one stream state while any of them lives.
struct VideoContextRegistry {
    std::mutex mutex;
    std::map<std::pair<const void*, std::string>, std::weak_ptr<media::video::VideoContextState>> states;
};

// fs/download/download_job.cpp: the target paths of downloads under way.
struct DownloadReservations {
    std::mutex mutex;
    std::set<std::filesystem::path::string_type> paths;
};

// storage/app_storage.cpp: one store handle per file.
struct OpenStores {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<base::KvStore>> by_file;
};

// surface/surface_close.cpp
struct VisibilityWatcher {
    std::shared_ptr<SurfaceVisibilityChannel> channel;
    bool last = false;
};
struct CloseWaiterEntry {
    std::uint64_t token = 0;
    SurfaceCloseWaiter waiter;
};
template <typename Entry>
struct SurfaceRegistry {
    std::mutex mutex;
    std::map<std::string, std::vector<Entry>, std::less<>> entries;
};

struct LogicState {
    LogicState() = default;
    LogicState(const LogicState&) = delete;
    LogicState& operator=(const LogicState&) = delete;
    ~LogicState();

    OperationRegistry operations;                                   // ov_operations.cpp
    LockedSlot<std::shared_ptr<const HostTextCatalogue>> text_catalogue;  // i18n/host_text_catalogue.cpp: the first stays
    ReportedFallbacks reported_fallbacks;                           // i18n/builtin_text.cpp
    std::shared_ptr<BannerOrder> banner_order = std::make_shared<BannerOrder>();  // app/banner_order.cpp
    PermissionClaims permission_claims;                             // app/notification_members.cpp
    KeyboardCounts keyboard_counts;                                 // app/listener_unsubscribe.cpp
    LockedSlot<std::shared_ptr<const StartAppUpdate>> start_update;  // update_offers.cpp
    LockedSlot<std::shared_ptr<const ScreenReader>> screen_reader;  // device/screen_source.cpp
    LockedSlot<ui::ViewCallSleep> view_call_sleep;                  // ui/view_calls.cpp
    ChromeLocks chrome_locks;                                       // ui/page_chrome_update.cpp
    TrayMenuRecord tray_menus;                                      // ui/host_menus.cpp
    LockedSlot<media::VideoCompressionJob> compression_job;         // media/compress_video.cpp
    LockedSlot<std::function<std::uint64_t()>> screenshot_clock;    // media/app_screenshot.cpp
    VideoContextRegistry video_contexts;                            // media/video/context.cpp
    StreamProviders stream_providers;                               // media/video/stream.cpp
    DownloadReservations download_reservations;                     // fs/download/download_job.cpp
    OpenStores open_stores;                                         // storage/app_storage.cpp
    SurfaceRegistry<VisibilityWatcher> visibility_watchers;         // surface/surface_close.cpp
    SurfaceRegistry<CloseWaiterEntry> close_waiters;                // surface/surface_close.cpp
    SurfacePresenters surface_presenters;                           // surface/open_declared.cpp
    LockedSlot<OpenAppMover> open_app_mover;                        // surface/open_app.cpp
    LockedSlot<std::optional<transfer::StorageLimits>> fs_limits;   // fs/fs_api.cpp
    // capabilities.cpp: the built-in table's keys for the inputs last seen.
    LockedSlot<std::optional<std::pair<CapabilityInputs, std::set<std::string, std::less<>>>>> capability_keys;
    // Last: its pending stops may still read the members above.
    StreamStopWorker stream_stops;                                  // media/video/stream.cpp
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<LogicState> {
public:
    StateRef();
};

}  // namespace orvane::logic::detail
