#pragma once
// The options object of the calls that open surfaces: which keys a call
// accepts, the ordered placement list `as`, the surface key, and the reading
// of a generic surface description (target, kind, position, size,
// interaction, role, chrome, query) into an open request.
//
// Every refusal is a surface error, InvalidArg unless said otherwise; each
// reader checks in a fixed order and stops at the first failure.
//
// Threads: the worker thread of the context.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

// The first own enumerable key of `options` (property order) that is not in
// `accepted`: "path is not supported; ...", for pages "edge is not supported
// for page surfaces; ...", for pages and URLs "composing another ovapp is a
// shell operation; ...", else "{call} has no option '{key}'; it accepts
// 'a', 'b'". Nullish `options` has no keys.
std::expected<void, ApiError> reject_unknown_surface_options(const vesk::Context& context,
                                                             const vesk::Value& options,
                                                             std::span<const std::string_view> accepted,
                                                             std::string_view call_name);

// Sets on `target` each listed key that `options` holds a non-nullish value for.
vesk::Result<void> copy_listed_options(const vesk::Value& options, const vesk::Value& target,
                                       std::span<const std::string_view> keys);

// The trimmed `key` option (1 to 128 UTF-8 bytes), or none when absent.
std::expected<std::optional<std::string>, ApiError> read_surface_key(const vesk::Value& options);

struct PlacementChoice {
    std::string chosen;   // one of the names, trimmed
    bool single = true;   // `as` was one value rather than an array
};
// The first entry of `as` (absent: `fallback`) that names a placement the
// host can realize. An entry that is no name fails at once; none realizable
// is UnsupportedPlacement "this host build cannot realize {entries joined by
// " or "}; check ov.supports('surface.window') first".
std::expected<PlacementChoice, ApiError> resolve_surface_placement(
    const vesk::Value& as, std::span<const std::string_view> names, std::string_view fallback,
    const std::function<bool(std::string_view)>& realizable);

// A size dimension: a length, or on overlays a fraction of the area (0, 1].
struct SurfaceLength {
    double value = 0;
    bool fraction = false;
};

// A surface description read into what the surface layer is asked for.
struct SurfaceOptionsRequest {
    enum class Target : std::uint8_t { PageName = 0, PagePath = 1, Url = 2 };
    Target target = Target::PageName;
    std::string text;  // trimmed name or path; the URL as the URL rule gave it
    std::vector<std::pair<std::string, std::string>> query;  // by name, byte order
    bool window = false;                                     // else an overlay
    std::uint32_t position = 0;  // center 0, bottom 1, left 2, right 3, top 4
    std::optional<SurfaceLength> width;
    std::optional<SurfaceLength> height;
    std::optional<bool> close_button;  // with the two below: an interaction was given
    bool manual_dismiss = false;
    bool modal = false;
    bool aside = false;  // overlays: the aside role, else float
    bool full_chrome = false;
};

// Reads `options` (page | path | url, query, kind, position, size,
// interaction, role, chrome). A URL goes through the surface URL rule for `app`.
std::expected<SurfaceOptionsRequest, ApiError> read_surface_options(const vesk::Context& context,
                                                                    const ovapp::OvApp& app,
                                                                    const vesk::Value& options);

// `globalThis[object][member]` (JSON.stringify, Reflect.deleteProperty ...).
vesk::Result<vesk::Value> global_member(const vesk::Context& context, std::string_view object, std::string_view member);

// The `query` option as parameters: strings as they are, null members left
// out, other members as compact JSON; ordered by name.
std::expected<std::vector<std::pair<std::string, std::string>>, ApiError> read_surface_query(
    const vesk::Context& context, const vesk::Value& query);

}  // namespace orvane::logic::surface
