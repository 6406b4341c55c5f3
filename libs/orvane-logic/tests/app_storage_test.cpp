// An app's key-value storage on its real database file, from scripts of a
// logic context bound to the app, and the store's limits on their own.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/base/kv_store.h"
#include "storage/app_storage.h"

namespace orvane::logic::storage {
namespace {

namespace stdfs = std::filesystem;

class AppStorage : public testing::AppScriptTest {
protected:
    AppStorage() : AppScriptTest("app.storage") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(app_->storage_file().empty());
        start_script();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(context_.eval("globalThis.s = ov.getStorage(); 0"));
    }
};

TEST_F(AppStorage, KeysUpToTheLimitInBytes) {
    EXPECT_EQ(settle("s.set('k'.repeat(1024), 'v').then(() => s.get('k'.repeat(1024)))"), "ok:v");
    EXPECT_EQ(settle("s.set('k'.repeat(1025), 'v')"),
              "err:RangeError:E_OUT_OF_RANGE:Key size exceeds maximum limit of 1024 bytes");
    // 400 characters, 1,200 bytes.
    EXPECT_EQ(settle("s.set('\u4e2d'.repeat(400), 'v')"),
              "err:RangeError:E_OUT_OF_RANGE:Key size exceeds maximum limit of 1024 bytes");
    EXPECT_EQ(settle("s.has('k'.repeat(1025))"), "ok:false");
    EXPECT_EQ(settle("s.set('', 'empty').then(() => s.get(''))"), "ok:empty");
}

TEST_F(AppStorage, ValuesComeBackTyped) {
    struct Case {
        const char* value;
        const char* check;  // of `v`, the value read back
    };
    const Case cases[] = {
        {"2147483648", "v === 2147483648"},
        {"-2147483648", "v === -2147483648"},
        {"4294967295", "v === 4294967295"},
        {"2 ** 53 + 2", "v === 2 ** 53 + 2"},
        {"0.1", "v === 0.1"},
        {"NaN", "Number.isNaN(v)"},
        {"Infinity", "v === Infinity"},
        {"-Infinity", "v === -Infinity"},
        {"123456789012345678901234567890n", "v === 123456789012345678901234567890n"},
        {"new Date(1700000000123)", "v instanceof Date && v.getTime() === 1700000000123"},
        {"'text \"quoted\"'", "v === 'text \"quoted\"'"},
        {"true", "v === true"},
        {"null", "v === null"},
        {"{a: [1, {b: 2}], __type: 'Other'}", "JSON.stringify(v) === '{\"a\":[1,{\"b\":2}],\"__type\":\"Other\"}'"},
        {"[1, 'x']", "Array.isArray(v) && v[1] === 'x'"},
        {"Symbol('tag')", "v === 'Symbol(tag)'"},
        {"'{\"not\": \"parsed\"}'", "v === '{\"not\": \"parsed\"}'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settle(std::string("s.set('v', ") + c.value + ").then(() => s.get('v')).then((v) => " + c.check + ")"),
                  "ok:true")
            << c.value;
    }
    EXPECT_EQ(settle("s.set('u', undefined)"), "err:Error:E_INVALID_ARG:Cannot store undefined values");
    EXPECT_EQ(settle("(() => { const o = {}; o.self = o; return s.set('c', o); })()").rfind(
                  "err:Error:E_INVALID_ARG:Failed to stringify object: ", 0),
              0u);
    EXPECT_EQ(settle("s.has('u')"), "ok:false");
}

TEST_F(AppStorage, ListsFullKeysInByteOrder) {
    // Keys beyond the database's own limit sit among the others by their text.
    EXPECT_EQ(settle("Promise.all(['b', 'ab', 'a', 'a'.repeat(600) + 'z', 'a'.repeat(600)].map((k) => s.set(k, 1)))"
                     ".then(() => s.list('a')).then((l) => l.map((k) => k.length > 10 ? k.length + k[k.length - 1] : k))"),
              "ok:a,600a,601z,ab");
    EXPECT_EQ(settle("s.list().then((l) => [l.length, l[0], l[l.length - 1]])"), "ok:5,a,b");
    EXPECT_EQ(settle("s.delete('a'.repeat(600)).then(() => s.delete('absent')).then(() => s.list('aa'))"
                     ".then((l) => l.map((k) => k.length))"),
              "ok:601");
    EXPECT_EQ(settle("s.clear().then(() => s.list())"), "ok:");
}

TEST_F(AppStorage, InfoCountsKeyAndValueBytes) {
    EXPECT_EQ(settle("s.set('ab', 'xyz').then(() => s.set('k'.repeat(700), 12)).then(() => s.info())"
                     ".then((i) => JSON.stringify(i))"),
              // 2 + 5 ("xyz" quoted), 700 + 2.
              "ok:{\"currentSize\":709,\"limitSize\":20971520,\"keyCount\":2}");
}

TEST_F(AppStorage, GetTransformRunsOnlyOnAValue) {
    EXPECT_EQ(settle("(() => { let called = false; return s.get('none', () => { called = true; })"
                     ".then((v) => String(v) + called); })()"),
              "ok:undefinedfalse");
    EXPECT_EQ(settle("s.set('j', '{\"n\":5}').then(() => s.get('j', JSON.parse)).then((v) => v.n)"), "ok:5");
    EXPECT_EQ(settle("s.set('t', 1).then(() => s.get('t', () => { throw new Error('bad transform'); }))"),
              "err:Error:bad transform");
}

TEST_F(AppStorage, MissingArgumentsAreUndefinedAndExtraOnesIgnored) {
    const std::pair<const char*, const char*> cases[] = {
        {"s.set('m')", "err:Error:E_INVALID_ARG:Cannot store undefined values"},
        {"s.set('x', 'one', 'extra').then(() => s.get('x', undefined, 'extra'))", "ok:one"},
        {"s.set(undefined, 'under').then(() => s.get())", "ok:under"},
        {"s.has(undefined, 'extra')", "ok:true"},
        {"s.list(undefined, 'extra').then((l) => l.join())", "ok:undefined,x"},
        {"s.delete().then(() => s.list()).then((l) => l.join())", "ok:x"},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(settle(expression), expected) << expression;
}

TEST_F(AppStorage, OneObjectPerContextOverOneFile) {
    EXPECT_EQ(settle("Promise.resolve(ov.getStorage() === s)"), "ok:true");
    EXPECT_EQ(settle("ov.getStorage().set('shared', 'yes').then(() => s.get('shared'))"), "ok:yes");
    // A second context of the app shares the database handle.
    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    ovapp::appservice::install_runtime_context(*other, app_);
    ASSERT_TRUE(other->set_global("ov", other->new_object()));
    ASSERT_TRUE(install_ov_api(*other));
    ASSERT_TRUE(other->eval("ov.getStorage().get('shared').then((v) => { globalThis.seen = v; }); 0"));
    ASSERT_TRUE(runtime_->run_until(
        [&] {
            auto seen = other->global().get("seen");
            return seen && !seen->is_undefined();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(other->global().get("seen")->as_string(), "yes");
}

TEST_F(AppStorage, StoredTextThatIsNoJsonOrBroken) {
    auto store = AppStore::open(app_->storage_file());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->set("plain", "not json at all"));
    ASSERT_TRUE((*store)->set("bytes", "\"\xff\""));
    // Past the first word, where the plain-string look runs eight bytes at a time.
    ASSERT_TRUE((*store)->set("late-bytes", "\"0123456789abcdef\xe4\xb8\""));
    ASSERT_TRUE((*store)->set("date", R"({"__type":"Date"})"));
    ASSERT_TRUE((*store)->set("big", R"({"__type":"BigInt","value":7})"));
    ASSERT_TRUE((*store)->set("num", R"({"__type":"Number","value":"nan"})"));
    EXPECT_EQ(settle("s.get('plain')"), "ok:not json at all");
    EXPECT_EQ(settle("s.get('bytes')").rfind("err:Error:E_INVALID_DATA:Failed to decode value as UTF-8: ", 0), 0u);
    EXPECT_EQ(settle("s.get('late-bytes')").rfind("err:Error:E_INVALID_DATA:Failed to decode value as UTF-8: ", 0), 0u);
    EXPECT_EQ(settle("s.get('date')"), "err:Error:E_INVALID_DATA:Invalid Date object: missing timestamp");
    EXPECT_EQ(settle("s.get('big')"), "err:Error:E_INVALID_DATA:Invalid BigInt object: missing value");
    EXPECT_EQ(settle("s.get('num')"), "err:Error:E_INVALID_DATA:Invalid non-finite Number object");
    // Stored strings: a JSON string is its text; anything the JSON reader
    // refuses comes back as the stored text itself.
    const std::pair<std::string, std::string> strings[] = {
        {R"("plain")", "plain"},          {R"("")", ""},
        {R"("a\nb\u0041")", "a\nbA"},  {"\"tab\there\"", "\"tab\there\""},
        {R"("a"b")", R"("a"b")"},         {R"(")", R"(")"},
        {"\"\xe4\xb8\xad\"", "\xe4\xb8\xad"}, {R"("unterminated\")", R"("unterminated\")"},
        // Longer than a word, the odd character past the first eight bytes.
        {R"("0123456789abcdefghij")", "0123456789abcdefghij"},
        {R"("0123456789\"bcdefghij")", R"(0123456789"bcdefghij)"},
        {"\"0123456789ab\x01" "defghij\"", "\"0123456789ab\x01" "defghij\""},
        {R"("0123456789abcd"fghij")", R"("0123456789abcd"fghij")"},
        {"\"0123456789abcdef\xe4\xb8\xad\"", "0123456789abcdef\xe4\xb8\xad"},
        // Not ASCII within the first sixteen bytes: plain all the same, unless a control character is there too.
        {"\"\xe4\xb8\xad" "0123456789abcdef\"", "\xe4\xb8\xad" "0123456789abcdef"},
        {"\"\xe4\xb8\xad" "0123\x01" "56789abcdef\"", "\"\xe4\xb8\xad" "0123\x01" "56789abcdef\""},
    };
    for (const auto& [stored, read] : strings) {
        ASSERT_TRUE((*store)->set("s", stored));
        EXPECT_EQ(settle("s.get('s')"), "ok:" + read) << stored;
    }
}

TEST_F(AppStorage, ClosedWithItsContextServices) {
    context_.store().clear();
    EXPECT_EQ(settle("s.get('x')"), "err:Error:E_INVALID_STATE:Storage database is closed");
}

// The limits on the store itself, with small numbers.
TEST(AppStoreLimits, TotalSizeCountsReplacedEntriesOnce) {
    const auto dir = stdfs::temp_directory_path() / ("ostrel-app-store-" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    {
        auto store = AppStore::open(dir / "nested" / "s.kvs", StorageLimits{8, 16, 20});
        ASSERT_TRUE(store) << store.error().message;
        auto& s = **store;
        ASSERT_TRUE(s.set("k1", "0123456789"));  // 12 bytes
        EXPECT_TRUE(s.set("k1", "9876543210"));  // same size, replaces
        ASSERT_TRUE(s.set("k2", "012345"));      // 8: full at 20
        EXPECT_TRUE(s.set("k2", "abcdef"));
        auto over = s.set("k3", "");
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().message,
                  "Storage size would exceed maximum limit of 20 bytes (current: 20, new entry: 2)");
        auto long_value = s.set("k4", std::string(17, 'x'));
        ASSERT_FALSE(long_value);
        EXPECT_EQ(long_value.error().message, "Value size exceeds maximum limit of 16 bytes");
        EXPECT_EQ(s.get("k1")->value_or(""), "9876543210");
        EXPECT_FALSE(*s.has("k3"));
        // One handle per file: a second open shares it.
        EXPECT_TRUE(AppStore::open(dir / "nested" / "s.kvs", StorageLimits{8, 16, 20}));
    }
    // Closed again once its last user let go.
    EXPECT_TRUE(base::KvStore::open(dir / "nested" / "s.kvs", std::vector<std::string_view>{"storage"}));
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::logic::storage
