#include <ostrel/winsys/x11/presenter.h>
#include <ostrel/winsys/x11/keysyms.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_icon.h>
#include <ostrel/winsys/window_system.h>

#include <cairo-xcb.h>
#include <cairo.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/shm.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard_selection.h"
#include "drag_source.h"
#include "drop_site.h"
#include "input_method.h"
#include "xinput.h"

namespace ostrel::winsys::x11 {

namespace {

// A cursor picture larger than this a side is shown as the arrow: servers
// refuse or scale such cursors, and engines draw theirs far smaller.
constexpr std::int32_t kMaxCursorSide = 256;

// The server's 32-bit ARGB picture format (a8r8g8b8); 0 without Render.
xcb_render_pictformat_t argb_format(xcb_connection_t* conn) {
    auto* reply = xcb_render_query_pict_formats_reply(conn, xcb_render_query_pict_formats(conn), nullptr);
    if (!reply) return 0;
    xcb_render_pictformat_t found = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(reply); it.rem > 0;
         xcb_render_pictforminfo_next(&it)) {
        const auto& f = *it.data;
        const auto& d = f.direct;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && d.alpha_shift == 24 && d.alpha_mask == 0xFF &&
            d.red_shift == 16 && d.red_mask == 0xFF && d.green_shift == 8 && d.green_mask == 0xFF &&
            d.blue_shift == 0 && d.blue_mask == 0xFF) {
            found = f.id;
            break;
        }
    }
    std::free(reply);
    return found;
}

// Glyphs of the X cursor font for our cursors (protocol values).
std::uint16_t cursor_glyph(CursorId c) {
    switch (c) {
    case CursorId::Hand: return 60;        // hand2
    case CursorId::IBeam: return 152;      // xterm
    case CursorId::SizeWE: return 108;     // sb_h_double_arrow
    case CursorId::SizeNS: return 116;     // sb_v_double_arrow
    case CursorId::SizeNWSE: return 14;    // bottom_right_corner
    case CursorId::SizeNESW: return 12;    // bottom_left_corner
    case CursorId::SizeAll: return 52;     // fleur
    case CursorId::Wait: return 150;       // watch
    default: return 68;                    // left_ptr
    }
}

// The spans of one row's pixels that are not fully transparent, and of those
// that are partly transparent, left to right.
struct Span {
    std::int32_t left = 0, right = 0;
    friend bool operator==(const Span&, const Span&) = default;
};
struct PixelSpans {
    std::int32_t width = -1;
    std::vector<std::vector<Span>> drawn, partial;  // by row
};

// A shaped window's changed part goes to the server as its shape's pieces
// of it (a frame round a window is four thin strips of a whole window's
// box), unless they are more than this: then as the one box.
constexpr std::size_t kMaxPresentedParts = 64;
// Parts of a family drawn anew kept apart for each see-through popup over it
// until it is next blended; past this, all of it is blended again.
constexpr std::size_t kMaxBeneathChanges = 32;

struct Blend {
    Image shown;  // the popup's pixels with its see-through ones blended over its owner
    Rect at;      // where on the screen it was blended
    // The part of the owner's frame, with its owned windows drawn in, that
    // lies beneath the popup, as a screenshot shows it: kept from pass to pass
    // and drawn only where the popup's see-through pixels need it (a whole
    // composition took milliseconds, and page faults for a fresh one). Only
    // that part: the owner's whole frame was one more copy of the window's
    // pixels for as long as the window lived (3.7 MiB at 1200 x 800, for a
    // menu bar's 92 x 32).
    Image beneath;
    // What of the family beneath it was drawn anew since, on the screen;
    // `all` when that grew past what is worth keeping apart.
    std::vector<Rect> beneath_changed;
    bool all = false;
};

struct XWindow {
    xcb_window_t id = 0;
    Rect rect;
    bool mapped = false;
    std::string title;
    std::array<std::shared_ptr<const Image>, 2> icons;  // as last given to the desktop
    cairo_surface_t* surface = nullptr;
    // The request that last moved or sized the X window: notifications the
    // server made before handling it describe an older geometry.
    std::optional<std::uint32_t> configure_sequence;
    std::optional<std::vector<Rect>> shape;  // as last given to the server; none: the whole window
    bool dark = false;                       // the frame hint as last given
    bool argb = false;                       // a 32-bit window whose alpha a compositing manager blends
    // The owner's X window as last given (WM_TRANSIENT_FOR); 0 for a window of
    // its own, which the window manager places, decorates and lists.
    xcb_window_t transient_for = 0;
    bool owned = false;  // override-redirect: placed by us, above its owner
    // The window's frame, recomposed only where it changed; the part that
    // changed is all that goes to the server.
    std::shared_ptr<RetainedComposition> composed = std::make_shared<RetainedComposition>();
    // The X window shows the last frame sent; not when the server's copy is
    // lost (exposed, unmapped), and the next frame goes whole.
    bool shown = false;
    // A layered window shaped to its pixels (no compositing manager): its
    // frame's spans, rescanned only in the rows its composition redrew.
    std::shared_ptr<PixelSpans> spans;
    // A popup blended over its owner: what it shows, where it was blended,
    // and what of its owner was drawn anew since.
    std::shared_ptr<Blend> blend;
    // The window whose popups this one is part of (itself when it has no
    // owner): its popups blend over it and the windows it owns.
    Hwnd family = Hwnd::Null;
    void forget_shown() {
        shown = false;
        // Blended whole when it shows again, into the words it has: a popup's
        // window kept for the next popup blended its first frame in fresh
        // memory, a page fault every 4 KiB (a third of a millisecond for a menu).
        if (blend) blend->all = true;
    }
    // Shared memory the server reads frames from (MIT-SHM); none without the
    // extension, for a 32-bit window, or before the first frame.
    xcb_shm_seg_t shm_seg = 0;
    void* shm_addr = nullptr;
    std::size_t shm_size = 0;
    xcb_gcontext_t gc = 0;
    bool shm_busy = false;  // a frame was sent from it that the server may still be reading
    // A request sent right after that frame: its reply says the server is done with it.
    xcb_get_input_focus_cookie_t shm_fence{};
    std::uint64_t exposures = 0;  // times the server lost what the window showed
    Size min_size;           // as last given in WM_NORMAL_HINTS
    bool maximized = false;  // _NET_WM_STATE maximised, as last asked for or read
    bool iconic = false;     // iconified on the desktop, as last asked for or read from WM_STATE
};

// ICCCM WM_STATE values.
constexpr std::uint32_t kNormalState = 1, kIconicState = 3;
// _NET_WM_STATE actions and the source of a request from a program.
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1, kSourceApplication = 1;
// An activation asked for on the user's behalf (the program was started or
// its tray item chosen again): window managers do not hold it back as a
// focus steal.
constexpr std::uint32_t kSourcePager = 2;

// WM_NORMAL_HINTS: our own place and size (USPosition | USSize) and, when
// there is one, the minimum size (PMinSize).
std::array<std::uint32_t, 18> size_hints(const Rect& r, Size minimum) {
    std::array<std::uint32_t, 18> hints{};
    hints[0] = 1 | 2;
    hints[1] = std::uint32_t(r.left), hints[2] = std::uint32_t(r.top);
    hints[3] = std::uint32_t(r.width()), hints[4] = std::uint32_t(r.height());
    if (minimum.width > 0 || minimum.height > 0) {
        hints[0] |= 16;
        hints[5] = std::uint32_t(minimum.width), hints[6] = std::uint32_t(minimum.height);
    }
    return hints;
}

// The X window's bounding shape: the window's region with its corners cut
// round, as the compositor draws them (a pixel is in when its centre is); none
// for the whole window. Outside it the desktop shows and takes the input.
std::optional<std::vector<Rect>> shape_of(const std::optional<Region>& region, double radius, std::int32_t width,
                                          std::int32_t height) {
    if (!region && radius <= 0) return std::nullopt;
    const Rect whole{0, 0, width, height};
    std::vector<Rect> frame;
    if (radius > 0) {
        const auto rows = std::min<std::int32_t>(std::int32_t(std::ceil(radius)), (height + 1) / 2);
        for (std::int32_t y = 0; y < rows; ++y) {
            const auto inset = round_corner_inset(radius, y);
            frame.push_back({inset, y, width - inset, y + 1});
            frame.push_back({inset, height - 1 - y, width - inset, height - y});
        }
        frame.push_back({0, rows, width, height - rows});
    } else {
        frame.push_back(whole);
    }
    std::vector<Rect> out;
    for (const Rect& r : region ? *region : Region{whole})
        for (const Rect& f : frame)
            if (const Rect both = r.intersect(f).intersect(whole); !both.empty()) out.push_back(both);
    return out;
}

// Whether an event was made before the server handled request `sequence`
// (events carry the low 16 bits of the last handled request's number).
bool before_request(std::uint16_t event_sequence, std::uint32_t sequence) {
    return std::int16_t(std::uint16_t(event_sequence - std::uint16_t(sequence))) < 0;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The _NET_WM_ICON cardinals of the icons: width, height, then straight-alpha
// ARGB rows for each. Icons that would not fit in `max_words` are left out, as
// a request over the server's limit would end the connection.
std::vector<std::uint32_t> net_wm_icon_cardinals(const std::array<std::shared_ptr<const Image>, 2>& icons,
                                                 std::size_t max_words) {
    std::vector<std::uint32_t> out;
    for (const auto& icon : icons) {
        if (!icon) continue;
        const std::size_t words = 2 + icon->pixels.size();
        if (out.size() + words > max_words) continue;
        out.push_back(std::uint32_t(icon->width));
        out.push_back(std::uint32_t(icon->height));
        for (const std::uint32_t p : icon->pixels) {
            const std::uint32_t a = pixel_a(p);
            if (a == 0) {
                out.push_back(0);
                continue;
            }
            const auto straight = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
            out.push_back(a << 24 | straight(pixel_r(p)) << 16 | straight(pixel_g(p)) << 8 | straight(pixel_b(p)));
        }
    }
    return out;
}

// Rescans rows [top, bottom) of `frame` into `spans`. Four pixels at a time
// where they are all fully transparent (most of a frame drawn round a window)
// or all opaque.
void scan_rows(const Image& frame, std::int32_t top, std::int32_t bottom, PixelSpans& spans) {
    constexpr std::uint64_t kAlphas = 0xFF000000FF000000ull;
    const auto four = [](const std::uint32_t* p, std::uint64_t& a, std::uint64_t& b) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 2, 8);
    };
    const std::int32_t w = frame.width;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint32_t* p = frame.pixels.data() + std::size_t(y) * std::size_t(w);
        auto& drawn = spans.drawn[std::size_t(y)];
        auto& partial = spans.partial[std::size_t(y)];
        drawn.clear();
        partial.clear();
        std::int32_t x = 0;
        while (x < w) {
            std::uint64_t a, b;
            while (x + 4 <= w && (four(p + x, a, b), ((a | b) & kAlphas) == 0)) x += 4;
            while (x < w && pixel_a(p[x]) == 0) ++x;
            if (x >= w) break;
            const std::int32_t start = x;
            while (x < w) {
                if (x + 4 <= w && (four(p + x, a, b), (a & b & kAlphas) == kAlphas)) {
                    x += 4;
                    continue;
                }
                const std::uint8_t alpha = pixel_a(p[x]);
                if (alpha == 0) break;
                if (alpha != 0xFF) {
                    if (!partial.empty() && partial.back().right == x) ++partial.back().right;
                    else partial.push_back({x, x + 1});
                }
                ++x;
            }
            drawn.push_back({start, x});
        }
    }
}

// The rows' spans within `clip` (none: everywhere) and `box`, as rectangles:
// rows with the same spans one below the other make one.
std::vector<Rect> span_bands(const std::vector<std::vector<Span>>& rows, const std::optional<std::vector<Rect>>& clip,
                             const Rect& box) {
    std::vector<Rect> out;
    std::vector<Span> now, open;  // this row's spans; the open bands' spans
    std::size_t open_from = 0;    // where the open bands begin in `out`
    const std::int32_t top = std::max(0, box.top), bottom = std::min<std::int32_t>(std::int32_t(rows.size()), box.bottom);
    for (std::int32_t y = top; y < bottom; ++y) {
        now.clear();
        for (const Span& s : rows[std::size_t(y)]) {
            const Span in{std::max(s.left, box.left), std::min(s.right, box.right)};
            if (in.left >= in.right) continue;
            if (!clip) {
                now.push_back(in);
                continue;
            }
            for (const Rect& c : *clip)
                if (c.top <= y && y < c.bottom)
                    if (const Span both{std::max(in.left, c.left), std::min(in.right, c.right)}; both.left < both.right)
                        now.push_back(both);
        }
        if (clip && now.size() > 1) {
            std::ranges::sort(now, {}, &Span::left);
            std::size_t kept = 0;
            for (std::size_t i = 1; i < now.size(); ++i) {
                if (now[i].left <= now[kept].right) now[kept].right = std::max(now[kept].right, now[i].right);
                else now[++kept] = now[i];
            }
            now.resize(kept + 1);
        }
        if (now == open && !open.empty()) {
            for (std::size_t i = open_from; i < out.size(); ++i) out[i].bottom = y + 1;
            continue;
        }
        open = now;
        open_from = out.size();
        for (const Span& s : now) out.push_back({s.left, y, s.right, y + 1});
    }
    return out;
}

// Attaches the segment over an anonymous mapping made for it: the thread
// sanitizer follows mmap but not shmat, and would otherwise take the new
// segment for what last lived at its address (a finished thread's memory) and
// report the first frame copied into it. (void*)-1 when it cannot be had.
void* attach_shm(int id, std::size_t size) {
    void* spot = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (spot == MAP_FAILED) return reinterpret_cast<void*>(-1);
    void* addr = ::shmat(id, spot, SHM_REMAP);
    if (addr == reinterpret_cast<void*>(-1)) ::munmap(spot, size);
    return addr;
}

}  // namespace

struct Presenter::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    bool shm = false;  // the server takes frames from shared memory
    xcb_visualtype_t* visual = nullptr;
    // A 32-bit visual and its colormap for see-through windows; none when the
    // screen has no such visual.
    xcb_visualtype_t* argb_visual = nullptr;
    xcb_colormap_t argb_colormap = 0;
    xcb_atom_t compositing_selection = 0;  // _NET_WM_CM_S<screen>
    xcb_atom_t wm_protocols = 0, wm_delete = 0, motif_hints = 0, net_wm_name = 0, utf8 = 0;
    xcb_atom_t net_wm_icon = 0, gtk_theme_variant = 0;
    xcb_atom_t net_workarea = 0;  // where the desktop's panels leave room for windows
    xcb_atom_t net_wm_pid = 0, wm_state = 0, wm_change_state = 0, net_wm_state = 0, net_wm_state_maximized_vert = 0,
               net_wm_state_maximized_horz = 0, net_supporting_wm_check = 0, net_active_window = 0;
    std::string wm_class;   // instance NUL class NUL
    std::string host_name;  // WM_CLIENT_MACHINE
    // The window the server last gave the focus to, and the active window the
    // last pass saw: a change of the latter to a window without the focus is
    // the program's activation.
    xcb_window_t x_focus = 0;
    Hwnd seen_active = Hwnd::Null;
    bool adopt_monitors = false;
    std::uint8_t min_keycode = 0;
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    int wake_fd = -1;

    mutable std::mutex mutex;
    std::condition_variable flushed;
    std::set<Hwnd> dirty;
    std::map<Hwnd, Rect> spots;  // carets for the input method, by top-level window
    std::uint64_t requested = 0;
    std::uint64_t done = 0;
    bool stopping = false;
    bool lost = false;  // the connection broke
    std::function<void()> connection_lost;
    std::map<Hwnd, XWindow> windows;  // written by the thread under `mutex`
    // Geometries the desktop gave a window that its thread has not taken yet:
    // until it has, the window system's rect is the old one, which must not
    // be sent back over the desktop's.
    std::map<Hwnd, std::shared_ptr<std::atomic<int>>> adopting;
    // The window manager's frame around a window of ours, watched for its
    // moves: a manager moves the frame in a drag and tells the window itself
    // only where the drag ends.
    std::map<Hwnd, xcb_window_t> wm_frames;
    std::atomic<std::uint64_t> frames{0};
    std::jthread thread;
    cairo_device_t* device = nullptr;  // cairo's state for this connection
    xcb_font_t cursor_font = 0;
    xcb_render_pictformat_t image_cursor_format = 0;  // 32-bit ARGB, for picture cursors
    std::map<CursorId, xcb_cursor_t> cursors;
    CursorId shown_cursor = CursorId::Arrow;
    // A picture cursor, kept while it is shown: the next picture replaces it.
    std::shared_ptr<const CursorImage> shown_image;
    xcb_cursor_t image_cursor = 0;
    // Shared with the clipboard reader, which a caller may hold while the presenter goes.
    std::shared_ptr<detail::ClipboardSelection> clipboard;
    std::unique_ptr<detail::ClipboardSelection> primary;
    std::unique_ptr<detail::DropSite> drops;
    std::unique_ptr<detail::DragSource> drags;
    // Drags out of our windows asked for by other threads, begun on ours.
    struct DragRequest {
        Hwnd from;
        DragData data;
        std::function<void(std::uint32_t)> done;
    };
    std::vector<DragRequest> drag_requests;
    detail::XiDevices xi;
    std::unique_ptr<detail::InputMethod> input_method;
    // The server time of the last pen event: the core pointer event the pen
    // also made carries it and is dropped.
    std::optional<xcb_timestamp_t> pen_time;

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    void mark(Hwnd h) {
        bool off_screen;
        {
            std::lock_guard lock(mutex);
            dirty.insert(h);
            const auto it = windows.find(h);
            off_screen = it == windows.end() || !it->second.mapped;
        }
        // A hidden window has nothing to draw: its change waits for the next
        // pass. A popup's window made ready before it is shown woke a pass
        // that the show then waited behind.
        if (off_screen && is_window(h) && !is_window_visible(h)) return;
        wake();
    }

    xcb_window_t x_id(Hwnd h) {
        std::lock_guard lock(mutex);
        auto it = windows.find(h);
        return it == windows.end() ? 0 : it->second.id;
    }

    Hwnd hwnd_for(xcb_window_t id) {
        std::lock_guard lock(mutex);
        for (auto& [h, w] : windows)
            if (w.id == id) return h;
        return Hwnd::Null;
    }

    void run() {
        pthread_setname_np(pthread_self(), "winsys-x11");
        for (;;) {
            // Replies read meanwhile may have queued events that poll() would
            // not see; what handling them asks of the server goes out first.
            drain_events();
            xcb_flush(conn);
            pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // A restack those events asked for is the pass's to do, without waiting.
            ::poll(fds, 2, to_restack.empty() ? poll_timeout_ms() : 0);
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
            }
            drain_events();
            if (xcb_connection_has_error(conn)) return lose_connection();
            std::set<Hwnd> todo;
            std::map<Hwnd, Rect> carets;
            std::uint64_t target;
            std::vector<DragRequest> drags_asked;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                todo.swap(dirty);
                carets.swap(spots);
                drags_asked.swap(drag_requests);
                target = requested;
            }
            sync_pass(std::move(todo));
            follow_activation();
            apply_cursor();
            for (const auto& [h, caret] : carets)
                if (const xcb_window_t id = x_id(h))
                    input_method->set_spot(id, std::int16_t(caret.left), std::int16_t(caret.bottom));
            clipboard->take_offers();
            clipboard->expire(std::chrono::steady_clock::now());
            primary->take_offers();
            primary->expire(std::chrono::steady_clock::now());
            drops->expire(std::chrono::steady_clock::now());
            start_drags(std::move(drags_asked));
            drags->expire(std::chrono::steady_clock::now());
            xcb_flush(conn);
            if (target > done_value()) {
                // A round trip: the server has handled everything sent before it.
                round_trip();
                // What that uncovered (a shape taken away, a window moved) is drawn too.
                std::set<Hwnd> exposed;
                {
                    std::lock_guard lock(mutex);
                    exposed.swap(dirty);
                }
                if (!exposed.empty()) {
                    for (auto h : exposed) sync(h);
                    restack();
                    round_trip();
                }
                {
                    std::lock_guard lock(mutex);
                    done = target;
                }
                flushed.notify_all();
            }
        }
    }

    // Syncs the windows marked, windows of their own first; owned windows
    // come and go with their owner, so an owner's pass takes them too. Before
    // each owned window, input that came meanwhile is taken and a window of
    // its own marked meanwhile (a page's new frame) is synced first: an owned
    // window blended over its owner takes milliseconds, and a key and the
    // page's frame waited behind it. Each owned window is synced once a
    // pass; one marked again waits for the next.
    void sync_pass(std::set<Hwnd> marked) {
        // Owned windows marked themselves (a popup just come) go before those
        // taken only because their owner was.
        std::set<Hwnd> owned, synced, asked;
        bool dropped = false;  // a window went: the server tells at once what it uncovered
        const auto take = [&](const std::set<Hwnd>& from) {
            // A popup that marked itself over an owner already on the screen
            // goes before the top-level windows: the page beneath it, drawn
            // anew by the same click that opened it, took a millisecond first.
            for (const Hwnd h : from) {
                const Hwnd own = owner(h);
                if (own == Hwnd::Null || synced.contains(h) || !is_window(h) || !shown_on_screen(own)) continue;
                synced.insert(h);
                sync(h);
            }
            for (const Hwnd h : from) {
                if (synced.contains(h)) continue;
                if (owner(h) != Hwnd::Null) {
                    owned.insert(h);
                    asked.insert(h);
                    continue;
                }
                dropped = dropped || !is_window(h);
                sync(h);
            }
            for (const Hwnd h : top_level_windows())
                if (const Hwnd o = owner(h); o != Hwnd::Null && from.contains(o) && !from.contains(h)) {
                    if (!synced.contains(h)) owned.insert(h);
                    else dirty_insert(h);
                }
        };
        const auto take_meanwhile = [&] {
            std::set<Hwnd> meanwhile;
            {
                std::lock_guard lock(mutex);
                // An owned window synced already this pass: the next pass takes it again.
                for (auto it = dirty.begin(); it != dirty.end();) {
                    if (synced.contains(*it)) {
                        ++it;
                        continue;
                    }
                    if (!owned.contains(*it)) meanwhile.insert(*it);
                    it = dirty.erase(it);
                }
            }
            take(meanwhile);
        };
        take(marked);
        while (!owned.empty()) {
            drain_events();
            take_meanwhile();
            // A popup that went (a menu closed) leaves the screen first, and
            // what it uncovered is drawn before the next popup.
            for (auto it = owned.begin(); it != owned.end();) {
                if (is_window(*it)) {
                    ++it;
                    continue;
                }
                synced.insert(*it);
                sync(*it);
                it = owned.erase(it);
                dropped = true;
            }
            if (std::exchange(dropped, false)) {
                round_trip();
                take_meanwhile();
            }
            if (owned.empty()) break;
            auto first = std::ranges::find_if(owned, [&](Hwnd h) { return asked.contains(h); });
            if (first == owned.end()) first = owned.begin();
            const Hwnd next = *first;
            owned.erase(first);
            synced.insert(next);
            sync(next);
        }
        restack();
    }

    bool shown_on_screen(Hwnd h) {
        std::lock_guard lock(mutex);
        const auto it = windows.find(h);
        return it != windows.end() && it->second.mapped && !it->second.iconic;
    }

    // Families whose owned windows were drawn this pass, or whose owner's
    // place among the root's children may have changed, to check their order.
    std::set<Hwnd> to_restack;

    // Puts the owned windows of the families drawn directly above their
    // owner (its window manager's frame, or its own window when it has
    // none), in the window system's order, where the server does not have
    // them so (a window manager raised the owner or another program's window
    // over it, a popup came). Not above everything: another program's window
    // raised over the owner covers its owned windows too. Raised each time
    // they were drawn, two that overlap each lost to the other what it
    // covered, and the server's exposures drew both whole again and again.
    void restack() {
        if (to_restack.empty()) return;
        const auto families = std::exchange(to_restack, {});
        auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, screen->root), nullptr);
        if (!tree) return;
        std::map<xcb_window_t, int> place;  // among the root's children, bottom first
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) place[children[i]] = i;
        std::free(tree);
        for (const Hwnd family : families) {
            xcb_window_t base = 0;
            std::vector<xcb_window_t> owned;
            std::vector<std::pair<Hwnd, Rect>> raised;
            const auto order = family_stacking(family);
            {
                std::lock_guard lock(mutex);
                const auto f = windows.find(family);
                if (f == windows.end() || !f->second.mapped) continue;
                const auto frame = wm_frames.find(family);
                base = frame != wm_frames.end() ? frame->second : f->second.id;
                for (const Hwnd h : order)
                    if (const auto w = windows.find(h); h != family && w != windows.end() && w->second.owned) {
                        owned.push_back(w->second.id);
                        raised.emplace_back(h, w->second.rect);
                    }
            }
            // In order when nothing lies between the owner and its owned windows.
            const auto base_at = place.find(base);
            bool in_order = base_at != place.end();
            for (std::size_t i = 0; in_order && i < owned.size(); ++i) {
                const auto it = place.find(owned[i]);
                in_order = it != place.end() && it->second == base_at->second + int(i) + 1;
            }
            if (in_order) continue;
            // An owner not among the root's children (its frame not known
            // yet) cannot be a sibling: the owned windows go on top, and
            // the frame's arrival restacks them.
            xcb_window_t sibling = base_at != place.end() ? base : 0;
            for (const xcb_window_t id : owned) {
                if (sibling) {
                    const std::uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
                    xcb_configure_window(conn, id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
                } else {
                    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                    xcb_configure_window(conn, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
                }
                sibling = id;
            }
            // What lies beneath the see-through ones may have changed where they overlap.
            for (const auto& [h, rect] : raised) drawn_anew(family, h, rect);
        }
    }

    // Another window's place among the root's children changed (a window
    // manager raised a frame, a program raised its window): the families
    // shown are checked at the end of the pass. Our owned windows' own
    // changes are left out: they are ours, made by restack() or a move, and
    // answering them would only restack again.
    void root_children_restacked(xcb_window_t id) {
        std::lock_guard lock(mutex);
        for (const auto& [h, w] : windows)
            if (w.id == id && w.owned) return;
        for (const auto& [h, w] : windows)
            if (w.owned && w.mapped) to_restack.insert(w.family);
    }

    // Until the next stalled transfer or drag is due to end; forever while
    // none is under way, so an idle presenter sleeps until an event or a wake.
    int poll_timeout_ms() const {
        std::optional<std::chrono::steady_clock::time_point> next;
        for (auto due : {clipboard->next_expiry(), primary->next_expiry(), drops->next_expiry(), drags->next_expiry()})
            if (due && (!next || *due < *next)) next = due;
        if (!next) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
    }

    void lose_connection() {
        {
            std::lock_guard lock(mutex);
            lost = true;
        }
        flushed.notify_all();
        connection_lost();
    }

    // Each drag begins from its window's X window once that is shown.
    void start_drags(std::vector<DragRequest> asked) {
        for (auto& r : asked) {
            const xcb_window_t id = is_window(r.from) ? x_id(root(r.from)) : 0;
            if (id == 0) {
                if (r.done) r.done(detail::DragSource::kEffectNone);
                continue;
            }
            drags->start(id, r.data, std::move(r.done));
        }
    }

    void round_trip() {
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        drain_events();
    }

    // Asks for a pass and waits until it has been sent and the server has
    // handled it. The presenter's own thread does not wait for itself.
    void flush(std::chrono::milliseconds limit) {
        if (thread.get_id() == std::this_thread::get_id()) return;
        std::unique_lock lock(mutex);
        const auto target = ++requested;
        lock.unlock();
        wake();
        lock.lock();
        flushed.wait_for(lock, limit, [&] { return done >= target || stopping || lost; });
    }

    std::uint64_t done_value() {
        std::lock_guard lock(mutex);
        return done;
    }

    void drain_events() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
            handle(e);
            std::free(e);
        }
    }

    void pointer(PointerInput::Kind kind, PointerButton button, std::int16_t x, std::int16_t y, int wheel = 0) {
        inject_pointer({kind, button, {x, y}, wheel});
    }

    void handle(xcb_generic_event_t* e) {
        // The input method also watches the root window's properties, which the
        // work area is one of: property changes go on to the rest as well.
        if (input_method->filter(e) && (e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
        if (clipboard->handle(e) || primary->handle(e)) return;
        if (drops->handle(e, [this](xcb_window_t id) { return hwnd_for(id); })) return;
        if (drags->handle(e)) return;
        switch (e->response_type & 0x7F) {
        case XCB_EXPOSE: {
            auto* ev = reinterpret_cast<xcb_expose_event_t*>(e);
            if (auto h = hwnd_for(ev->window); h != Hwnd::Null) {
                // The server lost what it showed there: the next frame goes whole.
                forget_shown(h);
                if (ev->count == 0) dirty_insert(h);
            }
            break;
        }
        case XCB_GE_GENERIC: {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
            if (auto in = detail::translate_xi_event(ge, xi)) {
                if (in->type == PointerType::Pen)
                    pen_time = reinterpret_cast<const xcb_input_button_press_event_t*>(ge)->time;
                inject_pointer(*in);
            }
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* ev = reinterpret_cast<xcb_button_press_event_t*>(e);
            if (pen_time == ev->time) break;
            const bool press = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
            if (ev->detail == 4 || ev->detail == 5) {
                if (press)
                    pointer(PointerInput::Kind::Wheel, PointerButton::None, ev->root_x, ev->root_y,
                            ev->detail == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
                break;
            }
            const PointerButton b = ev->detail == 1   ? PointerButton::Left
                                    : ev->detail == 2 ? PointerButton::Middle
                                    : ev->detail == 3 ? PointerButton::Right
                                                      : PointerButton::None;
            if (b == PointerButton::None) break;
            pointer(press ? PointerInput::Kind::Down : PointerInput::Kind::Up, b, ev->root_x, ev->root_y);
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_motion_notify_event_t*>(e);
            if (pen_time == ev->time) break;
            pointer(PointerInput::Kind::Move, PointerButton::None, ev->root_x, ev->root_y);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            // Tell the window system where the pointer went, so leave tracking fires.
            auto* ev = reinterpret_cast<xcb_leave_notify_event_t*>(e);
            pointer(PointerInput::Kind::Move, PointerButton::None, ev->root_x, ev->root_y);
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* ev = reinterpret_cast<xcb_key_press_event_t*>(e);
            // The input method sees keys first and hands back those it does not take.
            if (!input_method->take_key(*ev)) type_key(*ev);
            break;
        }
        case XCB_FOCUS_IN: {
            auto* ev = reinterpret_cast<xcb_focus_in_event_t*>(e);
            if (ev->mode != XCB_NOTIFY_MODE_NORMAL) break;
            x_focus = ev->event;
            if (auto h = hwnd_for(ev->event); h != Hwnd::Null && is_window(h)) {
                set_active_window(h);
                seen_active = h;
            }
            input_method->focus_in(ev->event);
            break;
        }
        case XCB_FOCUS_OUT: {
            auto* ev = reinterpret_cast<xcb_focus_out_event_t*>(e);
            if (ev->mode != XCB_NOTIFY_MODE_NORMAL) break;
            if (x_focus == ev->event) x_focus = 0;
            if (auto h = hwnd_for(ev->event); h != Hwnd::Null && active_window() == h) {
                set_active_window(Hwnd::Null);
                seen_active = Hwnd::Null;
            }
            input_method->focus_out(ev->event);
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            // As one of the root's children (ours too, told again): only its
            // place among them is taken from it.
            if (ev->event == screen->root && ev->window != screen->root) {
                root_children_restacked(ev->window);
                break;
            }
            if (const Hwnd h = hwnd_for(ev->window); h != Hwnd::Null) {
                // Positions are in root coordinates in synthetic notifications,
                // and in real ones while no window manager's frame holds the window.
                const bool synthetic = e->response_type & 0x80;
                const bool on_root = synthetic || !framed(h);
                desktop_configured(h, ev->window, ev->sequence, ev->width, ev->height,
                                   on_root ? std::optional<Point>(Point{ev->x, ev->y}) : std::nullopt);
            } else if (const auto inside = framed_by(ev->window)) {
                // The frame moved or changed size: where our window is now is asked.
                auto* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, inside->second), nullptr);
                const auto at = root_position(inside->second);
                if (g && at) desktop_configured(inside->first, inside->second, ev->sequence, g->width, g->height, at);
                std::free(g);
            }
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_circulate_notify_event_t*>(e);
            if (ev->event == screen->root) root_children_restacked(ev->window);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
            if (ev->event == ev->window) watch_frame(ev->window, ev->parent);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (ev->window != screen->root) {
                if (ev->atom == wm_state) desktop_iconic_changed(ev->window);
                else if (ev->atom == net_wm_state) desktop_maximized_changed(ev->window);
                break;
            }
            if (ev->atom != net_workarea || !adopt_monitors) break;
            adopt_screen_monitors();
            // Popups are cut to the new work area at the next pass.
            {
                std::lock_guard lock(mutex);
                for (const auto& [h, w] : windows) dirty.insert(h);
            }
            wake();
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* ev = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (ev->type == wm_protocols && ev->data.data32[0] == wm_delete)
                if (auto h = hwnd_for(ev->window); h != Hwnd::Null) post_message(h, WM_CLOSE, 0, 0);
            break;
        }
        default: break;
        }
    }

    // The desktop gave a window of ours a geometry: `at` is where it is on
    // the screen when the notification says (a synthetic one, or asked
    // after its frame moved); else it is asked.
    void desktop_configured(Hwnd h, xcb_window_t id, std::uint16_t sequence, std::int32_t width, std::int32_t height,
                            std::optional<Point> at) {
        {
            // The echo of a geometry we asked for: following one made
            // before our latest request would pull the window back (an
            // edge drag sends many in a row).
            std::lock_guard lock(mutex);
            const XWindow& w = windows[h];
            if (w.configure_sequence && before_request(sequence, *w.configure_sequence)) return;
            if (width == w.rect.width() && height == w.rect.height() &&
                (!at || (at->x == w.rect.left && at->y == w.rect.top)))
                return;
        }
        const Rect now = window_rect(h);
        // A real notification's position is within the parent, which is
        // the window manager's frame when there is one: a move and a resize
        // in one (a placement after a resize) come only as that. Where the
        // window is on the screen is asked, not taken from before.
        if (!at) at = root_position(id);
        if (!at) at = Point{now.left, now.top};
        const Rect desktop = Rect::from_xywh(at->x, at->y, width, height);
        // No larger than the screen: another client asking for more must
        // not make us allocate for it. No smaller than the window's
        // minimum, which a window manager keeps but another client need not.
        const Size least = window_min_size(h);
        const auto side = [](std::int32_t given, std::int32_t least, std::int32_t most) {
            return std::min(std::max(given, least), most);
        };
        const Rect held = Rect::from_xywh(desktop.left, desktop.top, side(desktop.width(), least.width, max_width()),
                                          side(desktop.height(), least.height, max_height()));
        {
            std::lock_guard lock(mutex);
            windows[h].rect = desktop;
        }
        // The X window is put back to the held size at the next pass.
        if (held != desktop) dirty_insert(h);
        if (held == now) return;
        adopt(h, [h, held] {
            (void)set_window_pos(h, HWND_TOP, held.left, held.top, held.width(), held.height(),
                                 SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }

    bool framed(Hwnd h) {
        std::lock_guard lock(mutex);
        return wm_frames.contains(h);
    }

    // The window of ours a window manager's frame holds, with its X window.
    std::optional<std::pair<Hwnd, xcb_window_t>> framed_by(xcb_window_t frame) {
        std::lock_guard lock(mutex);
        for (const auto& [h, f] : wm_frames)
            if (f == frame)
                if (const auto it = windows.find(h); it != windows.end()) return std::pair{h, it->second.id};
        return std::nullopt;
    }

    // A window of ours was put into a window manager's frame, or back on the
    // root: the frame's moves are watched from now on.
    void watch_frame(xcb_window_t id, xcb_window_t parent) {
        const Hwnd h = hwnd_for(id);
        if (h == Hwnd::Null) return;
        const xcb_window_t frame = parent == screen->root ? 0 : parent;
        xcb_window_t before = 0;
        {
            std::lock_guard lock(mutex);
            if (const auto it = wm_frames.find(h); it != wm_frames.end()) before = it->second;
            if (before == frame) return;
            if (frame) wm_frames[h] = frame;
            else wm_frames.erase(h);
        }
        // Its owned windows go above the frame now.
        to_restack.insert(h);
        // The event masks are this connection's own on the manager's windows;
        // one already gone answers with an error, which is passed over.
        const std::uint32_t none = 0, structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (before) xcb_change_window_attributes(conn, before, XCB_CW_EVENT_MASK, &none);
        if (frame) xcb_change_window_attributes(conn, frame, XCB_CW_EVENT_MASK, &structure);
    }

    // Where a window's top-left corner is on the screen; none when the
    // server cannot say (the window went).
    std::optional<Point> root_position(xcb_window_t id) {
        auto* r = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, id, screen->root, 0, 0), nullptr);
        if (!r) return std::nullopt;
        const Point p{r->dst_x, r->dst_y};
        std::free(r);
        return p;
    }

    // Whether a window manager runs: the root names a window of its own
    // that names itself (EWMH). A round trip; asked when a state changes, as
    // a manager may start or end at any time.
    bool window_manager_running() {
        const auto named = [&](xcb_window_t on) -> std::optional<xcb_window_t> {
            auto* r = xcb_get_property_reply(
                conn, xcb_get_property(conn, 0, on, net_supporting_wm_check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            std::optional<xcb_window_t> out;
            if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
                out = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
            std::free(r);
            return out;
        };
        const auto check = named(screen->root);
        return check && named(*check) == check;
    }

    // A message to the window manager about one of our windows, sent to the
    // root as EWMH and ICCCM ask.
    void tell_window_manager(xcb_window_t id, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = id;
        m.type = type;
        std::copy(data.begin(), data.end(), m.data.data32);
        xcb_send_event(conn, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
    }

    // Asks for the window's maximised state: from the window manager once
    // the window is mapped under one, else by setting the property itself
    // (which a manager reads when it maps the window).
    void ask_maximized(XWindow& w, bool maximized) {
        w.maximized = maximized;
        if (w.mapped && window_manager_running()) {
            tell_window_manager(w.id, net_wm_state,
                                {maximized ? kStateAdd : kStateRemove, net_wm_state_maximized_vert,
                                 net_wm_state_maximized_horz, kSourceApplication, 0});
        } else if (maximized) {
            const xcb_atom_t both[] = {net_wm_state_maximized_vert, net_wm_state_maximized_horz};
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, net_wm_state, XCB_ATOM_ATOM, 32, 2, both);
        } else {
            xcb_delete_property(conn, w.id, net_wm_state);
        }
    }

    // The window manager iconified or restored a window of ours (WM_STATE):
    // the window system's window follows, and owned windows with it.
    void desktop_iconic_changed(xcb_window_t id) {
        const Hwnd h = hwnd_for(id);
        if (h == Hwnd::Null) return;
        auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, id, wm_state, wm_state, 0, 2), nullptr);
        std::optional<std::uint32_t> state;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
            state = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        if (state != kNormalState && state != kIconicState) return;  // withdrawn, or none of ours
        const bool iconic = state == kIconicState;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(h);
            if (it == windows.end() || it->second.iconic == iconic) return;
            it->second.iconic = iconic;
            // What the server showed while it was unmapped is gone.
            if (!iconic) it->second.forget_shown();
            dirty.insert(h);
        }
        wake();
        if (iconic != is_iconic(h))
            adopt(h, [h, iconic] {
                if (is_iconic(h) != iconic) show_window(h, iconic ? SW_MINIMIZE : SW_RESTORE);
            });
    }

    // The window manager maximised a window of ours or gave back its size
    // (_NET_WM_STATE): the window system's window follows.
    void desktop_maximized_changed(xcb_window_t id) {
        const Hwnd h = hwnd_for(id);
        if (h == Hwnd::Null) return;
        auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, id, net_wm_state, XCB_ATOM_ATOM, 0, 64), nullptr);
        bool vert = false, horz = false;
        if (r && r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) {
                vert = vert || atoms[i] == net_wm_state_maximized_vert;
                horz = horz || atoms[i] == net_wm_state_maximized_horz;
            }
        }
        std::free(r);
        const bool maximized = vert && horz;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(h);
            if (it == windows.end() || it->second.maximized == maximized) return;
            it->second.maximized = maximized;
        }
        if (maximized != is_zoomed(h))
            adopt(h, [h, maximized] {
                if (is_zoomed(h) != maximized) show_window(h, maximized ? SW_SHOWMAXIMIZED : SW_RESTORE);
            });
    }

    // The program made one of its own windows active that the desktop has
    // not focused (the window shown again by a second start or the tray):
    // the window manager is asked to activate it, which also raises it and
    // brings it back from an icon. Without a manager nothing hands out focus.
    void follow_activation() {
        const Hwnd active = active_window();
        if (active == seen_active) return;
        seen_active = active;
        if (active == Hwnd::Null || owner(active) != Hwnd::Null) return;
        xcb_window_t id = 0;
        {
            std::lock_guard lock(mutex);
            const auto it = windows.find(active);
            if (it == windows.end() || !it->second.mapped) return;
            id = it->second.id;
        }
        if (id == x_focus || !window_manager_running()) return;
        tell_window_manager(id, net_active_window, {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
    }

    // The window system's cursor on every window of ours (it changes while the
    // pointer input we injected is handled, so it is looked at on each pass).
    void apply_cursor() {
        const CursorId want = cursor();
        auto image = cursor_image();
        if (want == shown_cursor && image == shown_image) return;
        shown_cursor = want;
        shown_image = image;
        if (want == CursorId::Image) {
            if (const xcb_cursor_t made = picture_cursor(*image)) {
                if (image_cursor) xcb_free_cursor(conn, image_cursor);
                image_cursor = made;
                std::lock_guard lock(mutex);
                for (auto& [h, w] : windows) xcb_change_window_attributes(conn, w.id, XCB_CW_CURSOR, &image_cursor);
                return;
            }
            shown_image = nullptr;  // no picture: the arrow
        }
        if (!cursor_font) {
            cursor_font = xcb_generate_id(conn);
            xcb_open_font(conn, cursor_font, 6, "cursor");
        }
        auto& id = cursors[want];
        if (!id && want != CursorId::None) {
            id = xcb_generate_id(conn);
            const auto glyph = cursor_glyph(want);
            xcb_create_glyph_cursor(conn, id, cursor_font, cursor_font, glyph, std::uint16_t(glyph + 1), 0, 0, 0,
                                    0xFFFF, 0xFFFF, 0xFFFF);
        }
        std::lock_guard lock(mutex);
        for (auto& [h, w] : windows) xcb_change_window_attributes(conn, w.id, XCB_CW_CURSOR, &id);
    }

    // An ARGB cursor of the picture (Render); 0 when the server cannot make one.
    xcb_cursor_t picture_cursor(const CursorImage& image) {
        if (!image_cursor_format) return 0;
        if (image.width <= 0 || image.height <= 0 || image.width > kMaxCursorSide || image.height > kMaxCursorSide ||
            image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
            return 0;
        const xcb_pixmap_t pixmap = xcb_generate_id(conn);
        xcb_create_pixmap(conn, 32, pixmap, screen->root, std::uint16_t(image.width), std::uint16_t(image.height));
        const xcb_gcontext_t gc = xcb_generate_id(conn);
        xcb_create_gc(conn, gc, pixmap, 0, nullptr);
        xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(image.width),
                      std::uint16_t(image.height), 0, 0, 0, 32, std::uint32_t(image.pixels.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(image.pixels.data()));
        xcb_free_gc(conn, gc);
        const xcb_render_picture_t picture = xcb_generate_id(conn);
        xcb_render_create_picture(conn, picture, pixmap, image_cursor_format, 0, nullptr);
        const xcb_cursor_t cursor = xcb_generate_id(conn);
        xcb_render_create_cursor(conn, cursor, picture,
                                 std::uint16_t(std::clamp(image.hotspot.x, 0, image.width - 1)),
                                 std::uint16_t(std::clamp(image.hotspot.y, 0, image.height - 1)));
        xcb_render_free_picture(conn, picture);
        xcb_free_pixmap(conn, pixmap);
        return cursor;
    }

    // The monitor list from the screen, with the work area the desktop
    // publishes (_NET_WORKAREA of the first desktop) where it does.
    void adopt_screen_monitors() {
        double dpi = screen->width_in_millimeters ? screen->width_in_pixels * 25.4 / screen->width_in_millimeters : 96;
        // Screens report odd physical sizes; snap to the scale steps desktops use.
        const auto step = std::max<long>(4, std::lround(dpi / 24.0));
        const Rect bounds{0, 0, screen->width_in_pixels, screen->height_in_pixels};
        Rect work = bounds;
        if (auto* r = xcb_get_property_reply(
                conn, xcb_get_property(conn, 0, screen->root, net_workarea, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
            if (r->format == 32 && xcb_get_property_value_length(r) >= 16) {
                const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
                const Rect published = Rect::from_xywh(std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2]),
                                                       std::int32_t(v[3]))
                                           .intersect(bounds);
                if (!published.empty()) work = published;
            }
            std::free(r);
        }
        set_monitors({Monitor{bounds, work, std::uint32_t(step * 24), true, "x11"}});
    }

    // `shape` (none: the whole window at `r`) cut to the work area of the
    // monitor the window is on.
    std::optional<std::vector<Rect>> clipped_to_work_area(std::optional<std::vector<Rect>> shape, const Rect& r) {
        const auto monitor = monitor_from_rect(r, MONITOR_DEFAULTTONEAREST);
        if (!monitor || monitor->work.intersect(r) == r) return shape;
        const Rect work = Rect::from_xywh(monitor->work.left - r.left, monitor->work.top - r.top,
                                          monitor->work.width(), monitor->work.height());
        std::vector<Rect> out;
        for (const Rect& part : shape ? *shape : std::vector<Rect>{Rect{0, 0, r.width(), r.height()}})
            if (const Rect both = part.intersect(work); !both.empty()) out.push_back(both);
        return out;
    }

    // Whether a compositing manager runs on our screen (it owns the selection).
    bool compositing() {
        auto* r = xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, compositing_selection), nullptr);
        const bool owned = r && r->owner != XCB_NONE;
        std::free(r);
        return owned;
    }

    std::int32_t max_width() const { return std::min<std::int32_t>(screen->width_in_pixels, kMaxSurfaceExtent); }
    std::int32_t max_height() const { return std::min<std::int32_t>(screen->height_in_pixels, kMaxSurfaceExtent); }

    // From the presenter's own thread too: the pass that takes it may be
    // past already, and the next waits for a wake.
    void dirty_insert(Hwnd h) {
        {
            std::lock_guard lock(mutex);
            dirty.insert(h);
        }
        wake();
    }

    void forget_shown(Hwnd h) {
        std::lock_guard lock(mutex);
        if (auto it = windows.find(h); it != windows.end()) {
            it->second.forget_shown();
            ++it->second.exposures;
        }
    }

    void drop(Hwnd h) {
        XWindow w;
        {
            std::lock_guard lock(mutex);
            auto it = windows.find(h);
            if (it == windows.end()) return;
            w = it->second;
            windows.erase(it);
            adopting.erase(h);
            wm_frames.erase(h);
        }
        if (w.mapped) drawn_anew(w.family, h, w.rect);
        if (w.surface) cairo_surface_destroy(w.surface);
        release_shm(w);
        if (w.gc) xcb_free_gc(conn, w.gc);
        input_method->window_gone(w.id);
        xcb_destroy_window(conn, w.id);
    }

    void type_key(const xcb_key_press_event_t& ev) {
        const std::size_t at = std::size_t(ev.detail - min_keycode) * keysyms_per_keycode;
        if (ev.detail < min_keycode || at >= keysyms.size()) return;
        if (const auto vk = vk_for_keysym(keysyms[at]))
            inject_key({vk, (ev.response_type & 0x7F) == XCB_KEY_PRESS, ev.detail});
    }

    XWindow create(Hwnd h, const Rect& r) {
        XWindow w;
        w.id = xcb_generate_id(conn);
        w.rect = r;
        // An owned window (a popup, a menu, a peek) is placed by us, not the
        // window manager, and stays above its owner.
        const Hwnd own = owner(h);
        const std::uint32_t events =
            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
            XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_LEAVE_WINDOW |
            XCB_EVENT_MASK_PROPERTY_CHANGE;
        // A layered window is see-through where a compositing manager blends
        // what it draws; without one it is shaped to its pixels instead.
        w.argb = (ex_style(h) & WS_EX_LAYERED) && argb_visual && compositing();
        if (w.argb) {
            const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                       XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
            const std::uint32_t values[] = {0, 0, own != Hwnd::Null ? 1u : 0u, events, argb_colormap};
            xcb_create_window(conn, 32, w.id, screen->root, std::int16_t(r.left), std::int16_t(r.top),
                              std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              argb_visual->visual_id, mask, values);
        } else {
            // No background: the server leaves what the screen showed there
            // until our first frame, never a black flash at a map or a resize.
            // The server keeps what a window above covers (a page's menu, its
            // list): where it closes, the screen shows this window again at
            // once, where it waited for an exposure and our next frame, whole.
            const std::uint32_t mask =
                XCB_CW_BACK_PIXMAP | XCB_CW_BACKING_STORE | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
            const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_BACKING_STORE_WHEN_MAPPED,
                                            own != Hwnd::Null ? 1u : 0u, events};
            xcb_create_window(conn, XCB_COPY_FROM_PARENT, w.id, screen->root, std::int16_t(r.left),
                              std::int16_t(r.top), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
        }
        w.owned = own != Hwnd::Null;
        w.transient_for = transient_for(own);
        if (w.transient_for)
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                &w.transient_for);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, wm_protocols, XCB_ATOM_ATOM, 32, 1, &wm_delete);
        drops->make_aware(w.id);
        detail::select_xi_events(conn, w.id, xi);
        input_method->window_made(w.id);
        // Whose window this is, for the desktop's window lists and for
        // ending a program that hangs.
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(wm_class.size()), wm_class.data());
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            std::uint32_t(host_name.size()), host_name.data());
        const std::uint32_t pid = std::uint32_t(::getpid());
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        // Ask the desktop for our own place and size ...
        w.min_size = window_min_size(h);
        const auto hints = size_hints(r, w.min_size);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            std::uint32_t(hints.size()), hints.data());
        // ... and no frame for windows that draw their own caption.
        if (style(h) & WS_POPUP) {
            const std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // decorations: none
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, motif_hints, motif_hints, 32, 5, motif);
        }
        return w;
    }

    // The X window of an owned window's owner; 0 without an owner. An owner
    // not shown yet has none: the owned window then waits for it.
    xcb_window_t transient_for(Hwnd own) {
        if (own == Hwnd::Null) return 0;
        std::lock_guard lock(mutex);
        auto it = windows.find(own);
        return it == windows.end() ? 0 : it->second.id;
    }

    // A window given an owner after its X window was made (a web view's own
    // window turned into a float or a cover, or given back) is the desktop's
    // to manage only while it has none: unmapped, the X window takes the
    // owner's change, and is mapped again as what it is now.
    void follow_owner(XWindow& w, Hwnd own) {
        const xcb_window_t now = transient_for(own);
        const bool owned = own != Hwnd::Null;
        if (now == w.transient_for && owned == w.owned) return;
        if (w.mapped) {
            xcb_unmap_window(conn, w.id);
            w.mapped = false;
            w.forget_shown();
        }
        const std::uint32_t redirect = owned ? 1u : 0u;
        xcb_change_window_attributes(conn, w.id, XCB_CW_OVERRIDE_REDIRECT, &redirect);
        if (now)
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                &now);
        else
            xcb_delete_property(conn, w.id, XCB_ATOM_WM_TRANSIENT_FOR);
        w.transient_for = now;
        w.owned = owned;
    }

    // Hands a change the desktop made (a geometry, iconified or restored,
    // maximised or not) to the window's thread, which makes it the window's own.
    void adopt(Hwnd h, Task change) {
        std::shared_ptr<std::atomic<int>> pending;
        {
            std::lock_guard lock(mutex);
            auto& slot = adopting[h];
            if (!slot) slot = std::make_shared<std::atomic<int>>(0);
            pending = slot;
        }
        ++*pending;
        if (!post_task(h, [pending, change = std::move(change)]() mutable {
                change();
                --*pending;
            }))
            --*pending;
    }

    // Whether `h` waits for its thread to take a change from the desktop:
    // until then the window system still has it as before, which must not be
    // sent back over the desktop's. It is looked at again at the next pass.
    bool adopting_desktop_change(Hwnd h) {
        std::lock_guard lock(mutex);
        const auto it = adopting.find(h);
        if (it == adopting.end() || *it->second <= 0) return false;
        dirty.insert(h);
        return true;
    }

    // The window at the top of `h`'s chain of owners.
    static Hwnd family_of(Hwnd h) {
        for (int depth = 0; depth < 16; ++depth) {
            const Hwnd o = owner(h);
            if (o == Hwnd::Null) break;
            h = o;
        }
        return h;
    }

    // Part `screen` of family `family` shows other pixels now (window `by`
    // drew there, moved, came or went): the see-through popups over it blend
    // there again when they are next drawn.
    void drawn_anew(Hwnd family, Hwnd by, const Rect& screen) {
        if (family == Hwnd::Null || screen.empty()) return;
        std::lock_guard lock(mutex);
        for (auto& [h, w] : windows) {
            if (h == by || w.family != family || !w.blend || w.blend->all) continue;
            auto& changes = w.blend->beneath_changed;
            changes.push_back(screen);
            if (changes.size() > kMaxBeneathChanges) {
                changes.clear();
                w.blend->all = true;
            }
        }
    }

    // The family's windows shown, bottom of the z-order first.
    std::vector<Hwnd> family_stacking(Hwnd family) {
        const auto tops = top_level_windows();
        std::vector<Hwnd> out;
        std::lock_guard lock(mutex);
        for (auto it = tops.rbegin(); it != tops.rend(); ++it)
            if (const auto w = windows.find(*it); w != windows.end() && w->second.family == family && w->second.mapped)
                out.push_back(*it);
        return out;
    }

    // Without a compositing manager nothing blends a see-through popup with
    // what lies beneath it, and the server would show its pixels over black.
    // Over its owner, the owner's frame with its owned windows drawn in holds
    // the blend: the popup shows that there, as a screenshot of the owner
    // does. Its transparent pixels lie outside its shape and its opaque ones
    // are its own, so only its partly transparent ones are blended, and only
    // where it or what lies beneath them was drawn anew since it was last
    // blended. Updates what it shows (`w.blend`) from its frame; gives the
    // part of it that changed.
    Rect blend_over_owner(XWindow& w, const Image& frame, const Rect& changed, const Rect& r, Hwnd own, bool reshaped) {
        const Rect whole{0, 0, frame.width, frame.height};
        auto& b = w.blend;
        std::vector<Rect> redo;
        const bool fresh = !b || b->shown.width != frame.width || b->shown.height != frame.height || b->at != r ||
                           b->all || reshaped;
        if (fresh) {
            if (!b) b = std::make_shared<Blend>();
            b->shown.width = frame.width;
            b->shown.height = frame.height;
            b->shown.pixels = frame.pixels;  // the same size keeps its memory
            redo.push_back(whole);
        } else {
            if (!changed.empty()) redo.push_back(changed);
            for (const Rect& d : b->beneath_changed)
                if (const Rect in = d.offset(-r.left, -r.top).intersect(whole); !in.empty()) redo.push_back(in);
        }
        b->at = r;
        b->beneath_changed.clear();
        b->all = false;
        if (redo.empty()) return {};
        // The owner's composition where the see-through pixels to blend lie over it.
        const Rect o = window_rect(own);
        const Rect over = o.offset(-r.left, -r.top).intersect(whole);
        std::vector<Rect> targets;
        if (w.spans && w.spans->partial.size() == std::size_t(frame.height))
            for (const Rect& d : redo)
                for (const Rect& t : span_bands(w.spans->partial, std::nullopt, d.intersect(over)))
                    targets.push_back(t.offset(r.left - o.left, r.top - o.top));
        const Image* under = nullptr;
        // `over` in the owner.
        const Rect area = over.offset(r.left - o.left, r.top - o.top);
        if (!targets.empty() && compose_window_parts(own, {}, area, targets, b->beneath) &&
            b->beneath.width == area.width() && b->beneath.height == area.height())
            under = &b->beneath;
        Rect box;
        std::vector<std::uint32_t> row;
        for (const Rect& d : redo) {
            for (std::int32_t y = d.top; y < d.bottom; ++y) {
                const std::uint32_t* from = frame.pixels.data() + std::size_t(y) * std::size_t(frame.width);
                row.assign(from + d.left, from + d.right);
                if (under && y >= over.top && y < over.bottom)
                    for (const Span& s : w.spans->partial[std::size_t(y)]) {
                        const std::int32_t left = std::max({s.left, d.left, over.left});
                        const std::int32_t right = std::min({s.right, d.right, over.right});
                        for (std::int32_t x = left; x < right; ++x)
                            if (const std::uint32_t p = under->at(x - over.left, y - over.top);
                                pixel_a(p) == 0xFF)
                                row[std::size_t(x - d.left)] = p;
                    }
                std::uint32_t* to = b->shown.pixels.data() + std::size_t(y) * std::size_t(frame.width) + d.left;
                if (std::memcmp(to, row.data(), row.size() * 4) == 0) continue;
                std::memcpy(to, row.data(), row.size() * 4);
                box = box.unite({d.left, y, d.right, y + 1});
            }
        }
        return fresh ? whole : box;
    }

    void sync(Hwnd h) {
        const bool exists = is_window(h);
        const Hwnd own = exists ? owner(h) : Hwnd::Null;
        const bool show = exists && parent(h) == Hwnd::Null && is_window_visible(h) && !is_iconic(h) &&
                          (own == Hwnd::Null || (is_window_visible(own) && !is_iconic(own)));
        XWindow current;
        bool known;
        {
            std::lock_guard lock(mutex);
            auto it = windows.find(h);
            known = it != windows.end();
            if (known) current = it->second;
        }
        if (!exists) return drop(h);
        const Rect r = window_rect(h);
        const bool adopting = known && adopting_desktop_change(h);
        // Minimised under a window manager: iconified, so that it stays in the
        // desktop's window lists and comes back from there. Without one, or
        // never shown, it is unmapped below, as its owned windows are.
        const bool minimised = own == Hwnd::Null && parent(h) == Hwnd::Null && is_window_visible(h) && is_iconic(h);
        if (minimised && known && current.mapped && !r.empty() &&
            (adopting || current.iconic || window_manager_running())) {
            if (!current.iconic && !adopting) {
                tell_window_manager(current.id, wm_change_state, {kIconicState, 0, 0, 0, 0});
                std::lock_guard lock(mutex);
                windows[h].iconic = true;
            }
            return;
        }
        if (!show || r.empty()) {
            if (known && current.mapped) {
                drawn_anew(current.family, h, current.rect);
                xcb_unmap_window(conn, current.id);
                std::lock_guard lock(mutex);
                windows[h].mapped = false;
                windows[h].iconic = false;
                windows[h].forget_shown();
            }
            return;
        }
        if (!known) current = create(h, r);
        else follow_owner(current, own);
        current.family = family_of(h);
        if (const Size least = window_min_size(h); least != current.min_size) {
            current.min_size = least;
            const auto hints = size_hints(r, least);
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, current.id, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, std::uint32_t(hints.size()), hints.data());
        }
        if (own == Hwnd::Null && !adopting && is_zoomed(h) != current.maximized) ask_maximized(current, is_zoomed(h));
        if (known && current.rect != r && !adopting) {
            // What its see-through neighbours blended over it is gone from there.
            drawn_anew(current.family, h, current.rect);
            drawn_anew(current.family, h, r);
            const std::uint32_t values[] = {std::uint32_t(r.left), std::uint32_t(r.top), std::uint32_t(r.width()),
                                            std::uint32_t(r.height())};
            current.configure_sequence =
                xcb_configure_window(conn, current.id,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                         XCB_CONFIG_WINDOW_HEIGHT,
                                     values)
                    .sequence;
            current.rect = r;
        }
        const std::string title = window_text(h);
        if (!known || title != current.title) {
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, current.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                std::uint32_t(title.size()), title.data());
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, current.id, net_wm_name, utf8, 8,
                                std::uint32_t(title.size()), title.data());
            current.title = title;
        }
        const std::array icons{window_icon(h, IconKind::Small), window_icon(h, IconKind::Big)};
        if (icons != current.icons) {
            // The request's own header and the big-request length take 7 words.
            const std::size_t limit = xcb_get_maximum_request_length(conn);
            const auto cardinals = net_wm_icon_cardinals(icons, limit > 7 ? limit - 7 : 0);
            if (cardinals.empty())
                xcb_delete_property(conn, current.id, net_wm_icon);
            else
                xcb_change_property(conn, XCB_PROP_MODE_REPLACE, current.id, net_wm_icon, XCB_ATOM_CARDINAL, 32,
                                    std::uint32_t(cardinals.size()), cardinals.data());
            current.icons = icons;
        }
        // A layered window without a compositing manager is shaped to its
        // pixels, and as a popup blended over its owner after composing.
        const bool shaped = (ex_style(h) & WS_EX_LAYERED) && !current.argb;
        const bool blends = own != Hwnd::Null && shaped;
        const auto changed = recompose_window(h, {.owned_windows = false, .to_display = true}, *current.composed);
        Image* frame = changed ? &current.composed->frame : nullptr;
        if (!shaped) current.spans.reset();
        if (frame && shaped) {
            if (!current.spans) current.spans = std::make_shared<PixelSpans>();
            auto& spans = *current.spans;
            if (spans.width != frame->width || spans.drawn.size() != std::size_t(frame->height)) {
                spans.width = frame->width;
                spans.drawn.assign(std::size_t(frame->height), {});
                spans.partial.assign(std::size_t(frame->height), {});
                scan_rows(*frame, 0, frame->height, spans);
            } else if (!changed->empty()) {
                scan_rows(*frame, changed->top, changed->bottom, spans);
            }
        }
        auto shape = shape_of(window_region(h), frame_corner_radius(h), r.width(), r.height());
        // A popup reaches past its owner but not over the desktop's panels.
        if (own != Hwnd::Null) shape = clipped_to_work_area(std::move(shape), r);
        // A layered window shows only its pixels that are not fully transparent.
        if (current.spans && current.spans->width == r.width() && current.spans->drawn.size() == std::size_t(r.height()))
            shape = span_bands(current.spans->drawn, shape, Rect{0, 0, r.width(), r.height()});
        const bool reshaped = shape != current.shape;
        if (reshaped) {
            if (!shape) {
                xcb_shape_mask(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, current.id, 0, 0, XCB_NONE);
            } else {
                std::vector<xcb_rectangle_t> rects;
                for (const Rect& s : *shape)
                    rects.push_back({std::int16_t(s.left), std::int16_t(s.top), std::uint16_t(s.width()),
                                     std::uint16_t(s.height())});
                xcb_shape_rectangles(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                                     current.id, 0, 0, std::uint32_t(rects.size()), rects.data());
            }
            current.shape = std::move(shape);
        }
        // Window managers draw a dark frame for windows that ask for one.
        const auto attributes = window_frame(h);
        const bool dark = attributes && attributes->dark;
        if (!known || dark != current.dark) {
            if (dark)
                xcb_change_property(conn, XCB_PROP_MODE_REPLACE, current.id, gtk_theme_variant, utf8, 8, 4, "dark");
            else
                xcb_delete_property(conn, current.id, gtk_theme_variant);
            current.dark = dark;
        }
        // Mapping an iconified window asks the window manager for it back (ICCCM).
        if (!current.mapped || (current.iconic && !adopting)) {
            xcb_map_window(conn, current.id);
            if (current.iconic) current.forget_shown();
            current.mapped = true;
            current.iconic = false;
        }
        // Its place above its owner is checked once the pass is done.
        if (own != Hwnd::Null) to_restack.insert(current.family);
        if (!current.surface) {
            current.surface =
                cairo_xcb_surface_create(conn, current.id, current.argb ? argb_visual : visual, r.width(), r.height());
            if (!device) device = cairo_device_reference(cairo_surface_get_device(current.surface));
        } else
            cairo_xcb_surface_set_size(current.surface, r.width(), r.height());
        {
            std::lock_guard lock(mutex);
            windows[h] = current;
        }
        if (frame && !frame->empty()) {
            // Only what changed goes to the server: a page's frame beside still chrome is a part of the window.
            const Rect whole{0, 0, frame->width, frame->height};
            Image* out = frame;
            Rect part = current.shown && !reshaped ? *changed : whole;
            if (blends) {
                part = blend_over_owner(current, *frame, *changed, r, own, reshaped);
                out = &current.blend->shown;
            }
            // A shaped window: only its shape's part of that, as the server shows nothing else of it.
            std::vector<Rect> parts;
            if (!part.empty()) {
                if (shaped && current.shape) {
                    for (const Rect& in : *current.shape)
                        if (const Rect both = in.intersect(part); !both.empty()) parts.push_back(both);
                    if (parts.size() > kMaxPresentedParts) parts = {part};
                } else {
                    parts = {part};
                }
            }
            if (!parts.empty()) {
                if (!(shm && !current.argb && present_shm(*out, current, parts)))
                    for (const Rect& p : parts) present(*out, current.surface, p);
                // On the screen now, not after the pass's other windows (a popup blended over its owner
                // takes milliseconds): a page's new frame waited behind them.
                xcb_flush(conn);
                for (const Rect& p : parts) drawn_anew(current.family, h, p.offset(r.left, r.top));
            }
            current.composed->retired.reset();
            current.shown = true;
            std::lock_guard lock(mutex);
            // Exposed while this frame went out (its events were read meanwhile): the next goes whole.
            if (const auto it = windows.find(h); it != windows.end() && it->second.exposures != current.exposures) {
                current.forget_shown();
                current.exposures = it->second.exposures;
            }
            windows[h] = current;
        }
    }

    // Waits until the server has read the last frame sent from the window's
    // memory: at once when the fence's reply is already in, as it is unless
    // that frame has only just gone.
    void wait_for_shm(XWindow& w) {
        if (!w.shm_busy) return;
        std::free(xcb_get_input_focus_reply(conn, w.shm_fence, nullptr));
        w.shm_busy = false;
        // Events read from the socket with the reply wait in the queue, where
        // no wake of the socket would tell of them.
        drain_events();
    }

    void release_shm(XWindow& w) {
        if (!w.shm_addr) return;
        if (w.shm_busy) xcb_discard_reply(conn, w.shm_fence.sequence);
        xcb_shm_detach(conn, w.shm_seg);
        ::shmdt(w.shm_addr);
        w.shm_addr = nullptr;
        w.shm_size = 0;
        w.shm_busy = false;
    }

    // Sends `parts` of the frame through the window's shared memory: the
    // server copies them from there, not from the socket. False when the
    // memory cannot be had (the caller sends the frame another way).
    bool present_shm(const Image& frame, XWindow& w, const std::vector<Rect>& parts) {
        const std::size_t stride = std::size_t(frame.width) * 4;
        const std::size_t size = stride * std::size_t(frame.height);
        if (w.shm_size < size) {
            wait_for_shm(w);
            release_shm(w);
            // Whole MiBs: a window that grows a little, or a popup's window
            // kept for a larger popup, keeps its memory, whose attach waits
            // for the server. Pages never written take no memory.
            constexpr std::size_t kStep = std::size_t(1) << 20;
            const std::size_t room = (size + kStep - 1) / kStep * kStep;
            const int id = ::shmget(IPC_PRIVATE, room, IPC_CREAT | 0600);
            if (id < 0) return false;
            void* addr = attach_shm(id, room);
            if (addr == reinterpret_cast<void*>(-1)) {
                ::shmctl(id, IPC_RMID, nullptr);
                return false;
            }
            w.shm_seg = xcb_generate_id(conn);
            auto* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, w.shm_seg, std::uint32_t(id), 0));
            // Marked for removal at once: it goes when both sides have let go, even if we crash.
            ::shmctl(id, IPC_RMID, nullptr);
            if (error) {
                std::free(error);
                ::shmdt(addr);
                return false;
            }
            w.shm_addr = addr;
            w.shm_size = room;
        }
        if (!w.gc) {
            w.gc = xcb_generate_id(conn);
            xcb_create_gc(conn, w.gc, w.id, 0, nullptr);
        }
        // The server may still be reading the last frame from this memory.
        wait_for_shm(w);
        auto* base = static_cast<std::uint8_t*>(w.shm_addr);
        for (const Rect& part : parts) {
            const std::size_t row = std::size_t(part.width()) * 4;
            for (std::int32_t y = part.top; y < part.bottom; ++y) {
                const std::size_t at = std::size_t(y) * stride + std::size_t(part.left) * 4;
                std::memcpy(base + at, reinterpret_cast<const std::uint8_t*>(frame.pixels.data()) + at, row);
            }
            xcb_shm_put_image(conn, w.id, w.gc, std::uint16_t(frame.width), std::uint16_t(frame.height),
                              std::uint16_t(part.left), std::uint16_t(part.top), std::uint16_t(part.width()),
                              std::uint16_t(part.height()), std::int16_t(part.left), std::int16_t(part.top),
                              screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, w.shm_seg, 0);
        }
        w.shm_fence = xcb_get_input_focus(conn);
        w.shm_busy = true;
        ++frames;
        return true;
    }

    void present(Image& frame, cairo_surface_t* target, const Rect& part) {
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(frame.pixels.data()), CAIRO_FORMAT_ARGB32, frame.width, frame.height,
            frame.width * 4);
        cairo_t* cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_rectangle(cr, part.left, part.top, part.width(), part.height());
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(src);
        ++frames;
    }
};

namespace {
// The running presenter, for presented_x_window; one per process.
std::mutex running_mutex;
Presenter::Impl* running = nullptr;
}  // namespace

Presenter::Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    std::lock_guard lock(running_mutex);
    running = impl_.get();
}

Presenter::~Presenter() {
    {
        std::lock_guard lock(running_mutex);
        if (running == impl_.get()) running = nullptr;
    }
    set_change_listener(nullptr);
    set_display_flush(nullptr);
    set_cursor_listener(nullptr);
    set_clipboard_offer(nullptr);
    set_clipboard_reader(nullptr);
    set_primary_selection_offer(nullptr);
    set_input_method_spot_listener(nullptr);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->clipboard->stop();
    impl_->primary->stop();
    impl_->drops->stop();
    impl_->drags->stop();
    std::vector<Hwnd> all;
    for (auto& [h, w] : impl_->windows) all.push_back(h);
    for (auto h : all) impl_->drop(h);
    impl_->input_method.reset();
    // cairo keeps per-connection state keyed by the connection's address; it
    // must go before the connection, or a later connection at that address
    // would meet it.
    if (impl_->device) {
        cairo_device_finish(impl_->device);
        cairo_device_destroy(impl_->device);
    }
    xcb_flush(impl_->conn);
    xcb_disconnect(impl_->conn);
    ::close(impl_->wake_fd);
}

bool display_configured() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

std::expected<std::unique_ptr<Presenter>, Error> Presenter::start(const PresenterOptions& options) {
    if (!options.connection_lost) return std::unexpected(Error::InvalidArgument);
    if (options.display.empty() && !display_configured()) return std::unexpected(Error::DisplayUnavailable);
    auto impl = std::make_unique<Impl>();
    impl->connection_lost = options.connection_lost;
    int screen_number = 0;
    impl->conn = xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &screen_number);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) {
        if (impl->conn) xcb_disconnect(impl->conn);
        return std::unexpected(Error::DisplayUnavailable);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    impl->screen = it.data;
    for (auto d = xcb_screen_allowed_depths_iterator(impl->screen); d.rem && !impl->visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == impl->screen->root_visual) {
                impl->visual = v.data;
                break;
            }
    for (auto d = xcb_screen_allowed_depths_iterator(impl->screen); d.rem && !impl->argb_visual; xcb_depth_next(&d)) {
        if (d.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                impl->argb_visual = v.data;
                break;
            }
    }
    if (impl->argb_visual) {
        impl->argb_colormap = xcb_generate_id(impl->conn);
        xcb_create_colormap(impl->conn, XCB_COLORMAP_ALLOC_NONE, impl->argb_colormap, impl->screen->root,
                            impl->argb_visual->visual_id);
    }
    if (!impl->visual) {
        xcb_disconnect(impl->conn);
        return std::unexpected(Error::DisplayUnavailable);
    }
    // Frames go through shared memory when the server is on this machine and
    // takes them that way, for windows of the screen's 24-bit depth.
    if (auto* shm = xcb_shm_query_version_reply(impl->conn, xcb_shm_query_version(impl->conn), nullptr)) {
        impl->shm = impl->screen->root_depth == 24;
        std::free(shm);
    }
    impl->image_cursor_format = argb_format(impl->conn);
    impl->wm_protocols = intern(impl->conn, "WM_PROTOCOLS");
    impl->wm_delete = intern(impl->conn, "WM_DELETE_WINDOW");
    impl->motif_hints = intern(impl->conn, "_MOTIF_WM_HINTS");
    impl->net_wm_name = intern(impl->conn, "_NET_WM_NAME");
    impl->utf8 = intern(impl->conn, "UTF8_STRING");
    impl->net_wm_icon = intern(impl->conn, "_NET_WM_ICON");
    impl->net_workarea = intern(impl->conn, "_NET_WORKAREA");
    impl->gtk_theme_variant = intern(impl->conn, "_GTK_THEME_VARIANT");
    impl->net_wm_pid = intern(impl->conn, "_NET_WM_PID");
    impl->wm_state = intern(impl->conn, "WM_STATE");
    impl->wm_change_state = intern(impl->conn, "WM_CHANGE_STATE");
    impl->net_wm_state = intern(impl->conn, "_NET_WM_STATE");
    impl->net_wm_state_maximized_vert = intern(impl->conn, "_NET_WM_STATE_MAXIMIZED_VERT");
    impl->net_wm_state_maximized_horz = intern(impl->conn, "_NET_WM_STATE_MAXIMIZED_HORZ");
    impl->net_supporting_wm_check = intern(impl->conn, "_NET_SUPPORTING_WM_CHECK");
    impl->net_active_window = intern(impl->conn, "_NET_ACTIVE_WINDOW");
    {
        const std::string name = options.wm_class.empty() ? std::string(program_invocation_short_name) : options.wm_class;
        impl->wm_class = name + '\0' + name + '\0';
    }
    impl->compositing_selection = intern(impl->conn, ("_NET_WM_CM_S" + std::to_string(screen_number)).c_str());
    const xcb_setup_t* setup = xcb_get_setup(impl->conn);
    impl->min_keycode = setup->min_keycode;
    if (auto* km = xcb_get_keyboard_mapping_reply(
            impl->conn,
            xcb_get_keyboard_mapping(impl->conn, setup->min_keycode,
                                     std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr)) {
        impl->keysyms_per_keycode = km->keysyms_per_keycode;
        const auto* syms = xcb_get_keyboard_mapping_keysyms(km);
        impl->keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km));
        std::free(km);
    }
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Impl* raw = impl.get();
    set_change_listener([raw](Hwnd h) { raw->mark(h); });
    set_display_flush([raw](std::chrono::milliseconds limit) { raw->flush(limit); });
    set_cursor_listener([raw] { raw->wake(); });
    impl->clipboard = std::make_shared<detail::ClipboardSelection>(
        impl->conn, impl->screen, "CLIPBOARD", [raw] { raw->wake(); }, clipboard_lost);
    impl->primary = std::make_unique<detail::ClipboardSelection>(
        impl->conn, impl->screen, "PRIMARY", [raw] { raw->wake(); }, primary_selection_lost);
    {
        // Dropped file URIs name this host, or none.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        impl->host_name = host;
        impl->drops = std::make_unique<detail::DropSite>(impl->conn, host);
        impl->drags = std::make_unique<detail::DragSource>(
            impl->conn, impl->screen->root, [raw](xcb_window_t id) { return raw->hwnd_for(id) != Hwnd::Null; });
    }
    impl->xi = detail::query_xi_devices(impl->conn);
    impl->input_method = std::make_unique<detail::InputMethod>(
        impl->conn, screen_number, [raw](const xcb_key_press_event_t& key) { raw->type_key(key); });
    {
        // The root's children restacked (another program's window raised over
        // ours) put our owned windows back above their owner. The work area
        // changes when the desktop's panels do: asked before the first read,
        // whose round trip puts it in force, no change falls between the two.
        // Added to what this connection selected there already.
        std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (options.adopt_monitors) mask |= XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (auto* a = xcb_get_window_attributes_reply(
                impl->conn, xcb_get_window_attributes(impl->conn, impl->screen->root), nullptr)) {
            mask |= a->your_event_mask;
            std::free(a);
        }
        xcb_change_window_attributes(impl->conn, impl->screen->root, XCB_CW_EVENT_MASK, &mask);
    }
    if (options.adopt_monitors) {
        impl->adopt_monitors = true;
        impl->adopt_screen_monitors();
    }
    set_clipboard_offer([raw](std::shared_ptr<const std::string> text, std::uint64_t serial) {
        return raw->clipboard->offer(std::move(text), serial);
    });
    set_clipboard_reader([clipboard = impl->clipboard](std::chrono::milliseconds wait, std::size_t cap) {
        return clipboard->read(wait, cap);
    });
    set_primary_selection_offer([raw](std::shared_ptr<const std::string> text, std::uint64_t serial) {
        raw->primary->offer_later(std::move(text), serial);
    });
    set_input_method_spot_listener([raw](Hwnd top, Rect caret) {
        {
            std::lock_guard lock(raw->mutex);
            raw->spots[top] = caret;
        }
        raw->wake();
    });
    // Windows that exist already are shown too.
    for (auto h : top_level_windows()) raw->mark(h);
    impl->thread = std::jthread([raw] {
        raw->run();
        // A lost connection: callers of the clipboard stop waiting for it.
        raw->clipboard->stop();
        raw->primary->stop();
    });
    return std::unique_ptr<Presenter>(new Presenter(std::move(impl)));
}

void Presenter::flush() { impl_->flush(std::chrono::seconds(10)); }

std::uint32_t Presenter::x_window(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(hwnd);
    return it == impl_->windows.end() ? 0 : it->second.id;
}

std::uint64_t Presenter::frames_presented() const { return impl_->frames.load(); }

bool start_drag(Hwnd from, DragData data, std::function<void(std::uint32_t effect)> done) {
    std::lock_guard running_lock(running_mutex);
    if (!running) return false;
    {
        std::lock_guard lock(running->mutex);
        running->drag_requests.push_back({from, std::move(data), std::move(done)});
    }
    running->wake();
    return true;
}

std::uint32_t presented_x_window(Hwnd hwnd) {
    std::lock_guard running_lock(running_mutex);
    if (!running) return 0;
    std::lock_guard lock(running->mutex);
    auto it = running->windows.find(hwnd);
    return it == running->windows.end() ? 0 : it->second.id;
}

bool hide_presented_window_now(Hwnd hwnd) {
    std::lock_guard running_lock(running_mutex);
    if (!running) return false;
    // Under the lock: the window's destroy, which takes it out of `windows`
    // first, then goes to the server after this unmap.
    std::lock_guard lock(running->mutex);
    auto it = running->windows.find(hwnd);
    if (it == running->windows.end() || !it->second.owned || !it->second.mapped) return false;
    // `mapped` stays: a pass before the destroy must not map it again.
    xcb_unmap_window(running->conn, it->second.id);
    xcb_flush(running->conn);
    return true;
}

}  // namespace ostrel::winsys::x11
