#pragma once
// OvApp: one running mini-app, and its construction and set-up.
//
// An instance is built in two steps and then shared:
//
//   auto app = construct_ovapp(app_id, app_context, worker_pool, draft, kind);
//   setup_ovapp(*app);                        // directories, manifest, grants
//   register_instance_session(sessions, instances, app);
//   start_instance_services(app);             // grants.h
//   insert_instance_if_absent(instances, app_id, app);
//
// create_regular_ovapp, create_home_ovapp and create_control_surface_ovapp run
// the first two steps and log a failed set-up.
//
// Set-up decides the directories the instance serves and writes, all named
// after the app's fingermark <fm> (the per-device key of an app and channel):
//
//   installed bundle            <data>/orvane/ovapps/<fm> (or the installed record's path)
//   copy shipped with the host  <data>/orvane/builtin/<fm>
//   development bundle          the DevPath of the app's source override
//   storage file                <data>/orvane/storage/<fm>.kvs
//   user data (ov://userdata)   <data>/orvane/userdata/<fm>
//   user cache (ov://usercache) <data>/orvane/usercache/<fm>
//   session temp (ov://temp)    <cache>/orvane/ovapps/temp/<fm>/<session id>
//
// Threads: an instance is private to its creator until set-up succeeded; from
// then on it is shared and every member may be used from any thread. Lock
// order inside an instance: the session operation lock, the instance state
// lock, then the page-session lock; the manifest lock and the document-start
// scripts' lock are taken alone.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "orvane/base/hook_slot.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/appservice/ovapp_kind.h"
#include "orvane/ovapp/appservice/page_port.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_instance_record.h"
#include "orvane/ovapp/core/page_route.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/common/watched.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// Makes the bridge endpoint and logic port of a page that has none; the page
// bridge installs it at start-up (bridge/logic_bridge.h), into the registered
// MiniApps (mini_apps.h), replacing the one before.
using PagePortMaker = std::function<std::shared_ptr<appservice::PagePort>(const std::shared_ptr<PageInstance>& page)>;
void install_page_port_maker(std::shared_ptr<PagePortMaker> maker);
bool page_port_maker_installed();

// The handle of the shared script worker pool: the sending end of the
// ServiceChannel and the worker registry.
using WorkerPoolHandle = appservice::ScriptRuntime;

// The state of an instance's session.
enum class SessionState : std::uint8_t { Closed = 0, Opening = 1, Opened = 2, Closing = 3, Restarting = 4 };
// "Closed", "Opening", "Opened", "Closing", "Restarting".
std::string_view session_state_name(SessionState state);

// The role a session was first opened in: the main surface or an aside panel.
enum class SurfaceRole : std::uint8_t { Main, Aside };
// "main" or "aside".
std::string_view surface_role_name(SurfaceRole role);

// The app's light or dark appearance as last applied.
struct AppearanceState {
    std::uint64_t revision = 0;  // the page revision at which it was applied
    AppearanceMode mode = AppearanceMode::Auto;
    bool dark = false;
    friend bool operator==(const AppearanceState&, const AppearanceState&) = default;
};

// Under the manifest lock.
struct ManifestState {
    OvAppConfig manifest;     // the parsed `ovapp.json` (default until the first load)
    bool logic_cleared = false;  // set-up removed the logic entry (host-native apps)
    // Set when a channel or version switch selected another bundle.
    std::optional<std::filesystem::path> active_bundle_dir;
    // Why the session's logic entry did not evaluate: its pages show this
    // instead of their own documents.
    std::optional<std::string> logic_failure;
};

// A surface of the app opened by the pages subsystem (its surface entry).
struct OpenedSurfaceRecord {
    std::optional<std::string> content_page_path;  // the page shown; none for URL content
    std::uint8_t chrome_mode = 0;  // 0 system, 1 full (the surface option `chrome`)
    std::string target{};          // the URL, else the opened page's path
    std::optional<std::string> opener{};            // the app's current page instance at the open
    std::optional<std::string> page_instance_id{};  // the page instance shown
    bool is_url = false;
    bool overlay = false;  // lies over the window's content (aside or float)
    bool url_callback = false;
    bool ephemeral = false;
    std::uint8_t role = 0;  // the graph's role of the surface (a window records 0)
};

// The last open request of a page.
struct PageOpenRequest {
    Route route;
    bool aside = false;
    std::optional<std::chrono::milliseconds> timeout;
};

// One of the app's more actions (set by the script API).
struct MoreActionItem {
    std::string id;
    std::string text;
    friend bool operator==(const MoreActionItem&, const MoreActionItem&) = default;
};

// The app's orientation: rotation 0 or 180; kind 0 portrait, 1 landscape, 2
// auto, 3 not set.
struct AppOrientation {
    std::uint16_t rotation = 0;
    std::uint8_t kind = 3;
};

// Under the instance state lock.
struct InstanceState {
    StartupOptions options;               // the session's current options
    std::optional<SurfaceRole> role_lock;  // the placement; none until the first open
    bool surface_presented = false;        // an aside is presented in its surface
    AppearanceState appearance;
    std::uint64_t page_revision = 0;  // the current page-chrome revision
    std::optional<TabBar> tab_bar;    // prepared for display (absolute icon paths, resolved texts)
    PageChromeTable page_chrome;      // by page path
    std::map<std::string, OpenedSurfaceRecord> opened_surfaces;     // by surface id
    std::map<std::string, PageOpenRequest> page_open_requests;      // by page instance id
    std::set<std::string> pending_pages;                            // page ids waiting for a view
    std::vector<MoreActionItem> more_actions;
    std::uint64_t more_actions_stamp = 0;
    AppOrientation orientation;
    // When the app last went to the background (its logic told onHide).
    std::optional<std::chrono::steady_clock::time_point> background_since;
};

// The cancel handle of a delayed page task: dropping it ends the waiting task
// without its work.
using DelayedPageTaskHandle = messaging::OneshotSender<bool>;

// The pages a surface of the app belongs to: the page instance that opened
// it and the one it shows, both optional.
struct PageSurfaceLinks {
    std::optional<std::string> opener;
    std::optional<std::string> content;
};

// Under the page-session lock (taken after the instance state lock).
struct PageSession {
    std::deque<std::string> page_stack;  // page instance ids, the current page last
    std::map<std::string, std::shared_ptr<PageInstance>> page_table;  // by page instance id
    std::unordered_map<std::string, std::string> path_index;          // page path -> page instance id
    // Lifecycle events waiting for their page's document, by page instance id.
    std::map<std::string, std::vector<PageEventRecord>> queued_events;
    std::set<std::string> page_keys;
    // Page instance records (page/instance_records.h), by page instance id.
    std::unordered_map<std::string, PageInstanceRecord> page_instances;
    // Surface id -> the pages it belongs to.
    std::map<std::string, PageSurfaceLinks> surface_links;
    // Pending delayed disposes and delayed teardowns, by page instance id.
    std::map<std::string, DelayedPageTaskHandle> delayed_disposes;
    std::map<std::string, DelayedPageTaskHandle> delayed_teardowns;
    // When the last session closed (finish_ovapp_close).
    std::optional<std::chrono::steady_clock::time_point> last_close;
};

// Exclusive access to a value guarded by a mutex for as long as it lives.
template <class T>
using Guarded = base::Locked<T>;

// ---- creation ---------------------------------------------------------------

// A new instance with the next session id (1 for the first instance of the
// process), the app's source override as it stands (Installed without an
// entry, and for a draft request while the entry is HostBundled), deny-all
// grants, status Closed and empty paths. `draft` or a DevPath source makes the
// instance a draft one. Never fails.
std::shared_ptr<OvApp> construct_ovapp(std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
                                       std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft,
                                       OvAppKind kind);

// Sets up a constructed instance that is not yet shared, in this order:
// fingermark (the installed record's, else derive_fingermark); bundle
// directory by the source override; storage file; user data directory
// (created); user cache directory (registered as in use, created); the app's
// temporary root (created, swept of directories of other sessions that are
// not in use); the session temporary directory (registered, created). A
// host-native app then has no logic and keeps deny-all grants; any other app
// loads its manifest (load_ovapp_config) and gets its grants: the home app
// outside runner mode, and every app while no registry provider is
// registered, default_grants(); otherwise a fresh stored grant of its channel,
// or an empty holder and a registry_grant_lookup spawned on `executor`.
// Errors: IoError "Failed to create user data directory: {}", "Failed to
// create cache directory: {}", "Failed to create temp directory: {}" (the
// system's text); the manifest errors of load_ovapp_config unchanged. Nothing
// is cleaned up on failure.
std::expected<void, OvAppError> setup_ovapp(OvApp& app, asio::any_io_executor executor = shared_runtime());

// construct_ovapp (kind Regular, Home with the home mark set before set-up,
// ControlSurface) and setup_ovapp. A failed set-up is logged at error level
// ("Setup failed: {}", "Setup failed for home app: {}", "Setup failed for
// control surface: {}", with the app id), the instance dropped and the error
// returned.
std::expected<std::shared_ptr<OvApp>, OvAppError> create_regular_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor = shared_runtime());
std::expected<std::shared_ptr<OvApp>, OvAppError> create_home_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor = shared_runtime());
std::expected<std::shared_ptr<OvApp>, OvAppError> create_control_surface_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor = shared_runtime());

// The fingermark of an app and channel on this device and service environment:
// lowercase hexadecimal (no leading zeros) of SipHash-1-3 with keys 0 and 0
// over "{app id}|{release|draft}|{device fingerprint}|{prod|dev}" followed by
// one byte 0xFF. The fingerprint comes from the registered update provider;
// when it has none, the warning "Device fingerprint unavailable: {}" is logged
// and the empty text used. Never fails.
std::string derive_fingermark(std::string_view app_id, bool draft);

// Whether the host's assets ship "{app id without trailing '/'}/ovapp.json";
// false before the platform handle is published.
bool host_asset_has_manifest(std::string_view app_id);

// The manager's table of the instances it created, by session id.
struct SessionTable {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<OvApp>> sessions;
};

// Files `app` under its session id. First drops every entry that is not the
// instance mapped to its app id in `instances` and whose session was
// terminated while its shutdown gate has no active use.
void register_instance_session(SessionTable& table, const InstanceMap& instances, std::shared_ptr<OvApp> app);

// ---- the instance -----------------------------------------------------------

class OvApp final : public appservice::LogicInstance {
    struct Key {
        explicit Key() = default;
    };

public:
    OvApp(Key, std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
          std::shared_ptr<const WorkerPoolHandle> worker_pool, bool is_draft, OvAppKind kind,
          std::uint64_t session_id, AppSourceOverride source);
    OvApp(const OvApp&) = delete;
    OvApp& operator=(const OvApp&) = delete;
    // Logs "Dropping OvApp" (info, with the app id) unless the instance is gate-exempt.
    ~OvApp() override;

    // What the script runtime reads (appservice::LogicInstance).
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return session_id_; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override;
    bool session_terminated() const override;
    appservice::ServiceSender service_sender() const override;
    std::expected<void, messaging::SendFailure<appservice::ServiceMessage>> send_to_logic(
        appservice::ServiceMessage message) const override;
    asio::awaitable<void> await_grants_settled() override;
    asio::awaitable<void> await_session_terminated() override;
    appservice::LogicSource logic_source() const override;
    std::vector<std::string> page_paths() const override;
    void logic_failed(std::string report) override;
    // The report of logic_failed, none while the logic loaded (or has not run).
    std::optional<std::string> logic_failure() const;
    std::filesystem::path local_storage_file() const override;
    bool has_page_instance(std::string_view page_instance_id) const override;
    bool page_departed(const appservice::PageRef& page) const override;
    // The page's port as filed by the page bridge; made through the installed
    // maker for a page of this app that has none yet.
    std::shared_ptr<appservice::PagePort> page_port(const appservice::PageRef& page) const override;
    std::vector<std::string> page_stack() const override;
    void app_service_event_delivered() override;
    std::expected<std::string, OvAppError> plugin_logic_script(std::string_view name) const override;
    bool may_reach_host(std::string_view host) const override;
    // In development runs (dev_ws_enabled).
    bool private_addresses_allowed() const override;
    // The context feature table, under its own lock (core/ovapp_context_features.cpp).
    void enter_context_features(const std::string& id, std::vector<std::string> keys) override;
    void remove_context_features(std::string_view id) override;
    // A copy of the table: context id -> supported feature keys.
    std::map<std::string, std::vector<std::string>, std::less<>> context_features() const;

    // Identity.
    bool is_home() const { return is_home_; }
    bool is_draft() const { return is_draft_; }
    // 0 release, 1 draft.
    std::uint8_t channel() const { return is_draft_ ? 1 : 0; }
    // How the instance's package was selected (read by the restart).
    std::uint8_t mode() const { return mode_; }
    void set_mode(std::uint8_t mode) { mode_ = mode; }

    // Session state; a stored value of 5 or more reads as Closed.
    SessionState session_state() const;
    void set_session_state(SessionState state) { session_state_.store(static_cast<std::uint8_t>(state)); }
    // Swaps the state from `expected` to `desired`; false when it was another.
    bool swap_session_state(SessionState expected, SessionState desired);
    // The session's terminated signal: true from the start of a close until
    // the next open of the instance. Every script API call of the app checks it.
    WatchedFlag& terminated_signal() const { return terminated_signal_; }
    // The launch signal: true once an app service event reached the app's
    // logic; a close resets it.
    WatchedFlag& launch_signal() const { return launch_signal_; }
    // The retired mark, set once by destroy_ovapp_instance or a restart in
    // place; a retired instance never opens again.
    bool terminated() const { return terminated_.load(); }
    // Sets the mark; gives whether it was set before.
    bool mark_terminated() { return terminated_.exchange(true); }
    // Opens and restarts of a gate-exempt instance skip the opening gate.
    bool gate_exempt() const { return gate_exempt_.load(); }
    void set_gate_exempt(bool exempt) { gate_exempt_.store(exempt); }
    // The instance is managed by the app registry (update checks apply).
    bool registry_managed() const { return registry_managed_.load(); }
    void set_registry_managed(bool managed) { registry_managed_.store(managed); }
    std::atomic<bool>& launch_fired() { return launch_fired_; }
    std::atomic<bool>& deferred_restart() { return deferred_restart_; }
    // Whether the app is in the foreground (set by onShow, cleared by onHide).
    std::atomic<bool>& foreground() { return foreground_; }
    // Set once the background update check was scheduled.
    std::atomic<bool>& update_check_scheduled() { return update_check_scheduled_; }
    // How often the app's logic was asked to start (published to watchers).
    Watched<std::uint64_t>& worker_starts() const { return worker_starts_; }
    void raise_worker_starts() override;
    void lower_worker_starts() override;
    // Held for the whole of a session open so that opens never interleave.
    std::mutex& session_operation_lock() const { return session_operation_mutex_; }
    // Held while the app is being opened or moved between main and aside.
    std::mutex& move_lock() const { return move_mutex_; }
    // Serialises the app's runtime operations that run as tasks (the chrome
    // repaint of an appearance change); taken without blocking a thread.
    bridge::AsyncMutex& runtime_operations_lock() const { return runtime_operations_mutex_; }

    // Source and paths (fixed by set-up).
    const AppSourceOverride& source() const { return source_; }
    bool is_dev_source() const { return source_.kind == AppSourceOverride::Kind::DevPath; }
    const std::string& fingermark() const { return fingermark_; }
    const std::filesystem::path& bundle_dir() const { return bundle_dir_; }
    const std::filesystem::path& storage_file() const { return storage_file_; }
    const std::filesystem::path& user_data_dir() const { return user_data_dir_; }
    const std::filesystem::path& user_cache_dir() const { return user_cache_dir_; }
    const std::filesystem::path& session_temp_dir() const { return session_temp_dir_; }

    const std::shared_ptr<const PlatformHandle>& app_context() const { return app_context_; }
    const std::shared_ptr<const WorkerPoolHandle>& worker_pool() const { return worker_pool_; }
    const std::shared_ptr<ShutdownGate>& shutdown_gate() const { return shutdown_gate_; }
    // The manager hands its gate over before it shares the instance.
    void set_shutdown_gate(std::shared_ptr<ShutdownGate> gate) { shutdown_gate_ = std::move(gate); }

    // Grants.
    const GrantHolder& grant_holder() const { return grants_; }
    bool resources_applied() const { return resources_applied_.load(); }
    // Sets the resources-applied flag; false when it was set already.
    bool mark_resources_applied() { return !resources_applied_.exchange(true); }
    // Keeps the first set stored.
    void store_granted_resources(ResourcePrivilegeSet granted);
    std::optional<ResourcePrivilegeSet> granted_resources() const;

    // The weak self-reference, stored once (start_instance_services).
    void bind_self(const std::shared_ptr<OvApp>& self);
    std::shared_ptr<OvApp> self_reference() const { return self_.lock(); }

    // Locked parts.
    Guarded<ManifestState> lock_manifest() const { return {manifest_mutex_, manifest_}; }
    Guarded<InstanceState> lock_instance_state() const { return {state_mutex_, state_}; }
    Guarded<PageSession> lock_page_session() const { return {page_session_mutex_, page_session_}; }

    // The scripts every page built from now on copies and runs at document start.
    std::vector<std::shared_ptr<const std::string>> document_start_scripts() const;
    void append_document_start_script(std::string script);

private:
    friend std::shared_ptr<OvApp> construct_ovapp(std::string, std::shared_ptr<const PlatformHandle>,
                                                   std::shared_ptr<const WorkerPoolHandle>, bool, OvAppKind);
    friend std::expected<void, OvAppError> setup_ovapp(OvApp&, asio::any_io_executor);
    friend std::expected<std::shared_ptr<OvApp>, OvAppError> create_home_ovapp(
        std::string, std::shared_ptr<const PlatformHandle>, std::shared_ptr<const WorkerPoolHandle>, bool,
        asio::any_io_executor);

    const std::string app_id_;
    const OvAppKind kind_;
    const std::uint64_t session_id_;
    const bool is_draft_;
    bool is_home_ = false;
    std::uint8_t mode_ = 0;
    std::atomic<std::uint8_t> session_state_{static_cast<std::uint8_t>(SessionState::Closed)};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> gate_exempt_{false};
    std::atomic<bool> registry_managed_{false};
    std::atomic<bool> launch_fired_{false};
    std::atomic<bool> deferred_restart_{false};
    std::atomic<bool> foreground_{false};
    std::atomic<bool> update_check_scheduled_{false};
    mutable Watched<std::uint64_t> worker_starts_{0};
    mutable WatchedFlag terminated_signal_{false};
    mutable WatchedFlag launch_signal_{false};
    mutable std::mutex session_operation_mutex_;
    mutable std::mutex move_mutex_;
    mutable bridge::AsyncMutex runtime_operations_mutex_;

    AppSourceOverride source_;
    std::string fingermark_;
    std::filesystem::path bundle_dir_;
    std::filesystem::path storage_file_;
    std::filesystem::path user_data_dir_;
    std::filesystem::path user_cache_dir_;
    std::filesystem::path session_temp_dir_;
    PathInUse user_cache_in_use_;
    PathInUse session_temp_in_use_;

    const std::shared_ptr<const PlatformHandle> app_context_;
    const std::shared_ptr<const WorkerPoolHandle> worker_pool_;
    std::shared_ptr<ShutdownGate> shutdown_gate_;

    GrantHolder grants_;
    std::atomic<bool> resources_applied_{false};
    mutable std::mutex granted_mutex_;
    std::optional<ResourcePrivilegeSet> granted_resources_;

    std::once_flag self_once_;
    std::weak_ptr<OvApp> self_;

    mutable std::mutex manifest_mutex_;
    mutable ManifestState manifest_;
    mutable std::mutex state_mutex_;
    mutable InstanceState state_;
    mutable std::mutex scripts_mutex_;
    std::vector<std::shared_ptr<const std::string>> document_start_scripts_;
    mutable std::mutex page_session_mutex_;
    mutable PageSession page_session_;
    mutable std::mutex context_features_mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> context_features_;
};

// ---- what other parts read of an instance ------------------------------------

// The logic entry of a state: none when set-up cleared it or the manifest sets
// `logic` to false; "logic.js" when `logic` is true or absent; else the path.
std::optional<std::string> logic_entry(const ManifestState& state);
// Whether the app has a logic entry (read under the manifest lock).
bool has_logic_entry(const OvApp& app);

// The active bundle directory set by a channel or version switch, or none.
std::optional<std::filesystem::path> ovapp_active_bundle_dir(const OvApp& app);
// The active bundle directory; else, for a development source, the bundle
// directory; else none.
std::optional<std::filesystem::path> ovapp_bundle_dir(const OvApp& app);

// A copy of the appearance state (instance state lock).
AppearanceState current_appearance_state(const OvApp& app);
// A copy of the prepared tab bar; none without one or when its item count is
// outside 2 to 10.
std::optional<TabBar> current_tab_bar(const OvApp& app);
// Whether the instance's session was terminated.
bool ovapp_session_terminated(const OvApp& app);

struct OvAppInfo {
    std::string name;
    std::string version;
    std::string channel;  // "release" or "draft"
};
// The manifest's name and version and the channel text, under the manifest lock.
OvAppInfo ovapp_info(const OvApp& app);

// The instance as a shared reference made from its weak self-reference; null
// before start_instance_services or once the instance is gone.
std::shared_ptr<OvApp> ovapp_arc_binding(const OvApp& app);

// Hands `message` to the app's logic worker through its ServiceChannel.
// Errors: ChannelError "sending on a closed channel" when the executor is gone
// or the instance has no channel.
std::expected<void, OvAppError> app_service_send(const OvApp& app, appservice::ServiceMessage message);

}  // namespace orvane::ovapp
