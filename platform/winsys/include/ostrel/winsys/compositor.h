#pragma once
// Composition: a top-level window, its children, the content layers (web
// views) placed in them and the windows it owns (popups, layered windows) drawn
// into one frame, the way the desktop would show them. Screenshots are PNGs of
// composed frames; the X11 presenter shows composed frames.
//
// The window system knows nothing of the web engine: a content layer's pixels
// and its input go through a ContentSource that the engine side supplies.
#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::winsys {

// Pointer input over a content layer, in the layer's own pixels.
struct ContentPointerEvent {
    enum class Kind : std::uint8_t { Move, Down, Up, Wheel } kind = Kind::Move;
    enum class Button : std::uint8_t { None, Left, Right, Middle, Back, Forward } button = Button::None;
    double x = 0, y = 0;
    std::uint32_t click_count = 0;
    double wheel_delta_y = 0;  // pixels, positive scrolls down
    double wheel_delta_x = 0;  // pixels, positive scrolls right
    std::uint32_t buttons = 0;  // held buttons: 1 left, 2 right, 4 middle, 8 back, 16 forward
    // A touch contact or pen: Down, Move and Up of one pointer id.
    enum class Pointer : std::uint8_t { Mouse, Touch, Pen } pointer = Pointer::Mouse;
    std::uint32_t pointer_id = 0;
    double pressure = 0;  // 0 to 1
    // Where the pointer is on the screen, when the sender knows it.
    std::optional<Point> screen;
};

// A touch contact's or pen's event for a content source, at `at` in the
// layer's pixels: presses and releases are of the left button, a pen held
// with pressure keeps it down. Window procedures that forward WM_POINTER*
// to a page build theirs with this too.
ContentPointerEvent touch_or_pen_event(ContentPointerEvent::Pointer pointer, ContentPointerEvent::Kind kind,
                                       std::uint32_t pointer_id, double pressure, Point at);

// A mouse window message (WM_MOUSEMOVE to WM_MOUSEHWHEEL, and WM_MOUSELEAVE)
// as the event for a content source, at `at` in the layer's pixels, with its
// MK_* keys and mouse data (the wheel delta or which X button); none for any
// other message. For input that reaches a page as messages, not through the
// display's routing.
std::optional<ContentPointerEvent> mouse_message_event(std::uint32_t message, std::uint32_t virtual_keys,
                                                       std::int32_t mouse_data, Point at);

// A drag from another program over a content layer, in the layer's own pixels.
struct ContentDragEvent {
    enum class Kind : std::uint8_t { Enter, Over, Leave, Drop } kind = Kind::Enter;
    double x = 0, y = 0;
    std::vector<std::pair<std::string, std::string>> items;  // MIME type, data
    std::vector<std::string> files;                          // local paths
    std::uint32_t operations = 1;                            // 1 copy, 2 link, 16 move
};

class AccessibleContent;

class ContentSource {
public:
    virtual ~ContentSource() = default;
    // The latest frame; null while there is none. Any thread; must not block.
    // It is drawn pixel for pixel from the layer's top-left corner and clipped
    // to the layer, so it should have the layer's size.
    virtual std::shared_ptr<const Image> frame() = 0;
    // Pointer input that landed on the layer (the window's thread); must not block.
    virtual void pointer(const ContentPointerEvent& event) { (void)event; }
    // A drag over the layer (the window's thread); must not block. False: the
    // source takes no drops, which is where a source that does not say stays.
    virtual bool drag(const ContentDragEvent& event) {
        (void)event;
        return false;
    }
    // What the layer shows for the accessibility bus (a page's tree); null: nothing.
    virtual std::shared_ptr<AccessibleContent> accessible_content() { return nullptr; }
};

// An image drawn above a content layer at an offset in the layer's pixels,
// outside its rounded clip (the pieces that paint a layer's corners).
struct ContentOverlay {
    Point offset;
    std::shared_ptr<const Image> image;
};

struct ContentLayer {
    Rect bounds;  // in the window's client pixels
    CornerRadii radii;
    bool visible = true;
    std::shared_ptr<ContentSource> source{};
    std::vector<ContentOverlay> overlays{};  // bottom first
    // Pointer input over the layer stays the window's own messages (the window
    // forwards it itself) instead of going to the source.
    bool window_input = false;
};

// Places (or replaces) layer `id` of a window; any thread.
std::expected<void, Error> set_content_layer(Hwnd hwnd, std::uint64_t id, ContentLayer layer);
bool remove_content_layer(Hwnd hwnd, std::uint64_t id);
// A copy of layer `id` of a window; none when it has none. Any thread.
std::optional<ContentLayer> content_layer(Hwnd hwnd, std::uint64_t id);
// The ids of a window's content layers, in order. Any thread.
std::vector<std::uint64_t> content_layer_ids(Hwnd hwnd);
// The content layer of a window (not its children) under a screen point that
// takes its input from the source, with the point in the layer's pixels; none
// when there is none. Any thread.
std::optional<std::pair<std::shared_ptr<ContentSource>, Point>> content_at_point(Hwnd hwnd, Point screen);
// A content source says its frame changed; the window's root is reported to the
// change listener.
void notify_content_changed(Hwnd hwnd);

struct ComposeOptions {
    // The windows it owns, drawn over it and cut at its edge (a screenshot);
    // without them for a display that shows them as windows of their own.
    bool owned_windows = true;
    // The frame goes to the display: the content frames it takes are the ones
    // the screen shows.
    bool to_display = false;
    // Each content layer as the display last showed it, where it showed it
    // (a screenshot); the source's latest frame elsewhere.
    bool as_displayed = false;
};

// The frame of a top-level window at its size (premultiplied, transparent where
// nothing is drawn). Any thread; reads the retained surfaces as they are (a
// pending WM_PAINT is not run). Errors: InvalidWindow.
std::expected<Image, Error> compose_window(Hwnd root, const ComposeOptions& options = {});

// A window's frame as last composed, with what it was composed from, so that
// the next composition redraws only the part that changed (a page's new
// frame beside still chrome is that page's rectangle, not the window).
struct ComposedFrom;
struct RetainedComposition {
    Image frame;
    std::shared_ptr<const ComposedFrom> from;
    // What the composition before was drawn from, kept until the caller drops
    // it (once the new frame is on the screen): freeing a page's old frame
    // takes a few tenths of a millisecond, which the new one waited for.
    std::shared_ptr<const ComposedFrom> retired;
};
// Composes `root` into `last.frame` as compose_window would, redrawing only
// what changed since `last` was composed: all of it the first time, or when
// the window's size, its windows, their places or their content layers'
// places changed. Gives the part of the frame that changed (empty: nothing).
std::expected<Rect, Error> recompose_window(Hwnd root, const ComposeOptions& options, RetainedComposition& last);
// Redraws `parts` (in the window) of `frame`, a picture of the window's
// `area`, as compose_window would draw them now, and leaves the rest of it as
// it was: what a few pixels need (a see-through popup's edge over its owner)
// without a composition of the whole window, nor a frame of its size. A frame
// of another size than `area` is made blank at its size first. Any thread.
// Errors: InvalidWindow.
std::expected<void, Error> compose_window_parts(Hwnd root, const ComposeOptions& options, Rect area,
                                                std::span<const Rect> parts, Image& frame);
std::expected<std::vector<std::uint8_t>, Error> screenshot_png(Hwnd root);

}  // namespace ostrel::winsys
