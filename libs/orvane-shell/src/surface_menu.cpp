/*
 * Works out which close commands apply to a tab among its siblings, builds its menu, and lists the
 * keys that those commands cover. The order of the siblings vector decides what is above and
 * below. Items that are not closable never count, neither for the flags nor for the targets.
 */
#include "orvane/shell/surface_menu.h"

#include <algorithm>
#include <utility>

namespace orvane::shell {
namespace {

SurfaceMenuEntry tab_entry(SurfaceTabAction action) {
    return {std::nullopt, std::nullopt, {SurfaceMenuCommand::Tab{action}}, true};
}

}  // namespace

SurfaceMenuContext refine_surface_menu_context(SurfaceMenuContext context, const std::vector<SurfaceMenuItem>& siblings) {
    const auto found = std::ranges::find(siblings, context.key, &SurfaceMenuItem::key);
    // With an unknown key the caller's three close flags stay as they were; otherwise they are
    // recomputed from nothing. For a, b, c with key b and only a closable, close_others and
    // close_above end up true and close_below false.
    if (found == siblings.end()) return context;
    const auto at = found - siblings.begin();
    context.close_others = context.close_above = context.close_below = false;
    for (std::ptrdiff_t i = 0; i < std::ssize(siblings); ++i) {
        const auto& item = siblings[static_cast<std::size_t>(i)];
        if (!item.closable) continue;
        if (item.key != context.key) context.close_others = true;
        if (i < at) context.close_above = true;
        if (i > at) context.close_below = true;
    }
    return context;
}

SurfaceMenu build_surface_menu(SurfaceMenuContext context, SurfaceMenuGroups groups) {
    SurfaceMenu menu{std::move(context.key), {}, context.token};
    // Empty groups leave no section behind, and the order of the add calls is the order of the
    // menu.
    const auto add = [&](std::vector<SurfaceMenuEntry> entries, SurfaceMenuSection::Kind kind) {
        if (!entries.empty()) menu.sections.push_back({std::move(entries), kind});
    };
    for (auto& group : groups.leading) add(std::move(group), SurfaceMenuSection::Kind::Leading);
    std::vector<SurfaceMenuEntry> rename;
    if (context.renamable) {
        rename.push_back(tab_entry(SurfaceTabAction::Rename));
        if (context.custom_name) rename.push_back(tab_entry(SurfaceTabAction::ResetName));
    }
    add(std::move(rename), SurfaceMenuSection::Kind::Rename);
    add(std::move(groups.app), SurfaceMenuSection::Kind::App);
    std::vector<SurfaceMenuEntry> close;
    if (context.closable)
        close.push_back(tab_entry(groups.close_label == 1 ? SurfaceTabAction::Close : SurfaceTabAction::CloseTab));
    if (context.close_others) close.push_back(tab_entry(SurfaceTabAction::CloseOthers));
    if (context.close_below) close.push_back(tab_entry(SurfaceTabAction::CloseBelow));
    add(std::move(close), SurfaceMenuSection::Kind::Close);
    add(std::move(groups.trailing), SurfaceMenuSection::Kind::Trailing);
    return menu;
}

// An unknown key gives nullopt, while a known key with nothing to close gives two empty lists.
std::optional<SurfaceCloseTargets> close_targets(const std::vector<SurfaceMenuItem>& siblings, std::string_view key) {
    const auto found = std::ranges::find(siblings, key, &SurfaceMenuItem::key);
    if (found == siblings.end()) return std::nullopt;
    SurfaceCloseTargets targets;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (!it->closable) continue;
        if (it->key != key) targets.others.push_back(it->key);
        // Positions are compared here, not keys; a closable item after the found one lands in both
        // lists.
        if (it > found) targets.below.push_back(it->key);
    }
    return targets;
}

}  // namespace orvane::shell
