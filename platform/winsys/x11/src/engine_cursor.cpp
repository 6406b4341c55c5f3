/*
 * Follows the cursor of another X display and moves that display's pointer on request, on a thread
 * of its own. EngineCursor::start connects with the cookie from an authority file, subscribes to
 * cursor changes and starts the thread, which then is the one to use the connection and to call
 * `changed`. point_at leaves a request under the mutex and wakes the thread through an eventfd;
 * place carries it out and records in `carrying` whether a window was found, which later calls
 * return. The destructor stops and joins the thread before the connection is closed.
 */
#include "ostrel/winsys/x11/engine_cursor.h"

#include "orvane/base/atomic_file.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::winsys::x11 {
namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
// A cursor picture larger than this a side is not taken (engines draw theirs
// far smaller; a larger one would be a fault).
constexpr std::int32_t kMaxCursorSide = 256;

// The cookie of `authority` for display number `number` (or for any), none
// when the file holds no such entry.
std::optional<std::string> read_cookie(const std::filesystem::path& authority, std::string_view number) {
    // A file that cannot be read counts as an empty one: the loop does not run and no cookie is
    // found.
    const std::string bytes =
        orvane::base::read_file_bytes(authority, orvane::base::kMaxSystemFileBytes).value_or(std::string());
    std::size_t at = 0;
    // Each field is a two-byte length, high byte first, then that many bytes: 0x00 0x12 announces
    // 18, the length of the cookie name above. The casts stop bytes from 0x80 up turning negative.
    // A field that runs past the end gives none.
    const auto field = [&]() -> std::optional<std::string_view> {
        if (at + 2 > bytes.size()) return std::nullopt;
        const std::size_t n = (std::size_t(std::uint8_t(bytes[at])) << 8) | std::uint8_t(bytes[at + 1]);
        at += 2;
        if (at + n > bytes.size()) return std::nullopt;
        const std::string_view out(bytes.data() + at, n);
        at += n;
        return out;
    };
    while (at + 2 <= bytes.size()) {
        at += 2;  // family
        // Initialised left to right, which is the order of the fields in the file.
        const auto address = field(), num = field(), name = field(), data = field();
        if (!address || !num || !name || !data) return std::nullopt;
        // The address is read past but not compared, and the first matching entry wins. The data
        // is copied because the views point into `bytes`, which goes at the return.
        if (*name == kCookieName && (num->empty() || *num == number)) return std::string(*data);
    }
    return std::nullopt;
}

// `point` is relative to `origin`; their sum is the place on the display.
struct Request {
    Point origin, point;
};

}  // namespace

std::optional<CursorId> cursor_for_name(std::string_view name) {
    static constexpr std::pair<std::string_view, CursorId> kNames[] = {
        {"left_ptr", CursorId::Arrow},       {"default", CursorId::Arrow},        {"arrow", CursorId::Arrow},
        {"top_left_arrow", CursorId::Arrow}, {"hand2", CursorId::Hand},           {"hand1", CursorId::Hand},
        {"hand", CursorId::Hand},            {"pointer", CursorId::Hand},         {"pointing_hand", CursorId::Hand},
        {"xterm", CursorId::IBeam},          {"text", CursorId::IBeam},           {"ibeam", CursorId::IBeam},
        {"sb_h_double_arrow", CursorId::SizeWE}, {"ew-resize", CursorId::SizeWE}, {"col-resize", CursorId::SizeWE},
        {"e-resize", CursorId::SizeWE},      {"w-resize", CursorId::SizeWE},      {"sb_v_double_arrow", CursorId::SizeNS},
        {"ns-resize", CursorId::SizeNS},     {"row-resize", CursorId::SizeNS},    {"n-resize", CursorId::SizeNS},
        {"s-resize", CursorId::SizeNS},      {"nwse-resize", CursorId::SizeNWSE}, {"se-resize", CursorId::SizeNWSE},
        {"nw-resize", CursorId::SizeNWSE},   {"bottom_right_corner", CursorId::SizeNWSE},
        {"top_left_corner", CursorId::SizeNWSE}, {"nesw-resize", CursorId::SizeNESW}, {"ne-resize", CursorId::SizeNESW},
        {"sw-resize", CursorId::SizeNESW},   {"bottom_left_corner", CursorId::SizeNESW},
        {"top_right_corner", CursorId::SizeNESW}, {"fleur", CursorId::SizeAll},   {"move", CursorId::SizeAll},
        {"all-scroll", CursorId::SizeAll},   {"watch", CursorId::Wait},           {"wait", CursorId::Wait},
        {"progress", CursorId::Wait},        {"left_ptr_watch", CursorId::Wait},  {"none", CursorId::None},
    };
    // The match is exact, case included. An unknown name gives no value, which differs from
    // CursorId::None, the result for a cursor named "none".
    for (const auto& [n, id] : kNames)
        if (n == name) return id;
    return std::nullopt;
}

struct EngineCursor::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    // The number of the extension's first event, which the server assigns; event types are
    // compared relative to it.
    std::uint8_t xfixes_event = 0;
    std::function<void(CursorId, std::shared_ptr<const CursorImage>)> changed;
    int wake_fd = -1;
    std::thread thread;
    // Atomic because placements reads it without the mutex.
    std::atomic<std::uint64_t> placed{0};

    std::mutex mutex;
    std::optional<Request> pending;
    bool stopping = false;
    // The origins whose window the last look found there (under `mutex`).
    std::set<std::pair<std::int32_t, std::int32_t>> carrying;

    // The browser window last found at each origin (thread only).
    std::map<std::pair<std::int32_t, std::int32_t>, xcb_window_t> found;

    // The checks serve the early returns of start, which may leave either one unset. A connection
    // that failed still has to be disconnected to free it.
    ~Impl() {
        if (conn) xcb_disconnect(conn);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        // Several wakes before a read add up to one wake-up. The result can be ignored: a write
        // fails for a full counter only when the descriptor is readable already.
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    // Whether a cursor change was among the events `next` gives.
    bool take_events(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
        bool cursor_changed = false;
        // Takes everything there is, so a burst of changes leads to a single report.
        while (auto* e = next(conn)) {
            if ((e->response_type & 0x7F) == xfixes_event + XCB_XFIXES_CURSOR_NOTIFY) cursor_changed = true;
            std::free(e);
        }
        return cursor_changed;
    }

    void run() {
        pthread_setname_np(pthread_self(), "x11-cursor");
        // The owner learns the present cursor without waiting for a first change.
        report_cursor();
        xcb_flush(conn);
        for (;;) {
            // Replies read meanwhile may have queued events that poll() would not see.
            bool cursor_changed = take_events(xcb_poll_for_queued_event);
            // With a change already in hand the thread must not sleep. A wake left unread here
            // does no harm, as the request is looked for below either way.
            if (!cursor_changed) {
                pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake_fd, POLLIN, 0}};
                ::poll(fds, 2, -1);
                // Reading sets the counter back to 0; otherwise poll would return at once from
                // then on.
                if (fds[1].revents & POLLIN) {
                    std::uint64_t n;
                    [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
                }
                // This one reads the socket as well, which is also how a lost connection comes to
                // be noticed.
                cursor_changed = take_events(xcb_poll_for_event);
            }
            std::optional<Request> request;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Taken out under the lock and carried out after it, so point_at never waits for a
                // round trip to the display.
                request = std::exchange(pending, std::nullopt);
            }
            if (xcb_connection_has_error(conn)) return park();  // the display went: nothing more to follow
            // Placing comes first, so the cursor reported is the one the server has after handling
            // the warp.
            if (request) place(*request);
            if (cursor_changed) report_cursor();
            // A warp has no reply to push it out and would stay in the buffer while poll sleeps.
            xcb_flush(conn);
        }
    }

    // Waits for the stop with nothing more to do: the thread ends only when
    // it is joined, however long its owner outlives the display.
    void park() {
        for (;;) {
            {
                // Looked at before each wait, so a stop set before the thread came here is seen.
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            pollfd fd{wake_fd, POLLIN, 0};
            ::poll(&fd, 1, -1);
            std::uint64_t n;
            [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
        }
    }

    // The display's cursor as it is now, handed on.
    void report_cursor() {
        Reply<xcb_xfixes_get_cursor_image_and_name_reply_t> r(xcb_xfixes_get_cursor_image_and_name_reply(
            conn, xcb_xfixes_get_cursor_image_and_name(conn), nullptr));
        // Without a reply the owner keeps the cursor it was last told.
        if (!r) return;
        const std::string_view name(xcb_xfixes_get_cursor_image_and_name_name(r.get()),
                                    std::size_t(xcb_xfixes_get_cursor_image_and_name_name_length(r.get())));
        // A known name is enough and goes without a picture; only other cursors are sent as
        // pixels.
        if (auto id = cursor_for_name(name)) return changed(*id, nullptr);
        const std::int32_t w = r->width, h = r->height;
        const int length = xcb_xfixes_get_cursor_image_and_name_cursor_image_length(r.get());
        // The length counts pixels, so a 32 by 32 cursor needs 1024. The side limits are tested
        // before the product, which keeps it to 65536 at most and clear of overflow.
        if (w <= 0 || h <= 0 || w > kMaxCursorSide || h > kMaxCursorSide || length != w * h)
            return changed(CursorId::Arrow, nullptr);
        auto image = std::make_shared<CursorImage>();
        image->width = w;
        image->height = h;
        image->hotspot = {r->xhot, r->yhot};
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_and_name_cursor_image(r.get());
        // Copied, since the reply holding the pixels is freed on return.
        image->pixels.assign(pixels, pixels + length);
        changed(CursorId::Image, std::move(image));
    }

    struct Child {
        xcb_window_t id = 0;
        bool normal = false;  // mapped, input-output, not override-redirect
        Rect rect;
    };

    // The root's children, bottom first.
    std::vector<Child> children() {
        std::vector<Child> out;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
        if (!tree) return out;
        const xcb_window_t* ids = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_geometry_cookie_t> geometry;
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        // All requests go out before the first reply is read, so the whole list costs about one
        // round trip instead of two per window.
        for (int i = 0; i < count; ++i) {
            geometry.push_back(xcb_get_geometry(conn, ids[i]));
            attributes.push_back(xcb_get_window_attributes(conn, ids[i]));
        }
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, geometry[std::size_t(i)], nullptr));
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(conn, attributes[std::size_t(i)], nullptr));
            // A window destroyed since the tree was read has no replies and is left out. Both
            // replies are fetched before this test so that neither stays queued in the connection.
            if (!g || !a) continue;
            const bool normal = a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect &&
                                a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            out.push_back({ids[i], normal, Rect::from_xywh(g->x, g->y, g->width, g->height)});
        }
        return out;
    }

    // Puts the display's pointer at the request's point of the window at its
    // origin, unless it is there already: the browser places what it shows at
    // the pointer (a tooltip) where its display's pointer is.
    void place(const Request& request) {
        const auto key = std::pair{request.origin.x, request.origin.y};
        Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr));
        if (!pointer) return;
        // An origin of (1000, 0) and a point of (20, 30) put the pointer at (1020, 30).
        const bool at_point = pointer->root_x == request.origin.x + request.point.x &&
                              pointer->root_y == request.origin.y + request.point.y;
        // The usual case of a pointer at rest: one round trip, with no look at the whole tree.
        if (auto it = found.find(key); it != found.end() && it->second == pointer->child && at_point) return;
        const auto all = children();
        // The window mapped at the origin that is highest in the stack.
        const Child* window = nullptr;
        const Child* top_normal = nullptr;
        // The list runs from the bottom, so the last match is the highest. With A at (0, 0), B at
        // (1000, 0) and C at (0, 0), a request for (0, 0) picks C, which is also the top normal
        // window.
        for (const auto& c : all) {
            if (!c.normal) continue;
            top_normal = &c;
            if (c.rect.left == request.origin.x && c.rect.top == request.origin.y) window = &c;
        }
        if (!window) {
            // Forgetting the origin makes later point_at calls return false until a window is
            // found there again; the pointer stays where it is.
            found.erase(key);
            std::lock_guard lock(mutex);
            carrying.erase(key);
            return;
        }
        // Recorded before the test for a pointer already in place, so the origin counts as carried
        // even when no warp follows.
        found[key] = window->id;
        {
            std::lock_guard lock(mutex);
            carrying.insert(key);
        }
        if (pointer->child == window->id && at_point) return;
        // Above the other browser windows, still below every popup.
        if (top_normal && top_normal->id != window->id) {
            const std::uint32_t values[] = {top_normal->id, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(conn, window->id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        xcb_warp_pointer(conn, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(request.origin.x + request.point.x),
                         std::int16_t(request.origin.y + request.point.y));
        // Counts warps, not requests: one that finds the pointer in place adds nothing.
        placed.fetch_add(1);
    }
};

std::expected<std::unique_ptr<EngineCursor>, Error> EngineCursor::start(Options options) {
    // The thread calls it without checking, so an empty callback has to be turned away here.
    if (!options.changed) return std::unexpected(Error::InvalidArgument);
    const auto unavailable = std::unexpected(Error::DisplayUnavailable);
    const std::string_view name = options.display;
    // The last colon is used because the part before it may hold others. For ":12.1" the number is
    // "12", without the screen; with no dot the rest is taken whole.
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos) return unavailable;
    auto number = name.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    auto cookie = read_cookie(options.authority, number);
    if (!cookie) return unavailable;
    // From here on, each early return closes what was opened, through the destructor of Impl.
    auto impl = std::make_unique<Impl>();
    xcb_auth_info_t auth{};
    // The auth record takes pointers to writable characters, so the name is copied; the copy and
    // the cookie must live until the connect call returns.
    std::string auth_name(kCookieName);
    auth.namelen = int(auth_name.size());
    auth.name = auth_name.data();
    auth.datalen = int(cookie->size());
    auth.data = cookie->data();
    int screen_number = 0;
    impl->conn = xcb_connect_to_display_with_auth_info(options.display.c_str(), &auth, &screen_number);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return unavailable;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    // Steps to the screen the display name chose; if the server has fewer, `rem` reaches 0 and the
    // start fails.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return unavailable;
    impl->root = screens.data->root;
    const auto* ext = xcb_get_extension_data(impl->conn, &xcb_xfixes_id);
    if (!ext || !ext->present) return unavailable;
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(impl->conn, xcb_xfixes_query_version(impl->conn, 4, 0), nullptr));
    // Asking for a cursor together with its name needs version 2 of the extension.
    if (!version || version->major_version < 2) return unavailable;
    impl->xfixes_event = ext->first_event;
    // Subscribed before the thread makes its first report, so a change between the two still
    // arrives as an event.
    xcb_xfixes_select_cursor_input(impl->conn, impl->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(impl->conn);
    impl->changed = std::move(options.changed);
    // Non-blocking, so a read that finds no wake returns instead of stalling the thread.
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return unavailable;
    // Impl stays at its address when the owning pointer moves into the EngineCursor. The thread
    // starts last, after every field it reads is set.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<EngineCursor>(new EngineCursor(std::move(impl)));
}

EngineCursor::EngineCursor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The flag is set before the wake, so the woken thread is sure to see it. The join waits for a
// running `changed` to return; destroying the object from inside that callback would make the
// thread join itself.
EngineCursor::~EngineCursor() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool EngineCursor::point_at(Point origin, Point point) {
    bool carries = false;
    {
        std::lock_guard lock(impl_->mutex);
        // Replaces a request not yet taken, so only the newest point counts when moves come faster
        // than the display answers.
        impl_->pending = Request{origin, point};
        // The answer comes from earlier looks, not from this request: the first call for an origin
        // returns false even if a window is there.
        carries = impl_->carrying.contains({origin.x, origin.y});
    }
    impl_->wake();
    return carries;
}

std::uint64_t EngineCursor::placements() const { return impl_->placed.load(); }

}  // namespace ostrel::winsys::x11
