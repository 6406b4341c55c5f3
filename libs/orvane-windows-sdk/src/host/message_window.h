#pragma once
// The window one message is for, read once where the window procedure hands
// the message to its handlers: they work on its HostWindow and on the owner
// key and client rectangle read here, and find nothing again by handle.
//
// Threads: the window's own, for the length of the message.
#include <optional>
#include <string>

#include <ostrel/winsys/types.h>

#include "host/window_host.h"

namespace orvane::windows {

struct MessageWindow {
    HostWindow& host;
    std::optional<std::string> owner_key;
    ostrel::winsys::Rect client;  // zero when it cannot be read

    ostrel::winsys::Hwnd handle() const { return host.handle(); }
};

// The window's owner key and client rectangle as they are now.
MessageWindow message_window(HostWindow& window);

// The owner key kept in the window's records: the key registered for it,
// else the key it was created with.
std::optional<std::string> window_owner_key(HostWindow& window);

}  // namespace orvane::windows
