/*
 * Turns the UI surfaces of a JSON document into side panel items, taking labels and icons from the
 * activators that open them. A caller first builds the index with index_activators_by_surface,
 * then passes it with the surfaces to panel_item_from_ui_surface. A surface that does not fit is
 * left out without an error, and the others keep their order. Input that is not an array gives an
 * empty result.
 */
#include "orvane/service/ui_surfaces.h"

#include <optional>
#include <string_view>

#include "orvane/base/text.h"

namespace orvane::service {
namespace {

using app_context::PanelContentKind;
using app_context::PanelItem;
using app_context::PanelPosition;

// The string member `key` of `object`, or none when absent or not a string.
std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key) {
    // Called on a non-object, find would give the end iterator anyway; the check also lets callers
    // pass a member of any JSON type, such as an activator's action.
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // The view points into the JSON string, so it holds only while `object` lives unchanged. Text
    // that must outlast the call is copied into a std::string.
    return std::string_view(it->get_ref<const std::string&>());
}

// The same, trimmed of white space.
std::optional<std::string_view> trimmed_member(const nlohmann::json& object, std::string_view key) {
    auto text = string_member(object, key);
    if (text) text = base::trim_white_space(*text);
    return text;
}

std::optional<PanelPosition> parse_edge(std::string_view edge) {
    edge = base::trim_white_space(edge);
    if (edge == "left") return PanelPosition::Left;
    if (edge == "right") return PanelPosition::Right;
    if (edge == "top") return PanelPosition::Top;
    if (edge == "bottom") return PanelPosition::Bottom;
    return std::nullopt;
}

std::optional<PanelItem> convert_surface(const nlohmann::json& surface, const ActivatorIndex& activators) {
    if (!surface.is_object()) return std::nullopt;

    const auto raw_id = string_member(surface, "id");
    if (!raw_id) return std::nullopt;
    const std::string_view id = base::trim_white_space(*raw_id);
    if (id.empty()) return std::nullopt;

    // An absent role compares unequal to the word and is refused too. The role is matched
    // untrimmed, unlike the id, edge and content kind.
    if (string_member(surface, "role") != "aside") return std::nullopt;

    const auto content_it = surface.find("content");
    if (content_it == surface.end() || !content_it->is_object()) return std::nullopt;
    const nlohmann::json& content = *content_it;
    const auto kind_word = trimmed_member(content, "kind");
    const auto app_id = trimmed_member(content, "appId");
    PanelContentKind kind;
    if (kind_word == "ovapp") {
        if (!app_id || app_id->empty()) return std::nullopt;
        kind = PanelContentKind::Ovapp;
    } else if (kind_word == "native" && string_member(content, "name") == "terminal") {
        kind = PanelContentKind::Terminal;
    } else {
        return std::nullopt;
    }

    const auto edge = string_member(surface, "edge");
    if (!edge) return std::nullopt;
    const auto position = parse_edge(*edge);
    if (!position) return std::nullopt;

    PanelItem item;
    item.id = std::string(id);
    item.position = *position;
    item.content.kind = kind;
    // Required and non-empty for an ovapp panel, but optional for a terminal, which keeps an app
    // id if it has one.
    if (app_id) item.content.app_id = std::string(*app_id);
    // A blank path or page counts as none.
    if (const auto path = trimmed_member(content, "path"); path && !path->empty()) item.content.path = std::string(*path);
    if (const auto page = trimmed_member(content, "page"); page && !page->empty()) item.content.page = std::string(*page);
    if (const auto query = content.find("query"); query != content.end() && !query->is_null()) {
        // Kept as the JSON it is, of whatever type; only an absent or null query leaves the item's
        // default.
        item.content.query = *query;
    }

    const nlohmann::json* activator = nullptr;
    // Both sides are trimmed: the index keys when they are built, the id above. A surface " notes
    // " therefore meets an activator that names "notes".
    if (const auto found = activators.find(item.id); found != activators.end()) activator = &found->second;
    const auto label = activator ? trimmed_member(*activator, "label") : std::nullopt;
    // The label falls back from the activator's text to the app id and then to the surface id. A
    // terminal "t1" with a blank activator label and no app id is labelled "t1".
    if (label && !label->empty()) {
        item.label = std::string(*label);
    } else if (!item.content.app_id.empty()) {
        item.label = item.content.app_id;
    } else {
        item.label = item.id;
    }
    if (const auto icon = activator ? string_member(*activator, "icon") : std::nullopt) {
        item.icon = std::string(*icon);
    }
    return item;
}

}  // namespace

ActivatorIndex index_activators_by_surface(const nlohmann::json& activators) {
    ActivatorIndex index;
    if (!activators.is_array()) return index;
    for (const nlohmann::json& activator : activators) {
        if (!activator.is_object()) continue;
        const auto action = activator.find("action");
        if (action == activator.end()) continue;
        const auto surface = string_member(*action, "surface");
        if (!surface) continue;
        const std::string_view key = base::trim_white_space(*surface);
        if (key.empty()) continue;
        // The activator is copied into the index. When two name the same surface, the later one in
        // the array replaces the earlier.
        index.insert_or_assign(std::string(key), activator);
    }
    return index;
}

std::vector<PanelItem> panel_item_from_ui_surface(const nlohmann::json& surfaces, const ActivatorIndex& activators) {
    std::vector<PanelItem> items;
    if (!surfaces.is_array()) return items;
    for (const nlohmann::json& surface : surfaces) {
        if (auto item = convert_surface(surface, activators)) items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace orvane::service
