#pragma once
// The window system: window records, one message queue per thread that owns
// windows, timers, input state, monitors, painting into retained surfaces.
//
// Threads. A window belongs to the thread that created it; its procedure runs
// only there. Calls that change a window's state (destroy, position, show,
// focus, capture, timers, painting) must be made on that thread (WrongThread
// otherwise) or reach it as a sent message or a posted task. Queries, posting
// and sending work from any thread. No lock is held while a procedure runs.
//
// Messages. get_message/peek_message take, in this order: sent messages (they
// are dispatched inside the call and never returned), posted messages and
// tasks in posting order, translated input, WM_QUIT, WM_PAINT for windows with
// an update region, then due timers. A thread that sends to another thread's
// window waits for the answer while still dispatching messages sent to itself,
// so two threads sending to each other do not deadlock. Nested loops (a
// procedure that waits by pumping, the move/size loop) take the same queue.
//
// Posted tasks travel as WM_APP_WINDOW_TASK with a boxed closure in WPARAM; a
// message dropped because its window was destroyed (or its thread ended)
// destroys the closure unrun, so a reply channel it holds closes.
#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::winsys {

// ---------------------------------------------------------------- classes and windows

// Image: a picture of its own (cursor_image), as a content's engine draws one.
enum class CursorId : std::uint8_t { Arrow, Hand, IBeam, SizeWE, SizeNS, SizeNWSE, SizeNESW, SizeAll, Wait, None, Image };

// A cursor's picture: premultiplied 0xAARRGGBB words, row-major, and the point
// of it that is the pointer's position.
struct CursorImage {
    std::int32_t width = 0, height = 0;
    Point hotspot;
    std::vector<std::uint32_t> pixels;
};

struct WindowClass {
    std::string name;
    std::uint32_t style = 0;              // CS_*
    WindowProc proc;                      // required
    std::optional<Color> background{};    // erased by def_window_proc(WM_ERASEBKGND)
    CursorId cursor = CursorId::Arrow;
};

std::expected<void, Error> register_class(WindowClass window_class);
bool class_registered(std::string_view name);

// Geometry: a top-level window's position is in screen pixels, a child's in its
// parent's client pixels. Windows have no frame of their own: the client area
// is the whole window (custom chrome is painted by its owner).
struct CreateParams {
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;     // WS_*
    std::uint32_t ex_style = 0;  // WS_EX_*
    std::int32_t x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    Hwnd parent = Hwnd::Null;  // the parent of a WS_CHILD window, or HWND_MESSAGE
    Hwnd owner = Hwnd::Null;   // the owner of a top-level window
    std::uintptr_t create_param = 0;
};

// What WM_NCCREATE and WM_CREATE carry in LPARAM (a pointer to this).
struct CreateStruct {
    const CreateParams* params = nullptr;
    std::uintptr_t create_param = 0;
};

// What WM_WINDOWPOSCHANGED carries in LPARAM (a pointer to this).
struct WindowPos {
    Hwnd hwnd = Hwnd::Null;
    Hwnd insert_after = Hwnd::Null;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t flags = 0;  // SWP_*; SWP_NOSIZE / SWP_NOMOVE set when unchanged
};

// Creates a window on the calling thread (which gets a queue). The class
// "BUTTON" is predefined (default handling only; BM_CLICK does nothing unless
// the window is subclassed). WM_NCCREATE
// (0 refuses) and WM_CREATE (-1 refuses) are sent; WS_VISIBLE shows it.
// Errors: ClassNotFound, InvalidWindow (parent or owner), InvalidArgument (a
// side over kMaxSurfaceExtent), CreationRefused.
std::expected<Hwnd, Error> create_window(const CreateParams& params);
// Owned windows and children go first; each window gets WM_DESTROY, then its
// children are destroyed, then WM_NCDESTROY. Its queued messages, tasks and
// timers are dropped. Window's thread only.
std::expected<void, Error> destroy_window(Hwnd hwnd);

bool is_window(Hwnd hwnd);
// Visible: its own WS_VISIBLE and that of every ancestor.
bool is_window_visible(Hwnd hwnd);
bool is_window_enabled(Hwnd hwnd);
bool is_iconic(Hwnd hwnd);
bool is_zoomed(Hwnd hwnd);
ThreadId window_thread(Hwnd hwnd);

Hwnd parent(Hwnd hwnd);
// Moves a child window under another parent, at the same position in the new
// parent's client pixels and at the top of its new siblings; returns the old
// parent. Any thread. Errors: InvalidWindow (either window), InvalidArgument (a
// top-level window, or a parent inside the window itself).
std::expected<Hwnd, Error> set_parent(Hwnd child, Hwnd new_parent);
Hwnd owner(Hwnd hwnd);
// Gives a top-level window a new owner (the top-level ancestor of `new_owner`;
// Null for none) and returns the old one. Any thread. Errors: InvalidWindow
// (either window), InvalidArgument (a child window, or an owner the window
// already owns, which would make a loop).
std::expected<Hwnd, Error> set_owner(Hwnd window, Hwnd new_owner);
Hwnd root(Hwnd hwnd);  // the top-level ancestor (itself for a top-level window)
Hwnd get_window(Hwnd hwnd, std::uint32_t relation);  // GW_*
std::vector<Hwnd> children(Hwnd hwnd);               // top of the z-order first
std::vector<Hwnd> top_level_windows();               // top of the z-order first

std::uint32_t style(Hwnd hwnd);
std::uint32_t ex_style(Hwnd hwnd);
// Changes take effect at the next set_window_pos with SWP_FRAMECHANGED (or any
// move); visibility bits are managed by show_window.
std::expected<void, Error> set_style(Hwnd hwnd, std::uint32_t style);
std::expected<void, Error> set_ex_style(Hwnd hwnd, std::uint32_t ex_style);
std::uintptr_t user_data(Hwnd hwnd);
std::uintptr_t set_user_data(Hwnd hwnd, std::uintptr_t value);  // returns the old value
std::string class_name(Hwnd hwnd);
std::string window_text(Hwnd hwnd);
std::expected<void, Error> set_window_text(Hwnd hwnd, std::string text);
// Replaces the procedure (subclassing) and returns the old one.
std::expected<WindowProc, Error> set_window_proc(Hwnd hwnd, WindowProc proc);
LResult call_window_proc(const WindowProc& proc, Hwnd hwnd, std::uint32_t msg, WParam w, LParam l);

// The default handling of every message (see window_system.cpp for the list).
LResult def_window_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l);

// ---------------------------------------------------------------- geometry and z-order

Rect window_rect(Hwnd hwnd);  // screen pixels
Rect client_rect(Hwnd hwnd);  // (0, 0, width, height)
Point client_to_screen(Hwnd hwnd, Point p);
Point screen_to_client(Hwnd hwnd, Point p);

// Sends WM_WINDOWPOSCHANGED (whose default sends WM_MOVE and WM_SIZE), and
// WM_SHOWWINDOW for SWP_SHOWWINDOW / SWP_HIDEWINDOW. insert_after: HWND_TOP,
// HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or a sibling. Errors:
// InvalidWindow, WrongThread, InvalidArgument for a side over kMaxSurfaceExtent
// (the window keeps its place and size).
std::expected<void, Error> set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                          std::int32_t cx, std::int32_t cy, std::uint32_t flags);
std::expected<void, Error> move_window(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy);
// SW_*; returns whether the window was visible before.
bool show_window(Hwnd hwnd, int command);
// Where a window goes back to when restored (its rectangle while it is neither
// maximised nor minimised; screen pixels for a top-level window) and how it is
// shown: SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED or SW_SHOWNORMAL. A minimised
// window always restores to its normal rectangle. Errors: InvalidWindow.
struct WindowPlacement {
    Rect normal;
    int show = SW_SHOWNORMAL;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};
std::expected<WindowPlacement, Error> window_placement(Hwnd hwnd);
bool enable_window(Hwnd hwnd, bool enable);  // returns whether it was disabled before
// The smallest size a top-level window takes from the desktop, in pixels
// (0 on a side: none there). The presenter tells the window manager and holds
// sizes given on the display to it; set_window_pos does not. Any thread.
// Errors: InvalidWindow; InvalidArgument for a negative side or one over
// kMaxSurfaceExtent.
std::expected<void, Error> set_window_min_size(Hwnd hwnd, Size size);
Size window_min_size(Hwnd hwnd);  // {0, 0} for none or no window

// The region outside of which a window neither draws nor takes input, in its
// own pixels, as a union of rectangles; none for the whole window.
using Region = std::vector<Rect>;
std::expected<void, Error> set_window_region(Hwnd hwnd, std::optional<Region> region);
std::optional<Region> window_region(Hwnd hwnd);

// The deepest visible, enabled window under a screen point whose region holds
// it (no hit-test message is sent).
Hwnd window_from_point(Point screen);
// The same within one top-level window (whatever lies above it): Null when the
// point is outside it or it is hidden.
Hwnd window_from_point_in(Hwnd root, Point screen);

// ---------------------------------------------------------------- messages and tasks

ThreadId current_thread_id();  // gives the calling thread a queue on first use

bool post_message(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l);
bool post_thread_message(ThreadId thread, std::uint32_t msg, WParam w, LParam l);
// Runs the procedure directly on the window's thread, else queues the message
// there and waits (dispatching messages sent to the caller meanwhile). 0 when
// the window is gone or its thread ended before answering.
LResult send_message(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l);

using Task = std::move_only_function<void()>;
// Queues `task` for the window's procedure as WM_APP_WINDOW_TASK. False, with the
// task destroyed unrun, when the window does not exist.
bool post_task(Hwnd hwnd, Task task);
// Runs the task boxed in a WM_APP_WINDOW_TASK WPARAM once and frees it (a 0
// WPARAM is ignored). def_window_proc does this; a procedure that handles the
// message itself must call it.
void run_window_task(WParam boxed);
// Queues a task run by the thread's loop itself, without a window.
bool post_thread_task(ThreadId thread, Task task);

inline constexpr std::uint32_t PM_NOREMOVE = 0;
inline constexpr std::uint32_t PM_REMOVE = 1;

// Takes the next message for `filter` (Null: any window and thread messages)
// in [min, max] (both 0: all). Returns false when nothing is ready.
bool peek_message(Message& out, Hwnd filter = Hwnd::Null, std::uint32_t min = 0, std::uint32_t max = 0,
                  std::uint32_t remove = PM_REMOVE);
// Blocks until a message is ready; false for WM_QUIT (its code in out.wparam).
bool get_message(Message& out);
// Waits until a message may be ready or `timeout` passes on the real clock;
// false on timeout. Used by loops that also wait for something else.
bool wait_message(std::chrono::milliseconds timeout);
// Thread tasks run here; window messages go to their procedure (timer
// messages with a TimerProc to that).
LResult dispatch_message(const Message& msg);
// Queues WM_CHAR / WM_SYSCHAR for a key-down that types a character (US layout).
bool translate_message(const Message& msg);
void post_quit_message(std::int32_t code);
// get / translate / dispatch until WM_QUIT; returns its code.
std::int32_t run_message_loop();
// Dispatches everything ready now (not waiting); returns how many messages ran.
std::size_t pump_pending();
// A nested wait: dispatches messages until `done` holds or `timeout` passes on
// the real clock. Returns whether `done` held. A WM_QUIT met here is put back
// for the outer loop and ends the wait.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// For a thread whose loop waits on something other than this queue (the
// web-view UI thread): `hook` is called whenever the calling thread's queue may
// have become ready (a post, a send, input, an invalidation, a timer set, a
// clock move). It runs on the signalling thread with the queue's lock held, so
// it must only schedule a pump (never call the window system). Null removes it.
void set_queue_wake_hook(std::function<void()> hook);
// When the calling thread's earliest timer is due, on the installed clock;
// none without timers. A loop that pumps from a hook waits for this itself.
std::optional<std::chrono::steady_clock::time_point> next_timer_due();

// ---------------------------------------------------------------- timers

// Fires WM_TIMER (wparam id, lparam 0) every `period_ms` of the installed
// clock, or calls `proc` when given. Setting an existing id restarts it.
// Window's thread only. Returns the id.
std::expected<std::uintptr_t, Error> set_timer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms,
                                               TimerProc proc = nullptr);
bool kill_timer(Hwnd hwnd, std::uintptr_t id);

// ---------------------------------------------------------------- input state

Hwnd set_focus(Hwnd hwnd);  // returns the previous focus; activates its top-level window
Hwnd focus();
Hwnd set_active_window(Hwnd hwnd);
Hwnd active_window();
bool set_foreground_window(Hwnd hwnd);
Hwnd foreground_window();
bool bring_window_to_top(Hwnd hwnd);

// Where the focused control's caret is (screen pixels), so a desktop input
// method opens its candidate window beside it. Ignored unless `hwnd` has the
// focus. The presenter hears each change with the top-level window and the
// caret in that window's coordinates; headless nothing else happens.
void set_input_method_spot(Hwnd hwnd, Rect caret);
using InputMethodSpotListener = std::function<void(Hwnd top_level, Rect caret)>;
void set_input_method_spot_listener(InputMethodSpotListener listener);  // null removes it

Hwnd set_capture(Hwnd hwnd);  // returns the previous capture
bool release_capture();       // the old capture gets WM_CAPTURECHANGED
Hwnd capture();

// TME_LEAVE (| TME_NONCLIENT): one WM_MOUSELEAVE (WM_NCMOUSELEAVE) when the
// pointer leaves the window's client (non-client) area; TME_CANCEL removes it.
bool track_mouse_event(Hwnd hwnd, std::uint32_t flags);

CursorId set_cursor(CursorId cursor);  // returns the previous cursor
CursorId cursor();
// The picture while cursor() is Image; null otherwise.
std::shared_ptr<const CursorImage> cursor_image();
// The cursor of the content under the pointer, as the one who follows its
// engine last saw it (a web view's engine draws its own): while the pointer is
// over a content layer, cursor() is this one; leaving the layer gives the
// window's class cursor again. Any thread. Null: content shows the window's
// class cursor. `image` is used with CursorId::Image only.
void set_content_cursor(std::optional<CursorId> cursor, std::shared_ptr<const CursorImage> image = nullptr);
// Told (any thread, no lock held) whenever cursor() or cursor_image() may have
// changed, so that a display shows it at once. One per process (the
// presenter); null removes it.
void set_cursor_listener(std::function<void()> listener);
Point cursor_pos();
void set_cursor_pos(Point screen);

// Drag and drop: a window takes drops through the target registered for it.
// Whoever delivers a drag (a display's drag protocol, a test) finds the target
// with drop_target and calls it on the window's thread. Points are screen
// pixels; key_state holds the MK_* bits.
struct DragData {
    std::vector<std::pair<std::string, std::string>> items;  // MIME type, data
    // Local files the drag brings, as paths (from another program only those
    // local_paths_from_uri_list lets through).
    std::vector<std::string> files;
    std::uint32_t operations = 1;  // allowed: 1 copy, 2 link, 16 move
};
class DropTarget {
public:
    virtual ~DropTarget() = default;
    // Each answers whether the drag event was handed on.
    virtual bool drag_enter(const DragData& data, std::uint32_t key_state, Point screen) = 0;
    virtual bool drag_over(std::uint32_t key_state, Point screen) = 0;
    virtual bool drag_leave() = 0;
    virtual bool drop(const DragData& data, std::uint32_t key_state, Point screen) = 0;
};
// Errors: InvalidWindow; InvalidArgument for a null target or a window that
// has one already. The target goes with the window at the latest.
std::expected<void, Error> register_drag_drop(Hwnd hwnd, std::shared_ptr<DropTarget> target);
// False when the window had no target.
bool revoke_drag_drop(Hwnd hwnd);
// The window's target; null for none.
std::shared_ptr<DropTarget> drop_target(Hwnd hwnd);

// Key state as the current message saw it (high bit: down; low bit: toggled),
// and as the input devices have it now.
std::int16_t key_state(std::uint32_t vk);
std::int16_t async_key_state(std::uint32_t vk);

std::uint32_t double_click_time();  // milliseconds; 500 by default
void set_double_click_time(std::uint32_t ms);
bool client_area_animation();
void set_client_area_animation(bool on);
// Screen-reader notifications. An assistive client attaches a listener; with
// none attached nothing is listening and notifications are not raised.
enum class NotificationKind : std::uint8_t { ActionCompleted = 2, Other = 4 };
struct AccessibilityNotification {
    Hwnd root = Hwnd::Null;  // the top-level window the text is about
    std::string text;
    NotificationKind kind = NotificationKind::Other;
    std::string activity_id;  // a newer notification of one id replaces an unread older one
};
using AccessibilityListener = std::function<void(const AccessibilityNotification&)>;
void set_accessibility_listener(AccessibilityListener listener);  // empty: detach
bool accessibility_clients_listening();
// Errors: InvalidWindow for a root that is not a window.
std::expected<void, Error> raise_notification(const AccessibilityNotification& notification);
// Whether a menu of the calling thread is open (the chrome keeps peeks open then).
bool in_menu_mode();
void set_menu_mode(bool open);

// Input from a display (the presenter) or a test. Pointer events are routed to
// the window under the point (or the capture), key events to the focus; they
// become window messages when that window's thread takes them from its queue.
enum class PointerButton : std::uint8_t { None, Left, Right, Middle };
// Touch contacts and pens are pointers of their own: over a content layer they
// reach its source with their type; a window gets WM_POINTERDOWN, _UPDATE and
// _UP (WPARAM's low word the pointer id, LPARAM the screen point) and reads
// the rest with pointer_info. They leave the mouse buttons' state alone.
enum class PointerType : std::uint8_t { Mouse, Touch, Pen };
struct PointerInput {
    enum class Kind : std::uint8_t { Move, Down, Up, Wheel } kind = Kind::Move;
    PointerButton button = PointerButton::None;
    Point screen;
    std::int32_t wheel_delta = 0;  // multiples of WHEEL_DELTA, positive away from the user
    PointerType type = PointerType::Mouse;
    std::uint32_t pointer_id = 0;  // a touch contact or pen, stable while it is down
    double pressure = 0;           // 0 to 1
    // When it reached the window system (tick_count), set by inject_pointer:
    // double clicks are timed by it, not by when a busy thread got to it.
    std::uint64_t time = 0;
    // The see-through window of another thread that the hit test already went
    // past: the window's thread goes on below it instead of from the top.
    Hwnd passed = Hwnd::Null;
};
struct PointerInfo {
    PointerType type = PointerType::Mouse;
    Point screen;
    double pressure = 0;
    bool down = false;
};
// The last state of a touch or pen pointer as its window's messages saw it;
// none for an id never seen.
std::optional<PointerInfo> pointer_info(std::uint32_t pointer_id);
struct KeyInput {
    std::uint32_t vk = 0;
    bool down = true;
    std::uint32_t scan_code = 0;
};
void inject_pointer(const PointerInput& input);
void inject_key(const KeyInput& input);
// Sees every key press and release as it becomes a window's message, on the
// thread that turns it into one, whichever window has the focus (a web view's
// surface too). It must not block or call back into input. Empty: detach.
struct KeyEvent {
    std::uint32_t vk = 0;
    bool down = true;
    bool repeat = false;  // a press while the key was already down
    bool alt = false, ctrl = false, shift = false;
};
using KeyObserver = std::function<void(const KeyEvent&)>;
void set_key_observer(KeyObserver observer);

// The character a key types on the US layout with the given shift state; 0 for none.
char32_t us_layout_char(std::uint32_t vk, bool shift, bool caps_lock);

// ---------------------------------------------------------------- monitors and DPI

struct Monitor {
    Rect bounds;
    Rect work;
    std::uint32_t dpi = USER_DEFAULT_SCREEN_DPI;
    bool primary = false;
    std::string name;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};
// Replaces the monitor list; an empty list restores the default: one virtual
// 1920 × 1080 monitor at 96 DPI. Windows whose DPI changes get WM_DPICHANGED.
void set_monitors(std::vector<Monitor> monitors);
std::vector<Monitor> monitors();
std::optional<Monitor> monitor_from_point(Point screen, std::uint32_t flags);
std::optional<Monitor> monitor_from_window(Hwnd hwnd, std::uint32_t flags);
// The monitor sharing the largest area with the rectangle, else by its centre as
// monitor_from_point does.
std::optional<Monitor> monitor_from_rect(const Rect& rect, std::uint32_t flags);
// The DPI of the monitor that holds most of the window's root; 96 when none.
std::uint32_t dpi_for_window(Hwnd hwnd);

// ---------------------------------------------------------------- painting

// Marks (part of) the client area for repainting; WM_PAINT follows when the
// thread's queue is otherwise empty.
bool invalidate_rect(Hwnd hwnd, std::optional<Rect> rect, bool erase);
bool validate_rect(Hwnd hwnd, std::optional<Rect> rect);
std::optional<Rect> update_rect(Hwnd hwnd);
// Sends WM_PAINT at once when the window has an update region.
bool update_window(Hwnd hwnd);

// A paint of one window: a canvas on its retained surface clipped to the
// update rectangle, which is validated. WM_ERASEBKGND is sent first when an
// erase was asked for. Window's thread only; ends at destruction.
class PaintSession {
public:
    ~PaintSession();
    PaintSession(PaintSession&&) noexcept;
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    PaintSession& operator=(PaintSession&&) = delete;

    Canvas& canvas();
    Rect paint_rect() const;

private:
    friend std::expected<PaintSession, Error> begin_paint(Hwnd hwnd);
    struct Impl;
    explicit PaintSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
std::expected<PaintSession, Error> begin_paint(Hwnd hwnd);

// A layered window shows this image (premultiplied, per-pixel alpha) instead
// of its painted surface; the window takes the image's size, and the position
// when given (screen pixels). The window keeps the image: one given as a
// temporary is not copied.
std::expected<void, Error> update_layered_window(Hwnd hwnd, Image image, std::optional<Point> position);
// A constant alpha over the whole layered window (255 by default).
std::expected<void, Error> set_layered_alpha(Hwnd hwnd, std::uint8_t alpha);

// Told (on any thread, without locks held) whenever what a top-level window
// shows may have changed: a paint ended, a layered image, a move, a show, a
// content frame. A change of an owned window tells its owner's top-level
// window, then the owned window itself. One listener per process (the
// presenter); null removes it.
void set_change_listener(std::function<void(Hwnd root)> listener);

// ---------------------------------------------------------------- frame attributes

// How a top-level window's corners are shaped (the design's numbers). Default
// and None are square; maximised windows are never rounded.
enum class CornerPreference : std::uint8_t { Default = 0, None = 1, Round = 2, Small = 3 };

// A frame colour: the default (this system draws no border or caption of its
// own), none, or a colour.
struct FrameColor {
    enum class Kind : std::uint8_t { Default, None, Set };
    Kind kind = Kind::Default;
    Color color{};
    static constexpr FrameColor none() { return {Kind::None, {}}; }
    static constexpr FrameColor of(Color c) { return {Kind::Set, c}; }
    friend bool operator==(const FrameColor&, const FrameColor&) = default;
};

// How far the frame extends into the client area, in pixels per edge.
struct FrameMargins {
    std::int32_t left = 0, right = 0, top = 0, bottom = 0;
    friend bool operator==(const FrameMargins&, const FrameMargins&) = default;
};

// A top-level window's frame attributes. The compositor clips the window's
// frame to its corners and draws a set border colour as a 1-pixel border.
// Windows have no caption or frame of their own here: caption colours, dark
// mode and the extended frame are kept for whoever draws a caption, not drawn.
struct WindowFrame {
    CornerPreference corners = CornerPreference::Default;
    FrameColor border;
    FrameColor caption;
    FrameColor caption_text;
    bool dark = false;
    FrameMargins extended;
    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// Attributes to change; those left unset keep their value.
struct WindowFrameChange {
    std::optional<CornerPreference> corners{};
    std::optional<FrameColor> border{};
    std::optional<FrameColor> caption{};
    std::optional<FrameColor> caption_text{};
    std::optional<bool> dark{};
    std::optional<FrameMargins> extended{};
};

// Any thread. Errors: InvalidWindow; InvalidArgument for a child window (only
// top-level windows have a frame) or a corner preference out of range.
std::expected<void, Error> set_window_frame_attributes(Hwnd hwnd, const WindowFrameChange& change);
std::expected<WindowFrame, Error> window_frame(Hwnd hwnd);
// The radius in pixels of a top-level window's corners as they are drawn: 8
// DIP for round corners, 4 for small ones, at the window's DPI; 0 for square
// corners, a maximised window or a window that is not top-level.
double frame_corner_radius(Hwnd hwnd);
// How far in from the side a corner of `radius` pixels cuts row `row` (0 at
// the edge) of a rounded frame: the shape the desktop sees and owned windows
// over a corner leave out.
std::int32_t round_corner_inset(double radius, std::int32_t row);
// The visible bounds of a top-level window's frame in screen pixels: its
// window rectangle, as windows have no invisible resize borders here.
// Errors: InvalidWindow; InvalidArgument for a child window.
std::expected<Rect, Error> extended_frame_bounds(Hwnd hwnd);

// Waits until the frames of the changes reported so far have been composed for
// the display (the change listener, normally the presenter, composes them),
// for at most 100 ms of the real clock. With nothing pending it waits for the
// next composition or one 60 Hz frame interval, so a loop that flushes before
// each step is paced by the display. Without a change listener nothing is
// composed for a display: DisplayUnavailable, and callers pace themselves.
std::expected<void, Error> flush_composition();
// Waits until the changes reported so far are on the display: the presenter
// has sent every window they touched, owned popups included, and the display
// server has taken them; for at most `limit` of the real clock. A composition
// alone does not say so: a popup reaches the display after its owner.
// Without a presenter: DisplayUnavailable.
std::expected<void, Error> flush_display(std::chrono::milliseconds limit);
// The presenter's side of flush_display; one per process, null removes it.
void set_display_flush(std::function<void(std::chrono::milliseconds limit)> flush);

}  // namespace ostrel::winsys
