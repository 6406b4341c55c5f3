#pragma once
// The window host's side of the shell runtime's services: the operations of
// ShellServices that stand for the window host (group-main presentation with
// Cover, the restore of the covered main, the main window, window state). The
// rest keep the runtime's defaults until their owners fill them in.
//
// Threads: any thread; window work runs on the web-view UI thread.
#include <memory>

#include "orvane/shell/runtime/services.h"

namespace orvane::windows {

class HostShellServices : public shell::runtime::ShellServices {
public:
    BackendResult present_group_main_cover(std::string_view webtag) override;
    BackendResult restore_covered_main_webview() override;
    std::expected<bool, std::string> restore_shell_main_group() override;
    std::optional<WindowHandle> main_window_if_usable() override;
    bool is_window(WindowHandle handle) override;
    bool is_visible_not_minimised(WindowHandle handle) override;
    std::optional<WindowHandle> capture_target_window(std::string_view webtag) override;
    bool is_aside_panel_surface(std::string_view key) override;
};

// Installs HostShellServices for the shell runtime.
void install_host_shell_services();

}  // namespace orvane::windows
