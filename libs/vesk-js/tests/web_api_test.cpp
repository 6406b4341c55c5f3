// Console, AbortSignal and structuredClone as their standards give them:
// each row is a script and what the standard's steps make of it.
#include <string>

#include <fmt/format.h>

#include "support.h"

namespace vesk::testing {
namespace {

using orvane::log::Level;

struct ApiRow {
    const char* body;
    const char* expected;
};

class WebApiTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"console", "abort", "url", "stream"});
        eval("globalThis.attempt = (f) => { try { return 'ok ' + f(); } catch (e) { return e.name + ': ' + e.message; } };");
    }
    void run_rows(std::span<const ApiRow> rows) {
        // Each row in its own block: its declarations stay its own.
        for (const auto& row : rows) EXPECT_EQ(eval_string(fmt::format("{{ {} }}", row.body)), row.expected) << row.body;
    }
    // What the console printed since the last call, as "level|message".
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        for (const auto& line : console_lines())
            out.push_back(fmt::format("{}|{}", static_cast<int>(line.level()), line.message()));
        return out;
    }
};

constexpr int kInfoLevel = static_cast<int>(Level::Info);
constexpr int kWarnLevel = static_cast<int>(Level::Warn);

TEST_F(WebApiTest, ConsoleCountsGroupsAndTags) {
    eval("console.count(); console.count(); console.count('x'); console.count(undefined);"
         "console.countReset(); console.count(); console.countReset('nope');"
         "console.group('outer', 1); console.log('a\\nb'); console.groupCollapsed(); console.warn('deep');"
         "console.groupEnd(); console.groupEnd(); console.groupEnd(); console.log('flush');"
         "console.dir({a: 1}); console.dir('s'); console.dirxml('x', 2);");
    const std::vector<std::string> expected = {
        fmt::format("{}|default: 1", kInfoLevel),
        fmt::format("{}|default: 2", kInfoLevel),
        fmt::format("{}|x: 1", kInfoLevel),
        fmt::format("{}|default: 3", kInfoLevel),
        fmt::format("{}|default: 1", kInfoLevel),
        fmt::format("{}|Count for 'nope' does not exist", kWarnLevel),
        fmt::format("{}|outer 1", kInfoLevel),
        // Every line of a message is indented, and a group without data
        // prints nothing; one groupEnd too many is harmless.
        fmt::format("{}|  a\n  b", kInfoLevel),
        fmt::format("{}|    deep", kWarnLevel),
        fmt::format("{}|flush", kInfoLevel),
        fmt::format("{}|{{ a: 1 }}", kInfoLevel),
        fmt::format("{}|\"s\"", kInfoLevel),
        fmt::format("{}|x 2", kInfoLevel),
    };
    EXPECT_EQ(printed(), expected);
    const ApiRow rows[] = {
        {"Object.prototype.toString.call(console)", "[object console]"},
        {"String(console)", "[object console]"},
        {"Object.getPrototypeOf(Object.getPrototypeOf(console)) === Object.prototype", "true"},
        {"['count', 'countReset', 'time', 'timeLog', 'timeEnd', 'group', 'groupCollapsed', 'groupEnd', 'table', 'dir',"
         " 'dirxml'].every((name) => typeof console[name] === 'function' && Object.keys(console).includes(name))",
         "true"},
    };
    run_rows(rows);
}

// clear cannot empty the log, but it ends every open group.
TEST_F(WebApiTest, ConsoleClearEndsTheGroups) {
    eval("console.group('a'); console.group('b'); console.log('in'); console.clear(); console.log('out');");
    const std::vector<std::string> expected = {
        fmt::format("{}|a", kInfoLevel), fmt::format("{}|  b", kInfoLevel), fmt::format("{}|    in", kInfoLevel),
        fmt::format("{}|out", kInfoLevel)};
    EXPECT_EQ(printed(), expected);
}

TEST_F(WebApiTest, ConsoleTimers) {
    eval("console.time(); console.time(); console.timeLog(undefined, 'step', {n: 1}); console.timeEnd();"
         "console.timeEnd(); console.timeLog('t'); console.time('t'); console.timeEnd('t');");
    auto lines = printed();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], fmt::format("{}|Timer 'default' already exists", kWarnLevel));
    EXPECT_TRUE(lines[1].starts_with(fmt::format("{}|default: ", kInfoLevel)) && lines[1].ends_with("ms step { n: 1 }"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with(fmt::format("{}|default: ", kInfoLevel)) && lines[2].ends_with("ms")) << lines[2];
    EXPECT_EQ(lines[3], fmt::format("{}|Timer 'default' does not exist", kWarnLevel));
    EXPECT_EQ(lines[4], fmt::format("{}|Timer 't' does not exist", kWarnLevel));
    EXPECT_TRUE(lines[5].starts_with(fmt::format("{}|t: ", kInfoLevel))) << lines[5];
}

TEST_F(WebApiTest, ConsoleTable) {
    eval("console.table([{a: 1, b: 'x'}, {a: 2, c: true}]); console.table(['p', 'q'], []);"
         "console.table({r: {a: 1}}, ['a', 'z']); console.table(5); console.table(new Map([['k', 1]]));");
    auto lines = printed();
    ASSERT_EQ(lines.size(), 5u);
    const char* const expected[] = {
        "┌─────────┬───┬─────┬──────┐\n"
        "│ (index) │ a │ b   │ c    │\n"
        "├─────────┼───┼─────┼──────┤\n"
        "│ 0       │ 1 │ 'x' │      │\n"
        "│ 1       │ 2 │     │ true │\n"
        "└─────────┴───┴─────┴──────┘",
        // No properties: only the index and the values.
        "┌─────────┬────────┐\n"
        "│ (index) │ Values │\n"
        "├─────────┼────────┤\n"
        "│ 0       │ 'p'    │\n"
        "│ 1       │ 'q'    │\n"
        "└─────────┴────────┘",
        "┌─────────┬───┬───┐\n"
        "│ (index) │ a │ z │\n"
        "├─────────┼───┼───┤\n"
        "│ r       │ 1 │   │\n"
        "└─────────┴───┴───┘",
        "5",
        "┌───────────────────┬─────┬────────┐\n"
        "│ (iteration index) │ Key │ Values │\n"
        "├───────────────────┼─────┼────────┤\n"
        "│ 0                 │ 'k' │ 1      │\n"
        "└───────────────────┴─────┴────────┘",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(lines[i], fmt::format("{}|{}", kInfoLevel, expected[i])) << i;
}

TEST_F(WebApiTest, AbortSignalAny) {
    const ApiRow rows[] = {
        // The first source already aborted gives its reason.
        {"const a = AbortSignal.abort('A'); const b = AbortSignal.abort('B');"
         "const s = AbortSignal.any([new AbortController().signal, a, b]); [s.aborted, s.reason].join()",
         "true,A"},
        // A later abort of any source passes its reason on, once; the
        // source's listeners run first and the events are trusted.
        {"const one = new AbortController(); const two = new AbortController();"
         "const s = AbortSignal.any([one.signal, two.signal]); const seen = [];"
         "one.signal.onabort = (e) => seen.push('source ' + e.isTrusted + ' ' + s.aborted);"
         "s.addEventListener('abort', (e) => seen.push('any ' + e.isTrusted + ' ' + s.reason));"
         "one.abort('first'); two.abort('second'); seen.push(s.reason); seen.join('|')",
         "source true true|any true first|first"},
        // A signal of a signal follows the original sources.
        {"const c = new AbortController(); const inner = AbortSignal.any([c.signal]);"
         "const outer = AbortSignal.any([inner]); c.abort('why'); [inner.reason, outer.reason].join()",
         "why,why"},
        {"const s = AbortSignal.any([]); s.aborted", "false"},
        {"attempt(() => AbortSignal.any([{}]))",
         "TypeError: Failed to execute 'any' on 'AbortSignal': Failed to convert value to 'AbortSignal'."},
        {"attempt(() => AbortSignal.any(5))", "TypeError: value is not iterable"},
        {"new Event('x').isTrusted + ',' + Object.keys(new Event('x')).join()", "false,isTrusted"},
        {"const s = AbortSignal.abort(); let t; s.addEventListener('abort', (e) => { t = e.isTrusted; });"
         "const c = new AbortController(); c.signal.onabort = (e) => { t = e.isTrusted; }; c.abort(); t",
         "true"},
        {"typeof AbortSignal.timeout(10)", "object"},
    };
    run_rows(rows);
}

TEST_F(WebApiTest, AbortSignalTimeoutAborts) {
    eval("globalThis.seen = ''; const s = AbortSignal.timeout(1);"
         "s.onabort = (e) => { seen = [e.isTrusted, s.reason.name].join(); };");
    ASSERT_TRUE(runtime_->run_until([&] { return eval_string("seen") != ""; }, std::chrono::seconds(60)))
        << "the timeout signal never aborted";
    EXPECT_EQ(eval_string("seen"), "true,TimeoutError");
}

TEST_F(WebApiTest, StructuredCloneTransfersAndRefuses) {
    const ApiRow rows[] = {
        // The clone takes the bytes; the source and its views are detached.
        {"const b = new Uint8Array([1, 2, 3]).buffer; const view = new Uint8Array(b);"
         "const c = structuredClone({b, view}, {transfer: [b]});"
         "[b.byteLength, view.length, c.b.byteLength, Array.from(c.view).join(''), c.view.buffer === c.b].join()",
         "0,0,3,123,true"},
        {"const b = new ArrayBuffer(4); const c = structuredClone(b, {transfer: [b]}); [b.byteLength, c.byteLength].join()",
         "0,4"},
        // Listed but not in the value: detached all the same.
        {"const b = new ArrayBuffer(2); structuredClone(1, {transfer: [b]}); b.byteLength", "0"},
        {"const b = new ArrayBuffer(2); attempt(() => structuredClone(b, {transfer: [b, b]})) + ' ' + b.byteLength",
         "DataCloneError: An ArrayBuffer is listed twice in the transfer list. 2"},
        {"const b = new ArrayBuffer(2); structuredClone(b, {transfer: [b]}); attempt(() => structuredClone(b, {transfer: [b]}))",
         "DataCloneError: An ArrayBuffer in the transfer list is detached."},
        {"attempt(() => structuredClone(1, {transfer: [new Uint8Array(1)]}))",
         "DataCloneError: [object Uint8Array] could not be transferred."},
        {"attempt(() => structuredClone(1, {transfer: [1]}))",
         "TypeError: Failed to execute 'structuredClone': Value in the transfer list is not an object."},
        // A failed clone detaches nothing.
        {"const b = new ArrayBuffer(2); attempt(() => structuredClone([b, () => 1], {transfer: [b]})).split(':')[0] + ' ' + b.byteLength",
         "DataCloneError 2"},
        {"attempt(() => structuredClone(new URL('https://a.example/')))", "DataCloneError: [object URL] could not be cloned."},
        {"attempt(() => structuredClone({s: new ReadableStream()}))",
         "DataCloneError: [object ReadableStream] could not be cloned."},
        {"attempt(() => structuredClone(new AbortController().signal)).split(':')[0]", "DataCloneError"},
        {"attempt(() => structuredClone(Symbol('s'))).split(':')[0]", "DataCloneError"},
        {"const e = (() => { try { structuredClone(() => 1); } catch (e) { return e; } })();"
         "[e instanceof DOMException, e.name, e.code].join()",
         "true,DataCloneError,25"},
        // Instances of the script's own classes are plain objects still.
        {"class Point { constructor() { this.x = 1; } } const c = structuredClone(new Point());"
         "[c.x, Object.getPrototypeOf(c) === Object.prototype].join()",
         "1,true"},
        {"attempt(() => structuredClone(1, 5)).split(':')[0]", "TypeError"},
        {"structuredClone(7, {transfer: undefined})", "7"},
    };
    run_rows(rows);
}

}  // namespace
}  // namespace vesk::testing
