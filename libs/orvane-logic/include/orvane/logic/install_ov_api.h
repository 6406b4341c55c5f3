#pragma once
// The installer of the `ov` script API: what mini-app logic finds on the
// global `ov` when its context starts.
//
// The bootstrap hands install_ov_api to the script runtime host
// (orvane::ovapp::set_script_api_installer), which runs it for every new
// logic context, after the host made `ov` an empty object and before the
// app's logic entry runs.
//
// First, once per context, the context's supported-feature set and
// `ov.supports` (capabilities.h); a table error fails the installation.
// Then it installs, in this order (plain, writable, enumerable, configurable
// data properties; nothing is frozen or sealed, so a script may replace or
// delete any of it):
//   ov.env              namespace object
//   ov.env.USER_DATA_PATH   "ov://userdata"
//   ov.env.USER_CACHE_PATH  "ov://usercache"
//   ov.host             namespace object
//   ov.host.env         "dev" when the installed host configuration has
//                       `env` "dev"; "prod" otherwise, also when no
//                       configuration is installed
// A namespace that already holds an object is reused; one that is missing or
// holds something else is replaced by a new empty object. Running the
// installer twice on a context assigns the constants again.
//
// Then, in the order of the host's operations, every namespace, member
// function (its `length` as declared, its behaviour from ov_operations.h),
// the script classes, and the conditional groups: `ov.host.control` and
// `ov.host.cache` only for the Control app (the home mini-app), and
// `ov.host.autostart`, `banner`, `notification` only when the context's
// supported features hold "app.autostart", "app.banner", "app.notification".
//
// Threads: on the worker thread that owns the context only.
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic {

inline constexpr std::string_view kUserDataPath = "ov://userdata";
inline constexpr std::string_view kUserCachePath = "ov://usercache";

// Fills the global `ov` of `context`. Stops at the first failure and returns
// it; what was installed before stays. Errors: E_INTERNAL "global 'ov' is not
// an object" when `ov` is missing or not an object; otherwise the runtime's
// error of a failing property read or assignment.
vesk::Result<void> install_ov_api(const vesk::Context& context);

// Whether the context's mini-app is the Control app (false when the context
// has no live app).
bool is_control_app_context(const vesk::Context& context);

}  // namespace orvane::logic
