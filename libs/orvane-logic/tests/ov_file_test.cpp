// Script file paths over a real app's storage, and OvFile from scripts of a
// logic context bound to that app.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "fs/ov_file.h"
#include "fs/script_paths.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "vesk/vesk.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;

// Makes the parent directories first and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the content is in the file when the function returns.
void write_file(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file of `size` bytes without writing them.
void sized_file(const stdfs::path& path, std::uint64_t size) {
    // resize_file needs an existing file, so an empty one is created first. The bytes added by the
    // resize read as zeros.
    write_file(path, "");
    stdfs::resize_file(path, size);
}

// Reduces an error to "<bizCode> <detail>" so that tables of cases can hold plain strings. An
// error without a data object becomes "no data: ..." and so cannot be mistaken for a coded one; a
// missing field shows as 0 or as empty text.
std::string detail_of(const ApiError& error) {
    if (!error.data || !error.data->is_object()) return "no data: " + error.message;
    return std::to_string(error.data->value("bizCode", 0)) + " " + error.data->value("detail", std::string());
}

// Lays out one app's storage for the tests below: ordinary files in user data, cache and session
// temp, a link to a directory, a link to a file, a link to nothing, and a file that lies outside
// the app's storage. Tests that run scripts call start_script() themselves; the others work on the
// C++ functions directly.
class ScriptFiles : public testing::AppScriptTest {
protected:
    ScriptFiles() : AppScriptTest("app.files") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here before app_ is used.
        if (HasFatalFailure()) return;
        data_ = app_->user_data_dir();
        cache_ = app_->user_cache_dir();
        // An empty base would turn the paths below into relative ones, and the files would be
        // written under the current directory.
        ASSERT_FALSE(data_.empty());
        ASSERT_FALSE(cache_.empty());
        ASSERT_FALSE(app_->session_temp_dir().empty());
        write_file(data_ / "notes" / "a.txt", "hello");
        write_file(data_ / "real" / "b.txt", "b");
        // `linked` puts a link in the middle of a path such as "linked/b.txt", whereas `final` and
        // `dangling` are links as the last component. The path walk treats the two positions
        // differently. `gone.txt` is never created, so `dangling` has no target.
        stdfs::create_directory_symlink(data_ / "real", data_ / "linked");
        stdfs::create_symlink(data_ / "notes" / "a.txt", data_ / "final");
        stdfs::create_symlink(data_ / "gone.txt", data_ / "dangling");
        write_file(cache_ / "c.bin", "cached");
        write_file(app_->session_temp_dir() / "t.txt", "temp");
        write_file(root() / "outside" / "picked" / "p.txt", "picked");
    }
    stdfs::path root() const { return dir_.path(); }

    stdfs::path data_;
    stdfs::path cache_;
};

TEST_F(ScriptFiles, PathRulesKindsAndTexts) {
    // The returned URI is what a script would pass, so it serves as the input of several cases
    // below.
    auto temp_grant = ovapp::register_temp_file_grant(*app_, app_->session_temp_dir() / "t.txt");
    ASSERT_TRUE(temp_grant);
    // The grant covers a directory, so a file in it is addressed by adding its name to the granted
    // URI.
    auto dir_grant = ovapp::register_transient_path(*app_, root() / "outside" / "picked", ovapp::TransientPathKind::Directory);
    ASSERT_TRUE(dir_grant);
    const auto granted = *dir_grant + "/p.txt";

    struct Case {
        std::string raw;
        bool allow_temp;
        bool write;
        std::string expected;  // "<kind> <path>" or "<bizCode> <detail>"
    };
    // Paths that come from grants are expected in canonical form, with links resolved. The user
    // data and cache cases expect the app's directory joined with the relative part instead.
    const auto temp_file = stdfs::canonical(app_->session_temp_dir() / "t.txt").string();
    const auto picked = stdfs::canonical(root() / "outside" / "picked" / "p.txt").string();
    const std::vector<Case> cases = {
        {"notes/a.txt", false, true, "1 " + (data_ / "notes/a.txt").string()},
        {"  ov://usercache/c.bin\t", true, false, "2 " + (cache_ / "c.bin").string()},
        {*temp_grant, true, false, "0 " + temp_file},
        {*temp_grant, true, true, "0 " + temp_file},
        {*temp_grant, false, false, "1002 fs.file path must not target ov://temp"},
        {granted, true, false, "3 " + picked},
        {granted, true, true, "1002 fs.file path must target Orvane-managed storage"},
        {"ov://temp/00000000-0000-4000-8000-000000000000/a.txt", true, false,
         "1003 temporary file grant not found: ov://temp/00000000-0000-4000-8000-000000000000/a.txt"},
        {"ov://userdata", true, true, "1002 fs.file path must reference a path under ov://userdata"},
        {"ov://usercache/", true, true, "1002 fs.file path must reference a path under ov://usercache"},
        {"ov://userdata/x", true, true, "1 " + (data_ / "x").string()},
        {"", true, false, "1002 fs.file requires path"},
        {"/a.txt", true, false, "1002 fs.file path must not contain empty, '.' or '..' segments"},
        {"a/./b", true, false, "1002 fs.file path must not contain empty, '.' or '..' segments"},
        {"a//b", true, false, "1002 fs.file path must not contain empty, '.' or '..' segments"},
        {"a/..", true, false, "1002 fs.file path must not contain empty, '.' or '..' segments"},
        {"C:/a.txt", true, false, "1002 fs.file path must be a clean relative path or supported ov:// URI"},
        {"a\\b.txt", true, false, "1002 fs.file path must be a clean relative path or supported ov:// URI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // "fs.file" and "path" are passed in because the messages are built from them, as in
        // "fs.file requires path".
        const auto got = resolve_fs_path_arg(*app_, c.raw, "fs.file", "path", c.allow_temp, c.write);
        EXPECT_EQ(got ? std::to_string(static_cast<int>(got->kind)) + " " + got->path.string() : detail_of(got.error()),
                  c.expected);
    }
    // An argument of nothing but white space is empty after trimming and gets the same error as an
    // empty one.
    EXPECT_EQ(detail_of(resolve_fs_read_arg(*app_, " \n ", "fs.file", "path").error()), "1002 fs.file requires path");
}

TEST_F(ScriptFiles, TargetWalkRefusesLinksOnTheWay) {
    struct Case {
        ResolvedFsPath resolved;
        std::string expected;  // "ok" or "<bizCode> <detail>"
    };
    // The resolved paths are built by hand, which allows combinations that argument parsing would
    // not produce, such as an outside file labelled as user cache. A missing directory ends the
    // walk without an error, since there can be no link below it. For "notes/a.txt/x/y" the walk
    // has to look at "a.txt/x", and that fails because a.txt is a file.
    const std::vector<Case> cases = {
        {{data_ / "notes" / "a.txt", FsRootKind::Userdata}, "ok"},
        {{data_ / "final", FsRootKind::Userdata}, "ok"},  // the last component is the operation's
        {{data_ / "missing" / "deeper" / "x", FsRootKind::Userdata}, "ok"},
        {{data_ / "linked" / "b.txt", FsRootKind::Userdata}, "1002 OvFile.stat path must not pass through a symlink"},
        {{data_ / "notes" / "a.txt" / "x" / "y", FsRootKind::Userdata},
         "1005 OvFile.stat failed to inspect path: Not a directory"},
        {{root() / "outside" / "picked" / "p.txt", FsRootKind::Usercache},
         "1002 OvFile.stat path must stay inside ov://usercache"},
        // Links on the way to temp or granted targets are not examined.
        {{data_ / "linked" / "b.txt", FsRootKind::GrantedFile}, "ok"},
        {{data_ / "linked" / "b.txt", FsRootKind::Temp}, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolved.path.string());
        const auto got = resolve_fs_target(*app_, c.resolved, "OvFile.stat", "path");
        EXPECT_EQ(got ? "ok" : detail_of(got.error()), c.expected);
    }
}

TEST_F(ScriptFiles, FilesystemFailuresAndTimes) {
    // Different system errors share one answer: a missing entry and a non-directory on the way
    // both give 1003, and the two permission errors both give 3000. Other errors, such as an I/O
    // error, give 1005 with the system's text.
    const std::vector<std::pair<std::errc, std::string>> errors = {
        {std::errc::no_such_file_or_directory, "1003 OvFile.stat: no such file or directory"},
        {std::errc::not_a_directory, "1003 OvFile.stat: no such file or directory"},
        {std::errc::permission_denied, "3000 OvFile.stat: permission denied"},
        {std::errc::operation_not_permitted, "3000 OvFile.stat: permission denied"},
        {std::errc::io_error, "1005 OvFile.stat failed: Input/output error"},
    };
    for (const auto& [code, expected] : errors)
        EXPECT_EQ(detail_of(map_fs_io_error(std::make_error_code(code), "OvFile.stat")), expected);

    // Nanoseconds are cut down to whole milliseconds, not rounded: 900,000 ns is 0.9 ms and gives
    // 0, and 1 s plus 999,999,999 ns gives 1999, not 2000. With -1 s and the same nanoseconds the
    // time is 1 ns before the epoch, which already yields no value.
    EXPECT_EQ(unix_ms_from_timestamp(0, 900'000), 0u);  // 1970-01-01T00:00:00.0009Z
    EXPECT_EQ(unix_ms_from_timestamp(1, 999'999'999), 1999u);
    EXPECT_EQ(unix_ms_from_timestamp(-1, 999'999'999), std::nullopt);

    // A pre-1970 modification time is left out of the metadata.
    const timespec old[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    // utimensat takes the access time first and the modification time second. The access time is
    // left as it is, and the modification time is set to one day before the epoch.
    ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "notes" / "a.txt").c_str(), old, 0), 0);
    auto metadata = read_metadata(data_ / "notes" / "a.txt");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->modified_ms, std::nullopt);
    EXPECT_TRUE(metadata->accessed_ms.has_value());
    EXPECT_EQ(file_stat_from_metadata(*metadata).size, 5u);

    // The metadata describes the link itself, not the file it points to. A link therefore counts
    // as neither file nor directory, although `final` leads to a regular file.
    const auto link = read_metadata(data_ / "final");
    ASSERT_TRUE(link);
    const auto link_stat = file_stat_from_metadata(*link);
    EXPECT_TRUE(link_stat.is_symlink);
    EXPECT_FALSE(link_stat.is_file);
    EXPECT_FALSE(link_stat.is_directory);
    const auto dir_stat = file_stat_from_metadata(*read_metadata(data_ / "real"));
    EXPECT_TRUE(dir_stat.is_directory);
    EXPECT_FALSE(dir_stat.is_file);
    EXPECT_EQ(detail_of(stat_fs_target(data_ / "gone.txt", "OvFile.stat").error()),
              "1003 OvFile.stat: no such file or directory");
}

TEST_F(ScriptFiles, StatRecordsInScripts) {
    start_script();
    FileStat big;
    big.is_file = true;
    // 2^53 is 9007199254740992, one above the largest integer for which a script number is exact,
    // so the size is handed over as a BigInt. The 5-byte file further down still gets an ordinary
    // number.
    big.size = std::uint64_t{1} << 53;
    big.last_modified_ms = 5;
    auto value = file_stat_to_js(context_, big);
    ASSERT_TRUE(value);
    ASSERT_TRUE(context_.set_global("big", *value));
    // The access time was not set in `big`, and its key is left out altogether instead of being
    // present with an empty value.
    EXPECT_EQ(context_.eval("JSON.stringify(Object.keys(big)) + typeof big.size + big.size")->as_string(),
              R"(["isFile","isDirectory","isSymlink","size","lastModifiedTime"]bigint9007199254740992)");
    EXPECT_EQ(settle("ov.fs.file('final').stat().then(s => [s.isSymlink, s.isFile, s.isDirectory].join())"),
              "ok:true,false,false");
    EXPECT_EQ(settle("ov.fs.file('notes/a.txt').stat().then(s => typeof s.size + s.size)"), "ok:number5");
}

TEST_F(ScriptFiles, OvFileReadsThroughTheWorker) {
    start_script();
    write_file(data_ / "a.txt", "hello");
    write_file(data_ / "empty.txt", "");
    write_file(data_ / "doc.json", R"({"n": [1, 2]})");
    write_file(data_ / "bad.json", "{nope");
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue it, so one byte at index 2 is
    // invalid. In `cut.txt` the text ends after two of three bytes, which is reported as
    // incomplete instead.
    write_file(data_ / "bad.txt", "ab\xC3\x28");
    write_file(data_ / "cut.txt", "ab\xE2\x82");
    // The limit itself is still readable, 16 MiB or 16,777,216 bytes; one byte more is refused.
    sized_file(data_ / "limit.bin", kOvFileReadLimit);
    sized_file(data_ / "over.bin", kOvFileReadLimit + 1);
    struct Case {
        std::string expression;
        std::string expected;
    };
    // The cases run in order and share one script context: the first assigns the global `f`, which
    // the next five use. `f.path` returns the text with its blanks, while the reads find the
    // trimmed "a.txt". Among the exists() cases, a path through a linked directory gives false,
    // yet a dangling link gives true, because the link is an entry in its own right. Reading
    // through a final link is refused.
    const std::vector<Case> cases = {
        {"f = ov.fs.file(' a.txt '), f.path", "ok: a.txt "},
        {"f.text()", "ok:hello"},
        {"f.base64()", "ok:aGVsbG8="},
        {"f.bytes().then(b => (b instanceof Uint8Array) + ':' + b.byteOffset + ':' + b.length + ':' + b[0])",
         "ok:true:0:5:104"},
        {"f.arrayBuffer().then(b => (b instanceof ArrayBuffer) + ':' + b.byteLength)", "ok:true:5"},
        {"f.exists()", "ok:true"},
        {"ov.fs.file('empty.txt').text().then(t => t === '')", "ok:true"},
        {"ov.fs.file('empty.txt').base64().then(t => t === '')", "ok:true"},
        {"ov.fs.file('empty.txt').json().catch(e => { throw new Error(e instanceof SyntaxError) })", "err:Error:true"},
        {"ov.fs.file('doc.json').json().then(v => v.n[1])", "ok:2"},
        {"ov.fs.file('bad.txt').text()", "err:Error:1002:OvFile.text invalid utf8 data: invalid utf-8 sequence of 1 "
                                         "bytes from index 2"},
        {"ov.fs.file('cut.txt').json()", "err:Error:1002:OvFile.json invalid utf8 data: incomplete utf-8 byte "
                                         "sequence from index 2"},
        {"ov.fs.file('limit.bin').bytes().then(b => b.length)", "ok:16777216"},
        {"ov.fs.file('over.bin').text()", "err:Error:1002:OvFile.text file exceeds the 16 MiB limit"},
        {"ov.fs.file('missing.txt').stat()", "err:Error:1003:OvFile.stat: no such file or directory"},
        {"ov.fs.file('missing.txt').exists()", "ok:false"},
        {"ov.fs.file('linked/b.txt').exists()", "ok:false"},
        {"ov.fs.file('linked/b.txt').text()", "err:Error:1002:OvFile.text path must not pass through a symlink"},
        {"ov.fs.file('dangling').exists()", "ok:true"},
        {"ov.fs.file('final').bytes()", "err:Error:1002:OvFile.bytes path must reference a file"},
        {"ov.fs.file('real').text()", "err:Error:1002:OvFile.text path must reference a file"},
    };
    for (const auto& c : cases) EXPECT_EQ(settle(c.expression), c.expected) << c.expression;
    // The engine's own SyntaxError, not an ApiError.
    EXPECT_EQ(settle("ov.fs.file('bad.json').json().catch(e => { throw new Error(e instanceof SyntaxError) })"),
              "err:Error:true");
}

TEST_F(ScriptFiles, OvFileRefusesAFifoAtOnce) {
    start_script();
    ASSERT_EQ(::mkfifo((data_ / "pipe").c_str(), 0600), 0);
    // Nobody writes to the pipe: a blocking open or read would never return.
    EXPECT_EQ(settle("ov.fs.file('pipe').text()"), "err:Error:1002:OvFile.text path must reference a file");
    // exists() asks for an entry of any type, so the pipe counts even though it cannot be read as
    // a file.
    EXPECT_EQ(settle("ov.fs.file('pipe').exists()"), "ok:true");
}

TEST_F(ScriptFiles, OvFileReceiverAndOwnerChecks) {
    start_script();
    // The receiver check throws at the call, before any promise.
    for (const auto* member : {"text", "json", "base64", "bytes", "arrayBuffer", "exists", "stat"}) {
        // OvFile is not a script global, so its prototype is taken from a live handle. Each method
        // is then called on a plain object. The catch sees an error only if it is thrown during
        // the call; a rejected promise would end in 'no throw'.
        const auto thrown = context_.eval("(() => { try { Object.getPrototypeOf(ov.fs.file('a.txt'))." +
                                          std::string(member) +
                                          ".call({}); return 'no throw' } catch (e) { return e.name + ': ' + e.message } })()");
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->as_string(), "TypeError: Not instance of orvane_logic::fs::JSOvFile") << member;
    }
    auto getter = context_.eval(
        "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ov.fs.file('a.txt')), 'path').get.call({})");
    ASSERT_FALSE(getter);
    EXPECT_EQ(getter.error().message, "Not instance of orvane_logic::fs::JSOvFile");
    // The constructor can be reached through the prototype but refuses to run, so scripts get
    // their handles from `ov.fs.file`.
    auto constructed = context_.eval("new (Object.getPrototypeOf(ov.fs.file('a.txt')).constructor)()");
    ASSERT_FALSE(constructed);
    EXPECT_EQ(constructed.error().message, "Use ov.fs.file(path)");
    // The form of the path is checked when the handle is made, not at the first read, and the
    // error is thrown directly.
    EXPECT_EQ(context_.eval("try { ov.fs.file('../x'); 'made' } catch (e) { e.data.detail }")->as_string(),
              "fs.file path must not contain empty, '.' or '..' segments");
    // The engine's conversion comes first; the handle keeps the text untrimmed.
    EXPECT_EQ(context_.eval("try { ov.fs.file(Symbol('p')); 'made' } catch (e) { e.name + ' ' + e.code }")->as_string(),
              "TypeError E_TYPE");
    // A number is converted to text, so 12 becomes "12". A path with nothing behind it still gives
    // a handle; whether the file exists matters only once a method is called.
    EXPECT_EQ(context_.eval("ov.fs.file('  notes/a.txt ').path + '|' + ov.fs.file(12).path + '|' + "
                            "ov.fs.file('no/such/file').path")
                  ->as_string(),
              "  notes/a.txt |12|no/such/file");

    // A handle whose owner is gone, and one whose owner moved its storage.
    auto released = std::make_shared<JSOvFile>();
    released->path = "notes/a.txt";
    released->owner_userdata = data_;
    // An empty weak pointer behaves like one whose app has already been destroyed: locking it
    // gives nothing.
    released->owner = std::weak_ptr<ovapp::OvApp>();
    auto moved = std::make_shared<JSOvFile>();
    moved->path = "notes/a.txt";
    moved->owner = app_;
    // The owner is alive here, but the directory recorded in the handle is not the app's user data
    // directory. That mismatch is what makes the handle unusable.
    moved->owner_userdata = data_ / "elsewhere";
    ASSERT_TRUE(context_.set_global("released", *context_.wrap(released)));
    ASSERT_TRUE(context_.set_global("moved", *context_.wrap(moved)));
    EXPECT_EQ(settle("released.stat()"), "err:Error:1005:OvFile owner OvApp has been released");
    // Without an owner even exists() rejects. An answer of false would claim that the file is
    // missing when it was never looked for.
    EXPECT_EQ(settle("released.exists()"), "err:Error:1005:OvFile owner OvApp has been released");
    // The path is stored in the handle itself, so reading it needs no owner.
    EXPECT_EQ(context_.eval("released.path")->as_string(), "notes/a.txt");
    EXPECT_EQ(settle("moved.text()"), "err:Error:1005:OvFile owner OvApp changed");
}

TEST_F(ScriptFiles, UsercacheReadsMoveTheAccessTime) {
    start_script();
    write_file(data_ / "kept.txt", "kept");
    timespec now{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    // The access time is set to one hour ago and the modification time to two hours ago. The two
    // differ so that the checks at the end can tell which of them was moved.
    const timespec earlier[2] = {{now.tv_sec - 3600, 0}, {now.tv_sec - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache_ / "c.bin").c_str(), earlier, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "kept.txt").c_str(), earlier, 0), 0);
    // The cache file is made read-only for its owner, so the access time has to be updated without
    // opening the file for writing.
    ASSERT_EQ(::chmod((cache_ / "c.bin").c_str(), 0400), 0);
    // Both times were set with zero nanoseconds, so the value in milliseconds is exact and can be
    // compared for equality.
    const auto hour_ago_ms = static_cast<std::uint64_t>(now.tv_sec - 3600) * 1000;
    EXPECT_EQ(settle("ov.fs.file('ov://usercache/c.bin').text()"), "ok:cached");
    // Only usercache targets are touched (no read here: reads move it themselves).
    EXPECT_EQ(settle("ov.fs.file('kept.txt').stat().then(s => s.lastAccessedTime)"), "ok:" + std::to_string(hour_ago_ms));
    // A missing access time counts as 0 here and fails the check instead of passing unnoticed.
    EXPECT_GT(read_metadata(cache_ / "c.bin")->accessed_ms.value_or(0), hour_ago_ms);
    EXPECT_EQ(read_metadata(data_ / "kept.txt")->accessed_ms, hour_ago_ms);
    // 3,600,000 ms is one hour, so this is the two-hour-old modification time: moving the access
    // time must leave it alone.
    EXPECT_EQ(read_metadata(cache_ / "c.bin")->modified_ms, hour_ago_ms - 3'600'000);
}

TEST(Utf8Errors, FirstBadSequenceInTheDecodersWords) {
    // The length reported is the number of bytes that were still acceptable before the sequence
    // broke: E2 82 followed by "x" gives 2, while E0 80 gives 1 because the second byte is already
    // wrong. "Incomplete" is kept for text that ends too early. Indexes count bytes: ten digits,
    // two bytes for one letter and eight more letters put the last lead byte at 20. That literal
    // is split in two because "\xA9" would otherwise take in the following "a" as a hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},        // overlong lead
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong second byte
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ok\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"abc\xC3", "incomplete utf-8 byte sequence from index 3"},
        // Past runs of ASCII read a word at a time.
        {"0123456789abcdef\x80", "invalid utf-8 sequence of 1 bytes from index 16"},
        {"0123456789\xC3\xA9" "abcdefgh\xC3", "incomplete utf-8 byte sequence from index 20"},
    };
    for (const auto& [text, expected] : cases) {
        const auto error = first_utf8_error(text);
        ASSERT_TRUE(error) << expected;
        EXPECT_EQ(describe(*error), expected);
    }
    // Complete two-byte and four-byte sequences between ASCII text produce no error.
    EXPECT_EQ(first_utf8_error("h\xC3\xA9llo \xF0\x9F\x98\x80"), std::nullopt);
}

}  // namespace
}  // namespace orvane::logic::fs
