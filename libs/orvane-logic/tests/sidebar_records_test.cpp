// Sidebar action objects of a script to the shell's actions, and their exact
// refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/sidebar_actions.h"
#include "script_context_fixture.h"

namespace orvane::logic::records {
namespace {

// Checks how script objects become the shell's sidebar actions, first as full actions, then as
// patches, and last through the shell's own constructor without any script. read() evaluates a
// source text, passes the values to read_sidebar_actions and flattens the outcome into one string,
// so a table row can hold either the accepted list or the refusal. The messages are compared in
// full, so a change of wording shows up here as a failure.
class SidebarActions : public testing::ScriptContextTest {
protected:
    // The list given as script source, read; "<code> <message>" on refusal,
    // else "<id>|<placement>|<label>|<icon>|<value>|<disabled>" per action.
    std::string read(const std::string& source) {
        // The brackets turn "{...}, {...}" into a list of two and an empty source into an empty
        // list. Inside them a leading brace is read as an object, not as a block.
        auto array = context_.eval("[" + source + "]");
        if (!array) return "threw: " + array.error().message;
        std::vector<vesk::Value> list;
        const auto length = array->get("length")->as_number().value_or(0);
        for (std::uint32_t i = 0; i < length; ++i) list.push_back(*array->get(i));
        auto actions = read_sidebar_actions(context_, list);
        // No expected text ends in " (data)", so a refusal that carries data fails its case.
        if (!actions)
            return actions.error().code + " " + actions.error().message + (actions.error().data ? " (data)" : "");
        std::string out;
        for (const auto& [a, handler] : *actions) {
            if (!out.empty()) out += " ; ";
            // A missing value is printed as "-", which keeps it apart from an empty text.
            out += a.id + "|" + (a.placement == shell::SidebarPlacement::Header ? "header" : "footer") + "|" + a.label +
                   "|" + a.icon + "|" + a.value.value_or("-") + "|" + (a.disabled ? "disabled" : "enabled");
            // This too appears in no expected text: every accepted action has to come with a
            // callable handler.
            if (!handler.is_function()) out += "|no handler";
        }
        return out;
    }
};

TEST_F(SidebarActions, ObjectsToActionsOrTheFirstRefusal) {
    // Spliced into the cases that should get past the handler check. Those that test onActivate
    // itself leave it out or give a string.
    const std::string go = "onActivate() {}";
    // Texts are trimmed, and a number given as id or value becomes text: 7 turns into "7". A blank
    // or null value means none, and a null disabled means enabled. Placement is matched with its
    // case, so 'Header' is refused. The label whose toString throws is refused for its type, so
    // the script's own exception does not surface. '\\t' reaches the script as a tab escape and
    // trims to nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{id: ' a ', placement: ' footer ', label: ' Inbox ', icon: ' i.png ', value: ' 3 ', " + go + "}",
         "a|footer|Inbox|i.png|3|enabled"},
        {"{id: 7, placement: 'header', label: 'L', icon: 'i', value: '  ', disabled: null, " + go + "}",
         "7|header|L|i|-|enabled"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', value: 5, disabled: true, " + go + "}",
         "a|footer|L|i|5|disabled"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', value: null, " + go + "}", "a|footer|L|i|-|enabled"},
        // The unknown field is named before anything else is looked at.
        {"{tooltip: 'x', id: ''}", "E_INVALID_ARG unknown shell sidebar action field 'tooltip'"},
        {"{placement: 'footer', label: 'L', icon: 'i', " + go + "}", "E_INVALID_ARG shell sidebar action id must be a string"},
        {"{id: '   ', placement: 'footer', " + go + "}", "E_INVALID_ARG shell sidebar action id must not be empty"},
        {"{id: 'a', placement: 'Header', label: 'L', icon: 'i', " + go + "}",
         "E_INVALID_ARG unknown shell sidebar action placement 'Header'"},
        {"{id: 'a', label: 'L', icon: 'i', " + go + "}", "E_INVALID_ARG shell sidebar action placement must be a string"},
        {"{id: 'a', placement: 'footer', label: {toString() { throw 1 }}, icon: 'i', " + go + "}",
         "E_INVALID_ARG shell sidebar action label must be a string"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: '\\t', " + go + "}",
         "E_INVALID_ARG shell sidebar action icon must not be empty"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', value: Symbol('v'), " + go + "}",
         "E_INVALID_ARG shell sidebar action value must be a string"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', disabled: 1, " + go + "}",
         "E_INVALID_ARG shell sidebar action disabled must be a boolean"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', onActivate: 'go'}",
         "E_INVALID_ARG shell sidebar action onActivate must be a function"},
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i'}",
         "E_INVALID_ARG shell sidebar action onActivate must be a function"},
        // The shell's own rule, through the shell error mapping.
        {"{id: ' a ', placement: 'header', label: 'L', icon: 'i', value: 'v', " + go + "}",
         "E_INVALID_ARG \"value\" is footer-only; move action \"a\" to placement: \"footer\""},
        // The second of three is refused: nothing is handed back.
        {"{id: 'a', placement: 'footer', label: 'L', icon: 'i', " + go + "}, {id: 'b', placement: 'side', label: 'L', "
         "icon: 'i', " + go + "}, {id: 'c', placement: 'footer', label: 'L', icon: 'i', " + go + "}",
         "E_INVALID_ARG unknown shell sidebar action placement 'side'"},
        {"", ""},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(read(source), expected) << source;
}

TEST_F(SidebarActions, PatchesLeaveOutWhatTheyDoNotName) {
    // Prints label, icon, value and disabled in that order, with "-" for a field the patch does
    // not name.
    auto patch = [&](const std::string& source) -> std::string {
        // The parentheses make the script read the braces as an object; without them they would
        // open a block.
        auto read = read_sidebar_patch(context_, value_of("(" + source + ")"));
        if (!read) return read.error().code + " " + read.error().message;
        // disabled has three states here: the outer test asks whether it was named, the inner one
        // for its value. An explicit false therefore prints "enabled" and an absent one "-".
        return read->label.value_or("-") + "|" + read->icon.value_or("-") + "|" + read->value.value_or("-") + "|" +
               (read->disabled ? (*read->disabled ? "disabled" : "enabled") : "-");
    };
    // An empty patch is accepted at this level; it is update() that refuses one, as the test of
    // the script calls shows. null and undefined both count as not named, but a blank label is an
    // error. The id cannot be patched and is treated like any unknown field.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "-|-|-|-"},
        {"{label: ' New ', icon: null, value: ' 4 ', disabled: false}", "New|-|4|enabled"},
        {"{label: undefined, icon: 'i.png', disabled: true}", "-|i.png|-|disabled"},
        {"{label: '  '}", "E_INVALID_ARG shell sidebar action label must not be empty"},
        {"{id: 'a'}", "E_INVALID_ARG unknown shell sidebar action field 'id'"},
        {"{disabled: 'yes'}", "E_INVALID_ARG shell sidebar action disabled must be a boolean"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(patch(source), expected) << source;
}

TEST(SidebarActionConstructor, TrimsAndRefusesAsTheShellDoes) {
    using P = shell::SidebarPlacement;
    using K = shell::ShellError::Kind;
    const auto made = shell::new_sidebar_action(" a ", P::Footer, " L ", " i ", "  v ", true);
    ASSERT_TRUE(made);
    // The order differs from that of the constructor's arguments: here the placement comes after
    // the texts, there it is the second argument.
    EXPECT_EQ(*made, (shell::SidebarAction{"a", "L", "i", "v", P::Footer, true}));
    // A header action may not carry a value, yet this one passes, because a value of blanks is
    // turned into none.
    const auto blank_value = shell::new_sidebar_action("a", P::Header, "L", "i", " ", false);
    ASSERT_TRUE(blank_value);
    EXPECT_EQ(blank_value->value, std::nullopt);
    struct Case {
        std::string id, label, icon;
        shell::ShellError expected;
    };
    // The first case is blank in all three texts and expects the id's error, so the id is checked
    // before the label and the icon. The other two have a valid id, and their error names the
    // field at fault.
    const std::vector<Case> refused = {
        {" ", "", "", {K::EmptyActionId, {}, 0, 0}},
        {"a", " ", "i", {K::EmptyActionField, "label", 0, 0}},
        {"a", "L", "", {K::EmptyActionField, "icon", 0, 0}},
    };
    for (const auto& c : refused) {
        const auto got = shell::new_sidebar_action(c.id, P::Footer, c.label, c.icon, std::nullopt, false);
        ASSERT_FALSE(got) << c.id << c.label << c.icon;
        EXPECT_EQ(got.error(), c.expected);
        // Whatever the kind of refusal, the script sees the same code; the kinds differ in their
        // message.
        EXPECT_EQ(shell_error_to_js_error(got.error()).code, "E_INVALID_ARG");
    }
    // error() is read without a check, which holds only because the blank label is sure to be
    // refused.
    EXPECT_EQ(shell::to_string(shell::new_sidebar_action("a", P::Footer, " ", "i", std::nullopt, false).error()),
              "shell sidebar action field 'label' must not be empty");
}

}  // namespace
}  // namespace orvane::logic::records
