#pragma once
// What the window host's start hands the chrome: the shell's layout host, the
// keyboard focus sources, the theme reader, the system appearance listener and
// the design icon folder. A record of the running window host, so each goes
// with that host. One lock for all, held only to copy a pointer: callers call
// what they copied with no lock held. A new handler replaces the one before;
// the icon folder is set once (the first stays).
#include <filesystem>
#include <memory>

#include "orvane/base/set_once_members.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {

struct InstalledHandlers : base::SetOnceMembers<InstalledHandlers> {
    std::shared_ptr<ShellLayoutHost> layout_host;                  // support.cpp
    std::shared_ptr<const KeyboardFocusSources> focus_sources;     // focus.cpp
    std::shared_ptr<ThemeReader> theme_reader;                     // theme.cpp
    std::shared_ptr<SystemAppearanceListener> appearance_listener;
    std::shared_ptr<const std::filesystem::path> design_directory;  // icons.cpp
};

inline std::shared_ptr<InstalledHandlers> installed_handlers() { return window_host()->own<InstalledHandlers>(); }

}  // namespace orvane::windows::chrome
