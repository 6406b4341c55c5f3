#pragma once
// Handing a URL to the desktop's own handler (the browser, the mail program,
// the dialler) through `xdg-open`.
//
// Only URLs whose scheme is http, https, mailto or tel (compared without
// case) are handed over; everything else, `file:` included, is refused, since
// the URLs come from mini-app pages. The opener is started directly with an
// argument vector (never through a shell), with standard input and output
// on /dev/null, and reaped in the background.
//
// Threads: any thread. open_external returns once the opener was started; it
// does not wait for it.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pal {

struct OpenExternalError {
    enum class Kind : std::uint8_t {
        SchemeRefused,  // "scheme not allowed: {}" (the scheme, or the URL when it has none)
        InvalidUrl,     // "invalid url" (empty, or holding white space or control characters)
        LaunchFailed,   // "failed to start xdg-open: {}" (the system's text)
    };
    Kind kind = Kind::LaunchFailed;
    std::string detail;
};

// The display text given above.
std::string to_string(const OpenExternalError& error);

// Whether `url` may be handed to the system handler: a scheme of http, https,
// mailto or tel, and no white space or control characters.
bool external_url_allowed(std::string_view url);

// The scheme of an absolute URL (a letter, then letters, digits, "+", "-" or
// "."), lower-cased; empty when `url` has none.
std::string url_scheme(std::string_view url);

// Starts a program from an argument vector (argv[0] is looked up on PATH);
// LaunchFailed with the system's text when it cannot be started, which
// open_external passes on as it is.
using ProcessLauncher = std::function<std::expected<void, OpenExternalError>(const std::vector<std::string>& argv)>;

// Checks `url` and starts {"xdg-open", url} through the installed launcher.
std::expected<void, OpenExternalError> open_external(std::string_view url);

// Replaces the launcher open_external uses (null puts the real one back).
// Tests install a recording launcher so that no opener ever starts.
void set_process_launcher(ProcessLauncher launcher);

}  // namespace ostrel::pal
