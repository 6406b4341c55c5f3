#pragma once
// The browser's native control authority: what lets trusted host code drive
// the in-app browser. It holds the mini-app manager's platform handle weakly;
// the native host holds authority while that handle lives.
//
// Threads: any thread; the slot is a once-set cell.
#include <expected>
#include <memory>
#include <string>

#include "orvane/browser/browser_error.h"
#include "orvane/browser/document_session.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::browser {

struct NativeBrowserControlAuthority {
    std::weak_ptr<const ovapp::PlatformHandle> platform;
    // The trusted document slots of every tab web view, keyed by native view id.
    std::shared_ptr<BrowserDocumentTable> documents = std::make_shared<BrowserDocumentTable>();
};

// Succeeds while the live native host holds authority (the platform handle the
// authority was built on still lives); otherwise BrowserError
// "trusted browser control operation requires live native host authority".
std::expected<void, BrowserError> require_native_host_authority(const NativeBrowserControlAuthority& authority);

// The browser core's own slot of the authority the mini-app manager's start
// builds. A second install fails with Runtime "browser native control
// authority was already installed" and keeps the first.
std::expected<void, ovapp::OvAppError> install_browser_native_control_authority(
    std::shared_ptr<const NativeBrowserControlAuthority> authority);
// The installed authority, or null.
std::shared_ptr<const NativeBrowserControlAuthority> browser_native_control_authority();
// The installed authority for code that runs after start-up; using it before
// the host installed it is a programming error that stops the program with
// "browser native authority must be installed before runtime use".
std::shared_ptr<const NativeBrowserControlAuthority> browser_native_authority();

}  // namespace orvane::browser
