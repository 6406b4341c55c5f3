#pragma once
// The window system's process-wide state. One lock (System::mutex) guards the
// records; each queue has its own lock, always taken after the system lock,
// never before it. No lock is held while a window procedure runs.
#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/menu.h>
#include <ostrel/winsys/window_system.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

namespace ostrel::winsys::detail {

struct TaskBox {
    Task task;
};

struct ThreadQueue;

struct SendState {
    std::shared_ptr<ThreadQueue> sender;  // woken when the answer is set
    bool done = false;                    // under sender->mutex
    LResult result = 0;
};

struct PostedMessage {
    Message msg;
    std::unique_ptr<TaskBox> task;  // window tasks and thread tasks
};

struct SentMessage {
    Message msg;
    std::shared_ptr<SendState> state;
};

struct Timer {
    Hwnd hwnd = Hwnd::Null;
    std::uintptr_t id = 0;
    std::uint32_t period_ms = 0;
    TimerProc proc;
    Clock::time_point due;
    std::uint64_t seq = 0;
};

using RawInput = std::variant<PointerInput, KeyInput>;

struct ThreadQueue {
    ThreadId id = ThreadId::None;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SentMessage> sent;
    std::deque<PostedMessage> posted;
    std::deque<RawInput> input;
    std::deque<Message> translated;  // made from input, ready to be taken
    std::vector<Timer> timers;
    std::vector<Hwnd> dirty;  // windows that may need WM_PAINT
    bool quit = false;
    std::int32_t quit_code = 0;
    bool closed = false;
    std::uint64_t signals = 0;  // bumped by every wake-up
    std::uint64_t timer_seq = 0;
    std::function<void()> wake_hook;  // set_queue_wake_hook

    void signal() {  // mutex held
        ++signals;
        wake.notify_all();
        if (wake_hook) wake_hook();
    }
};

// A window's retained pixels. Whoever writes `image` bumps `version` under
// `mutex`; a composition takes the pixels as a shared copy, made again only
// after a change. The pixels are made at the first drawing after a resize:
// until then the window shows nothing of its own, as the transparent pixels
// did, and a window that never draws (a page's host) holds none.
struct Surface {
    std::mutex mutex;
    Image image;  // empty until drawn at this size
    std::int32_t width = 0, height = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const Image> copy;  // of `image` at `copy_version`
    std::uint64_t copy_version = 0;

    // The pixels to draw on, made transparent at the window's size if not yet; under `mutex`.
    Image& drawable() {
        if (image.width != width || image.height != height) image = Image::blank(width, height);
        return image;
    }
};

struct WindowRecord {
    Hwnd hwnd = Hwnd::Null;
    std::string class_name;
    std::uint32_t class_style = 0;
    std::optional<Color> background;
    CursorId class_cursor = CursorId::Arrow;
    WindowProc proc;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    Hwnd parent = Hwnd::Null;
    Hwnd owner = Hwnd::Null;
    Rect rect;  // parent client pixels for children, screen pixels otherwise
    Rect restore_rect;
    std::vector<Hwnd> children;  // top of the z-order first
    std::uintptr_t user_data = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::optional<Region> region;
    std::optional<Rect> update;
    bool erase = false;
    bool destroying = false;
    bool message_only = false;  // created with HWND_MESSAGE as its parent
    std::shared_ptr<Surface> surface = std::make_shared<Surface>();
    std::shared_ptr<const Image> layered;
    std::uint8_t layered_alpha = 255;
    std::map<std::uint64_t, ContentLayer> content;
    // The frame each content layer showed in the last composition put on the
    // display (null: none there, covered or empty), by layer id.
    std::map<std::uint64_t, std::shared_ptr<const Image>> displayed;
    std::shared_ptr<DropTarget> drop_target;
    WindowFrame frame;
    std::optional<std::vector<MenuItem>> system_menu;  // the standard items until first changed
    std::array<std::shared_ptr<const Image>, 2> icons;  // small, big
    Size min_size;  // none on a side that is 0
    std::shared_ptr<AccessibleItems> accessible_items;  // drawn items an assistive bridge reads
};

struct System {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowRecord>> windows;
    std::unordered_map<std::string, WindowClass> classes;
    std::vector<Hwnd> top_levels;  // top of the z-order first
    std::vector<Hwnd> message_only;  // in no z-order that anyone sees
    std::unordered_map<std::uint64_t, std::weak_ptr<ThreadQueue>> queues;
    std::uintptr_t next_hwnd = 0x10000;
    std::uint64_t next_thread = 1;

    Hwnd focus = Hwnd::Null;
    Hwnd active = Hwnd::Null;
    Hwnd capture = Hwnd::Null;
    // The window a press was routed to while a button is held: input that
    // arrives before its thread has taken the press (and maybe set capture)
    // goes to that thread too, as a display grabs the pointer on a press.
    Hwnd pressed = Hwnd::Null;
    Hwnd tracking = Hwnd::Null;
    std::uint32_t tracking_flags = 0;
    Hwnd hover = Hwnd::Null;
    bool hover_content = false;  // the pointer was last routed to a content layer
    CursorId cursor = CursorId::Arrow;
    std::shared_ptr<const CursorImage> cursor_image;
    std::optional<CursorId> content_cursor;
    std::shared_ptr<const CursorImage> content_cursor_image;
    std::function<void()> cursor_listener;
    Point cursor_pos;
    std::array<std::uint8_t, 256> async_keys{};  // bit 0x80 down, 0x01 toggled
    std::array<std::uint8_t, 256> sync_keys{};
    std::uint32_t double_click_ms = 500;
    std::map<std::uint32_t, PointerInfo> pointers;  // touch and pen pointers by id
    bool client_area_animation = true;
    std::vector<Monitor> monitors;
    std::function<void(Hwnd)> change_listener;
    std::function<void(std::chrono::milliseconds)> display_flush;
    std::shared_ptr<const std::function<void(Hwnd, Rect)>> spot_listener;
    std::shared_ptr<const std::function<void(const AccessibilityNotification&)>> accessibility;
    std::shared_ptr<const std::function<void(const KeyEvent&)>> key_observer;
    std::shared_ptr<const AccessibilityChangeListener> accessibility_changes;
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();

    // The clipboard's text while this process has it, the serial of the last
    // text put there, and who offers texts to the display.
    std::shared_ptr<const std::string> clipboard;
    std::uint64_t clipboard_serial = 0;
    std::function<std::expected<void, Error>(std::shared_ptr<const std::string>, std::uint64_t)> clipboard_offer;
    // Reads another program's clipboard (the presenter); null headless.
    std::shared_ptr<const std::function<std::expected<std::string, Error>(std::chrono::milliseconds, std::size_t)>>
        clipboard_reader;
    // The same for the primary selection, which is only offered, never read.
    std::shared_ptr<const std::string> primary;
    std::uint64_t primary_serial = 0;
    std::function<void(std::shared_ptr<const std::string>, std::uint64_t)> primary_offer;

    // Frames waiting for the change listener to compose them (flush_composition):
    // each shown root with the number of its latest change not yet composed.
    std::uint64_t change_seq = 0;
    std::uint64_t compositions = 0;
    std::unordered_map<std::uintptr_t, std::uint64_t> uncomposed;
    std::condition_variable composed;  // with mutex: after each composition
};

System& sys();

// Lookups and helpers; the ones named *_locked expect System::mutex held.
std::shared_ptr<WindowRecord> find_locked(Hwnd hwnd);
std::shared_ptr<WindowRecord> find(Hwnd hwnd);
Rect screen_rect_locked(const WindowRecord& w);
Hwnd root_locked(Hwnd hwnd);
bool visible_locked(const WindowRecord& w);
std::shared_ptr<ThreadQueue> this_queue();  // makes the thread's queue on first use
// The thread's queue, or null when it has none yet; takes no lock, so callers
// may hold the system lock.
std::shared_ptr<ThreadQueue> existing_queue();
// Takes no lock and makes no queue: a thread without one owns no window.
bool on_window_thread(const WindowRecord& w);
LResult call_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l);  // on the window's thread
void report_change(Hwnd hwnd);  // calls the change listener with the root, no lock held
// Calls the accessibility change listener, if any; no lock held.
void report_accessibility(Hwnd hwnd, AccessibilityChange change);
void mark_dirty(WindowRecord& w, std::optional<Rect> rect, bool erase);  // system lock held
// Changes one window's record under the system lock, then reports the change.
template <class Change>
std::expected<void, Error> update_record(Hwnd hwnd, Change&& change) {
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(hwnd);
        if (!w) return std::unexpected(Error::InvalidWindow);
        change(*w);
    }
    report_change(hwnd);
    return {};
}

// Takes a window that is going out of focus, activation, capture, leave
// tracking and hover (system lock held).
void forget_input_slots_locked(Hwnd hwnd);
std::vector<Monitor> default_monitors();
// Drops every queued message, timer and task of the window (its closures are
// destroyed after the queue lock is released).
void drop_window_messages(const WindowRecord& w);
// Input translation on the owning thread; appends ready messages.
void translate_input(ThreadQueue& q, const RawInput& input, std::vector<Message>& out);
// The move/size loop, run by def_window_proc for WM_NCLBUTTONDOWN.
void run_move_size_loop(Hwnd hwnd, std::intptr_t hit);
// Whether the running move/size loop of this thread takes the input.
bool move_size_takes(const RawInput& input);
void wake_all_queues();

}  // namespace ostrel::winsys::detail
