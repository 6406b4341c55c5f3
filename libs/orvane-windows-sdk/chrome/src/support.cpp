/*
 * Shared helpers for the shell's windows: built-in texts, DPI scaling, named threads, batched
 * layout and activation, window placement, and lookups of icons, panel items and tab bars. Scaling
 * reads a per-thread override before a process-wide default, and update batches are counted per
 * thread, so each enter or begin must be matched by its restore or end on the same thread. Most
 * other state consists of records owned by the running window host, each guarded by its own lock.
 * Layout work goes through the installed layout host and does nothing while there is none.
 */
#include "orvane/windows/chrome/support.h"

#include "orvane/windows/chrome/window_host.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/thread_set.h"
#include "orvane/base/text.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/windows/chrome/keys.h"
#include "orvane/windows/contract_registries.h"

#include "installed_handlers.h"

namespace orvane::windows::chrome {
namespace {

// ---- DPI state: a process default and a per-thread override.
std::atomic<std::uint32_t> g_default_scale{kUnitDpiScale};
// While set, this wins over the process default on its own thread. Both hold thousandths, so 1500
// means 150%.
thread_local DpiOverride t_override{};

// ---- the per-thread update batch.
struct UpdateBatch {
    // Number of open, nested batches on this thread; requests are held back while it is above
    // zero.
    std::uint32_t depth = 0;
    // A flag, not a count: however many layouts are requested in a batch, one runs at its end.
    bool pending_layout = false;
    bool pending_activation = false;
};
thread_local UpdateBatch t_batch{};

// One optional value behind its own lock, a record of the running window host.
template <class T>
class OptionalSlot {
public:
    void set(std::optional<T> value) {
        std::lock_guard lock(mutex_);
        // Swapping leaves the old value in the parameter, which is destroyed after the lock is
        // released, so its destructor does not run under the mutex.
        value_.swap(value);
    }
    // Returns a copy, so callers hold no reference into the slot once the lock is gone.
    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

enum class SlotName { HomeControl, BrowserKey, AppIcon, ChromeIcon, DefaultOvappIcon, CaptionLeading };

// One record of the running window host per name, even where the types agree.
template <class T, SlotName>
struct NamedSlot : OptionalSlot<T> {};
template <class T, SlotName Name>
std::shared_ptr<NamedSlot<T, Name>> slot() {
    return window_host()->own<NamedSlot<T, Name>>();
}
auto home_control_slot() { return slot<std::string, SlotName::HomeControl>(); }
auto browser_key_slot() { return slot<std::string, SlotName::BrowserKey>(); }
auto app_icon_slot() { return slot<IconFile, SlotName::AppIcon>(); }
auto chrome_icon_slot() { return slot<IconFile, SlotName::ChromeIcon>(); }
auto default_ovapp_icon_slot() { return slot<std::filesystem::path, SlotName::DefaultOvappIcon>(); }
auto caption_leading_slot() { return slot<std::int32_t, SlotName::CaptionLeading>(); }

struct VisibilityMap {
    std::mutex mutex;
    std::map<std::string, bool, std::less<>> shown;
};
std::shared_ptr<VisibilityMap> visibility_map() { return window_host()->own<VisibilityMap>(); }

// Runs as a task posted to the window rather than inside the caller; the window is brought to the
// foreground before it takes the focus.
void activate_window(winsys::Hwnd window) {
    winsys::post_task(window, [window] {
        winsys::set_foreground_window(window);
        winsys::set_focus(window);
    });
}

// The layout of the main window: in place on its own thread, else posted.
void lay_out_main_window() {
    const auto host = installed_handlers()->get(&InstalledHandlers::layout_host);
    if (!host) return;
    const auto window = host->main_host_window();
    if (window == winsys::Hwnd::Null) return;
    const auto owner = winsys::window_thread(window);
    // Running in place finishes the layout before the caller goes on. An unknown owner thread
    // counts as foreign and takes the posted path.
    if (owner != winsys::ThreadId::None && owner == winsys::current_thread_id()) {
        host->run_layout_passes(window);
    } else {
        post_main_window_layout(window);
    }
}

}  // namespace

// ---- texts ------------------------------------------------------------------

std::string builtin_text_language(std::string_view language_tag) {
    std::string tag(language_tag);
    std::ranges::replace(tag, '_', '-');
    for (auto at = tag.find("-r"); at != std::string::npos; at = tag.find("-r", at + 1)) tag.erase(at + 1, 1);
    // Keeps only the language part in lower case: zh_rCN becomes zh-rCN, then zh-CN, and ends as
    // zh. A tag without a separator is used whole.
    return base::ascii_lower(std::string_view(tag).substr(0, tag.find('-')));
}

std::string chrome_builtin_text_for(std::uint8_t key, std::string_view language_tag) {
    return logic::builtin_text(key, builtin_text_language(language_tag));
}

std::string chrome_builtin_text(std::uint8_t key) {
    return chrome_builtin_text_for(key, ovapp::current_display_language());
}

// ---- DPI --------------------------------------------------------------------

double current_dpi_scale() {
    const std::uint32_t v = t_override.set ? t_override.value : g_default_scale.load(std::memory_order_relaxed);
    return double(v) / 1000.0;
}

std::int32_t scale_by_dpi(std::int32_t n) {
    // At 150% a length of 13 is 19.5 and becomes 20, and -13 becomes -20, so offsets to either
    // side stay symmetric.
    const double scaled = std::round(double(n) * current_dpi_scale());  // halves away from zero
    if (std::isnan(scaled)) return 0;
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(scaled, double(std::numeric_limits<std::int32_t>::min()),
                                                 double(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t scaled_30px() { return scale_by_dpi(30); }

// Makes the given DPI current for this thread and returns the previous override, which the caller
// passes to restore_dpi_override. Nested calls must be undone in reverse order.
DpiOverride enter_dpi(std::uint32_t dpi) {
    const double scale = dpi == 0 ? 1.0 : double(dpi) / 96.0;
    // 144 DPI gives 1.5 and is stored as 1500. A DPI of 0 counts as 100%, and values below 96 are
    // raised to it, so nothing is scaled down.
    const double thousandths = std::clamp(std::round(scale * 1000.0), 1000.0, 4294967295.0);
    const auto value = static_cast<std::uint32_t>(thousandths);
    // The process default follows the latest entered DPI and is what threads without an override
    // use. Restoring an override does not set it back.
    g_default_scale.store(value, std::memory_order_relaxed);
    return std::exchange(t_override, DpiOverride{true, value});
}

DpiOverride enter_window_dpi(winsys::Hwnd window) { return enter_dpi(winsys::dpi_for_window(window)); }

void restore_dpi_override(DpiOverride previous) { t_override = previous; }

// ---- colour -----------------------------------------------------------------

std::uint32_t dim_color(std::uint32_t r, std::uint32_t g, std::uint32_t b, double factor) {
    // A NaN factor gives black; others are limited to 0 to 1, so a colour is not brightened.
    const double f = std::isnan(factor) ? 0.0 : std::clamp(factor, 0.0, 1.0);
    const auto channel = [f](std::uint32_t c) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max(0.0, std::round(double(c) * f))) & 0xFF);
    };
    // Red sits in the low byte and blue in the third. For example 200, 100, 50 at factor 0.5 gives
    // 100, 50, 25, packed as 0x193264.
    return channel(r) | channel(g) << 8 | channel(b) << 16;
}

// ---- named threads ----------------------------------------------------------

std::size_t stack_size_from(std::optional<std::string_view> value) {
    if (!value || value->empty()) return kDefaultNamedThreadStack;
    std::size_t bytes = 0;
    const auto* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, bytes);
    // The whole text must be a plain decimal number; a suffix as in 512k, or an overflowing value,
    // falls back to the default. A 0 is accepted here and raised to the system minimum in
    // spawn_named_thread.
    if (ec != std::errc{} || ptr != end) return kDefaultNamedThreadStack;
    return bytes;
}

std::size_t named_thread_stack_size() {
    // Read once on first use, so later changes to the environment variable have no effect in this
    // process.
    static const std::size_t size = [] {
        const char* value = std::getenv(kMinStackSizeVariable.data());
        return stack_size_from(value ? std::optional<std::string_view>(value) : std::nullopt);
    }();
    return size;
}

namespace {
// Kept by the window host, whose stop joins them (stop_named_threads).
struct NamedThreads {
    base::ThreadSet set;
};
std::shared_ptr<NamedThreads> named_threads() { return window_host()->own<NamedThreads>(); }
}  // namespace

// Returns whether the thread was started, not whether the body has run.
bool spawn_named_thread(std::string name, std::function<void()> body) {
    // Below the system minimum the size is refused; keep the minimum then.
    const auto stack = std::max<std::size_t>(named_thread_stack_size(), PTHREAD_STACK_MIN);
    return named_threads()->set.start({std::move(name), stack}, std::move(body)).has_value();
}

// Waits on the same thread set that stop_named_threads stops.
bool wait_on_named_thread(std::chrono::milliseconds delay) { return named_threads()->set.wait_for(delay); }

bool stop_named_threads(std::chrono::milliseconds grace) { return named_threads()->set.stop(grace); }

// The return value says that a handler is registered for the surface. The handler runs on its own
// named thread, so it may still be running, or not have begun, when this returns.
bool run_surface_close_handler(std::string_view surface_id) {
    auto handler = windows::surface_close_handler(surface_id);
    if (!handler) return false;
    // The handler is captured by value, as the thread can outlast this call.
    spawn_named_thread("orvane-windows-close-" + std::string(surface_id), [handler] { (*handler)(); });
    return true;
}

// ---- shell update batch -----------------------------------------------------

void install_shell_layout_host(std::shared_ptr<ShellLayoutHost> host) {
    installed_handlers()->replace(&InstalledHandlers::layout_host, std::move(host));
}

winsys::Hwnd main_host_window() {
    const auto host = installed_handlers()->get(&InstalledHandlers::layout_host);
    return host ? host->main_host_window() : winsys::Hwnd::Null;
}

void post_main_window_layout(winsys::Hwnd window) {
    const auto host = installed_handlers()->get(&InstalledHandlers::layout_host);
    if (!host) return;
    // The task holds the layout host it was posted with, even if another is installed before it
    // runs. If the post is refused, the layout runs at once on the calling thread.
    if (!winsys::post_task(window, [host, window] { host->run_layout_passes(window); })) {
        host->run_layout_passes(window);
    }
}

void begin_shell_update_batch() { ++t_batch.depth; }

// Closes one level and does the held-back work at the outermost end. With two begins, the first
// end sees depth 2 and returns, and the second sees 1 and flushes. An end without a begin leaves
// the depth at 0.
void end_shell_update_batch() {
    const std::uint32_t before = t_batch.depth;
    if (before > 0) --t_batch.depth;
    if (before > 1) return;
    // Both flags are cleared before any work starts, so a request made during the layout is not
    // wiped afterwards. Layout comes before activation.
    const bool layout = std::exchange(t_batch.pending_layout, false);
    const bool activation = std::exchange(t_batch.pending_activation, false);
    if (layout) lay_out_main_window();
    if (activation) {
        // The batch remembers only that an activation was asked for, and it goes to the main host
        // window.
        if (const auto window = main_host_window(); window != winsys::Hwnd::Null) activate_window(window);
    }
}

std::uint32_t shell_update_batch_depth() { return t_batch.depth; }

void request_main_window_layout() {
    if (t_batch.depth > 0) {
        t_batch.pending_layout = true;
        return;
    }
    lay_out_main_window();
}

void request_window_activation(winsys::Hwnd window) {
    if (t_batch.depth > 0) {
        t_batch.pending_activation = true;
        return;
    }
    activate_window(window);
}

// ---- window placement batch --------------------------------------------------

void apply_window_placements(std::vector<WindowPlacement> batch) {
    // Applies the entries in order. Each placed window goes to the top of the stacking order, so a
    // later entry ends up in front of an earlier one, and none is activated by it.
    for (auto& entry : batch) {
        if (const auto* place = std::get_if<PlaceWindow>(&entry)) {
            if (place->rect) {
                const auto& r = *place->rect;
                (void)winsys::set_window_pos(place->window, winsys::HWND_TOP, r.left, r.top, r.width(), r.height(),
                                             winsys::SWP_NOACTIVATE);
            } else {
                (void)winsys::set_window_pos(place->window, winsys::HWND_TOP, 0, 0, 0, 0,
                                             winsys::SWP_NOACTIVATE | winsys::SWP_NOMOVE | winsys::SWP_NOSIZE);
            }
        } else {
            auto& hide = std::get<HideWindow>(entry);
            winsys::show_window(hide.window, winsys::SW_HIDE);
            // The surface is let go only after its window is hidden, so the window is not left on
            // screen without it.
            hide.surface.reset();
        }
    }
}

// ---- slots ------------------------------------------------------------------

void set_home_control_app_id(std::optional<std::string> app_id) { home_control_slot()->set(std::move(app_id)); }
std::optional<std::string> home_control_app_id() { return home_control_slot()->get(); }
void set_current_browser_key(std::optional<std::string> key) { browser_key_slot()->set(std::move(key)); }
std::optional<std::string> current_browser_key() { return browser_key_slot()->get(); }

void set_host_app_icon(std::optional<IconFile> icon) { app_icon_slot()->set(std::move(icon)); }
std::optional<IconFile> host_app_icon_path() { return app_icon_slot()->get(); }
void set_host_chrome_icon(std::optional<IconFile> icon) { chrome_icon_slot()->set(std::move(icon)); }
void set_default_ovapp_icon_path(std::optional<std::filesystem::path> path) {
    default_ovapp_icon_slot()->set(std::move(path));
}
std::optional<std::filesystem::path> default_ovapp_icon_path() { return default_ovapp_icon_slot()->get(); }
void set_caption_leading_reserve(std::optional<std::int32_t> logical) { caption_leading_slot()->set(logical); }
// An unset reserve reads as 0. The value is in logical pixels and still has to be scaled.
std::int32_t caption_leading_reserve() { return caption_leading_slot()->get().value_or(0); }

std::optional<std::filesystem::path> chrome_fallback_icon_path() {
    // The chrome icon is preferred over the app icon; an icon with an empty path counts as unset.
    for (const auto& icon : {chrome_icon_slot()->get(), app_icon_slot()->get()}) {
        if (icon && !icon->path.empty()) return icon->path;
    }
    return std::nullopt;
}

void set_surface_visibility(std::string_view key, bool shown) {
    const auto map = visibility_map();
    std::lock_guard lock(map->mutex);
    map->shown.insert_or_assign(std::string(key), shown);
}

// A key that was never recorded counts as not shown.
bool is_surface_shown(std::string_view key) {
    const auto map = visibility_map();
    std::lock_guard lock(map->mutex);
    const auto it = map->shown.find(key);
    return it != map->shown.end() && it->second;
}

// ---- lookups ----------------------------------------------------------------

std::optional<std::filesystem::path> resolve_icon_path(const std::filesystem::path& base, std::string_view path) {
    // Blank text means no icon. Joining it to the base instead would yield the directory itself.
    if (base::is_blank(path)) return std::nullopt;
    std::filesystem::path p(path);
    if (p.is_absolute()) return p;
    return base / p;
}

// Returns a copy of the first configured panel item with this id. Blank icons and labels become
// empty optionals, so callers need only one check.
std::optional<PanelItemView> panel_item_for(std::string_view item_id) {
    const auto* config = app_context::installed_app_config();
    if (config == nullptr || !config->panels) return std::nullopt;
    const auto blank_to_none = [](const std::string& text) -> std::optional<std::string> {
        if (base::is_blank(text)) return std::nullopt;
        return text;
    };
    for (const auto& item : config->panels->items) {
        if (item.id != item_id) continue;
        return PanelItemView{item.id, blank_to_none(item.icon), blank_to_none(item.label),
                             static_cast<std::uint8_t>(item.position)};
    }
    return std::nullopt;
}

// Tries the entry's own icon file, then for a host icon the chrome fallback followed by the path
// it came with, and last the panel item's icon. An empty path means none was found.
std::filesystem::path entry_icon_path(std::string_view entry_id) {
    const auto display = ovapp::app_display_info(entry_id);
    if (display.kind == ovapp::AppDisplayIcon::Kind::IconFile && display.path) return *display.path;
    if (display.kind == ovapp::AppDisplayIcon::Kind::HostIcon) {
        if (auto fallback = chrome_fallback_icon_path()) return *std::move(fallback);
        if (display.path) return *display.path;
    }
    const auto panel = panel_item_for(entry_id);
    if (!panel || !panel->icon) return {};
    // Relative panel icons are resolved against the bundle of the home control app. If that app is
    // not running the base stays empty and the path stays relative.
    std::filesystem::path package;
    if (const auto home = home_control_app_id()) {
        for (const auto& app : ovapp::running_ovapps()) {
            if (app && app->app_id() == *home) package = app->bundle_dir();
        }
    }
    return resolve_icon_path(package, *panel->icon).value_or(std::filesystem::path());
}

bool is_home_ovapp(std::string_view app_id) {
    // The configured home id decides first and works even when the app is not running; otherwise
    // the running app's own flag is asked.
    if (const auto home = app_context::home_app_id(); home && *home == app_id) return true;
    for (const auto& app : ovapp::running_ovapps()) {
        if (app && app->app_id() == app_id) return app->is_home();
    }
    return false;
}

std::optional<OvappTabBarModel> ovapp_tab_bar_model(std::string_view app_id) {
    std::shared_ptr<ovapp::OvApp> app;
    for (auto& running : ovapp::running_ovapps()) {
        if (running && running->app_id() == app_id) app = std::move(running);
    }
    if (!app) return std::nullopt;
    // Copies the tab bar, so the manifest lock is released at the end of this statement and is not
    // held during the page lookups below.
    const std::optional<ovapp::TabBar> tab_bar = app->lock_manifest()->manifest.tab_bar;
    if (!tab_bar || tab_bar->visibility_override == ovapp::TabBarVisibility::Hidden) return std::nullopt;
    OvappTabBarModel model{std::string(app_id), {}, -1};
    std::vector<std::string> paths;
    for (const auto& item : tab_bar->items) {
        paths.push_back(item.page_path);
        // An item without a host list is shown; one whose list lacks the desktop is left out of
        // the model.
        if (item.show_on && std::ranges::find(*item.show_on, ovapp::TabBarHost::Desktop) == item.show_on->end()) continue;
        model.items.push_back({item.page_path, item.text_override.value_or(item.display_text),
                               item.current_icon_path ? item.current_icon_path : item.icon_path, item.badge,
                               item.red_dot});
    }
    if (model.items.empty()) return std::nullopt;
    model.selected_index =
        selected_tab_index(paths, ovapp::current_page_path(*app).value_or(ovapp::entry_page_path(*app)));
    return model;
}

// Skips trailing slashes: a/b// is cut to a/b/ and then a/b, which yields b. Empty input or
// slashes alone give an empty string.
std::string last_path_segment(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!last.empty()) return std::string(last);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    return {};
}

// Both sides are normalized before comparing, the first match wins, and -1 means that no item
// leads to the current page.
std::int32_t selected_tab_index(const std::vector<std::string>& item_page_paths, std::string_view current_page) {
    const std::string current = normalize_page_path(current_page);
    for (std::size_t i = 0; i < item_page_paths.size(); ++i) {
        if (normalize_page_path(item_page_paths[i]) == current) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The order of keys sets the priority; a key that is present but has no registered state object is
// passed over.
std::optional<std::string> first_key_with_surface_sink(const std::vector<std::string>& keys,
                                                       const std::set<std::string, std::less<>>& present) {
    for (const auto& key : keys) {
        if (present.contains(key) && windows::lookup_surface_state_object(key)) return key;
    }
    return std::nullopt;
}

}  // namespace orvane::windows::chrome
