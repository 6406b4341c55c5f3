/*
 * Follows sidebar actions from a caller's list to what the host shows. The first tests check the
 * list rules and the shared-icon warning on plain values. The later ones install a state with an
 * ActionsHost and call replace_sidebar_actions, which checks the list, has the host resolve it
 * under the next generation and pushes the resolved list. If the host refuses that push, the
 * previous list and generation must be in force again.
 */
#include <gtest/gtest.h>

#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/sidebar_action.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell {
namespace {

// The defaults give an action that passes the rules: in the footer, with a label and an icon and
// without a value. A test then changes only the field it is about.
SidebarAction action(std::string id, SidebarPlacement placement = SidebarPlacement::Footer,
                     std::optional<std::string> value = std::nullopt, std::string icon = "icons/a.svg") {
    return SidebarAction{std::move(id), "Label", std::move(icon), std::move(value), placement, false};
}
constexpr auto kHeader = SidebarPlacement::Header;
constexpr auto kFooter = SidebarPlacement::Footer;

TEST(SidebarActions, ListRulesAndTheirTexts) {
    auto blank_label = action("a");
    blank_label.label = "  ";
    auto blank_icon = action("a");
    blank_icon.icon = "";
    struct Case {
        const char* name;
        std::vector<SidebarAction> list;
        const char* error;  // empty: accepted
    };
    // Blank values are dropped before the other rules apply, so two real values and one blank stay
    // within the limit, and a header action with a blank value is accepted. In the case with three
    // values, the error names a, b and c but leaves out x, which carries none.
    const Case cases[] = {
        {"blank id", {action("  ")}, "shell sidebar action id must not be empty"},
        {"blank label", {blank_label}, "shell sidebar action field 'label' must not be empty"},
        {"blank icon", {blank_icon}, "shell sidebar action field 'icon' must not be empty"},
        {"header value", {action("h", kHeader, "v")},
         "\"value\" is footer-only; move action \"h\" to placement: \"footer\""},
        {"duplicate after trimming", {action("a"), action(" a ")}, "duplicate shell sidebar action id 'a'"},
        {"three headers", {action("a", kHeader), action("b", kHeader), action("c", kHeader)},
         "shell sidebar action header accepts at most 2 items"},
        {"two headers", {action("a", kHeader), action("b", kHeader)}, ""},
        {"three values", {action("a", kFooter, "1"), action("b", kFooter, "2"), action("x"), action("c", kFooter, "3")},
         "at most 2 footer actions may carry a value; got 3 (a, b, c)"},
        {"blank values do not count", {action("a", kFooter, "1"), action("b", kFooter, "2"), action("c", kFooter, "  ")}, ""},
        {"blank header value is dropped", {action("h", kHeader, " ")}, ""},
    };
    for (const auto& c : cases) {
        auto r = validate_sidebar_actions(c.list);
        // Looks at the first character of the text; a terminator there marks a list that should be
        // accepted.
        if (*c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(to_string(r.error()), c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << to_string(r.error());
        }
    }
    // Validation returns a cleaned copy: the id " a " comes back as "a" and the blank value comes
    // back as absent.
    auto trimmed = validate_sidebar_actions({action(" a ", kFooter, "  ")});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->front().id, "a");
    EXPECT_EQ(trimmed->front().value, std::nullopt);

    // Here an absent field stays absent but a blank one is an error, unlike an action's value,
    // where blank simply means none.
    EXPECT_EQ(trim_optional_field(std::nullopt, "label").value(), std::nullopt);
    EXPECT_EQ(trim_optional_field(" x ", "label").value(), "x");
    EXPECT_EQ(to_string(trim_optional_field("  ", "icon").error()), "shell sidebar action field 'icon' must not be empty");
}

TEST(SidebarActions, FooterActionsSharingAnIconAreWarnedAbout) {
    // Has to be in place before the call below, or the warnings would not be captured.
    log::testing::LogCapture logs;
    // Five of these six share i.svg, but "valued" carries a value and "head" is in the header, so
    // neither is compared. The remaining ones are each paired with the first, giving two warnings
    // for "one", "two" and "three" and none between "two" and "three".
    warn_shared_footer_icons({action("one", kFooter, {}, "i.svg"), action("valued", kFooter, "v", "i.svg"),
                              action("head", kHeader, {}, "i.svg"), action("two", kFooter, {}, "i.svg"),
                              action("three", kFooter, {}, "i.svg"), action("other", kFooter, {}, "o.svg")});
    EXPECT_EQ(logs.messages("orvane_shell::sidebar_action"),
              (std::vector<std::string>{
                  "sidebar actions 'one' and 'two' share icon 'i.svg' and look identical in the footer; give each a "
                  "distinct icon",
                  "sidebar actions 'one' and 'three' share icon 'i.svg' and look identical in the footer; give each a "
                  "distinct icon"}));
}

// Resolves actions by a simple rule, keeps the lists it accepted, and counts pin pushes. It can be
// told to refuse actions after a first list has been shown.
class ActionsHost : public ShellHost {
public:
    // Accepted lists only; a refused push returns before it is added.
    std::vector<std::vector<ResolvedSidebarAction>> shown;
    bool refuse_show = false;
    std::expected<std::vector<ResolvedSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t generation, const std::vector<SidebarAction>& actions) override {
        std::vector<ResolvedSidebarAction> out;
        // Each action is stamped with the generation passed in, and its icon gets a prefix, so
        // icons/a.svg becomes /bundle/icons/a.svg.
        for (const auto& a : actions)
            out.push_back({a.id, a.label, a.value, "/bundle/" + a.icon, generation, a.placement, a.disabled});
        return out;
    }
    std::expected<void, ShellError> push_sidebar_actions(const std::vector<ResolvedSidebarAction>& actions) override {
        // An empty list is accepted even while refusing, so only lists with something to show can
        // fail.
        if (refuse_show && !actions.empty())
            return std::unexpected(ShellError::host_operation("Platform error: Linux shell rejected resolved sidebar actions"));
        shown.push_back(actions);
        return {};
    }
    std::expected<void, ShellError> push_pins(const std::vector<ShellPinTarget>&) override {
        ++pins_shown;
        return {};
    }
    std::expected<void, ShellError> activate_sidebar_action(std::string_view, std::uint64_t) override { return {}; }
    std::size_t pins_shown = 0;
};

TEST(SidebarActions, TheWindowHostShowsDeclaredActionsOnlyAndAlwaysThePins) {
    ActiveShell active_shell;
    publish_shell_state_to_window();  // nothing installed yet: nothing to show
    ostrel::testing::TempDir dir;
    auto host = std::make_shared<ActionsHost>();
    init_active_shell_state(dir.path(), {}, host);
    publish_shell_state_to_window();
    // No actions were declared, so nothing is pushed for the sidebar, not even an empty list,
    // while the pins go out regardless.
    EXPECT_TRUE(host->shown.empty());
    EXPECT_EQ(host->pins_shown, 1u);
    ASSERT_TRUE(replace_sidebar_actions({action("compose")}));
    publish_shell_state_to_window();
    // One push came from the replacement itself and one from publishing. The pins rise only from 1
    // to 2, because a replacement does not push them.
    EXPECT_EQ(host->shown.size(), 2u);
    EXPECT_EQ(host->pins_shown, 2u);
}

TEST(SidebarActions, AReplacementIsStoredWithTheNextGenerationAndUndoneWhenNotShown) {
    ActiveShell active_shell;
    ostrel::testing::TempDir dir;
    auto host = std::make_shared<ActionsHost>();
    init_active_shell_state(dir.path(), {}, host);

    // The runtime starts at generation 0, so the first replacement carries 1.
    auto shown = replace_sidebar_actions({action(" compose ")});
    ASSERT_TRUE(shown) << to_string(shown.error());
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(shown->front().generation, 1u);
    EXPECT_EQ(shown->front().icon, "/bundle/icons/a.svg");
    EXPECT_EQ(host->shown.size(), 1u);

    host->refuse_show = true;
    auto refused = replace_sidebar_actions({action("other")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ShellError::Kind::HostOperation);
    // The refused list must leave no trace: the generation is 1 again, the trimmed "compose" is
    // back, and the actions still count as declared.
    const auto state = active_shell_runtime().value()->snapshot();
    EXPECT_EQ(state.generation, 1u);
    ASSERT_EQ(state.sidebar_actions.size(), 1u);
    EXPECT_EQ(state.sidebar_actions[0].id, "compose");
    EXPECT_TRUE(state.actions_declared);

    // The host is still refusing, yet the duplicate is what gets reported, so the list is checked
    // before the host is asked to show it.
    EXPECT_EQ(to_string(replace_sidebar_actions({action("a"), action("a")}).error()),
              "duplicate shell sidebar action id 'a'");
    EXPECT_EQ(active_shell_runtime().value()->snapshot().generation, 1u) << "a refused list changes nothing";
}

}  // namespace
}  // namespace orvane::shell
