/*
 * Turns paths and file bytes into script records and runs such records in a context. The path's
 * extension decides how the bytes are read: .js is taken as source text, while .vesk has to begin
 * with the magic, the engine's name and a zero, and is also refused when the caller does not vouch
 * for the file. The loader tests need no runtime; the evaluation test builds its records the same
 * way and hands them to evaluate_script_source. Loading does not parse, so a record that loads may
 * still fail when it is run.
 */
#include <cstring>

#include "support.h"
#include "vesk/script_source.h"

namespace vesk::testing {
namespace {

// A string literal passed here ends at its first zero, so callers push the zero byte onto the
// result or pass a std::string that holds it.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The closing zero is left out, so that cases can do without it or put something else in its
// place.
std::string header() { return std::string(kVeskMagic) + std::string(kEngineName); }

struct LoaderCase {
    const char* label;
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string code;     // empty: accepted
    std::string message;  // the whole message, or its beginning when it ends in "..."
};

TEST(ScriptSourceTest, LoaderChecksExtensionsAndHeaders) {
    const std::string expected = "Bytecode was compiled for a different engine. Expected: " + header() + ", Found: ";
    std::vector<std::uint8_t> right = bytes_of(header());
    right.push_back(0);
    // Begins with the right name but goes on with an X where the zero belongs, so comparing just
    // the beginning would accept it by mistake.
    std::vector<std::uint8_t> right_no_zero = bytes_of(header() + "X");
    std::vector<std::uint8_t> other_engine = bytes_of("VESKQuickJS-NG");
    // The name reported as found ends at the zero: the 7 behind it must not show up in the
    // message.
    other_engine.push_back(0);
    other_engine.push_back(7);
    // The first row shows that .js bytes are not looked at when loading, even if they can't be
    // parsed. Extensions are matched by case, so .JS is refused like .mjs.
    const LoaderCase cases[] = {
        {"js, any bytes", "/a/logic.js", bytes_of("this is not ) script"), "", ""},
        {"five bytes", "/a/p.vesk", bytes_of("VESKq"), "E_INVALID_DATA", "Invalid .vesk file format"},
        {"other magic", "/a/p.vesk", bytes_of("QJSBquickjs-2021-03-2"), "E_INVALID_DATA", "Invalid .vesk file format"},
        {"other engine", "/a/p.vesk", other_engine, "E_NOT_SUPPORTED", expected + "VESKQuickJS-NG"},
        {"no zero after the header", "/a/p.vesk", right_no_zero, "E_NOT_SUPPORTED", expected + "VESK" +
                                                                                          std::string(kEngineName) + "X"},
        {"header only", "/a/p.vesk", right, "", ""},
        {"mjs", "/a/logic.mjs", bytes_of("1"), "E_NOT_SUPPORTED",
         "Unsupported file type. Supported extensions: .js,.vesk. Found: /a/logic.mjs"},
        {"upper-case JS", "/a/logic.JS", bytes_of("1"), "E_NOT_SUPPORTED",
         "Unsupported file type. Supported extensions: .js,.vesk. Found: /a/logic.JS"},
        {"no extension", "/a/logic", bytes_of("1"), "E_NOT_SUPPORTED",
         "Unsupported file type. Supported extensions: .js,.vesk. Found: /a/logic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Verified is passed throughout, so that the extension and the header alone decide the
        // outcome.
        auto record = script_source_from_bytes(c.path, c.bytes, BytecodeTrust::Verified);
        if (c.code.empty()) {
            ASSERT_TRUE(record) << record.error().message;
            EXPECT_EQ(record->name, c.path);
            continue;
        }
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().code, c.code);
        EXPECT_EQ(record.error().message, c.message);
        EXPECT_EQ(record.error().name, "Error");
    }
    auto empty = script_source_from_bytes("/a/p.vesk", right, BytecodeTrust::Verified);
    // A header with nothing behind it loads as bytecode of no bytes. The && keeps is_bytecode()
    // from being asked of a failed result, and std::get below would throw if the record held
    // source.
    ASSERT_TRUE(empty && empty->is_bytecode());
    EXPECT_TRUE(std::get<VerifiedBytecode>(empty->body).bytes().empty());
}

TEST(ScriptSourceTest, BytecodeOfUnverifiedFilesIsRefused) {
    // The header is complete, so the refusal can come only from the trust argument.
    std::vector<std::uint8_t> file = bytes_of(header());
    file.push_back(0);
    file.push_back(1);
    auto record = script_source_from_bytes("/plugins/x/logic.vesk", file, BytecodeTrust::Unverified);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().code, "E_NOT_SUPPORTED");
    EXPECT_EQ(record.error().message, "Bytecode is run only from verified plug-in installs: /plugins/x/logic.vesk");
    // Source text needs no verification.
    EXPECT_TRUE(script_source_from_bytes("/plugins/x/logic.js", bytes_of("1"), BytecodeTrust::Unverified));
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the test that needs a context has
// a suite of its own.
class ScriptEvaluationTest : public RuntimeTest {};

TEST_F(ScriptEvaluationTest, SourceRunsStrictWithItsNameAndBytecodeRuns) {
    // A plain call has undefined as this in strict code and the global object otherwise. The text
    // has no 'use strict', so ran is true only if the evaluation itself is strict.
    auto source = script_source_from_bytes("/p/logic.js", bytes_of("globalThis.ran = (function () { return this; })() === undefined;\n"
                                                                  "function where() { return new Error('x').stack; }"),
                                           BytecodeTrust::Unverified);
    ASSERT_TRUE(source);
    ASSERT_TRUE(evaluate_script_source(context_, *source));
    EXPECT_EQ(eval_string("ran"), "true");
    EXPECT_NE(eval_string("where()").find("/p/logic.js"), std::string::npos);

    auto compiled = context_.compile("globalThis.fromBytecode = 6 * 7;");
    ASSERT_TRUE(compiled);
    // Builds a .vesk file in memory: header, zero, then the bytes that compile() just gave, so the
    // bytecode comes from the engine that will run it.
    std::vector<std::uint8_t> file = bytes_of(header());
    file.push_back(0);
    file.insert(file.end(), compiled->begin(), compiled->end());
    auto bytecode = script_source_from_bytes("/p/logic.vesk", file, BytecodeTrust::Verified);
    ASSERT_TRUE(bytecode);
    ASSERT_TRUE(evaluate_script_source(context_, *bytecode));
    EXPECT_EQ(eval_string("fromBytecode"), "42");

    auto thrown = script_source_from_bytes("/p/bad.js", bytes_of("throw new TypeError('nope')"), BytecodeTrust::Unverified);
    // The record is used without a check, as a .js path is accepted whatever its bytes are.
    auto failed = evaluate_script_source(context_, *thrown);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "nope");
    auto syntax = script_source_from_bytes("/p/bad.js", bytes_of("let = = 1"), BytecodeTrust::Unverified);
    // The broken source loaded; its syntax error comes out only here, when it is evaluated.
    EXPECT_FALSE(evaluate_script_source(context_, *syntax));
    // The one-character std::string carries the zero that a literal would lose.
    auto empty = script_source_from_bytes("/p/empty.vesk", bytes_of(header() + std::string(1, '\0')),
                                          BytecodeTrust::Verified);
    EXPECT_FALSE(evaluate_script_source(context_, *empty));
}

}  // namespace
}  // namespace vesk::testing
