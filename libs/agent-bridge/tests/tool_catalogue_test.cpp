// The catalogue against the tool table, its golden listing, consent requests
// and the encoding of results for agents.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ostrel/agent/tools.h"
#include "ostrel/testing/source_dir.h"

namespace ostrel::agent::tool_tests {
namespace {

using Json = nlohmann::ordered_json;

// What the catalogue should say about one tool. The views refer to string literals, so the rows
// own no text. Trailing fields left out of a row keep their defaults, an empty title or false.
struct TableRow {
    std::string_view name;
    std::string_view effect;
    std::string_view consent_id;  // empty: none
    // The consent action's parameter names, in the order in which the tool declares them.
    std::vector<std::string_view> params;
    // The consent title as a template: a name in braces is replaced by the text of that argument.
    std::string_view title;
    bool placement = false;
    // Whether the tool has a `shape_result` function that rewrites the router's answer before it
    // is encoded.
    bool shaper = false;
};

// The tool table, row by row.
const std::vector<TableRow>& tool_table() {
    // Rows are compared with the catalogue by index, so their order matters. A new tool needs its
    // row at the same position, and the fixed counts in the test below have to change with it.
    static const std::vector<TableRow> rows = {
        {"ostrel_apps_list", "read", "", {}, ""},
        {"ostrel_app_current", "read", "", {}, ""},
        {"ostrel_app_pages", "read", "", {}, ""},
        {"ostrel_app_query", "read", "", {}, ""},
        {"ostrel_app_wait", "read", "", {}, ""},
        {"ostrel_app_open", "write", "app.open", {"app"}, "Open the mini-app {app}", true},
        {"ostrel_app_navigate", "write", "app.navigate", {"app", "page"}, "Go to {page} in {app}"},
        {"ostrel_app_back", "write", "app.back", {"app"}, "Go back in {app}"},
        {"ostrel_function_list", "read", "", {}, ""},
        {"ostrel_function_info", "read", "", {}, ""},
        {"ostrel_function_invoke", "varies", "function.invoke", {"app", "name"}, "{app} \u00b7 {name}"},
        {"ostrel_function_upload", "varies", "function.upload", {"app"}, "Upload a file to {app}"},
        {"ostrel_browser_tabs", "read", "", {}, ""},
        {"ostrel_browser_current", "read", "", {}, ""},
        {"ostrel_browser_query", "read", "", {}, ""},
        {"ostrel_browser_snapshot", "read", "", {}, ""},
        {"ostrel_browser_text", "read", "", {}, ""},
        {"ostrel_browser_screenshot", "read", "", {}, ""},
        {"ostrel_browser_console", "read", "", {}, ""},
        {"ostrel_browser_console_clear", "read", "", {}, ""},
        {"ostrel_browser_wait", "read", "", {}, ""},
        {"ostrel_browser_wait_url", "read", "", {}, ""},
        {"ostrel_browser_wait_navigation", "read", "", {}, ""},
        {"ostrel_browser_cookies", "read", "", {}, "", false, true},
        {"ostrel_browser_cookie_values", "sensitive", "browser.cookie_values", {"names"}, "Read the cookies {names}",
         false, true},
        {"ostrel_browser_cookie_set", "sensitive", "browser.cookie_set", {"name", "domain"},
         "Set the cookie {name} {domain}"},
        {"ostrel_browser_cookie_delete", "sensitive", "browser.cookie_delete", {"name", "domain"},
         "Delete the cookie {name} ({domain})"},
        {"ostrel_browser_network_start", "read", "", {}, ""},
        {"ostrel_browser_network_stop", "read", "", {}, ""},
        {"ostrel_browser_network_requests", "read", "", {}, "", false, true},
        {"ostrel_browser_network_request", "read", "", {}, "", false, true},
        {"ostrel_browser_network_clear", "read", "", {}, ""},
        {"ostrel_browser_open", "write", "browser.open", {"url"}, "Open {url}", true},
        {"ostrel_browser_activate", "write", "browser.activate", {}, "Switch browser tab"},
        {"ostrel_browser_reload", "write", "browser.reload", {}, "Reload the page"},
        {"ostrel_browser_back", "write", "browser.back", {}, "Go back"},
        {"ostrel_browser_forward", "write", "browser.forward", {}, "Go forward"},
        {"ostrel_browser_click", "write", "browser.click", {"element"}, "Click {element}"},
        {"ostrel_browser_hover", "write", "browser.hover", {"element"}, "Point at {element}"},
        {"ostrel_browser_drag", "write", "browser.drag", {"element", "to_element"}, "Drag {element} onto {to_element}"},
        {"ostrel_browser_fill", "write", "browser.fill", {"element"}, "Fill in {element}"},
        {"ostrel_browser_type", "write", "browser.type", {"element"}, "Type into {element}"},
        {"ostrel_browser_press", "write", "browser.press", {"key"}, "Press {key}"},
        {"ostrel_browser_select_option", "write", "browser.select_option", {"element", "options"},
         "Choose {options} in {element}"},
        {"ostrel_browser_check", "write", "browser.check", {"element"}, "Tick {element}"},
        {"ostrel_browser_uncheck", "write", "browser.uncheck", {"element"}, "Untick {element}"},
        {"ostrel_browser_scroll", "write", "browser.scroll", {}, "Scroll the page"},
        {"ostrel_browser_scroll_to", "write", "browser.scroll_to", {"element"}, "Scroll to {element}"},
        {"ostrel_browser_eval", "sensitive", "browser.eval", {"js"}, "Run JavaScript: {js}"},
        {"ostrel_browser_upload", "sensitive", "browser.upload", {"element", "files"},
         "Upload {files} through {element}"},
        {"ostrel_browser_close", "sensitive", "browser.close", {}, "Close a browser tab"},
    };
    return rows;
}

// Never throws for a missing or malformed file: the parse then gives a discarded value, which
// isn't an array, and the caller checks for that.
Json golden_listing() {
    std::ifstream in(ostrel::testing::source_dir() / "libs/agent-bridge/tests/data/agent_tool_listing.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

TEST(ToolCatalogue, MatchesTheToolTable) {
    const auto& catalogue = tool_catalogue();
    const auto& table = tool_table();
    // These checks stop the test at a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(catalogue.size(), 51u);
    ASSERT_EQ(table.size(), 51u);
    int with_consent = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ToolDef& tool = *catalogue[i];
        const TableRow& row = table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tool.name, row.name);
        EXPECT_EQ(to_string(tool.effect), row.effect);
        EXPECT_EQ(tool.placement, row.placement);
        EXPECT_EQ(tool.shape_result != nullptr, row.shaper);
        // Consent has to be present exactly when the row names an action. A mismatch ends the
        // whole test here, before `tool.consent` is read.
        ASSERT_EQ(tool.consent.has_value(), !row.consent_id.empty());
        if (tool.consent) {
            ++with_consent;
            EXPECT_EQ(tool.consent->action.id, row.consent_id);
            EXPECT_EQ(tool.consent->action.params, row.params);
            EXPECT_EQ(tool.consent->title, row.title);
        }
        // Compares addresses: the lookup must return the catalogue's own object, not an equal
        // copy.
        EXPECT_EQ(find_tool(row.name), &tool);
    }
    // 3 app tools, 2 function tools, 3 cookie tools and the 19 browser tools from
    // `ostrel_browser_open` to the end.
    EXPECT_EQ(with_consent, 27);
    EXPECT_EQ(tool_catalogue().data(), catalogue.data());  // built once
    // Lookup is exact, with no case folding and no trimming.
    for (std::string_view name : {"Ostrel_browser_tabs", "ostrel_browser_tabs ", "OSTREL_BROWSER_TABS"})
        EXPECT_EQ(find_tool(name), nullptr) << name;
}

// Names, descriptions, schemas, effects and consents as agents see them.
TEST(ToolCatalogue, ListingMatchesTheGolden) {
    const Json golden = golden_listing();
    const std::string text = tool_listing_json();
    // Two calls must give the same bytes, on a single line.
    EXPECT_EQ(text, tool_listing_json());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const Json listing = Json::parse(text);
    // Catches a golden file that couldn't be read or parsed before its size and entries are used.
    ASSERT_TRUE(golden.is_array()) << "unreadable golden listing";
    ASSERT_EQ(listing.size(), golden.size());
    // Comparing entry by entry as text makes key order count and lets a failure name the tool it
    // belongs to.
    for (std::size_t i = 0; i < listing.size(); ++i)
        EXPECT_EQ(listing[i].dump(), golden[i].dump()) << golden[i].value("name", "?");

    // A read tool carries no consent key at all; a js wait is gated at call time.
    EXPECT_EQ(listing[12].dump(),
              R"({"name":"ostrel_browser_tabs","description":"List the tabs open in Ostrel's in-app browser (id, url, )"
              R"(title, which is current).","inputSchema":{"type":"object","properties":{},"required":[],)"
              R"("additionalProperties":false},"effect":"read"})");
    // Index 20 is `ostrel_browser_wait`, counted from zero in table order like the 12 above and
    // the 37 below. Inserting a tool earlier shifts all three.
    EXPECT_FALSE(listing[20].contains("consent"));
    // The listing gives the action's id and parameter names; the title template isn't part of it.
    EXPECT_EQ(listing[37].at("consent").dump(), R"({"id":"browser.click","params":["element"]})");
}

// Builds the request straight from the tool's consent, without running its handler, so the
// arguments aren't checked for usage errors first.
ConsentRequest consent_for(std::string_view tool_name, const Json& arguments, bool every_time = false) {
    const ToolDef* tool = find_tool(tool_name);
    EXPECT_TRUE(tool && tool->consent);
    const JsonValue args(arguments);
    return build_consent_request(*tool->consent, every_time, ToolCallContext{args, std::nullopt});
}

TEST(ToolConsentRequests, DetailFromTheArguments) {
    // The two ends are resolved separately: the source from `selector`, the target from `to_ref`.
    auto drag = consent_for("ostrel_browser_drag", {{"selector", "#a"}, {"to_ref", "e7"}});
    EXPECT_EQ(drag.title, "Use the Ostrel browser");
    EXPECT_EQ(drag.detail, "Drag #a onto e7");
    EXPECT_EQ(drag.params->dump(), R"({"element":"#a","to_element":"e7"})");
    EXPECT_EQ(drag.id, "browser.drag");

    // Options are joined with a comma; the 3 isn't a string and is skipped.
    auto select = consent_for("ostrel_browser_select_option", {{"options", {"Red", 3, "Blue"}}, {"ref", "e4"}});
    EXPECT_EQ(select.detail, "Choose Red, Blue in e4");

    auto invoke = consent_for("ostrel_function_invoke", {{"app", "shop"}, {"name", "refund"}});
    // The title depends on the kind of tool: browser tools, mini-app tools and function tools each
    // have their own, while the detail comes from the template.
    EXPECT_EQ(invoke.title, "Run a mini-app action");
    EXPECT_EQ(invoke.detail, "shop \u00b7 refund");
    EXPECT_EQ(consent_for("ostrel_app_back", {{"app", "shop"}}).title, "Use a Ostrel mini-app");

    // The next four checks fix the order in which `element` is found: a non-blank `element`
    // argument first, then `selector`, then `ref`. An `element` of spaces counts as absent.
    EXPECT_EQ(consent_for("ostrel_browser_click", {{"ref", "e12"}}).detail, "Click e12");
    EXPECT_EQ(consent_for("ostrel_browser_click", {{"ref", "e12"}, {"selector", "#b"}}).detail, "Click #b");
    EXPECT_EQ(consent_for("ostrel_browser_click", {{"element", "  "}, {"ref", "e12"}}).detail, "Click e12");
    EXPECT_EQ(consent_for("ostrel_browser_click", {{"element", "Sign in button"}, {"ref", "e1"}}).detail,
              "Click Sign in button");
    // The flag comes from the caller's `every_time`, not from the tool's consent.
    EXPECT_TRUE(consent_for("ostrel_browser_close", Json::object(), true).ask_every_time);
}

// A cut value ends with "…" so that a script's hidden tail shows as cut.
TEST(ToolConsentRequests, LongValuesAreVisiblyCut) {
    // 200 characters are shown in full.
    const std::string exact(200, 'x');
    EXPECT_EQ(consent_display_text(JsonValue(Json{{"js", exact}}), "js"), exact);
    // 300 characters, so too long: the first 199 stay and the ellipsis is the 200th. The "é" at
    // that position is dropped whole, which leaves no half character.
    const std::string script = std::string(199, 'a') + "\u00e9" + std::string(100, 'b');
    const std::string shown = consent_display_text(JsonValue(Json{{"js", script}}), "js");
    EXPECT_EQ(shown, std::string(199, 'a') + "\u2026");
    // The limit applies to the value, not to the finished sentence; the words before the script
    // don't use up any of it.
    auto eval = consent_for("ostrel_browser_eval", {{"js", std::string(300, 'c')}}, true);
    EXPECT_EQ(eval.detail, "Run JavaScript: " + std::string(199, 'c') + "\u2026");
}

// Flattens an output into one string for comparison: "code: message" for an error, otherwise the
// text followed by " | mime data" for each image.
std::string encoded(const Json& result) {
    auto output = encode_tool_output(JsonValue(result));
    if (!output) return output.error().code + ": " + output.error().message;
    std::string text = output->text;
    for (const auto& image : output->images) text += " | " + image.mime_type + " " + image.data;
    return text;
}

TEST(ToolOutputEncoding, TextOfTheResult) {
    EXPECT_EQ(encoded(nullptr), "ok");
    // A string result isn't written as JSON, so it gets no outer quotes and no escapes.
    EXPECT_EQ(encoded("plain \"text\""), "plain \"text\"");
    EXPECT_EQ(encoded(Json{{"a", 1}}), R"({"a":1})");

    // Exactly 262144 bytes pass without a note. With one byte more, the same 262144 are kept and
    // the note gives both numbers.
    const std::string exact(262144, 'x');
    EXPECT_EQ(encoded(exact), exact);
    EXPECT_EQ(encoded(exact + "y"), exact + "\u2026 [truncated: 262144 of 262145 bytes shown]");
    // The cut moves back to the first byte of a character it would split.
    const std::string split = std::string(262143, 'x') + "\u00e9";
    EXPECT_EQ(encoded(split), std::string(262143, 'x') + "\u2026 [truncated: 262143 of 262145 bytes shown]");
    // With single-byte characters the cut falls exactly on the limit.
    const std::string big(300 * 1024, 'z');
    EXPECT_EQ(encoded(big), std::string(262144, 'z') + "\u2026 [truncated: 262144 of 307200 bytes shown]");
}

TEST(ToolOutputEncoding, OneImageWithinItsLimit) {
    const auto image = [](std::string data, std::string encoding = "base64") {
        return Json{{"mime", "image/png"}, {"encoding", std::move(encoding)}, {"data", std::move(data)}};
    };
    // The image was the only member, so an empty object is left as the text.
    EXPECT_EQ(encoded(Json{{"image", image("QUJD")}}), "{} | image/png QUJD");
    // The last member takes the image's place.
    EXPECT_EQ(encoded(Json{{"a", 1}, {"image", image("QUJD")}, {"b", 2}, {"c", 3}}), R"({"a":1,"c":3,"b":2} | image/png QUJD)");

    // The largest image that passes, checked by its length so that a failure doesn't print seven
    // million characters.
    auto passes = encode_tool_output(JsonValue(Json{{"image", image(std::string(7340032, 'A'))}}));
    ASSERT_TRUE(passes);
    ASSERT_EQ(passes->images.size(), 1u);
    EXPECT_EQ(passes->images[0].data.size(), 7340032u);
    EXPECT_EQ(encoded(Json{{"image", image(std::string(7340033, 'A'))}}),
              "too_large: the image is 5376 KB, too large to pass on; capture the viewport or one element instead");

    // A member called `image` that can't be used is an error; it doesn't fall back to being
    // printed as text. That covers null, a bare string, an encoding other than exactly "base64"
    // and empty data.
    const std::string failed = "failed: the image came back in a form that cannot be passed on";
    EXPECT_EQ(encoded(Json{{"image", nullptr}}), failed);
    EXPECT_EQ(encoded(Json{{"image", "QUJD"}}), failed);
    EXPECT_EQ(encoded(Json{{"image", image("QUJD", "Base64")}}), failed);
    EXPECT_EQ(encoded(Json{{"image", image("")}}), failed);
}

TEST(ToolOutputText, ClipAndMask) {
    const std::string exact(16384, 'x');
    EXPECT_EQ(clip_long_text(JsonValue(Json(exact))).get(), exact);
    // The clip length counts characters, not bytes: the added "é" takes two bytes, yet the note
    // says 16385.
    EXPECT_EQ(clip_long_text(JsonValue(Json(exact + "\u00e9"))).get(), exact + "\u2026 [16385 chars]");
    // An absent value becomes JSON null, which is how the network detail shows a body it doesn't
    // have.
    EXPECT_TRUE(clip_long_text(std::nullopt)->is_null());
    // Values that aren't strings are returned unchanged, whatever their size.
    EXPECT_EQ(clip_long_text(JsonValue(Json{{"k", 1}})).get(), (Json{{"k", 1}}));
    EXPECT_EQ(mask_value(""), "\u2022\u2022\u2022 (0 chars)");
    // Three characters in five bytes; the mask reports characters.
    EXPECT_EQ(mask_value("\u00e9t\u00e9"), "\u2022\u2022\u2022 (3 chars)");
}

}  // namespace
}  // namespace ostrel::agent::tool_tests
