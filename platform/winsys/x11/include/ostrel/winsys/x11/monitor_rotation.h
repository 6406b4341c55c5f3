#pragma once
// Watches how the monitor under a window is turned, through RandR: which
// CRTC (the monitor's scan-out) holds most of the window, its rotation and the
// size of its mode before that rotation.
//
// The watch has an X connection and a thread ("winsys-randr") of its own. It
// reads the CRTCs when it starts and reports that first reading at once, on
// the caller's thread, before start returns; later it re-reads them when the
// display reports a change of screen or CRTC, and asks `where` again when a
// window on the screen moves, and reports on its thread each reading that
// differs from the one before. A window that is nowhere on a monitor (or
// `where` giving none) takes the primary monitor, else the first lit one.
// A screen with no lit CRTC reads as its own size, not turned.
//
// Threads: `where` and `changed` run on the watch's thread (and once on the
// caller's); they must not block on the watch. The destructor waits for the
// thread; a broken connection ends the thread quietly (nothing is reported
// after it).
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys::x11 {

struct MonitorRotation {
    std::uint16_t degrees = 0;  // 0, 90, 180 or 270, counter-clockwise as RandR turns
    std::int32_t width = 0;     // the mode's size before the rotation
    std::int32_t height = 0;
    friend bool operator==(const MonitorRotation&, const MonitorRotation&) = default;
};

// One lit CRTC: where it shows on the screen (turned) and how it is turned.
struct CrtcReading {
    Rect bounds;
    MonitorRotation rotation;
    bool primary = false;
};

// The rotation of the CRTC sharing the largest area with `window` (the first
// of equal areas); without one, the primary CRTC's, else the first's; none
// when `crtcs` is empty.
std::optional<MonitorRotation> rotation_under(const std::vector<CrtcReading>& crtcs, std::optional<Rect> window);

class MonitorRotationWatch {
public:
    using Where = std::function<std::optional<Rect>()>;  // the window in screen pixels
    using Changed = std::function<void(const MonitorRotation&)>;

    // Errors: DisplayUnavailable when the display (empty: $DISPLAY) cannot
    // be opened or has no RandR 1.2; InvalidArgument without `changed`.
    static std::expected<std::unique_ptr<MonitorRotationWatch>, Error> start(const std::string& display, Where where,
                                                                               Changed changed);
    ~MonitorRotationWatch();
    MonitorRotationWatch(const MonitorRotationWatch&) = delete;
    MonitorRotationWatch& operator=(const MonitorRotationWatch&) = delete;

    struct Impl;

private:
    explicit MonitorRotationWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::winsys::x11
