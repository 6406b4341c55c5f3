#pragma once
// A child control of the window system for the accessibility tests.
#include <ostrel/winsys/window_system.h>

#include <string>

namespace ostrel::winsys::accessibility::test_support {

inline Hwnd make_control(std::string class_name, Hwnd parent, Rect r, std::string text = {}, std::uint32_t style = 0) {
    CreateParams p;
    p.class_name = std::move(class_name);
    p.title = std::move(text);
    p.style = WS_CHILD | WS_VISIBLE | style;
    p.parent = parent;
    p.x = r.left;
    p.y = r.top;
    p.width = r.width();
    p.height = r.height();
    return create_window(p).value_or(Hwnd::Null);
}

}  // namespace ostrel::winsys::accessibility::test_support
