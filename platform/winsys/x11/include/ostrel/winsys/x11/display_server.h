#pragma once
// The browser display's X server (Xvfb) from its start until the display
// connects to it: the process, the cookie file it reads and the cookie.
// OffscreenDisplay::start makes one, or takes the one the launcher started
// before it executed the host, so that the server comes up while the host's
// program is loaded; the launcher hands it over in its environment.
#include <ostrel/pal/child_process.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::winsys::x11 {

inline constexpr std::int32_t kDefaultScreenWidth = 1920;
inline constexpr std::int32_t kDefaultScreenHeight = 1080;
inline constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

struct DisplayServerStart {
    pal::ChildProcess server;
    std::filesystem::path authority;  // the cookie file, its entry for any display number
    std::string cookie;
    std::filesystem::path authority_folder;
    std::int32_t width = 0, height = 0;
};

// Starts Xvfb on a screen of `width` x `height` with a new cookie file in
// `authority_folder` (made 0700 when missing). None when the folder, the
// cookie, its file or the server cannot be made (no Xvfb).
std::optional<DisplayServerStart> spawn_display_server(const std::filesystem::path& authority_folder,
                                                       std::int32_t width, std::int32_t height);

// The display `start`'s server listens as (":N"), once it has bound its socket,
// which it does well before it takes its first client (its keyboard map is
// compiled after): a client started then finds it when it connects. Only a
// socket of that server's own counts. None when it has bound none within
// `patience` or has ended.
std::optional<std::string> wait_for_listening(const DisplayServerStart& start, std::chrono::milliseconds patience);

// Names `start` in this process's environment for the program it executes
// next. The server ends with that program if it never takes it.
void hand_display_server_over(DisplayServerStart start);

// In the executed program, before it starts any child: keeps the server
// handed over, if any (its descriptors close-on-exec again), and takes its
// name out of the environment.
void keep_handed_over_display_server();

// The kept server when it was started for `authority_folder` and this
// screen, once; a kept server started otherwise is ended (none).
std::optional<DisplayServerStart> take_kept_display_server(const std::filesystem::path& authority_folder,
                                                           std::int32_t width, std::int32_t height);

// Ends the kept server, if any, and removes its cookie file: this run shows
// no display.
void end_kept_display_server();

// One Xauthority entry for any host with `cookie`, for display `number`
// (empty: any display).
std::string authority_entry(std::string_view number, std::string_view cookie);
// Writes `content` to a new 0600 file in `folder`; its path, or none.
std::optional<std::filesystem::path> write_private_file(const std::filesystem::path& folder, std::string_view content);

}  // namespace ostrel::winsys::x11
