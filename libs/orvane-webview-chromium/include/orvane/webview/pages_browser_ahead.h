#pragma once
// The pages' browser started by the launcher before it executes the host: the
// browser's own start is most of the time to the home page, and it begins some
// 30 ms sooner there than once the host's program is loaded and set up. It is
// started on the browser display's server the launcher started, as soon as
// that server listens, and goes across the exec with its pipes and the
// profiles' lock, named in one environment variable. The host's engine takes
// it for the default profile in place of starting one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::webview {

// Launcher: starts the browser of `profile_root`'s default profile, drawing on
// the display `display_listening` gives once its server listens (":N", with
// the cookie file `authority`), and names it for the program this process
// executes next. Nothing is started when another host holds the profiles, no
// display is given or the browser cannot be started: the host then starts its
// own as before.
void launch_pages_browser_ahead(const std::filesystem::path& profile_root,
                                const std::function<std::optional<std::string>()>& display_listening,
                                const std::filesystem::path& authority);

// In the executed program, before it starts any child: keeps the browser
// handed over, if any (its descriptors close-on-exec again), and takes its
// name out of the environment. A value that names no browser child of this
// process is ignored.
void keep_handed_over_pages_browser();

// The profiles' lock handed over with the browser, when it is the lock of
// `profile_root`: its descriptor, now the caller's; -1 otherwise.
int take_handed_profiles_lock(const std::filesystem::path& profile_root);

// Ends the kept browser, if any, with its helpers: this run shows no pages.
void end_kept_pages_browser();

}  // namespace orvane::webview
