#pragma once
// Two small records that neighbouring hosts read through the mini-app code:
// the description of one entry of an app's surface map, and the window host's
// main surface records made from its declarations (the id trimmed).
//
// Threads: pure functions over what they are given.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

// One entry of an app's surface map; the meaning of its texts and value
// belongs to the pages subsystem, the description only copies them.
struct SurfaceEntry {
    enum class ContentKind : std::uint8_t { Page, Url };
    enum class Presentation : std::uint8_t { Window, Overlay };
    enum class Role : std::uint8_t { Main = 0, Aside = 1, Float = 2 };
    std::string text;
    std::optional<std::string> second_text;
    std::optional<std::string> third_text;
    ContentKind content_kind = ContentKind::Page;
    Presentation presentation = Presentation::Window;
    Role role = Role::Main;
    std::uint16_t value = 0;
};

// Surface key -> entry; its order is unspecified.
using SurfaceMap = std::unordered_map<std::string, SurfaceEntry>;

struct SurfaceDescription {
    std::string app_id;
    std::string key;
    std::string first_text;
    std::optional<std::string> second_text;
    std::optional<std::string> third_text;
    std::string_view content_kind;  // "url" or "page"
    std::string_view presentation;  // "overlay" or "window"
    std::string_view role;          // "main", "aside" or "float"
    std::uint16_t value = 0;
    friend bool operator==(const SurfaceDescription&, const SurfaceDescription&) = default;
};

// An iteration over an app's surface map together with the app's id.
struct SurfaceMapIteration {
    std::string_view app_id;
    SurfaceMap::const_iterator next;
    SurfaceMap::const_iterator end;
};

// The description of the iteration's next entry (advancing it), or none when
// no entry is left.
std::optional<SurfaceDescription> describe_next_surface(SurfaceMapIteration& iteration);

// A declared main surface id without white space at either end;
// InvalidParameter "host main surface id must not be empty" when nothing is left.
std::expected<std::string, OvAppError> host_main_surface_id(std::string_view declared);

// The window host's records of its main surface declarations, in order: each
// declaration with its id trimmed and its other fields unchanged. The error of
// the first empty id otherwise; nothing of the list is kept then.
template <class Declaration>
std::expected<std::vector<Declaration>, OvAppError> convert_host_main_surfaces(std::vector<Declaration> declarations) {
    for (auto& declaration : declarations) {
        auto id = host_main_surface_id(declaration.id);
        if (!id) return std::unexpected(std::move(id).error());
        declaration.id = *std::move(id);
    }
    return declarations;
}

}  // namespace orvane::ovapp
