// Reading binary data and well-formed text out of script values.
#include <string>
#include <vector>

#include "support.h"

namespace vesk::testing {
namespace {

std::string text_of(std::optional<std::span<const std::uint8_t>> bytes) {
    if (!bytes) return "none";
    return std::string(bytes->begin(), bytes->end());
}

using ValueBytes = RuntimeTest;

TEST_F(ValueBytes, BuffersAndViewsGiveTheirOwnBytes) {
    eval("globalThis.buf = Uint8Array.from('abcdefgh', (c) => c.charCodeAt(0)).buffer;"
         "globalThis.view = new Uint8Array(buf, 2, 3);"
         "globalThis.wide = new Uint16Array(buf, 4, 2);"
         "globalThis.gone = new ArrayBuffer(4); globalThis.goneView = new Uint8Array(gone); 0");
    const auto get = [&](const char* name) { return *context_.global().get(name); };
    JS_DetachArrayBuffer(context_.js_context(), get("gone").raw());
    EXPECT_TRUE(get("buf").is_array_buffer());
    EXPECT_EQ(text_of(get("buf").array_buffer_bytes()), "abcdefgh");
    EXPECT_EQ(text_of(get("view").typed_array_bytes()), "cde");
    EXPECT_EQ(text_of(get("wide").typed_array_bytes()), "efgh");
    // A view is not a buffer, nor a buffer a view.
    EXPECT_FALSE(get("view").is_array_buffer());
    EXPECT_EQ(text_of(get("view").array_buffer_bytes()), "none");
    EXPECT_EQ(text_of(get("buf").typed_array_bytes()), "none");
    // A detached buffer is still a buffer but has no bytes to give.
    EXPECT_TRUE(get("gone").is_array_buffer());
    EXPECT_EQ(text_of(get("gone").array_buffer_bytes()), "none");
    EXPECT_EQ(text_of(get("goneView").typed_array_bytes()), "none");
    EXPECT_EQ(text_of(eval("new ArrayBuffer(0)").array_buffer_bytes()), "");
    for (const char* other : {"'text'", "({byteLength: 2})", "[1, 2]", "null"})
        EXPECT_FALSE(eval(other).is_array_buffer()) << other;
    EXPECT_FALSE(context_.eval("undefined")->array_buffer_bytes());
}

TEST_F(ValueBytes, LoneSurrogatesHaveNoWellFormedText) {
    EXPECT_EQ(eval("'a\\u00e9\\ud83d\\ude00'").as_well_formed_string(), "a\xC3\xA9\xF0\x9F\x98\x80");
    for (const char* lone : {"'\\ud800'", "'x\\udfff'", "'\\ude00\\ud83d'"})
        EXPECT_FALSE(eval(lone).as_well_formed_string()) << lone;
    EXPECT_FALSE(eval("42").as_well_formed_string());
}

}  // namespace
}  // namespace vesk::testing
