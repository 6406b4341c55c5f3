#pragma once
// Small services the window host, the shell runtime and the chrome call:
// built-in texts in the display language, lengths scaled by the DPI of the
// window being laid out or painted, colour dimming, named threads and the
// surface close handler's thread, the shell update batch, the slots the
// window host's start-up and the shell runtime fill, and a few lookups.
//
// Threads: any thread unless said. The DPI override and the update batch are
// per thread; every slot has its own lock, held only to copy a value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

namespace orvane::windows::chrome {

namespace winsys = ::ostrel::winsys;

// ---- texts ------------------------------------------------------------------

// The language the built-in tables are chosen by: "_" read as "-", every "-r"
// read as "-", the part before the first "-" in ASCII lower case.
std::string builtin_text_language(std::string_view language_tag);

// The built-in text of `key` for `language_tag`: Chinese for "zh", English for
// "en" and, logged once per language, for anything else. Never fails.
std::string chrome_builtin_text_for(std::uint8_t key, std::string_view language_tag);
// The same for the current display language.
std::string chrome_builtin_text(std::uint8_t key);

// ---- DPI --------------------------------------------------------------------

// Scales are thousandths: 1000 is 100 %.
inline constexpr std::uint32_t kUnitDpiScale = 1000;

// A thread's override as enter_window_dpi found it, to be put back afterwards.
struct DpiOverride {
    bool set = false;
    std::uint32_t value = 0;
    friend bool operator==(const DpiOverride&, const DpiOverride&) = default;
};

// The thread's override when set, else the process default, divided by 1000.
double current_dpi_scale();
// n × scale rounded half away from zero, clamped to the 32-bit range.
std::int32_t scale_by_dpi(std::int32_t n);
std::int32_t scaled_30px();

// Enters `dpi` (96 is 100 %; 0 reads as 96): the scale, rounded to thousandths
// and never below 1000, becomes the process default and this thread's
// override. Gives the previous override.
DpiOverride enter_dpi(std::uint32_t dpi);
// enter_dpi with the window's DPI.
DpiOverride enter_window_dpi(winsys::Hwnd window);
// Puts a thread's override back as enter_dpi found it.
void restore_dpi_override(DpiOverride previous);

// A layout or paint pass at a window's DPI; the override is restored at its end.
class WindowDpiScope {
public:
    explicit WindowDpiScope(winsys::Hwnd window) : previous_(enter_window_dpi(window)) {}
    ~WindowDpiScope() { restore_dpi_override(previous_); }
    WindowDpiScope(const WindowDpiScope&) = delete;
    WindowDpiScope& operator=(const WindowDpiScope&) = delete;

private:
    DpiOverride previous_;
};

// ---- colour -----------------------------------------------------------------

// Each channel × factor (clamped to 0..1), rounded, in the low 8 bits; the
// result as r | g << 8 | b << 16 (the platform colour word, red lowest).
std::uint32_t dim_color(std::uint32_t r, std::uint32_t g, std::uint32_t b, double factor);

// ---- named threads ----------------------------------------------------------

// The process-wide minimum stack size of named threads: a decimal byte count.
inline constexpr std::string_view kMinStackSizeVariable = "ORVANE_MIN_STACK_SIZE";
inline constexpr std::size_t kDefaultNamedThreadStack = 2u << 20;

// The stack size a variable's value gives: the decimal count, else 2 MiB.
std::size_t stack_size_from(std::optional<std::string_view> value);
// stack_size_from the variable, read once on the first call.
std::size_t named_thread_stack_size();

// Starts a thread named `name` (cut to the 15 characters Linux keeps) with the
// named-thread stack size, running `body` once; stop_named_threads joins it.
// False when the thread could not be started or the threads are stopping.
bool spawn_named_thread(std::string name, std::function<void()> body);

// Waits `delay` on a named thread; false, at once, when they are stopping,
// and the body then ends without its delayed work.
bool wait_on_named_thread(std::chrono::milliseconds delay);

// The host's stop: later starts are refused, waits cut short, and the running
// named threads joined. False when one outlasted `grace` (it is let go).
bool stop_named_threads(std::chrono::milliseconds grace);

// When a close handler is registered for `surface_id`: runs it once on the
// named thread "orvane-windows-close-<id>" and gives true (a failure to
// start the thread is dropped). False without a handler.
bool run_surface_close_handler(std::string_view surface_id);

// ---- shell update batch -----------------------------------------------------

// What the batch needs of the window host: its main window and its layout
// passes (the overlay and web-view pass, then the child layout).
class ShellLayoutHost {
public:
    virtual ~ShellLayoutHost() = default;
    // The shell's main host window, or Null.
    virtual winsys::Hwnd main_host_window() const = 0;
    // Runs the layout passes of `window`; called on the window's thread.
    virtual void run_layout_passes(winsys::Hwnd window) = 0;
};

// Installs the window host's side, replacing an earlier one (null removes it).
void install_shell_layout_host(std::shared_ptr<ShellLayoutHost> host);

// The main host window; Null without a host.
winsys::Hwnd main_host_window();

// Asks the window's thread to run its layout passes; runs them in place when
// the task cannot be posted.
void post_main_window_layout(winsys::Hwnd window);

// Opens one level of this thread's batch.
void begin_shell_update_batch();
// Closes one level (never below 0). At the outermost level the pending
// requests are taken: a pending layout runs at once when the main window
// belongs to this thread, else it is posted; a pending activation is posted.
void end_shell_update_batch();
std::uint32_t shell_update_batch_depth();

// Inside a batch only recorded; outside, the main window is laid out now
// (posted when it lives on another thread).
void request_main_window_layout();
// Inside a batch only recorded (for the main window); outside, posts a task to
// the window's thread that sets it foreground and gives it the focus.
void request_window_activation(winsys::Hwnd window);

// ---- window placement batch --------------------------------------------------

// One child window touched by a layout pass: placed (raised to the top,
// never activated; without a rectangle only raised) or hidden, its off-screen
// surface released with the entry.
struct PlaceWindow {
    winsys::Hwnd window = winsys::Hwnd::Null;
    std::optional<winsys::Rect> rect;
};
struct HideWindow {
    winsys::Hwnd window = winsys::Hwnd::Null;
    std::optional<winsys::Image> surface;
};
using WindowPlacement = std::variant<PlaceWindow, HideWindow>;

// Applies the entries in order; a window that is gone is passed over.
void apply_window_placements(std::vector<WindowPlacement> batch);

// ---- slots ------------------------------------------------------------------

// Logical pixels at the caption strip's start that another window of the
// host covers (the app menu bar): the strip's compact toolbar starts after
// them. None or 0: nothing is covered.
void set_caption_leading_reserve(std::optional<std::int32_t> logical);
std::int32_t caption_leading_reserve();

// Filled by the shell runtime: the home control mini-app (start-up, home
// switching) and the browser key while browser tabs are brought up.
void set_home_control_app_id(std::optional<std::string> app_id);
std::optional<std::string> home_control_app_id();
void set_current_browser_key(std::optional<std::string> key);
std::optional<std::string> current_browser_key();

// Filled once by the window host's start-up.
struct IconFile {
    std::filesystem::path path;
    bool flag = false;  // the start-up's own marker, copied unchanged
    friend bool operator==(const IconFile&, const IconFile&) = default;
};
// The host app's icon (from the app-icon path setting or "AppIcon.png").
void set_host_app_icon(std::optional<IconFile> icon);
std::optional<IconFile> host_app_icon_path();
// The host chrome icon ("host-chrome.png").
void set_host_chrome_icon(std::optional<IconFile> icon);
// The host chrome icon when set, else the host app icon; never an empty path.
std::optional<std::filesystem::path> chrome_fallback_icon_path();
// The default mini-app icon, recorded by the shell runtime when it builds the
// sidebar models.
void set_default_ovapp_icon_path(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> default_ovapp_icon_path();

// The shown state of keyed surfaces, written by the window host.
void set_surface_visibility(std::string_view key, bool shown);
// True only when the key is recorded as shown.
bool is_surface_shown(std::string_view key);

// ---- lookups ----------------------------------------------------------------

// `path` when absolute, else joined to `base`; none when it trims to nothing.
std::optional<std::filesystem::path> resolve_icon_path(const std::filesystem::path& base, std::string_view path);

// The configured panel entry with that id (the first match), or none.
struct PanelItemView {
    std::string id;
    std::optional<std::string> icon;   // none when blank
    std::optional<std::string> label;  // none when blank
    std::uint8_t position = 0;         // the entry's position byte, copied
    friend bool operator==(const PanelItemView&, const PanelItemView&) = default;
};
std::optional<PanelItemView> panel_item_for(std::string_view item_id);

// The icon file of a sidebar entry: a mini-app's display icon (the host's
// fallback icon for the home mini-app), else the icon of the configured panel
// entry with that id resolved against the home control mini-app's package,
// else an empty path.
std::filesystem::path entry_icon_path(std::string_view entry_id);

// Whether `app_id` is the configured home mini-app (`homeAppId`), else whether
// the running mini-app with that id says it is the home one; false when it
// does not run.
bool is_home_ovapp(std::string_view app_id);

// A mini-app's tab bar as the chrome shows it.
struct ChromeTabItem {
    std::string page_path;
    std::string text;
    std::optional<std::string> icon;
    std::optional<std::string> badge;
    bool red_dot = false;
    friend bool operator==(const ChromeTabItem&, const ChromeTabItem&) = default;
};
struct OvappTabBarModel {
    std::string app_id;
    std::vector<ChromeTabItem> items;  // the items shown on the desktop
    std::int32_t selected_index = -1;  // among all configured items
    friend bool operator==(const OvappTabBarModel&, const OvappTabBarModel&) = default;
};
// The running mini-app's tab bar; none when it does not run, has no tab bar,
// has it hidden, or shows no item on the desktop. The selected item is the
// current page's (the initial page's when none is current).
std::optional<OvappTabBarModel> ovapp_tab_bar_model(std::string_view app_id);

// The position among all configured tab-bar items (hidden ones included) of
// the first item whose normalised page path equals the normalised current
// page; -1 when none does.
std::int32_t selected_tab_index(const std::vector<std::string>& item_page_paths, std::string_view current_page);

// The last non-empty "/"-separated segment of a page path ("" when none): the
// title a page without one gets in tab lists.
std::string last_path_segment(std::string_view path);

// The first key of `keys` that `present` holds and that has a registered
// surface record (the chrome model sink); none otherwise.
std::optional<std::string> first_key_with_surface_sink(const std::vector<std::string>& keys,
                                                       const std::set<std::string, std::less<>>& present);

}  // namespace orvane::windows::chrome
