#pragma once
// The state behind the browser's free functions, held by Browser (browser.h).
// Product code reaches each piece only through the functions of its own file,
// each through a StateRef.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/base/hook_slot.h"
#include "orvane/base/owned_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/browser.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/file_chooser.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/upload_policy.h"

namespace orvane::browser::detail {

// browser_control.cpp: the control routes and document scripts.
struct ControlRegistration {
    std::mutex mutex;
    bool sealed = false;
    std::map<std::string, std::string> routes;  // route name -> page
    std::vector<std::shared_ptr<const std::string>> scripts;
};

// lib/tab_commands.cpp: the browser-wide user agent and the lock that orders
// its changes with the startup of new tab web views.
struct UserAgentState {
    std::mutex mutex;
    std::optional<std::string> value;
};

// lib/tab_hooks.cpp
using TabChangeFn = std::function<void()>;
using TabIdFn = std::function<void(std::string_view)>;
using TabPageFn = std::function<void(std::string_view, std::string_view)>;
using TabProviderFn = std::function<std::vector<std::string>()>;

// page/page_registries.cpp: per-tab records of the page script.
template <class Value>
struct TabRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, Value> entries;

    base::Locked<std::unordered_map<std::string, Value>> lock() { return {mutex, entries}; }
};
struct ConsoleCapture {
    std::deque<CapturedConsoleEntry> entries;
    std::uint64_t last_seq = 0;
    std::uint64_t dropped = 0;                // lost in the page before harvest, or pushed out here
    std::optional<std::string> generation;  // whose page_dropped was seen last
    std::uint64_t page_dropped = 0;
};
// A tab's recorded documents and the first ref number its next document gets:
// that never goes down, even when the document that raised it is pushed out.
struct TabDocumentRefs {
    std::vector<PageDocument> documents;
    std::uint64_t next_ref = 1;
};

// tabs.cpp: the tab table.
struct TabEntry {
    std::optional<std::uint64_t> owner_session_id;
    std::optional<std::string> owner_appid;
    std::optional<std::string> pending_url;
    std::optional<std::string> opened_url_key;
    std::optional<std::string> current_url;
    std::optional<std::string> title;
    std::optional<std::string> title_url;
    std::shared_ptr<UrlCallbackRecord> url_callback_record = std::make_shared<UrlCallbackRecord>();
    std::shared_ptr<const std::vector<std::uint8_t>> favicon;
    std::optional<std::string> favicon_origin;  // the favicon cache key the icon is for
    std::uint64_t session_id = 0;
    std::uint64_t order = 0;
    std::uint64_t generation = 0;
    bool url_callback = false;
    bool startup_pending = true;
    bool discarded = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool ephemeral = false;
    bool standalone = false;
    bool reuse_for_open_url = false;
};
struct BrowserState {
    std::mutex mutex;
    std::unordered_map<std::string, TabEntry> tabs;
    std::vector<ClosedBrowserTab> recently_closed;  // newest last
    // tab_favicons.cpp: where a tab's favicon fetch runs; empty: the blocking
    // pool. Tests put their own here, so that no test goes to the network.
    std::function<void(std::function<void()>)> favicon_spawn;
};
// The selected tab of the main browser and the standalone tab shown last,
// each behind its own lock (taken before the state lock, never after).
struct TabCell {
    std::mutex mutex;
    std::optional<std::string> value;
    std::optional<std::string> get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(std::optional<std::string> v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

// chooser/file_chooser.cpp: the test hook that stands in for the platform dialog.
struct FileDialogSlot {
    std::mutex mutex;
    FileDialogHook hook;
};

// What the window host and the product hand the browser at start: the native
// control authority, the tab hooks, the document loader, the upload policy
// and the tab preparation. Each is set once (the first stays). One lock for
// all, held only to copy a pointer: callers call what they copied with no
// lock held.
struct Installed : base::SetOnceMembers<Installed> {
    std::shared_ptr<const NativeBrowserControlAuthority> control_authority;  // control_authority.cpp
    std::shared_ptr<const TabChangeFn> tab_change;                           // lib/tab_hooks.cpp
    std::shared_ptr<const TabIdFn> tab_selection;
    std::shared_ptr<const TabIdFn> tab_closed;
    std::shared_ptr<const TabPageFn> history;
    std::shared_ptr<const TabPageFn> load_finished_history;
    std::shared_ptr<const TabProviderFn> document_scripts;
    std::shared_ptr<const TabDocumentLoader> tab_document_loader;          // webview/tab_webview.cpp
    std::shared_ptr<UploadPolicy> upload_policy;                             // page/upload_policy.cpp
    std::shared_ptr<const TabPreparationHandler> tab_preparation;            // automation/tab_primitives.cpp
};

struct BrowserProcessState {
    BrowserProcessState() = default;
    BrowserProcessState(const BrowserProcessState&) = delete;
    BrowserProcessState& operator=(const BrowserProcessState&) = delete;

    ControlRegistration control;
    Installed installed;
    UserAgentState user_agent;
    TabRegistry<TabDocumentRefs> document_refs;
    TabRegistry<ConsoleCapture> console_captures;
    BrowserState tabs;
    TabCell selected_tab;
    TabCell active_standalone_tab;
    FileDialogSlot file_dialog;
    // browser_app.cpp: one opener of a page path, one start of the built-in
    // app, one start of its home page at a time.
    std::mutex page_open_lock;
    std::mutex app_start_lock;
    std::mutex home_start_lock;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<BrowserProcessState> {
public:
    StateRef();
};

}  // namespace orvane::browser::detail
