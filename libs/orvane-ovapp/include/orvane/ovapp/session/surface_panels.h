#pragma once
// The aside panel and the page windows of mini-app sessions, beside the
// surface window registry (surface_windows.h):
//
// - panel entries: a mini-app session shown as a side panel, by its panel
//   surface id, with the webtag of the page it shows and its panel text;
// - the aside panel state: the URL asides that belong in the panel, the one
//   it shows, where each wants to be, and whether it sits at its edge only;
//   sync_aside_panel brings their windows in line with it;
// - show and navigate requests for a session's page window. Each request
//   takes a token for its window ("main:{app}#{n}" or "panel:{id}"); a later
//   request for the same window, a session close or a taken panel entry makes
//   an earlier one do nothing when its turn comes. The work waits for the
//   page's web view through the installed page-ready gate.
//
// Threads: any thread. Each table has its own mutex; nothing is called while
// one is held.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/surface/surface_presentation.h"
#include "orvane/windows/web_view_error.h"

namespace orvane::ovapp {

// ---- panel entries --------------------------------------------------------------

struct PanelEntry {
    std::string webtag;
    std::string panel_text;
    friend bool operator==(const PanelEntry&, const PanelEntry&) = default;
};

// Replaces an entry of the same id.
void record_panel_entry(std::string panel_surface_id, PanelEntry entry);
std::optional<PanelEntry> find_panel_entry(std::string_view panel_surface_id);
std::vector<std::pair<std::string, PanelEntry>> panel_entries();
// Removes the entry, ends a show or navigation still waiting for that panel
// and releases the web view's placement in the host. None without an entry.
std::optional<PanelEntry> take_panel_entry(std::string_view panel_surface_id);

// ---- the aside panel state ------------------------------------------------------

struct AsidePanelPlacement {
    std::uint8_t edge = kNoAsideEdge;
    std::optional<double> width;
    friend bool operator==(const AsidePanelPlacement&, const AsidePanelPlacement&) = default;
};

struct AsidePanelState {
    std::vector<std::string> owners;  // URL asides, presentation order
    std::optional<std::string> current;
    std::map<std::string, AsidePanelPlacement, std::less<>> placements;
    bool edge_only = false;
};

// Exclusive access to the state while it lives.
class AsidePanelStateLock {
public:
    AsidePanelStateLock(std::mutex& mutex, AsidePanelState& state) : lock_(mutex), state_(state) {}
    AsidePanelState& operator*() { return state_; }
    AsidePanelState* operator->() { return &state_; }

private:
    std::unique_lock<std::mutex> lock_;
    AsidePanelState& state_;
};
AsidePanelStateLock lock_aside_panel_state();

// ---- the aside panel's chrome ---------------------------------------------------
// What the window host draws of the panel, kept in the host contract: one tab
// per aside of the panel's lane, whether the panel is marked (the aside has the
// focus), and the edge at which the panel waits while it is not on screen
// (windows::set_aside_panel_edge; kNoAsideEdge removes it). place_aside_panel
// is their one writer.

struct AsidePanelItem {
    std::string surface_id;
    std::string label;
    bool active = false;
    bool record = false;  // the surface is a URL surface with a window record
    friend bool operator==(const AsidePanelItem&, const AsidePanelItem&) = default;
};
// The chrome reads an item's flags as bit 0 active, bit 1 record.
void set_aside_panel_items(const std::vector<AsidePanelItem>& items);
void mark_aside_panel(bool marked);

// The tab label of an aside: its panel entry's text, else the host of a URL
// surface's address, else its id.
std::string aside_panel_item_label(std::string_view surface_id, const std::optional<PanelEntry>& entry,
                                   const std::optional<SurfaceWindowRecord>& record);

// The current owner gets its window under "ov.aside-panel" (at its edge only
// after the panel's host surface is closed, when edge-only is set); every
// other owner with a record has its window closed, its record kept.
void sync_aside_panel();
// Closes the panel's host surface and the windows of every panel entry; the
// entries stay.
void tear_down_aside_panel();

// ---- page windows of sessions ---------------------------------------------------

struct SurfaceShowRequest {
    std::string app_id;
    std::string panel_text;  // handed unchanged to the host with a panel
    std::string webtag;
    std::string panel_surface_id;
    bool is_panel = false;
};

struct SurfacePanelServices {
    std::shared_ptr<windows::WindowsHostBackend> backend;  // null: the installed one
    // Runs `task` once the webtag's page is ready (null: at once).
    std::function<void(std::string_view webtag, std::function<void()> task)> page_ready;
    std::function<bool(std::string_view webtag)> webview_live;
    std::function<std::vector<std::string>()> live_webtags;
    std::function<void(std::string_view webtag, std::function<void()> action)> register_close_action;
    // A main surface window closed by the user ends the program.
    std::function<void()> request_host_exit;
    // The web view's back (8), forward (9) or reload (10); a failure's text.
    std::function<std::expected<void, windows::WebViewError>(std::string_view webtag, std::uint32_t kind)> webview_history;
};
void install_surface_panel_services(std::shared_ptr<const SurfacePanelServices> services);

// "main:{app id}#{instance}" (0 when the webtag has no number) and "panel:{id}".
std::string main_window_key(std::string_view webtag);
std::string panel_window_key(std::string_view panel_surface_id);

void show_surface_window(std::string_view page_url, const SurfaceShowRequest& request);
void navigate_surface(std::string_view page_url, std::string_view app_id, std::string_view webtag,
                      std::uint8_t transition);
// Every window of the app's session: its tokens, panel entries and main
// records go, and the windows of its live web views are closed. The caller
// then tells the shell.
void close_session_surface_windows(std::string_view app_id, std::uint64_t session);

// The publication's side of the panel: the chrome follows the first panel
// lane that lists an aside (its tabs; marked when shown with the aside
// focused; an edge when it has an active aside and is not shown or the main
// is focused), or is cleared without one. In every lane that is not collapsed
// and lists an aside, a shown lane's active panel entry is shown under its
// own id; every other entry's window is closed, and so is the panel's host
// surface unless an active aside is a URL aside. Without such a lane the
// panel is torn down. Whether a lane was found.
bool place_aside_panel(const surface::SurfacePresentation& presentation);

// The window host's side of a publication's window commands: a shown page
// aside gets its own window at its edge and width (now, or once its web view
// exists); shown URL asides become the aside panel's owners, the selected one
// its current owner. The closing panel command hides every registered aside
// the publication did not show (records stay), brings the panel in line and
// places the panel entries by the held presentation.
void follow_surface_window_command(const SurfaceWindowCommand& command);

// One event of the aside panel's chrome: its kind (1 close, 8 back, 9
// forward, 10 reload, others the shell's), the panel it targets and the
// surface it names.
struct AsidePanelChromeEvent {
    std::uint32_t kind = 0;
    std::string target;
    std::string id;
};
// The events of a URL aside shown in the panel ("ov.aside-panel"): the close
// of an owner leaves the owners (the current one cleared when it was that
// one), ends its surface with "user" while its record stays, and brings the
// panel in line; back, forward and reload act on the current owner's web
// view ("aside browser navigation failed: {}" when that fails). True when the
// event was one of these; every other event is the shell's.
bool navigate_aside_browser(const AsidePanelChromeEvent& event);

}  // namespace orvane::ovapp
