#pragma once
// The group-main restore (bringing a host window's covered main web view back
// once the surface that covered it is gone), the choice of the host window a
// surface is presented in, and relayout requests.
#include <expected>
#include <optional>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

// True when the covered main was brought back into `host`; false when there
// was nothing to do; the error of a visibility command. On the host's thread.
std::expected<bool, WebViewError> restore_group_main(WindowHandle host);

// The current host window: the current group's window, else the main host
// window, else the foreground host window. In exclude mode never `given`.
// Any thread.
std::optional<WindowHandle> choose_host_window(bool exclude, WindowHandle given);

// A usable window: it exists, its parent is not retiring, and it is not minimised.
bool window_usable(WindowHandle window);
bool is_shell_host_window(WindowHandle window);

// Lays the window out again on its thread (at once when the task cannot be
// posted); `reset` first drops its placement cache so every command is sent.
void request_relayout(WindowHandle window, bool reset);

}  // namespace orvane::windows
