/*
 * Tells a callback how the monitor under a window is turned, at the start and on later changes.
 * start() opens a connection of its own, subscribes to changes, and takes and reports the first
 * reading on the caller's thread. After that the watch's thread owns the connection and the
 * readings: a RandR event makes it read the CRTCs again, while a window's move only makes it
 * choose again among those it has. The destructor wakes the thread through an eventfd and joins it
 * before anything is freed.
 */
#include <ostrel/winsys/x11/monitor_rotation.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace ostrel::winsys::x11 {
namespace {

// Owns a reply that XCB allocated with malloc; null when the request failed. Copying is off, as
// two owners would free it twice.
template <typename T>
struct Reply {
    T* value;
    explicit Reply(T* v) : value(v) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { std::free(value); }
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Tests bits rather than comparing values, because the same field can also carry reflection bits,
// which are ignored here.
std::uint16_t degrees_of(std::uint16_t rotation) {
    if (rotation & XCB_RANDR_ROTATION_ROTATE_90) return 90;
    if (rotation & XCB_RANDR_ROTATION_ROTATE_180) return 180;
    if (rotation & XCB_RANDR_ROTATION_ROTATE_270) return 270;
    return 0;
}

}  // namespace

std::optional<MonitorRotation> rotation_under(const std::vector<CrtcReading>& crtcs, std::optional<Rect> window) {
    if (crtcs.empty()) return std::nullopt;
    const CrtcReading* best = nullptr;
    std::int64_t best_area = 0;
    if (window)
        for (const auto& crtc : crtcs) {
            const Rect both = crtc.bounds.intersect(*window);
            // Widened before multiplying, so a large overlap cannot overflow 32 bits.
            const std::int64_t area = both.empty() ? 0 : std::int64_t(both.width()) * both.height();
            // The largest overlap wins, and a tie keeps the earlier one. A window 100 high that
            // spans x 1800 to 2200 across a border at 1920 has 12000 pixels on the left and 28000
            // on the right, so the right one is chosen.
            if (area > best_area) best = &crtc, best_area = area;
        }
    // No window, or one off every monitor: the primary stands in, else the first in the list.
    if (!best)
        if (auto primary = std::ranges::find_if(crtcs, &CrtcReading::primary); primary != crtcs.end()) best = &*primary;
    return (best ? *best : crtcs.front()).rotation;
}

struct MonitorRotationWatch::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::int32_t screen_width = 0, screen_height = 0;
    std::uint8_t randr_event = 0;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    Where where;
    // Called from start() first, then on the watch's thread. It must not destroy the watch, as the
    // destructor joins that very thread.
    Changed changed;
    std::vector<CrtcReading> crtcs;
    std::optional<MonitorRotation> last;
    std::jthread thread;

    // The thread uses both, so it must have been joined before this runs. A failed start() also
    // ends here, before any thread exists.
    ~Impl() {
        if (conn) xcb_disconnect(conn);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void read_crtcs() {
        crtcs.clear();
        // The "current" request returns what the server already knows, without probing the outputs
        // again.
        Reply resources(xcb_randr_get_screen_resources_current_reply(
            conn, xcb_randr_get_screen_resources_current(conn, root), nullptr));
        // Leaves the list empty, so report() finds no rotation and stays silent.
        if (!resources) return;
        Reply primary(xcb_randr_get_output_primary_reply(conn, xcb_randr_get_output_primary(conn, root), nullptr));
        const xcb_randr_output_t primary_output = primary ? primary->output : XCB_NONE;
        const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.value);
        const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources.value);
        const auto* ids = xcb_randr_get_screen_resources_current_crtcs(resources.value);
        const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources.value);
        for (int i = 0; i < crtc_count; ++i) {
            Reply info(xcb_randr_get_crtc_info_reply(
                conn, xcb_randr_get_crtc_info(conn, ids[i], resources->config_timestamp), nullptr));
            // A CRTC without a mode drives no monitor.
            if (!info || info->mode == XCB_NONE || info->width == 0 || info->height == 0) continue;
            CrtcReading reading;
            reading.bounds = Rect::from_xywh(info->x, info->y, info->width, info->height);
            reading.rotation.degrees = degrees_of(info->rotation);
            // The mode's own size; the CRTC's is already turned.
            const bool sideways = reading.rotation.degrees == 90 || reading.rotation.degrees == 270;
            // Turned back by swapping: a CRTC of 1080x1920 at 90 degrees gives 1920x1080. It
            // serves when the mode is not in the list below.
            reading.rotation.width = sideways ? info->height : info->width;
            reading.rotation.height = sideways ? info->width : info->height;
            for (int m = 0; m < mode_count; ++m)
                if (modes[m].id == info->mode) reading.rotation.width = modes[m].width, reading.rotation.height = modes[m].height;
            const auto* outputs = xcb_randr_get_crtc_info_outputs(info.value);
            const int output_count = xcb_randr_get_crtc_info_outputs_length(info.value);
            reading.primary = primary_output != XCB_NONE && std::find(outputs, outputs + output_count, primary_output) !=
                                                                 outputs + output_count;
            crtcs.push_back(reading);
        }
        // With no active CRTC, the whole root window counts as one unturned primary monitor.
        if (crtcs.empty()) {
            Reply geometry(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, root), nullptr));
            const std::int32_t w = geometry ? geometry->width : screen_width, h = geometry ? geometry->height : screen_height;
            crtcs.push_back({Rect{0, 0, w, h}, {0, w, h}, true});
        }
    }

    // Reports the reading under the window when it differs from the last.
    void report() {
        const auto now = rotation_under(crtcs, where ? where() : std::nullopt);
        // Moves within one monitor come in great numbers and mostly end here, as the reading is
        // the same.
        if (!now || now == last) return;
        last = now;
        changed(*now);
    }

    void run() {
        pthread_setname_np(pthread_self(), "winsys-randr");
        while (!stopping.load()) {
            xcb_flush(conn);
            // Waits without a timeout. The eventfd is written only to stop the thread, so it is
            // never read back.
            pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (stopping.load() || xcb_connection_has_error(conn)) return;
            bool turned = false, moved = false;
            // Empties the queue before acting, so that a burst of events costs one reading and one
            // report.
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
                // The top bit marks events sent by another client; the type is in the rest.
                const std::uint8_t type = event->response_type & 0x7F;
                if (type == randr_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event + XCB_RANDR_NOTIFY)
                    turned = true;
                else if (type == XCB_CONFIGURE_NOTIFY)
                    moved = true;
                std::free(event);
            }
            if (xcb_connection_has_error(conn)) return;
            if (turned) read_crtcs();
            if (turned || moved) report();
        }
    }
};

MonitorRotationWatch::MonitorRotationWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MonitorRotationWatch::~MonitorRotationWatch() {
    // Set before the write, so the woken thread is sure to see it.
    impl_->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake_fd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<std::unique_ptr<MonitorRotationWatch>, Error> MonitorRotationWatch::start(const std::string& display,
                                                                                          Where where, Changed changed) {
    if (!changed) return std::unexpected(Error::InvalidArgument);
    auto impl = std::make_unique<Impl>();
    impl->where = std::move(where);
    impl->changed = std::move(changed);
    int screen_number = 0;
    impl->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    // XCB returns a connection object even on failure, so the error must be asked for; ~Impl
    // disconnects it either way.
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return std::unexpected(Error::DisplayUnavailable);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.data) return std::unexpected(Error::DisplayUnavailable);
    impl->root = it.data->root;
    impl->screen_width = it.data->width_in_pixels;
    impl->screen_height = it.data->height_in_pixels;
    const auto* extension = xcb_get_extension_data(impl->conn, &xcb_randr_id);
    if (!extension || !extension->present) return std::unexpected(Error::DisplayUnavailable);
    // The server assigns extension event codes at run time; run() adds the RandR offsets to this
    // base.
    impl->randr_event = extension->first_event;
    Reply version(xcb_randr_query_version_reply(impl->conn, xcb_randr_query_version(impl->conn, 1, 5), nullptr));
    // CRTCs came with RandR 1.2. The primary output came later, and without it read_crtcs marks no
    // CRTC as primary.
    if (!version || (version->major_version == 1 && version->minor_version < 2))
        return std::unexpected(Error::DisplayUnavailable);
    // Asked before the first reading, so that no change falls between the two.
    xcb_randr_select_input(impl->conn, impl->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    // Asks for the ConfigureNotify events of the root's children, which is how run() learns that a
    // window moved.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(impl->conn, impl->root, XCB_CW_EVENT_MASK, &mask);
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return std::unexpected(Error::DisplayUnavailable);
    impl->read_crtcs();
    impl->report();
    // Stays valid after the move below, which hands over the pointer and leaves the Impl where it
    // is.
    Impl* raw = impl.get();
    impl->thread = std::jthread([raw] { raw->run(); });
    return std::unique_ptr<MonitorRotationWatch>(new MonitorRotationWatch(std::move(impl)));
}

}  // namespace ostrel::winsys::x11
