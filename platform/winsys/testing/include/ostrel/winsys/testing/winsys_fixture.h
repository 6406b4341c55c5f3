/*
 * Sends messages for the class "Test" through one static procedure, which looks up a handler by
 * window in a map shared between threads. A new window's handle is not known before creation, so
 * make_window parks the handler in a thread-local slot and the procedure files it under the handle
 * at WM_NCCREATE. The entry lasts until WM_NCDESTROY. The log is separate static state, filled by
 * note and emptied by take_log.
 */
#pragma once
// A clean window system per test, on a manual clock, with one window class
// whose procedure is whatever the test sets for each window.
#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/testing/reset.h>
#include <ostrel/winsys/window_system.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::winsys::testing {

using Handler = std::function<std::optional<LResult>(Hwnd, std::uint32_t, WParam, LParam)>;

class WinsysTest : public ::testing::Test {
public:
    void SetUp() override {
        reset_for_tests();
        clock = std::make_shared<ManualClock>();
        set_clock(clock);
        ASSERT_TRUE(register_class({"Test", CS_DBLCLKS, &WinsysTest::proc, std::nullopt, CursorId::Arrow}));
    }
    void TearDown() override { reset_for_tests(); }

    // Windows of class "Test"; `handler` may answer a message (else the default).
    Hwnd make_window(Rect r, std::uint32_t style = WS_POPUP | WS_VISIBLE, Hwnd parent_or_owner = Hwnd::Null,
                     std::uint32_t ex = 0, Handler handler = nullptr) {
        CreateParams p;
        p.class_name = "Test";
        p.style = style;
        p.ex_style = ex;
        p.x = r.left;
        p.y = r.top;
        p.width = r.width();
        p.height = r.height();
        if (style & WS_CHILD) p.parent = parent_or_owner;
        else p.owner = parent_or_owner;
        // Set before create_window, since WM_NCCREATE arrives during that call. A null handler is
        // stored too, replacing whatever the slot held.
        pending_handler() = std::move(handler);
        auto h = create_window(p);
        EXPECT_TRUE(h.has_value());
        return h.value_or(Hwnd::Null);
    }

    // The messages a window received, as "name" entries, when logged.
    static std::vector<std::string>& log() {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex& log_mutex() {
        static std::mutex m;
        return m;
    }
    static void note(std::string s) {
        std::lock_guard lock(log_mutex());
        log().push_back(std::move(s));
    }
    static std::vector<std::string> take_log() {
        std::lock_guard lock(log_mutex());
        return std::exchange(log(), {});
    }

    std::shared_ptr<ManualClock> clock;

private:
    static Handler& pending_handler() {
        static thread_local Handler h;
        return h;
    }
    static std::map<Hwnd, Handler>& handlers() {
        static std::map<Hwnd, Handler> m;
        return m;
    }
    static std::mutex& handlers_mutex() {
        static std::mutex m;
        return m;
    }
    static LResult proc(Hwnd h, std::uint32_t msg, WParam w, LParam l) {
        // A copy, called after the lock is released: a handler that creates or destroys a "Test"
        // window re-enters this procedure, and the mutex is not recursive.
        Handler handler;
        {
            std::lock_guard lock(handlers_mutex());
            if (msg == WM_NCCREATE) handlers()[h] = std::move(pending_handler());
            auto it = handlers().find(h);
            if (it != handlers().end()) handler = it->second;
            // Erased only after the copy above, so the handler still sees WM_NCDESTROY.
            if (msg == WM_NCDESTROY && it != handlers().end()) handlers().erase(it);
        }
        // An empty optional falls through to the default; a returned 0 counts as an answer.
        if (handler)
            if (auto r = handler(h, msg, w, l)) return *r;
        return def_window_proc(h, msg, w, l);
    }
};

}  // namespace ostrel::winsys::testing
