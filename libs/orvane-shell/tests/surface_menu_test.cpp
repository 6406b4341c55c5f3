/*
 * Checks how a surface menu is worked out in three steps: refining the close flags from the
 * neighbouring items, building the sections in a fixed order, and listing which keys a close
 * command would affect. All of it runs on plain values, with no host or runtime. outline() reduces
 * a built menu to section kinds and short texts, so that whole menus can be compared at once.
 */
#include "orvane/shell/surface_menu.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

using Kind = SurfaceMenuSection::Kind;
using Tab = SurfaceTabAction;

// Each section as its kind and, per entry, the tab action's code or the label.
std::vector<std::pair<Kind, std::vector<std::string>>> outline(const SurfaceMenu& menu) {
    std::vector<std::pair<Kind, std::vector<std::string>>> out;
    for (const auto& section : menu.sections) {
        std::vector<std::string> entries;
        for (const auto& e : section.entries) {
            // get_if gives null for any other kind of command, and the label is used then. Tab
            // actions appear by their numeric value, so renumbering SurfaceTabAction changes the
            // expected texts.
            if (const auto* tab = std::get_if<SurfaceMenuCommand::Tab>(&e.command.value))
                entries.push_back("tab " + std::to_string(static_cast<int>(tab->action)));
            else
                entries.push_back(e.label.value_or("?"));
        }
        out.emplace_back(section.kind, std::move(entries));
    }
    return out;
}

SurfaceMenuEntry text(std::string label) { return {std::move(label), std::nullopt, {}, true}; }
// Sets the key and leaves the rest at its defaults, so flags seen after refining come from the
// siblings.
SurfaceMenuContext context_for(std::string key) {
    SurfaceMenuContext c;
    c.key = std::move(key);
    return c;
}

TEST(SurfaceMenu, ContextFollowsTheSiblings) {
    // The second field says whether an item may be closed. For b, the item above can be closed and
    // the one below cannot, so close_others and close_above are set while close_below stays false.
    const std::vector<SurfaceMenuItem> abc{{"a", true}, {"b", false}, {"c", false}};
    SurfaceMenuContext b{"b", 7, true, false, false, false, false, false};
    const auto refined = refine_surface_menu_context(b, abc);
    EXPECT_TRUE(refined.close_others);
    EXPECT_TRUE(refined.close_above);
    EXPECT_FALSE(refined.close_below);
    EXPECT_EQ(outline(build_surface_menu(refined, {})),
              (decltype(outline({})){{Kind::Close, {"tab 2", "tab 4"}}}));

    SurfaceMenuContext stranger{"x", 0, false, false, false, true, false, true};
    EXPECT_EQ(refine_surface_menu_context(stranger, abc), stranger) << "a key not listed keeps the caller's flags";

    // Items are told apart by key, so a second "a" does not count as something else to close.
    const std::vector<SurfaceMenuItem> same{{"a", true}, {"a", true}};
    EXPECT_FALSE(refine_surface_menu_context(context_for("a"), same).close_others) << "the same key is not another item";

    // Position decides: t1 has closable items after it, while t3 is last and has none.
    const std::vector<SurfaceMenuItem> three{{"t1", true}, {"t2", true}, {"t3", true}};
    EXPECT_TRUE(refine_surface_menu_context(context_for("t1"), three).close_below);
    EXPECT_FALSE(refine_surface_menu_context(context_for("t3"), three).close_below);
}

TEST(SurfaceMenu, SectionsInTheirOrderWithoutEmptyOnes) {
    SurfaceMenuContext context{"k", 9, true, true, true, true, false, true};
    // The empty middle group yields no section, and the two groups around it stay separate Leading
    // sections instead of being merged.
    SurfaceMenuGroups groups{{{text("Title")}, {}, {text("Own 1"), text("Own 2")}}, {text("Side")}, {text("Uninstall")}, 1};
    const auto menu = build_surface_menu(context, groups);
    EXPECT_EQ(menu.key, "k");
    EXPECT_EQ(menu.token, 9u);
    EXPECT_EQ(outline(menu), (decltype(outline({})){{Kind::Leading, {"Title"}},
                                                    {Kind::Leading, {"Own 1", "Own 2"}},
                                                    {Kind::Rename, {"tab 0", "tab 1"}},
                                                    {Kind::App, {"Side"}},
                                                    {Kind::Close, {"tab 3", "tab 4", "tab 5"}},
                                                    {Kind::Trailing, {"Uninstall"}}}));

    context = {"k", 0, false, false, true, false, false, false};
    EXPECT_TRUE(build_surface_menu(context, {}).sections.empty()) << "a custom name alone offers nothing";
}

TEST(SurfaceMenu, CloseTargets) {
    // "fixed" may not be closed, so it appears in no result. For t2 the others are t1 and t3 and
    // those below are just t3; for the last tab the second list is empty.
    const std::vector<SurfaceMenuItem> tabs{{"t1", true}, {"t2", true}, {"fixed", false}, {"t3", true}};
    EXPECT_EQ(close_targets(tabs, "t2"), (SurfaceCloseTargets{{"t1", "t3"}, {"t3"}}));
    EXPECT_EQ(close_targets(tabs, "t3"), (SurfaceCloseTargets{{"t1", "t2"}, {}}));
    // An unknown key gives no result at all, which a caller can tell apart from a listed key with
    // nothing to close.
    EXPECT_EQ(close_targets(tabs, "nope"), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell
