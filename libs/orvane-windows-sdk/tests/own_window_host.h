#pragma once
// A WindowHost of the test's own, installed while the fixture lives: what one
// test's windows recorded (pointer records, presses, placements, peek timers)
// never reaches the next test, whose windows may get the same handles.
#include <memory>
#include <utility>

#include "host/message_window.h"
#include "host/window_host.h"

namespace orvane::windows {

class OwnWindowHost {
public:
    OwnWindowHost() : previous_(install_window_host(host_)) {}
    ~OwnWindowHost() { install_window_host(std::move(previous_)); }
    OwnWindowHost(const OwnWindowHost&) = delete;
    OwnWindowHost& operator=(const OwnWindowHost&) = delete;

    WindowHost& host() const { return *host_; }

private:
    std::shared_ptr<WindowHost> host_ = std::make_shared<WindowHost>();
    std::shared_ptr<WindowHost> previous_;
};

// A test window's object in the installed WindowHost, and what the window's
// procedure would read of it for one message.
inline HostWindow& host_window_of(ostrel::winsys::Hwnd window) { return *window_host()->window(window); }
inline MessageWindow message_for(ostrel::winsys::Hwnd window) { return message_window(host_window_of(window)); }

}  // namespace orvane::windows
