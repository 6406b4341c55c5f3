/*
 * Reads the parts of ui.json that the start needs and turns them into plain structs or errors.
 * Each reader loads and parses the file anew, so they share no state and can be called in any
 * order. The three launch readers treat an unreadable file as one with nothing declared but report
 * broken JSON as an error; read_tray_activator reports both, and read_hide_dock_icon takes both as
 * false. Lookups go through text_of, member and json_of, which accept a value of any JSON type.
 */
#include "host/launch_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "orvane/base/atomic_file.h"
#include "orvane/ovapp/core/surface_records.h"

namespace orvane::windows {
namespace {

using host::AppStartError;
using Json = nlohmann::json;

// Why ui.json could not be had: missing or unreadable (with its text), or not JSON.
struct UiReadFailure {
    // Tells the two failures apart: true when the bytes couldn't be read, where the launch readers
    // use a default, false when they didn't parse, where they fail.
    bool unreadable = true;
    std::string text;
};

std::expected<Json, UiReadFailure> load_ui(const std::filesystem::path& asset_dir) {
    auto bytes = base::read_file_bytes(asset_dir / kUiFileName);
    if (!bytes) return std::unexpected(UiReadFailure{true, bytes.error().message()});
    try {
        return Json::parse(*bytes);
    } catch (const Json::exception& e) {
        return std::unexpected(UiReadFailure{false, e.what()});
    }
}

// A missing key, a value that isn't a string and an object that isn't one all give nullopt.
// Callers can therefore compare the result directly with a literal: an absent field is simply
// unequal.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer leads into `object` and is valid only as long as that lives. A key holding JSON null
// gives a pointer to the null value, not nullptr.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Returns a copy, so the result may outlive the parsed file. An explicit null comes back as a
// present value holding null.
std::optional<Json> json_of(const Json& object, std::string_view key) {
    if (const Json* v = member(object, key)) return *v;
    return std::nullopt;
}

AppStartError invalid_ui(std::string text) { return AppStartError::with_text(AppStartError::Kind::InvalidUi, std::move(text)); }
AppStartError open_ovapp_error(std::string text) {
    return AppStartError::with_text(AppStartError::Kind::OpenOvApp, std::move(text));
}

const Json* surfaces_of(const Json& ui) {
    const Json* surfaces = member(ui, "surfaces");
    return surfaces && surfaces->is_array() ? surfaces : nullptr;
}

}  // namespace

// No edge counts as the bottom, but an unknown word does not: nullopt gives 3, "leading" gives 0,
// and "right" or a misspelt "botom" gives 2.
std::uint8_t aside_edge(const std::optional<std::string>& edge) {
    if (!edge || *edge == "bottom") return 3;
    if (*edge == "left" || *edge == "leading") return 0;
    if (*edge == "top") return 1;
    return 2;
}

// Only a literal true turns this on; a failed load, a missing key or a value such as "true" or 1
// reads as false.
bool read_hide_dock_icon(const std::filesystem::path& asset_dir) {
    auto ui = load_ui(asset_dir);
    if (!ui) return false;
    const Json* launch = member(*ui, "launch");
    const Json* hide = launch ? member(*launch, "hideDockIcon") : nullptr;
    return hide && hide->is_boolean() && hide->get<bool>();
}

// Takes the first menuBarItem whose action names a surface. Entries that lack this are skipped
// without an error, and nullopt means that none was usable.
std::expected<std::optional<TrayActivator>, std::string> read_tray_activator(const std::filesystem::path& asset_dir,
                                                                            std::string_view product_display_name) {
    const auto path = asset_dir / kUiFileName;
    auto ui = load_ui(asset_dir);
    if (!ui) {
        return std::unexpected(fmt::format("failed to {} {}: {}", ui.error().unreadable ? "read" : "parse",
                                           path.string(), ui.error().text));
    }
    const Json* activators = member(*ui, "activators");
    if (!activators || !activators->is_array()) return std::nullopt;
    for (const Json& entry : *activators) {
        if (text_of(entry, "kind") != "menuBarItem") continue;
        const Json* action = member(entry, "action");
        if (!action || !action->is_object()) continue;
        const auto surface = text_of(*action, "surface");
        if (!surface || surface->empty()) continue;

        TrayActivator activator;
        activator.surface_id = *surface;
        activator.action_kind = text_of(*action, "kind").value_or("toggleSurface");
        if (auto icon = text_of(entry, "icon")) {
            const std::filesystem::path p(*icon);
            // A relative icon path is taken from the asset directory; an absolute one is used as
            // it is. The file's existence isn't checked here.
            activator.icon = p.is_relative() ? asset_dir / p : p;
        }
        const auto label = text_of(entry, "label").value_or("");
        // First non-empty one wins: the entry's own label, the product name, then the surface id,
        // which was checked above to be non-empty.
        activator.label = !label.empty()                  ? label
                          : !product_display_name.empty() ? std::string(product_display_name)
                                                          : *surface;
        // Only the first surface with this id is looked at. If it has no content object with a
        // text appId, activator.surface stays unset and the activator is returned all the same.
        if (const Json* surfaces = surfaces_of(*ui)) {
            for (const Json& s : *surfaces) {
                if (text_of(s, "id") != *surface) continue;
                const Json* content = member(s, "content");
                if (content && content->is_object()) {
                    if (auto app_id = text_of(*content, "appId"))
                        activator.surface = OvAppSurfaceContent{*app_id, text_of(*content, "page"), json_of(*content, "query")};
                }
                break;
            }
        }
        return activator;
    }
    return std::nullopt;
}

std::expected<LaunchSection, AppStartError> read_launch_section(const std::filesystem::path& asset_dir,
                                                                const std::optional<std::string>& home_id) {
    auto ui = load_ui(asset_dir);
    // Without a readable ui.json the home app becomes both the only main surface and the one to
    // open; with no home app either, the section is empty.
    if (!ui && ui.error().unreadable) {
        LaunchSection fallback;
        if (home_id) {
            fallback.declarations.push_back({*home_id, chrome::OvappContent{*home_id, std::nullopt}, std::nullopt, nullptr});
            fallback.initial_surface = *home_id;
        }
        return fallback;
    }
    if (!ui) return std::unexpected(invalid_ui(ui.error().text));
    const Json* launch = member(*ui, "launch");
    if (!launch || !launch->is_object()) return std::unexpected(invalid_ui("launch is missing"));
    const Json* open = member(*launch, "openOnLaunch");
    // Opening is the default: only a boolean false turns it off, so a missing key or a string
    // "false" still opens.
    const bool open_on_launch = !open || !open->is_boolean() || open->get<bool>();
    const auto initial = text_of(*launch, "initialSurface");
    // The initial surface may be left out only when nothing is to be opened.
    if (open_on_launch && !initial) return std::unexpected(invalid_ui("launch.initialSurface is missing"));
    const Json* surfaces = surfaces_of(*ui);
    if (!surfaces) return std::unexpected(invalid_ui("surfaces is missing"));

    auto declarations = chrome::parse_main_surface_declarations(*surfaces);
    if (!declarations) return std::unexpected(invalid_ui(std::move(declarations.error().text)));
    LaunchSection section{*std::move(declarations), std::nullopt};
    if (initial) {
        auto it = std::ranges::find(section.declarations, *initial, &chrome::HostSurfaceDeclaration::id);
        if (it != section.declarations.end()) {
            // Moves the initial surface to the front and keeps the others in order: a, b, c with
            // initial c becomes c, a, b.
            std::rotate(section.declarations.begin(), it, it + 1);
        } else if (open_on_launch) {
            return std::unexpected(
                invalid_ui(fmt::format("launch.initialSurface references unknown main surface '{}'", *initial)));
        }
    }
    // With opening turned off the id has still set the order of the list, but initial_surface
    // stays empty, which apply_launch takes as nothing to open.
    if (open_on_launch) section.initial_surface = initial;
    return section;
}

std::expected<std::vector<NativeAside>, AppStartError> read_native_asides(const std::filesystem::path& asset_dir) {
    auto ui = load_ui(asset_dir);
    if (!ui && ui.error().unreadable) return std::vector<NativeAside>{};
    if (!ui) return std::unexpected(invalid_ui(ui.error().text));
    std::vector<NativeAside> asides;
    const Json* surfaces = surfaces_of(*ui);
    if (!surfaces) return asides;
    for (const Json& entry : *surfaces) {
        if (text_of(entry, "role") != "aside") continue;
        const Json* content = member(entry, "content");
        if (!content || text_of(*content, "kind") != "native") continue;
        const auto id = text_of(entry, "id").value_or("");
        const auto name = text_of(*content, "name").value_or("");
        // One incomplete native aside fails the whole read, while entries of another role or
        // content kind are passed over.
        if (id.empty() || name.empty()) return std::unexpected(invalid_ui("native aside is missing id or content.name"));
        NativeAside aside{id, name, aside_edge(text_of(entry, "edge"))};
        // A repeated id replaces the earlier aside and takes its place at the end: ids a, b, a
        // leave b and then the second a.
        std::erase_if(asides, [&](const NativeAside& a) { return a.id == id; });
        asides.push_back(std::move(aside));
    }
    return asides;
}

// Returns the first float anchored to the activator. Errors are of the kind OpenOvApp, not
// InvalidUi as in the other launch readers.
std::expected<std::optional<TrayFloat>, AppStartError> read_tray_float(const std::filesystem::path& asset_dir,
                                                                        const std::optional<std::string>& home_id) {
    auto ui = load_ui(asset_dir);
    if (!ui && ui.error().unreadable) return std::nullopt;
    if (!ui) return std::unexpected(open_ovapp_error(ui.error().text));
    const Json* surfaces = surfaces_of(*ui);
    if (!surfaces) return std::nullopt;
    for (const Json& entry : *surfaces) {
        if (text_of(entry, "role") != "float" || text_of(entry, "anchor") != "activator") continue;
        const Json* content = member(entry, "content");
        if (!content || !content->is_object()) return std::unexpected(open_ovapp_error("tray float has no content"));
        TrayFloat tray;
        auto app_id = text_of(*content, "appId");
        // An empty appId counts as missing and falls back to the home app; without one the read
        // fails.
        if (app_id && !app_id->empty()) tray.content.app_id = *app_id;
        else if (home_id) tray.content.app_id = *home_id;
        else return std::unexpected(open_ovapp_error("tray float has no ovapp"));
        tray.content.page = text_of(*content, "page");
        tray.content.query = json_of(*content, "query");
        if (const Json* size = member(entry, "size"); size && size->is_object()) {
            const Json* w = member(*size, "width");
            const Json* h = member(*size, "height");
            // Accepts integers from 1 to INT32_MAX, so the narrowing to 32 bits below keeps the
            // value. 400 passes; 0, 400.5 and "400" don't.
            auto whole = [](const Json* v) { return v && v->is_number_integer() && v->get<std::int64_t>() > 0 &&
                                                    v->get<std::int64_t>() <= INT32_MAX; };
            // Both sides must pass, or the size is left unset and the default stays in force; a
            // bad size is not an error.
            if (whole(w) && whole(h)) tray.size = std::pair{w->get<std::int32_t>(), h->get<std::int32_t>()};
        }
        return tray;
    }
    return std::nullopt;
}

// Stops at the first bad entry in list order, whether its id is refused or was seen before. insert
// reports false for an id already in the set.
std::expected<void, AppStartError> check_main_declarations(const std::vector<chrome::HostSurfaceDeclaration>& list) {
    std::set<std::string, std::less<>> seen;
    for (const auto& d : list) {
        if (auto id = ovapp::host_main_surface_id(d.id); !id) return std::unexpected(invalid_ui(id.error().message));
        if (!seen.insert(d.id).second) return std::unexpected(invalid_ui(fmt::format("duplicate main surface id '{}'", d.id)));
    }
    return {};
}

}  // namespace orvane::windows
