#pragma once
// The inline text editor: a one-line edit control over a rectangle of a host
// window. Enter or leaving the control commits the text once to the commit
// handler; Escape discards it. At most one editor per host window: opening
// another over the same window removes the first. The editor opens above
// the host's other children in the chrome font; while it is open the chrome
// painter leaves its rectangle alone (the chrome's rename-editor map), and
// when it goes the host window is repainted.
//
// Threads: the host window's thread (post there from elsewhere). The registry
// of open editors has its own lock, held for one lookup or change.
#include <cstdint>
#include <optional>
#include <string>

#include <ostrel/winsys/types.h>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// Opens the editor over `rect` (client pixels of `host`), at least 48 wide and
// 16 high, with `initial` selected and the keyboard focus. A control that
// cannot be made drops the handler and shows nothing.
void open_inline_editor(ostrel::winsys::Hwnd host, ostrel::winsys::Rect rect, std::string initial,
                        AddressCommitHandler commit);

struct OpenInlineEditor {
    ostrel::winsys::Hwnd control = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Rect rect;
};
// The editor open over `host`, for the chrome painter.
std::optional<OpenInlineEditor> inline_editor_for(ostrel::winsys::Hwnd host);

}  // namespace orvane::shell::runtime
