#pragma once
// What the host's start hands the tray: the handler of the item's events and
// the update prompt a balloon click shows. A record of the running window
// host, so each goes with that host; a new one replaces the one before. One
// lock for both, held only to copy a pointer: callers call what they copied
// with no lock held.
#include <functional>
#include <memory>

#include "host/window_host.h"
#include "orvane/base/set_once_members.h"
#include "orvane/windows/tray.h"

namespace orvane::windows {

struct TrayHandlers : base::SetOnceMembers<TrayHandlers> {
    std::shared_ptr<TrayEventHandler> event_handler;       // tray_icon.cpp
    std::shared_ptr<std::function<void()>> update_prompt;  // tray_activation.cpp
};

inline std::shared_ptr<TrayHandlers> tray_handlers() { return window_host()->own<TrayHandlers>(); }

}  // namespace orvane::windows
