#include "ostrel/winsys/x11/offscreen_display.h"

#include <ostrel/pal/child_process.h>
#include <ostrel/winsys/x11/display_server.h>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// The header names a field `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::winsys::x11 {
namespace {

// How long Xvfb may take to tell us its display number.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// How long Xvfb may take to end when asked, before it is killed.
constexpr int kEndGraceMs = 2000;
// The shared-memory segment grows in whole steps, so a window resized a few
// pixels at a time does not make a new one for each.
constexpr std::size_t kSegmentStep = std::size_t{1} << 20;
// Quiet this long after its last read, the display gives back the pictures it
// keeps to patch and its shared-memory segment (a page's window is a few MiB of
// each); the next drawing is read whole.
constexpr auto kKeepPixelsWhileQuiet = std::chrono::seconds(2);
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The watches as their owners see them; outlives the display while a Watch is held.
struct Registry {
    struct Entry {
        Point origin;
        Rect area;
        std::uint64_t area_serial = 0;
        std::function<void(OffscreenDisplay::Frame)> sink;  // never changed once made
        std::function<void(OffscreenDisplay::Popup)> popup_sink = {};  // set: a watch of the popups
        std::function<bool(Rect)> window_wanted = {};  // set too: a watch of the ordinary windows it takes
    };

    std::mutex mutex;
    std::condition_variable idle;  // `calling` went back to 0
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries;
    std::uint64_t next_id = 1;
    std::uint64_t serial = 0;   // bumped on each change the thread has to take
    std::uint64_t calling = 0;  // the watch whose sink runs now
    std::thread::id thread;
    bool stopping = false;
    int wake_fd = -1;

    ~Registry() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
};

// Calls `call` for entry `id` unless it was dropped meanwhile; a drop waits
// for the call to end (Registry::idle), so a sink never runs after its watch.
template <class Call>
void call_entry(Registry& registry, std::uint64_t id, const std::shared_ptr<Registry::Entry>& entry, Call&& call) {
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end() || it->second != entry) return;  // dropped meanwhile
        registry.calling = id;
    }
    struct Done {
        Registry& registry;
        ~Done() {
            {
                std::lock_guard lock(registry.mutex);
                registry.calling = 0;
            }
            registry.idle.notify_all();
        }
    } done{registry};
    call();
}

class WatchHandle final : public OffscreenDisplay::Watch {
public:
    WatchHandle(std::shared_ptr<Registry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
    ~WatchHandle() override {
        std::shared_ptr<Registry::Entry> entry;  // its sink goes outside the lock
        std::unique_lock lock(registry_->mutex);
        if (auto it = registry_->entries.find(id_); it != registry_->entries.end()) {
            entry = std::move(it->second);
            registry_->entries.erase(it);
            ++registry_->serial;
            registry_->wake();
        }
        // Within its own sink the call in progress is this one.
        if (std::this_thread::get_id() != registry_->thread)
            registry_->idle.wait(lock, [&] { return registry_->calling != id_; });
        lock.unlock();
    }
    void set_area(Rect area) override {
        std::lock_guard lock(registry_->mutex);
        auto it = registry_->entries.find(id_);
        if (it == registry_->entries.end()) return;
        it->second->area = area;
        ++it->second->area_serial;
        ++registry_->serial;
        registry_->wake();
    }

private:
    std::shared_ptr<Registry> registry_;
    std::uint64_t id_;
};

// Registers `entry` for the display's thread to take.
std::unique_ptr<OffscreenDisplay::Watch> add_watch(const std::shared_ptr<Registry>& registry,
                                                   std::shared_ptr<Registry::Entry> entry) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(registry->mutex);
        id = registry->next_id++;
        registry->entries.emplace(id, std::move(entry));
        ++registry->serial;
    }
    registry->wake();
    return std::make_unique<WatchHandle>(registry, id);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there from a non-blocking descriptor and drops it; false at its end.
bool drain(int fd, std::string* keep = nullptr) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (keep) keep->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

// A top-level window as its events tell it.
struct TopLevel {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0, border = 0;
    bool mapped = false;
    bool override_redirect = false;
    bool input_only = false;
    std::uint64_t map_order = 0;  // larger: mapped later
};

// A watch as the display's thread holds it.
struct Tracked {
    std::shared_ptr<Registry::Entry> entry;
    Rect area;
    std::uint64_t area_serial = 0;
    xcb_window_t window = XCB_NONE;
    xcb_damage_damage_t damage = XCB_NONE;
    xcb_pixmap_t pixmap = XCB_NONE;  // the window's own pixels (Composite names it)
    std::uint32_t subtracted = 0;     // the sequence number of the last DamageSubtract
    bool dirty = false;
    // What was drawn since the last read, in the window; the next read takes
    // the whole area when `whole` (a new window, pixmap or area).
    Rect damaged{};
    bool whole = true;
    Rect read_area{}, read_part{};  // the area as the last read had it, and what it took of it
    OffscreenDisplay::Frame last{};  // the last picture read, kept to patch
    // The next picture given away: a copy of `last`'s first words, made a
    // part at a time while the thread has nothing else to do, up to
    // `spare_wanted`, so that a frame on its way to the screen copies only
    // what it patched. Fresh words cost a page fault every 4 KiB, and a
    // whole page's copy a fraction of a millisecond; made at once, the next
    // event (a popup gone, the next frame) waited behind them.
    std::vector<std::uint32_t> spare = {};
    std::size_t spare_wanted = 0;
};

}  // namespace

struct OffscreenDisplay::State {
    std::string name;
    std::filesystem::path authority;
    std::optional<pal::ChildProcess> server;
    int server_log = -1;  // Xvfb's standard error, read and dropped so it never blocks
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::jthread thread;

    // The display's thread's own, once started.
    xcb_connection_t* conn = nullptr;
    // The person's input (XTest, and the look-ups a press or a key waits for)
    // on a connection of its own, for any thread: on `conn` their answers
    // came only after those of the frames the display's thread was reading
    // (15 ms once under load). `conn` when a second one cannot be had.
    xcb_connection_t* input = nullptr;
    xcb_window_t root = XCB_NONE;
    std::uint8_t damage_event = 0;
    std::map<xcb_window_t, TopLevel> windows;
    std::map<std::uint64_t, Tracked> tracked;
    // The popups shown, by window, while anyone watches them.
    std::map<xcb_window_t, Tracked> popups;
    bool popups_watched = false;
    // The ordinary windows that watch_windows takes, as the popups.
    std::map<xcb_window_t, Tracked> others;
    std::vector<std::function<bool(Rect)>> others_wanted;
    xcb_atom_t wm_protocols = XCB_NONE, wm_delete_window = XCB_NONE, net_wm_name = XCB_NONE, utf8_string = XCB_NONE;
    // For XTest: whether the server has it, and the keysyms of each keycode.
    bool xtest = false;
    bool xkb = false;  // on `input`: modifiers can be locked for a shortcut
    xcb_keycode_t min_keycode = 0;
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    std::uint64_t seen_serial = ~std::uint64_t{0};
    std::uint64_t map_counter = 0;
    std::chrono::steady_clock::time_point last_read{};
    // The words of popups that went, for the next one's first picture: its
    // menu or list is mostly of the same size, and fresh words fault a page
    // every 4 KiB on the way to the screen. At most 2 MiB, kept while pixels are.
    std::vector<std::vector<std::uint32_t>> recycled;
    std::vector<std::uint32_t> take_words(std::size_t count);
    void recycle(std::vector<std::uint32_t> words);
    bool lost = false;
    std::atomic<bool> gone{false};  // `lost`, for other threads
    struct Segment {
        int id = -1;
        void* address = nullptr;
        std::size_t size = 0;
        xcb_shm_seg_t seg = XCB_NONE;
    } segment;

    ~State();

    void run();
    void handle(const xcb_generic_event_t* event);
    bool take_requests();
    bool match();
    bool match_popups();
    bool match_others();
    // Attaches to each shown window, override-redirect or not, that `shown`
    // lacks (and, not override-redirect, that a watch wants); whether it asked the server.
    bool match_shown(std::map<xcb_window_t, Tracked>& shown, bool override_redirect);
    bool wanted(const TopLevel& top) const;
    void popup_gone(xcb_window_t window, bool window_gone);
    void deliver_popup(xcb_window_t window, std::optional<Frame> frame, bool ordinary = false);
    std::string title_of(xcb_window_t window);
    xcb_atom_t intern(std::string_view name);
    void load_keyboard();
    bool read_dirty();
    bool touch_spare();
    void attach(Tracked& t, xcb_window_t window);
    void release(Tracked& t, bool window_gone = false);
    void rename_pixmap(Tracked& t);
    bool ensure_segment(std::size_t bytes);
    void drop_segment();
    // The poll's wait: none while nothing is kept, else until the kept pixels go.
    int wait_ms() const;
    void release_pixels();
    void read(std::uint64_t id, Tracked& t);
    void deliver(std::uint64_t id, const Tracked& t, Frame frame);
    void add_window(xcb_window_t window, const TopLevel& top) { windows[window] = top; }
    int bits_per_pixel(std::uint8_t depth) const;
    void query_windows();
};

OffscreenDisplay::State::~State() {
    if (thread.joinable()) {
        {
            std::lock_guard lock(registry->mutex);
            registry->stopping = true;
        }
        registry->wake();
        thread.join();
    }
    // The sinks go with the display; a Watch still held finds nothing.
    std::map<std::uint64_t, std::shared_ptr<Registry::Entry>> entries;
    {
        std::lock_guard lock(registry->mutex);
        entries.swap(registry->entries);
    }
    entries.clear();
    if (input && input != conn) xcb_disconnect(input);
    if (conn) {
        drop_segment();
        xcb_disconnect(conn);
    }
    close_fd(server_log);
    if (server) {
        // Asked first, Xvfb removes its socket file; the keeper kills what is left.
        ::kill(server->pid(), SIGTERM);
        pollfd ended{server->exit_fd(), POLLIN, 0};
        while (::poll(&ended, 1, kEndGraceMs) < 0 && errno == EINTR) {
        }
        server.reset();
    }
    if (!authority.empty()) ::unlink(authority.c_str());
}

void OffscreenDisplay::State::run() {
    pthread_setname_np(pthread_self(), "x11-offscreen");
    for (;;) {
        if (!lost) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(conn)) {
                // The server is gone: nothing more to read; wait for the end.
                lost = true;
                gone = true;
                for (auto& [id, t] : tracked) t = Tracked{t.entry, t.area, t.area_serial};
                popups.clear();
                others.clear();
            }
        }
        if (!take_requests()) return;
        if (!lost) {
            // Round trips may have queued events that poll() would not see.
            bool busy = match();
            busy = match_popups() || busy;
            busy = match_others() || busy;
            busy = read_dirty() || busy;
            if (busy) continue;
            // Between two parts, what came meanwhile is handled first.
            if (touch_spare()) continue;
            // A flush reads what the server sent meanwhile, which poll() would not see.
            xcb_flush(conn);
            if (xcb_generic_event_t* event = xcb_poll_for_queued_event(conn)) {
                handle(event);
                std::free(event);
                continue;
            }
        }
        pollfd fds[3] = {{registry->wake_fd, POLLIN, 0}, {-1, POLLIN, 0}, {server_log, POLLIN, 0}};
        if (!lost) fds[1].fd = xcb_get_file_descriptor(conn);
        const int polled = ::poll(fds, 3, wait_ms());
        if (polled < 0 && errno != EINTR) return;
        if (polled == 0 && wait_ms() == 0) release_pixels();
        if (fds[0].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] auto r = ::read(registry->wake_fd, &n, sizeof n);
        }
        if (fds[2].revents && !drain(server_log)) close_fd(server_log);
    }
}

void OffscreenDisplay::State::handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    auto each_on = [&](xcb_window_t window, auto&& f) {
        for (auto& [id, t] : tracked)
            if (t.window == window) f(t);
    };
    switch (type) {
        case 0: return;  // an error of a request on a window that went meanwhile
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent != root) return;
            add_window(e->window, {e->x, e->y, e->width, e->height, e->border_width, false,
                                   e->override_redirect != 0, false, 0});
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (e->event != root) return;
            windows.erase(e->window);
            each_on(e->window, [&](Tracked& t) { release(t, true); });
            popup_gone(e->window, true);
            return;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (e->event != root) return;
            if (auto it = windows.find(e->window); it != windows.end()) {
                it->second.mapped = true;
                it->second.override_redirect = e->override_redirect != 0;
                it->second.map_order = ++map_counter;
            }
            return;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (e->event != root) return;
            if (auto it = windows.find(e->window); it != windows.end()) it->second.mapped = false;
            each_on(e->window, [&](Tracked& t) { release(t); });
            popup_gone(e->window, false);
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (e->event != root) return;
            auto it = windows.find(e->window);
            if (it == windows.end()) return;
            TopLevel& top = it->second;
            const bool resized = top.width != e->width || top.height != e->height || top.border != e->border_width;
            top.x = e->x;
            top.y = e->y;
            top.width = e->width;
            top.height = e->height;
            top.border = e->border_width;
            top.override_redirect = e->override_redirect != 0;
            each_on(e->window, [&](Tracked& t) {
                if (Point{top.x, top.y} != t.entry->origin) {
                    release(t);
                } else if (resized) {
                    // Composite gave the window a new pixmap of the new size.
                    rename_pixmap(t);
                    t.dirty = true;
                    t.whole = true;
                }
            });
            if (auto p = popups.find(e->window); p != popups.end()) {
                // Moved or resized: read whole and told with its new place.
                if (resized) rename_pixmap(p->second);
                p->second.area = Rect{0, 0, top.width, top.height};
                p->second.dirty = true;
                p->second.whole = true;
            }
            if (auto p = others.find(e->window); p != others.end()) {
                if (!wanted(top)) {
                    popup_gone(e->window, false);
                    return;
                }
                if (resized) rename_pixmap(p->second);
                p->second.area = Rect{0, 0, top.width, top.height};
                p->second.dirty = true;
                p->second.whole = true;
            }
            return;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->event != root) return;
            if (e->parent != root) {
                windows.erase(e->window);
                each_on(e->window, [&](Tracked& t) { release(t); });
                return;
            }
            TopLevel top{e->x, e->y, 0, 0, 0, false, e->override_redirect != 0, false, 0};
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, e->window), nullptr));
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, e->window), nullptr));
            if (!g || !a) return;  // gone already
            top.width = g->width;
            top.height = g->height;
            top.border = g->border_width;
            top.mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
            if (top.mapped) top.map_order = ++map_counter;
            add_window(e->window, top);
            return;
        }
        default:
            if (type == damage_event + XCB_DAMAGE_NOTIFY) {
                const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                // Sent before our last subtract, its damage is in the picture read
                // after it where that read took its part of the area; what lies
                // outside that part, in the area, is read next.
                const Rect area = Rect::from_xywh(e->area.x, e->area.y, e->area.width, e->area.height);
                auto note = [&](Tracked& t) {
                    if (t.damage != e->damage) return;
                    const bool before_read =
                        t.subtracted != 0 && static_cast<std::int32_t>(event->full_sequence - t.subtracted) < 0;
                    if (before_read && t.read_part.intersect(area) == t.read_area.intersect(area)) return;
                    t.dirty = true;
                    t.damaged = t.damaged.unite(area);
                };
                for (auto& [id, t] : tracked) note(t);
                for (auto& [window, t] : popups) note(t);
                for (auto& [window, t] : others) note(t);
            }
            return;
    }
}

bool OffscreenDisplay::State::take_requests() {
    std::lock_guard lock(registry->mutex);
    if (registry->stopping) return false;
    if (registry->serial == seen_serial) return true;
    seen_serial = registry->serial;
    for (auto it = tracked.begin(); it != tracked.end();) {
        auto entry = registry->entries.find(it->first);
        if (entry == registry->entries.end()) {
            if (!lost) release(it->second);
            it = tracked.erase(it);
            continue;
        }
        Tracked& t = it->second;
        if (t.area_serial != entry->second->area_serial) {
            t.area = entry->second->area;
            t.area_serial = entry->second->area_serial;
            t.dirty = t.window != XCB_NONE;
            t.whole = true;
        }
        ++it;
    }
    popups_watched = false;
    others_wanted.clear();
    for (const auto& [id, entry] : registry->entries) {
        if (entry->window_wanted) {
            others_wanted.push_back(entry->window_wanted);
            continue;
        }
        if (entry->popup_sink) {
            popups_watched = true;
            continue;
        }
        if (!tracked.contains(id)) tracked.emplace(id, Tracked{entry, entry->area, entry->area_serial});
    }
    if (!popups_watched && !lost) {
        for (auto& [window, t] : popups) release(t);
        popups.clear();
    }
    if (others_wanted.empty() && !lost) {
        for (auto& [window, t] : others) release(t);
        others.clear();
    }
    return true;
}

bool OffscreenDisplay::State::match() {
    bool asked = false;
    for (auto& [id, t] : tracked) {
        while (t.window == XCB_NONE) {
            const Point origin = t.entry->origin;
            xcb_window_t best = XCB_NONE;
            const TopLevel* best_top = nullptr;
            for (const auto& [window, top] : windows) {
                if (!top.mapped || top.override_redirect || top.input_only || top.x != origin.x || top.y != origin.y)
                    continue;
                if (!best_top || top.map_order > best_top->map_order) best = window, best_top = &top;
            }
            if (best == XCB_NONE) break;
            // Only the server knows the class, and an override-redirect set after the map.
            asked = true;
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, best), nullptr));
            TopLevel& top = windows[best];
            if (!a) {
                top.mapped = false;  // gone: its DestroyNotify follows
                continue;
            }
            top.input_only = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            top.override_redirect = a->override_redirect != 0;
            top.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
            if (top.mapped && !top.input_only && !top.override_redirect) attach(t, best);
        }
    }
    return asked;
}

void OffscreenDisplay::State::attach(Tracked& t, xcb_window_t window) {
    t.window = window;
    t.damage = xcb_generate_id(conn);
    // Each notify tells the damage's bounding box so far: a repaint of a caret
    // reads the caret, not the page.
    xcb_damage_create(conn, t.damage, window, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    rename_pixmap(t);
    t.dirty = true;
    t.whole = true;
}

void OffscreenDisplay::State::rename_pixmap(Tracked& t) {
    if (t.pixmap != XCB_NONE) xcb_free_pixmap(conn, t.pixmap);
    t.pixmap = xcb_generate_id(conn);
    xcb_composite_name_window_pixmap(conn, t.window, t.pixmap);
}

void OffscreenDisplay::State::release(Tracked& t, bool window_gone) {
    if (t.window == XCB_NONE) return;
    // A window's damage objects go with it; its named pixmap stays until freed.
    if (!window_gone) xcb_damage_destroy(conn, t.damage);
    if (t.pixmap != XCB_NONE) xcb_free_pixmap(conn, t.pixmap);
    t.window = XCB_NONE;
    t.damage = XCB_NONE;
    t.pixmap = XCB_NONE;
    t.subtracted = 0;
    t.dirty = false;
    t.whole = true;
    t.last = {};
    t.spare = std::vector<std::uint32_t>();
    t.spare_wanted = 0;
}

// One part of a spare still to copy; false when none is left.
bool OffscreenDisplay::State::touch_spare() {
    // 64 pages: a tenth of a millisecond or so.
    constexpr std::size_t kPart = 64 * 1024;
    const auto touch = [](auto& shown) {
        for (auto& [key, t] : shown) {
            const std::size_t wanted = std::min(t.spare_wanted, t.last.pixels.size());
            if (t.spare.size() < wanted) {
                const auto from = t.last.pixels.begin();
                t.spare.insert(t.spare.end(), from + std::ptrdiff_t(t.spare.size()),
                               from + std::ptrdiff_t(std::min(t.spare.size() + kPart, wanted)));
                return true;
            }
        }
        return false;
    };
    return touch(tracked) || touch(popups) || touch(others);
}

bool OffscreenDisplay::State::read_dirty() {
    bool any = false;
    for (auto& [id, t] : tracked) {
        if (!t.dirty || t.window == XCB_NONE) continue;
        any = true;
        read(id, t);
    }
    for (auto* shown : {&popups, &others}) {
        for (auto& [window, t] : *shown) {
            if (!t.dirty) continue;
            any = true;
            read(0, t);
        }
    }
    return any;
}

bool OffscreenDisplay::State::match_popups() { return popups_watched && match_shown(popups, true); }

bool OffscreenDisplay::State::wanted(const TopLevel& top) const {
    const Rect rect = Rect::from_xywh(top.x + top.border, top.y + top.border, top.width, top.height);
    return std::ranges::any_of(others_wanted, [&](const auto& wants) { return wants(rect); });
}

bool OffscreenDisplay::State::match_others() { return !others_wanted.empty() && match_shown(others, false); }

bool OffscreenDisplay::State::match_shown(std::map<xcb_window_t, Tracked>& shown, bool override_redirect) {
    bool asked = false;
    for (auto& [window, top] : windows) {
        // The browser's 1x1 helper windows are override-redirect too.
        if (!top.mapped || top.override_redirect != override_redirect || top.input_only || top.width <= 1 ||
            top.height <= 1 || shown.contains(window) || (!override_redirect && !wanted(top)))
            continue;
        // A popup's map tells that it is one, and its window is a drawn one:
        // it is read at once, where a look at its attributes first waited
        // behind the browser drawing it. Only the server knows whether an
        // ordinary window is one a watch takes.
        if (!override_redirect) {
            asked = true;
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr));
            if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) {
                top.mapped = false;  // gone or unmapped: its notify follows
                continue;
            }
            top.input_only = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            top.override_redirect = a->override_redirect != 0;
            if (top.input_only || top.override_redirect != override_redirect) continue;
        }
        Tracked t;
        t.area = Rect{0, 0, top.width, top.height};
        attach(t, window);
        shown.emplace(window, std::move(t));
    }
    return asked;
}

void OffscreenDisplay::State::popup_gone(xcb_window_t window, bool window_gone) {
    for (auto* shown : {&popups, &others}) {
        auto it = shown->find(window);
        if (it == shown->end()) continue;
        Tracked t = std::move(it->second);
        shown->erase(it);
        recycle(std::move(t.last.pixels));
        recycle(std::move(t.spare));
        release(t, window_gone);
        deliver_popup(window, std::nullopt, shown == &others);
    }
}

xcb_atom_t OffscreenDisplay::State::intern(std::string_view name) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return atom ? atom->atom : XCB_NONE;
}

std::string OffscreenDisplay::State::title_of(xcb_window_t window) {
    // The UTF-8 name a browser sets, else the legacy one.
    const std::pair<xcb_atom_t, xcb_atom_t> names[] = {{net_wm_name, utf8_string}, {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}};
    for (const auto& [property, type] : names) {
        if (property == XCB_NONE) continue;
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, type, 0, 1024), nullptr));
        if (!reply || reply->format != 8) continue;
        const auto length = xcb_get_property_value_length(reply.get());
        if (length > 0)
            return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<std::size_t>(length));
    }
    return {};
}

// `frame`: none when the popup went. `ordinary`: a window of watch_windows.
void OffscreenDisplay::State::deliver_popup(xcb_window_t window, std::optional<Frame> frame, bool ordinary) {
    Popup popup;
    popup.window = window;
    if (auto it = windows.find(window); it != windows.end() && frame) {
        const TopLevel& top = it->second;
        popup.rect = Rect::from_xywh(top.x + top.border, top.y + top.border, top.width, top.height);
        popup.shown = true;
        popup.frame = std::move(*frame);
        if (ordinary) popup.title = title_of(window);
    }
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Registry::Entry>>> to;
    {
        std::lock_guard lock(registry->mutex);
        for (const auto& [id, entry] : registry->entries)
            if (entry->popup_sink && bool(entry->window_wanted) == ordinary) to.emplace_back(id, entry);
    }
    // The last one takes the picture itself.
    for (std::size_t i = 0; i < to.size(); ++i)
        call_entry(*registry, to[i].first, to[i].second,
                   [&] { i + 1 < to.size() ? to[i].second->popup_sink(popup) : to[i].second->popup_sink(std::move(popup)); });
}

void OffscreenDisplay::State::load_keyboard() {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    min_keycode = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!map) return;
    keysyms_per_keycode = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

bool OffscreenDisplay::State::ensure_segment(std::size_t bytes) {
    if (segment.size >= bytes) return true;
    drop_segment();
    const std::size_t size = (bytes + kSegmentStep - 1) / kSegmentStep * kSegmentStep;
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(conn);
    xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, static_cast<std::uint32_t>(id), 0));
    // Once the server holds it, the segment goes when both of us let go.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        ::shmdt(address);
        return false;
    }
    segment = {id, address, size, seg};
    return true;
}

void OffscreenDisplay::State::drop_segment() {
    if (!segment.address) return;
    xcb_shm_detach(conn, segment.seg);
    ::shmdt(segment.address);
    segment = {};
}

std::vector<std::uint32_t> OffscreenDisplay::State::take_words(std::size_t count) {
    auto best = recycled.end();
    for (auto it = recycled.begin(); it != recycled.end(); ++it)
        if (it->capacity() >= count && (best == recycled.end() || it->capacity() < best->capacity())) best = it;
    if (best == recycled.end()) return {};
    auto words = std::move(*best);
    recycled.erase(best);
    words.clear();
    return words;
}

void OffscreenDisplay::State::recycle(std::vector<std::uint32_t> words) {
    // Two: a list's and a menu's, or a popup's kept picture and its copy; a
    // page's larger picture goes back to the system as before.
    constexpr std::size_t kKept = 2;
    constexpr std::size_t kLargest = 1024 * 1024 / sizeof(std::uint32_t);
    if (words.capacity() == 0 || words.capacity() > kLargest) return;
    recycled.push_back(std::move(words));
    if (recycled.size() > kKept)
        recycled.erase(std::ranges::min_element(recycled, {}, [](const auto& w) { return w.capacity(); }));
}

int OffscreenDisplay::State::wait_ms() const {
    const auto kept = [](const auto& shown) {
        return std::ranges::any_of(
            shown, [](const auto& e) { return e.second.last.pixels.capacity() > 0 || e.second.spare.capacity() > 0; });
    };
    if (lost || (!segment.address && recycled.empty() && !kept(tracked) && !kept(popups) && !kept(others))) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_read + kKeepPixelsWhileQuiet -
                                                                  std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void OffscreenDisplay::State::release_pixels() {
    const auto release = [](auto& shown) {
        for (auto& [key, t] : shown) {
            t.last = Frame{};
            // A new vector: `= {}` empties one and keeps its words, so the
            // words stayed kept and the thread polled without sleeping.
            t.spare = std::vector<std::uint32_t>();
            t.spare_wanted = 0;
            t.whole = true;
        }
    };
    release(tracked);
    release(popups);
    release(others);
    recycled.clear();
    drop_segment();
}

void OffscreenDisplay::State::read(std::uint64_t id, Tracked& t) {
    last_read = std::chrono::steady_clock::now();
    t.dirty = false;
    const auto it = windows.find(t.window);
    if (it == windows.end()) return;
    const TopLevel& top = it->second;
    // GetImage wants a rectangle inside the window.
    const std::int32_t left = std::max(t.area.left, 0);
    const std::int32_t top_edge = std::max(t.area.top, 0);
    const std::int32_t right = std::min({t.area.right, top.width, left + kMaxSurfaceExtent});
    const std::int32_t bottom = std::min({t.area.bottom, top.height, top_edge + kMaxSurfaceExtent});
    const Rect readable{left, top_edge, std::max(left, right), std::max(top_edge, bottom)};
    // Only what was drawn since the last picture is read into it, where that
    // picture is of the same part of the window.
    const bool patch = !t.whole && t.last.offset == Point{left, top_edge} && t.last.width == readable.width() &&
                       t.last.height == readable.height();
    const Rect part = patch ? t.damaged.intersect(readable) : readable;
    t.read_area = readable;
    t.read_part = part;
    t.whole = false;
    t.damaged = {};
    // Damage from here on is a new notify, and so one more read.
    t.subtracted = xcb_damage_subtract(conn, t.damage, XCB_NONE, XCB_NONE).sequence;
    if (patch && part.empty()) return;  // drawn outside the area only
    // The part read, in the shared memory: into a picture of the area at `first`, rows `stride` apart.
    struct PartRead {
        const std::uint32_t* words = nullptr;
        std::size_t width = 0, height = 0, stride = 0, first = 0;
        void into(std::uint32_t* to) const {
            for (std::size_t y = 0; y < height; ++y)
                std::transform(words + y * width, words + (y + 1) * width, to + first + y * stride,
                               [](std::uint32_t p) { return p | 0xFF000000u; });
        }
        bool same_as(const std::uint32_t* kept) const {
            for (std::size_t y = 0; y < height; ++y)
                if (!std::equal(words + y * width, words + (y + 1) * width, kept + first + y * stride,
                                [](std::uint32_t p, std::uint32_t k) { return (p | 0xFF000000u) == k; }))
                    return false;
            return true;
        }
    };
    std::optional<PartRead> later;  // into the kept picture once the copy has gone
    if (!patch) {
        // A copy of another picture: its words serve the new one's.
        recycle(std::move(t.last.pixels));
        recycle(std::move(t.spare));
        t.last = Frame{};
        t.last.offset = {left, top_edge};
    }
    if (!part.empty()) {
        const auto width = static_cast<std::size_t>(part.width());
        const auto height = static_cast<std::size_t>(part.height());
        const std::size_t bytes = width * height * 4;
        if (!ensure_segment(bytes)) return;
        xcb_generic_error_t* error = nullptr;
        // From the window's pixmap: ShmGetImage of a window refuses any part off the screen.
        Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
            conn,
            xcb_shm_get_image(conn, t.pixmap, static_cast<std::int16_t>(part.left + top.border),
                              static_cast<std::int16_t>(part.top + top.border), static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0),
            &error));
        if (!image) {
            // The window changed meanwhile; the events that say so bring the next read.
            std::free(error);
            t.whole = true;
            return;
        }
        if (bits_per_pixel(image->depth) != 32 || image->size < bytes) {
            t.whole = true;
            return;
        }
        if (!patch) {
            t.last.width = readable.width();
            t.last.height = readable.height();
        }
        const auto* words = static_cast<const std::uint32_t*>(segment.address);
        const auto stride = static_cast<std::size_t>(t.last.width);
        const PartRead read{words, width, height, stride,
                            static_cast<std::size_t>(part.top - top_edge) * stride + static_cast<std::size_t>(part.left - left)};
        // Drawn again as it was: the browser redraws the bounding box of what
        // changed in a frame, so a page's part under its own tab strip comes
        // with every change of the strip (a title on each pointer move).
        if (patch && read.same_as(t.last.pixels.data())) return;
        if (!patch) {
            // A whole picture goes out first, in recycled words where there
            // are some, and into the kept picture once it has gone.
            t.spare = take_words(width * height);
            t.spare.resize(width * height);
            read.into(t.spare.data());
            later = read;
        } else if (t.spare.size() == t.last.pixels.size()) {
            // A whole spare is the picture as it was: the part read goes into
            // it and out at once, and into the kept picture once it has gone.
            read.into(t.spare.data());
            later = read;
        } else {
            read.into(t.last.pixels.data());
            // The spare's copy of each row, where it has got that far, stays the same.
            for (std::size_t y = 0, at = read.first; y < height && at < t.spare.size(); ++y, at += stride)
                std::copy_n(t.last.pixels.data() + at, std::min(width, t.spare.size() - at), t.spare.data() + at);
        }
    }
    // The receiver takes a copy; the kept picture is patched by the next read.
    Frame copy;
    copy.width = t.last.width;
    copy.height = t.last.height;
    copy.offset = t.last.offset;
    if (patch) copy.changed = part.offset(-left, -top_edge);
    copy.pixels = std::move(t.spare);
    if (patch) {
        if (copy.pixels.size() > t.last.pixels.size()) copy.pixels.clear();
        copy.pixels.insert(copy.pixels.end(), t.last.pixels.begin() + std::ptrdiff_t(copy.pixels.size()),
                           t.last.pixels.end());
    }
    if (t.entry) deliver(id, t, std::move(copy));
    else deliver_popup(t.window, std::move(copy), others.contains(t.window));
    if (later) {
        if (!patch) {
            t.last.pixels = take_words(std::size_t(t.last.width) * std::size_t(t.last.height));
            t.last.pixels.resize(std::size_t(t.last.width) * std::size_t(t.last.height));
        }
        later->into(t.last.pixels.data());
    }
    // The next copy, made from now on while nothing else waits; it starts
    // empty, as its words must match the kept picture's from the first.
    t.spare.clear();
    t.spare.reserve(t.last.pixels.size());
    t.spare_wanted = t.last.pixels.size();
}

void OffscreenDisplay::State::deliver(std::uint64_t id, const Tracked& t, Frame frame) {
    // Held by copy: dropping the watch inside its sink leaves the call whole.
    const auto entry = t.entry;
    call_entry(*registry, id, entry, [&] { entry->sink(std::move(frame)); });
}

int OffscreenDisplay::State::bits_per_pixel(std::uint8_t depth) const {
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(conn)); it.rem > 0; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

void OffscreenDisplay::State::query_windows() {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, children[i]), nullptr));
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr));
        if (!g || !a) continue;
        const bool mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
        add_window(children[i], {g->x, g->y, g->width, g->height, g->border_width, mapped, a->override_redirect != 0,
                                 a->_class == XCB_WINDOW_CLASS_INPUT_ONLY, mapped ? ++map_counter : 0});
    }
}

std::expected<std::shared_ptr<OffscreenDisplay>, Error> OffscreenDisplay::start(Options options) {
    if (options.width < 1 || options.width > kMaxSurfaceExtent || options.height < 1 ||
        options.height > kMaxSurfaceExtent || options.authority_folder.empty())
        return std::unexpected(Error::InvalidArgument);
    const auto unavailable = std::unexpected(Error::DisplayUnavailable);
    auto state = std::make_unique<State>();  // its end undoes whatever was done when a step fails

    // The launcher's, when it started one for this display.
    auto started = take_kept_display_server(options.authority_folder, options.width, options.height);
    if (!started) {
        auto spawned = spawn_display_server(options.authority_folder, options.width, options.height);
        if (!spawned) return unavailable;
        started.emplace(std::move(*spawned));
    }
    state->authority = started->authority;
    const std::string cookie = std::move(started->cookie);
    state->server.emplace(std::move(started->server));
    int in = state->server->take_stdin();
    close_fd(in);
    int out = state->server->take_stdout();
    state->server_log = state->server->take_stderr();

    // Xvfb writes its display number to -displayfd once it takes clients.
    std::string number_text;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool open = true;
    while (open && number_text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[3] = {{out, POLLIN, 0}, {state->server_log, POLLIN, 0}, {state->server->exit_fd(), POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fds[0].revents) open = drain(out, &number_text);
        if (fds[1].revents && !drain(state->server_log)) close_fd(state->server_log);
        if (fds[2].revents) break;  // it ended
    }
    close_fd(out);
    const auto newline = number_text.find('\n');
    if (newline == std::string::npos || newline == 0 ||
        !std::all_of(number_text.begin(), number_text.begin() + static_cast<std::ptrdiff_t>(newline),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return unavailable;
    const std::string number = number_text.substr(0, newline);
    state->name = ":" + number;

    // Now with the display's number, for clients that look it up; same cookie.
    auto numbered = write_private_file(options.authority_folder, authority_entry(number, cookie));
    if (!numbered) return unavailable;
    if (::rename(numbered->c_str(), state->authority.c_str()) != 0) {
        ::unlink(numbered->c_str());
        return unavailable;
    }

    xcb_auth_info_t auth{static_cast<int>(kCookieName.size()), const_cast<char*>(kCookieName.data()),
                         static_cast<int>(cookie.size()), const_cast<char*>(cookie.data())};
    int screen_number = 0;
    state->conn = xcb_connect_to_display_with_auth_info(state->name.c_str(), &auth, &screen_number);
    xcb_connection_t* conn = state->conn;
    if (xcb_connection_has_error(conn)) return unavailable;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return unavailable;
    state->root = screens.data->root;

    const auto* composite = xcb_get_extension_data(conn, &xcb_composite_id);
    const auto* damage = xcb_get_extension_data(conn, &xcb_damage_id);
    const auto* shm = xcb_get_extension_data(conn, &xcb_shm_id);
    if (!composite || !composite->present || !damage || !damage->present || !shm || !shm->present) return unavailable;
    Reply<xcb_composite_query_version_reply_t> composite_version(
        xcb_composite_query_version_reply(conn, xcb_composite_query_version(conn, 0, 4), nullptr));
    Reply<xcb_damage_query_version_reply_t> damage_version(
        xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), nullptr));
    Reply<xcb_shm_query_version_reply_t> shm_version(xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr));
    // NameWindowPixmap is Composite 0.2.
    if (!composite_version || (composite_version->major_version == 0 && composite_version->minor_version < 2) ||
        !damage_version || damage_version->major_version < 1 || !shm_version)
        return unavailable;
    state->damage_event = damage->first_event;
    state->wm_protocols = state->intern("WM_PROTOCOLS");
    state->wm_delete_window = state->intern("WM_DELETE_WINDOW");
    state->net_wm_name = state->intern("_NET_WM_NAME");
    state->utf8_string = state->intern("UTF8_STRING");

    // Before any client can draw: every top-level keeps its own pixels from its first one.
    if (auto* error = xcb_request_check(
            conn, xcb_composite_redirect_subwindows_checked(conn, state->root, XCB_COMPOSITE_REDIRECT_MANUAL))) {
        std::free(error);
        return unavailable;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (auto* error = xcb_request_check(
            conn, xcb_change_window_attributes_checked(conn, state->root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        return unavailable;
    }
    state->query_windows();
    state->input = xcb_connect_to_display_with_auth_info(state->name.c_str(), &auth, nullptr);
    if (xcb_connection_has_error(state->input)) {
        xcb_disconnect(state->input);
        state->input = conn;
    }
    const auto* xtest = xcb_get_extension_data(state->input, &xcb_test_id);
    state->xtest = xtest && xtest->present;
    if (state->xtest) {
        state->load_keyboard();
        Reply<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
            state->input, xcb_xkb_use_extension(state->input, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        state->xkb = xkb && xkb->supported;
    }

    state->registry->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->registry->wake_fd < 0) return unavailable;
    if (state->server_log >= 0)
        ::fcntl(state->server_log, F_SETFL, ::fcntl(state->server_log, F_GETFL) | O_NONBLOCK);
    State* raw = state.get();
    state->thread = std::jthread([raw] { raw->run(); });
    {
        std::lock_guard lock(state->registry->mutex);
        state->registry->thread = state->thread.get_id();
    }
    return std::shared_ptr<OffscreenDisplay>(new OffscreenDisplay(std::move(state)));
}

OffscreenDisplay::OffscreenDisplay(std::unique_ptr<State> state) : state_(std::move(state)) {}

OffscreenDisplay::~OffscreenDisplay() = default;

const std::string& OffscreenDisplay::name() const { return state_->name; }

bool OffscreenDisplay::alive() const { return !state_->gone; }

const std::filesystem::path& OffscreenDisplay::authority() const { return state_->authority; }

std::unique_ptr<OffscreenDisplay::Watch> OffscreenDisplay::watch(Point origin, Rect area, std::function<void(Frame)> sink) {
    if (!sink) sink = [](Frame) {};
    auto entry = std::make_shared<Registry::Entry>(Registry::Entry{origin, area, 0, std::move(sink)});
    return add_watch(state_->registry, std::move(entry));
}

std::unique_ptr<OffscreenDisplay::Watch> OffscreenDisplay::watch_popups(std::function<void(Popup)> sink) {
    if (!sink) sink = [](Popup) {};
    auto entry = std::make_shared<Registry::Entry>();
    entry->popup_sink = std::move(sink);
    return add_watch(state_->registry, std::move(entry));
}

std::unique_ptr<OffscreenDisplay::Watch> OffscreenDisplay::watch_windows(std::function<bool(Rect)> wanted,
                                                                       std::function<void(Popup)> sink) {
    if (!sink) sink = [](Popup) {};
    if (!wanted) wanted = [](Rect) { return false; };
    auto entry = std::make_shared<Registry::Entry>();
    entry->popup_sink = std::move(sink);
    entry->window_wanted = std::move(wanted);
    return add_watch(state_->registry, std::move(entry));
}

void OffscreenDisplay::resize_window(std::uint32_t window, Size size) {
    State& s = *state_;
    if (s.gone || size.width < 1 || size.height < 1 || size.width > kMaxSurfaceExtent || size.height > kMaxSurfaceExtent)
        return;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
    xcb_configure_window(s.conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(s.conn);
}

void OffscreenDisplay::close_window(std::uint32_t window) {
    State& s = *state_;
    if (s.gone || s.wm_protocols == XCB_NONE || s.wm_delete_window == XCB_NONE) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = s.wm_protocols;
    message.data.data32[0] = s.wm_delete_window;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(s.conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(s.conn);
}

void OffscreenDisplay::activate_window(std::uint32_t window) {
    State& s = *state_;
    if (s.gone) return;
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(s.conn, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_set_input_focus(s.conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr));
}

void OffscreenDisplay::lower_window(std::uint32_t window) {
    State& s = *state_;
    if (s.gone) return;
    const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(s.conn, window, XCB_CONFIG_WINDOW_STACK_MODE, below);
    xcb_flush(s.conn);
}

namespace {

// The input connection asks for no events: what comes is the errors of its
// requests on windows that went meanwhile, dropped so they do not pile up.
void drop_input_events(xcb_connection_t* input) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(input)) std::free(event);
}

}  // namespace

void OffscreenDisplay::send_pointer(Point screen, int button, bool press) {
    State& s = *state_;
    if (!s.xtest || s.gone) return;
    xcb_test_fake_input(s.input, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, s.root, static_cast<std::int16_t>(screen.x),
                        static_cast<std::int16_t>(screen.y), 0);
    if (button > 0 && button < 256)
        xcb_test_fake_input(s.input, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button),
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(s.input);
    if (s.input != s.conn) drop_input_events(s.input);
}

namespace {

// The shown top-level window placed at `origin` that is highest in the stack,
// and the highest of all the shown top-level windows (none: XCB_NONE).
struct WindowAt {
    xcb_window_t found = XCB_NONE;
    xcb_window_t top = XCB_NONE;
};

std::optional<WindowAt> window_at(xcb_connection_t* conn, xcb_window_t root, Point origin) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const auto count = static_cast<std::size_t>(std::max(0, xcb_query_tree_children_length(tree.get())));
    // Every window's questions go out before the first answer is read: one
    // round trip for all, where two for each window held a find or zoom key
    // back by milliseconds on a busy machine (the browser keeps many windows).
    std::vector<xcb_get_window_attributes_cookie_t> attribute_asks(count);
    std::vector<xcb_get_geometry_cookie_t> geometry_asks(count);
    for (std::size_t i = 0; i < count; ++i) {
        attribute_asks[i] = xcb_get_window_attributes(conn, children[i]);
        geometry_asks[i] = xcb_get_geometry(conn, children[i]);
    }
    // The topmost first: a window above hides one placed at the same point.
    WindowAt at;
    for (std::size_t i = count; i-- > 0;) {
        if (at.found != XCB_NONE) {
            xcb_discard_reply(conn, attribute_asks[i].sequence);
            xcb_discard_reply(conn, geometry_asks[i].sequence);
            continue;
        }
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(conn, attribute_asks[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, geometry_asks[i], nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        if (at.top == XCB_NONE) at.top = children[i];
        if (!geometry || geometry->x != origin.x || geometry->y != origin.y) continue;
        at.found = children[i];
    }
    return at;
}

}  // namespace

bool OffscreenDisplay::focus_window_at(Point origin) {
    State& s = *state_;
    if (s.gone) return false;
    // Asked with the windows: a window that has the keyboard already (the
    // find bar's keys, a zoom after a zoom) takes the key a round trip sooner.
    const auto focus_ask = xcb_get_input_focus(s.input);
    const auto at = window_at(s.input, s.root, origin);
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(s.input, focus_ask, nullptr));
    if (!at || at->found == XCB_NONE) return false;
    if (focus && focus->focus == at->found) return true;
    xcb_set_input_focus(s.input, XCB_INPUT_FOCUS_POINTER_ROOT, at->found, XCB_CURRENT_TIME);
    // Done when this returns, for every client of the display.
    std::free(xcb_get_input_focus_reply(s.input, xcb_get_input_focus(s.input), nullptr));
    return true;
}

bool OffscreenDisplay::button_in_window(Point origin, Point point, int button, bool press) {
    State& s = *state_;
    if (!s.xtest || s.gone || button < 1 || button > 255) return false;
    if (press) {
        const auto at = window_at(s.input, s.root, origin);
        if (!at || at->found == XCB_NONE) return false;
        // Above the other browser windows, still below every popup, as the
        // pointer's window is kept: the press reaches this one.
        if (at->top != at->found) {
            const std::uint32_t values[] = {at->top, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(s.input, at->found, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
    }
    // A release goes where the press went, as the server holds the pointer for it.
    send_pointer(Point{origin.x + point.x, origin.y + point.y}, button, press);
    return true;
}

namespace {
constexpr std::uint32_t kControlKeysym = 0xFFE3, kShiftKeysym = 0xFFE1, kAltKeysym = 0xFFE9;
}  // namespace

void OffscreenDisplay::send_shortcut(std::uint32_t keysym, bool ctrl, bool shift, bool alt) {
    State& s = *state_;
    if (!s.xtest || s.gone) return;
    if (!s.xkb) {
        std::vector<std::uint32_t> held;
        if (ctrl) held.push_back(kControlKeysym);
        if (shift) held.push_back(kShiftKeysym);
        if (alt) held.push_back(kAltKeysym);
        for (const auto k : held) send_key(k, true);
        send_key(keysym, true);
        send_key(keysym, false);
        for (auto k = held.rbegin(); k != held.rend(); ++k) send_key(*k, false);
        return;
    }
    // Alt is Mod1 in the server's keyboard map, as the display's own is made.
    const auto mods = static_cast<std::uint8_t>((ctrl ? XCB_MOD_MASK_CONTROL : 0) | (shift ? XCB_MOD_MASK_SHIFT : 0) |
                                                (alt ? XCB_MOD_MASK_1 : 0));
    const auto lock = [&](std::uint8_t locked) {
        xcb_xkb_latch_lock_state(s.input, XCB_XKB_ID_USE_CORE_KBD, mods, locked, 0, 0, 0, 0, 0);
    };
    // One connection: the server takes the key between the lock and the unlock.
    if (mods) lock(mods);
    send_key(keysym, true);
    send_key(keysym, false);
    if (mods) lock(0);
    xcb_flush(s.input);
}

void OffscreenDisplay::send_key(std::uint32_t keysym, bool press) {
    State& s = *state_;
    if (!s.xtest || s.gone || s.keysyms_per_keycode == 0) return;
    for (std::size_t i = 0; i < s.keysyms.size(); ++i) {
        if (s.keysyms[i] != keysym) continue;
        const auto keycode = static_cast<std::uint8_t>(s.min_keycode + i / s.keysyms_per_keycode);
        xcb_test_fake_input(s.input, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(s.input);
        if (s.input != s.conn) drop_input_events(s.input);
        return;
    }
}

}  // namespace ostrel::winsys::x11
