#include "orvane/ovapp/common/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace orvane::ovapp;

namespace {

TEST(OvAppError, DisplayTexts) {
    const std::pair<OvAppError, const char*> cases[] = {
        {OvAppError::web_view("w"), "WebView error: w"},
        {OvAppError::resource_not_found("page x"), "page x not found"},
        {OvAppError::invalid_json_file("a.json"), "a.json is not valid JSON file"},
        {OvAppError::invalid_parameter("p"), "Invalid parameter: p"},
        {OvAppError::unsupported_operation("u"), "Unsupported operation: u"},
        {OvAppError::surface_conflict("c"), "Surface conflict: c"},
        {OvAppError::surface_role_locked("l"), "Surface role locked: l"},
        {OvAppError::io_error("disk"), "I/O error: disk"},
        {OvAppError::runtime("r"), "Runtime error: r"},
        {OvAppError::channel_error("ch"), "Channel error: ch"},
        {OvAppError::resource_exhausted("e"), "Resource exhausted: e"},
        {OvAppError::bridge("b"), "Bridge error: b"},
        {OvAppError::vesk_js("v"), "Vesk Error: v"},
        {OvAppError::vesk_js_host("E_X", "gone", nlohmann::json{{"bizCode", 1003}}), "E_X: gone"},
        {OvAppError::plugin_not_configured("maps"), "Plugin not configured: maps"},
        {OvAppError::plugin_download_failed("f"), "Plugin download failed: f"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(to_string(e), text);
}

TEST(OvAppError, DebugRendering) {
    EXPECT_EQ(debug_string(OvAppError::runtime("a \"b\"\n")), R"(Runtime("a \"b\"\n"))");
    EXPECT_EQ(debug_string(OvAppError::vesk_js_host("3000", "m")),
              R"(VeskJSHost { code: "3000", message: "m", data: None })");
    EXPECT_EQ(debug_string(OvAppError::vesk_js_host("3000", "m", nlohmann::json{{"code", "delisted"}})),
              R"(VeskJSHost { code: "3000", message: "m", data: Some({"code":"delisted"}) })");
}

TEST(OvAppError, DataIsAValueOfItsOwn) {
    nlohmann::ordered_json given;
    given["b"] = 1;
    given["a"] = 2;
    const auto original = OvAppError::vesk_js_host("3000", "m", given);
    auto copy = original;
    ASSERT_TRUE(copy.data);
    EXPECT_EQ(copy, original);
    (*copy.data)["b"] = 3;
    EXPECT_EQ(original.data->dump(), R"({"b":1,"a":2})");
    EXPECT_NE(copy, original);

    copy = original;
    EXPECT_EQ(copy, original);
    copy.data = std::nullopt;
    EXPECT_FALSE(copy.data.has_value());
    EXPECT_NE(copy, original);
    EXPECT_EQ(OvAppError::vesk_js_host("3000", "m"), OvAppError::vesk_js_host("3000", "m", std::nullopt));

    ResError res = res_error_from_ovapp_error(original);
    ASSERT_TRUE(res.data);
    EXPECT_EQ(res.data->dump(), R"({"b":1,"a":2})");
    res.data = nlohmann::json{{"z", 1}, {"y", 2}};
    EXPECT_EQ(res.data->dump(), R"({"y":2,"z":1})");
}

}  // namespace
