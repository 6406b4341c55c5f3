#pragma once
// Which URLs a mini-app may show in one of its surfaces: an https URL whose
// host the app's network policy allows, or a file:// URL naming an absolute
// local path inside the locations the host authorises for the app.
//
// The text is read as the browser will read it, so that the host checked here
// is the host loaded: a "\", an ASCII control character or a space anywhere is
// refused rather than guessed at.
//
// Threads: any (reads the app's grants and roots).
#include <expected>
#include <string>
#include <string_view>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

// The URL with Unicode white space trimmed from both ends, unchanged
// otherwise (never normalised or decoded), or the surface error of the first
// failed check: InvalidArg for malformed text, Denied for what depends on the
// app's grants ("remote file URL authorities are not allowed", "file URL is
// outside this ovapp's host-authorized paths", "domain '{host}' is not allowed
// by ovapp security policy").
std::expected<std::string, ApiError> check_surface_url(const ovapp::OvApp& app, std::string_view url);

// The same rule under the name the hand-off members use.
inline std::expected<std::string, ApiError> validate_surface_url(const ovapp::OvApp& app, std::string_view url) {
    return check_surface_url(app, url);
}

}  // namespace orvane::logic::surface
