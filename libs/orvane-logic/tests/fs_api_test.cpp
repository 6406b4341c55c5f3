// ov.fs queries and changes from scripts of a logic context bound to a real
// mini-app, over its temp, userdata and usercache folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "fs/fs_api.h"
#include "fs/move_into_place.h"
#include "orvane/base/text.h"
#include "orvane/logic/script_api.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "ostrel/pal/durable_io.h"
#include "scratch_files.h"

namespace orvane::logic::fs {
namespace fs_api_cases {

namespace stdfs = std::filesystem;
using scratch::read_file;
using scratch::write_file;

// A fulfilled promise reads as "ok:" plus its value, a rejected one as "err:Error:" plus code and
// message, so one string comparison pins the outcome, the code and the exact wording.
struct Row {
    std::string expression;
    std::string expected;  // the settle() text
};

// Gives each test a fresh set of files, links and a pipe in the app's folders, plus one file
// outside them that scripts reach only through a grant. Tests drive ov.fs by script text and then
// look at the disk directly, so a call that reports success without doing its work is caught.
class ScriptFs : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    ScriptFs() : AppScriptTest("app.fsapi") {}
    // Runs the base first because app_ and dir_ are used here, and starts the script last, once
    // the tree it queries is complete.
    void SetUp() override {
        AppScriptTest::SetUp();
        // A fatal assertion returns only from the function it stands in, so without this check a
        // failed base setup would go on to use app_.
        if (HasFatalFailure()) return;
        data_ = app_->user_data_dir();
        cache_ = app_->user_cache_dir();
        temp_ = app_->session_temp_dir();
        // An empty folder path would turn data_ / "notes" into a relative path, and the writes
        // below would land in the working directory.
        ASSERT_FALSE(data_.empty());
        ASSERT_FALSE(cache_.empty());
        ASSERT_FALSE(temp_.empty());
        write_file(data_ / "notes" / "a.txt", "hello");
        write_file(data_ / "real" / "b.txt", "b");
        stdfs::create_directories(data_ / "empty");
        // Three kinds of link: "linked" tests a link in the middle of a path, "final" a link as
        // the last part, and "dangling" a link whose target was never made.
        stdfs::create_directory_symlink(data_ / "real", data_ / "linked");
        stdfs::create_symlink(data_ / "notes" / "a.txt", data_ / "final");
        stdfs::create_symlink(data_ / "gone.txt", data_ / "dangling");
        // A pipe is neither regular file, directory nor link, so it shows how the calls treat any
        // other kind of node.
        ASSERT_EQ(::mkfifo((data_ / "pipe").c_str(), 0600), 0);
        write_file(cache_ / "c.bin", "cached");
        write_file(temp_ / "t.txt", "temp");
        // This folder lies outside userdata, usercache and temp, so tests register a transient
        // path before a script can name it.
        write_file(dir_.path() / "outside" / "picked" / "p.txt", "picked");
        start_script();
    }
    // Disarms first, so that a fault still armed when a test ended early cannot hit the cleanup or
    // a later test. The count comes before the base teardown, while the folders are still in use.
    void TearDown() override {
        ostrel::pal::fault_seam::disarm();
        // Every call settled: none may leave a temporary sibling behind.
        EXPECT_EQ(leftovers(), 0);
        AppScriptTest::TearDown();
    }

    // Rows run in order against the same tree, so a later row may rely on what an earlier one
    // made, moved or removed; reordering them can change results. A mismatch does not stop the
    // rest, and the expression is printed to identify the row.
    void check(const std::vector<Row>& rows) {
        for (const auto& row : rows) EXPECT_EQ(settle(row.expression), row.expected) << row.expression;
    }

    // Temporary siblings left under any of the app's folders.
    int leftovers() const {
        // Counts by name, looking for "orvane-tmp" anywhere in it, in subfolders too. A test that
        // plants such a name itself must delete it before teardown.
        int count = 0;
        for (const auto& root : {data_, cache_, temp_}) {
            std::error_code ec;
            // The error_code forms keep the walk from throwing: a folder that cannot be read ends
            // the walk of that root and adds nothing. Directory links are not followed by default,
            // so "linked" does not lead to a second visit of "real".
            for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->path().filename().string().find("orvane-tmp") != std::string::npos) ++count;
        }
        return count;
    }

    stdfs::path data_;
    stdfs::path cache_;
    stdfs::path temp_;
};

// Covers path checking, links, node kinds, times and listings in one tree. Bad paths make stat and
// readDir reject with 1002 and absent ones with 1003, while exists answers false for the bad paths
// tried here instead of rejecting.
TEST_F(ScriptFs, QueriesFollowThePathRulesAndReportLinksAsThemselves) {
    // The grant is a URI for the whole folder; rows below use it as it is for readDir and with
    // "/p.txt" appended for the file inside.
    auto grant = ovapp::register_transient_path(*app_, dir_.path() / "outside" / "picked",
                                                ovapp::TransientPathKind::Directory);
    ASSERT_TRUE(grant);
    // The single byte 0xFF cannot be turned into a script string as it stands, so the listing must
    // show U+FFFD in its place; the readDir('odd') row expects "fffd.txt".
    write_file(data_ / "odd" / "\xff.txt", "?");  // not UTF-8
    // Access and modification time are both set to 86400 seconds before the epoch, one day into
    // 1969, so both properties must be absent from the result.
    const timespec old[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "real" / "b.txt").c_str(), old, 0), 0);
    // Joins the names of the time properties only, so a bare "ok:" means neither exists. When both
    // do, their order is checked as well.
    const auto keys = [](const std::string& path) {
        return "ov.fs.stat('" + path + "').then(s => Object.keys(s).filter(k => k.startsWith('last')).join())";
    };
    const std::string clean = "must not contain empty, '.' or '..' segments";
    // Backslashes are read twice, by C++ and then by the script: 'C:\\\\x' here reaches stat as
    // C:\x. For links the position decides: 'linked/b.txt' passes through one and is refused,
    // while 'final' ends in one and is described as a link, not as its target. In the listing the
    // three digits are isFile, isDirectory and isSymlink; the pipe gives 100 there, whereas stat
    // gives false for all three.
    check({
        {"ov.fs.stat(' \\t ')", "err:Error:1002:fs.stat requires path"},
        {"ov.fs.stat('  notes/a.txt ').then(s => [s.isFile, s.size].join())", "ok:true,5"},
        {"ov.fs.stat('a//b.txt')", "err:Error:1002:fs.stat path " + clean},
        {"ov.fs.stat('/a.txt')", "err:Error:1002:fs.stat path " + clean},
        {"ov.fs.stat('a/')", "err:Error:1002:fs.stat path " + clean},
        {"ov.fs.readDir('a/./b')", "err:Error:1002:fs.readDir path " + clean},
        {"ov.fs.stat('a/../b')", "err:Error:1002:fs.stat path " + clean},
        {"ov.fs.stat('C:\\\\x')", "err:Error:1002:fs.stat path must be a clean relative path or supported ov:// URI"},
        {"ov.fs.stat('a:b')", "err:Error:1002:fs.stat path must be a clean relative path or supported ov:// URI"},
        {"ov.fs.stat('a\\\\b')", "err:Error:1002:fs.stat path must be a clean relative path or supported ov:// URI"},
        {"ov.fs.stat('notes/a.txt\\u0000x')", "err:Error:1002:fs.stat path must not contain a NUL character"},
        {"ov.fs.exists('a//b.txt')", "ok:false"},
        {"ov.fs.exists('a\\\\b')", "ok:false"},
        {"ov.fs.exists('C:\\\\x')", "ok:false"},
        {"ov.fs.exists('linked/b.txt')", "ok:false"},
        {"ov.fs.exists('dangling')", "ok:true"},
        {"ov.fs.exists('ov://usercache/c.bin')", "ok:true"},
        {"ov.fs.exists(42)", "ok:false"},
        {"ov.fs.stat('ov://userdata').then(s => s.isDirectory)", "ok:true"},
        {"ov.fs.stat('linked/b.txt')", "err:Error:1002:fs.stat path must not pass through a symlink"},
        {"ov.fs.stat('final').then(s => [s.isSymlink, s.isFile, s.isDirectory].join())", "ok:true,false,false"},
        {"ov.fs.stat('missing/deeper/x')", "err:Error:1003:fs.stat: no such file or directory"},
        {"ov.fs.stat('pipe').then(s => [s.isFile, s.isDirectory, s.isSymlink].join())", "ok:true,false,false"},
        // Times before 1970 are left out, not made negative.
        {keys("real/b.txt"), "ok:"},
        {keys("notes/a.txt"), "ok:lastModifiedTime,lastAccessedTime"},
        {"ov.fs.readDir('linked')", "err:Error:1002:fs.readDir path must reference a directory"},
        {"ov.fs.readDir('notes/a.txt')", "err:Error:1002:fs.readDir path must reference a directory"},
        {"ov.fs.readDir('empty').then(l => JSON.stringify(l))", "ok:[]"},
        {"ov.fs.readDir('nowhere')", "err:Error:1003:fs.readDir: no such file or directory"},
        {"ov.fs.readDir('ov://userdata').then(l => l.map(e => e.name + ':' + [+e.isFile, +e.isDirectory, "
         "+e.isSymlink].join('')).sort().join())",
         "ok:dangling:001,empty:010,final:001,linked:001,notes:010,odd:010,pipe:100,real:010"},
        {"ov.fs.readDir('odd').then(l => l[0].name.charCodeAt(0).toString(16) + l[0].name.slice(1))", "ok:fffd.txt"},
        {"ov.fs.readDir('real').then(l => JSON.stringify(Object.keys(l[0])))",
         R"(ok:["name","isFile","isDirectory","isSymlink"])"},
        {"ov.fs.readDir('" + *grant + "').then(l => l.map(e => e.name).join())", "ok:p.txt"},
        {"ov.fs.stat('" + *grant + "/p.txt').then(s => s.size)", "ok:6"},
        {"ov.fs.write('" + *grant + "/p.txt', 'x')", "err:Error:1002:fs.write path must target Orvane-managed storage"},
    });
    // A Symbol has no string form: the call throws before any promise.
    EXPECT_EQ(context_.eval("try { ov.fs.stat(Symbol('x')); 'made' } catch (e) { e.name + ' ' + e.code }")->as_string(),
              "TypeError E_TYPE");
}

// A stat of a cache file also marks it as used. The time reported has to be the one from before
// that mark, or a script could never see how long the file had been idle.
TEST_F(ScriptFs, StatReportsTheAccessTimeBeforeItsOwnTouch) {
    // Access time becomes 1000 seconds, which the script sees as 1000000 milliseconds; UTIME_OMIT
    // leaves the modification time alone.
    const timespec old[2] = {{1000, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache_ / "c.bin").c_str(), old, 0), 0);
    EXPECT_EQ(settle("ov.fs.stat('ov://usercache/c.bin').then(s => s.lastAccessedTime)"), "ok:1000000");
    // The first stat must have moved the access time on. The new value depends on the clock, so
    // the test can only require that it differs.
    const auto second = settle("ov.fs.stat('ov://usercache/c.bin').then(s => s.lastAccessedTime)");
    EXPECT_NE(second, "ok:1000000");
    // A rejection would also differ from "ok:1000000", so success is checked separately.
    EXPECT_TRUE(second.starts_with("ok:")) << second;
}

// Walks through creation and removal, then cache trimming, then the arguments refused up front.
// The later parts use the tree the rows leave behind.
TEST_F(ScriptFs, MkdirAndRemove) {
    write_file(data_ / "ro.txt", "r");
    // Removing a name needs write permission on its folder, not on the file, so a read-only file
    // must still go.
    ASSERT_EQ(::chmod((data_ / "ro.txt").c_str(), 0400), 0);
    write_file(data_ / "full" / "x" / "y.txt", "y");
    stdfs::create_directories(cache_ / "seen");
    // An old access time on an existing cache folder makes it visible later whether mkdir on it
    // counted as use.
    const timespec long_ago[2] = {{1000, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache_ / "seen").c_str(), long_ago, 0), 0);
    // A refused removal of a full folder takes nothing out of it.
    EXPECT_EQ(settle("ov.fs.remove('full')"), "err:Error:1005:fs.remove directory failed: Directory not empty");
    EXPECT_EQ(read_file(data_ / "full" / "x" / "y.txt"), "y");
    // Order matters: 'linked' and 'final' are tried by mkdir or left in place before they are
    // removed. An existing folder is a success even without recursive, an existing file is not. A
    // link to a folder is refused by a plain mkdir but accepted with recursive. Removing a link
    // with recursive must delete the link alone, which the checks on a.txt and b.txt below
    // confirm.
    check({
        {"ov.fs.mkdir('notes')", "ok:undefined"},
        {"ov.fs.mkdir('notes', {recursive: true})", "ok:undefined"},
        {"ov.fs.mkdir('a/b/c')", "err:Error:1005:fs.mkdir failed: No such file or directory"},
        {"ov.fs.mkdir('a/b/c', {recursive: true})", "ok:undefined"},
        {"ov.fs.mkdir('notes/a.txt')", "err:Error:1005:fs.mkdir failed: File exists"},
        {"ov.fs.mkdir('notes/a.txt', {recursive: true})", "err:Error:1005:fs.mkdir failed: Not a directory"},
        {"ov.fs.mkdir('linked')", "err:Error:1005:fs.mkdir failed: File exists"},
        {"ov.fs.mkdir('linked', {recursive: true})", "ok:undefined"},
        {"ov.fs.mkdir('ov://userdata')", "err:Error:1002:fs.mkdir path must reference a path under ov://userdata"},
        {"ov.fs.mkdir('  ')", "err:Error:1002:fs.mkdir requires path"},
        {"ov.fs.mkdir('ov://usercache/d', {recursive: null})", "ok:undefined"},
        {"ov.fs.mkdir('ov://usercache/seen')", "ok:undefined"},
        {"ov.fs.remove('nothing')", "err:Error:1003:fs.remove: no such file or directory"},
        {"ov.fs.remove('nothing', {recursive: true})", "err:Error:1003:fs.remove: no such file or directory"},
        {"ov.fs.remove('final', {recursive: true})", "ok:undefined"},
        {"ov.fs.remove('linked', {recursive: true})", "ok:undefined"},
        {"ov.fs.remove('ro.txt')", "ok:undefined"},
        {"ov.fs.remove('pipe')", "ok:undefined"},
        {"ov.fs.remove('full', {recursive: true})", "ok:undefined"},
        {"ov.fs.remove('ov://usercache/c.bin')", "ok:undefined"},
    });
    EXPECT_TRUE(stdfs::is_directory(data_ / "a" / "b" / "c"));
    EXPECT_TRUE(stdfs::is_directory(cache_ / "d"));
    EXPECT_EQ(read_file(data_ / "notes" / "a.txt"), "hello");  // the link went, not its file
    EXPECT_EQ(read_file(data_ / "real" / "b.txt"), "b");
    // symlink_status looks at the name itself. A plain exists would follow a link and could report
    // a link with no target as gone.
    for (const char* gone : {"final", "linked", "ro.txt", "pipe", "full"})
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(data_ / gone))) << gone;
    EXPECT_FALSE(stdfs::exists(cache_ / "c.bin"));
    // The access time comes from the system's stat because std::filesystem offers only the last
    // write time.
    struct stat seen{};
    ASSERT_EQ(::stat((cache_ / "seen").c_str(), &seen), 0);
    EXPECT_GT(seen.st_atim.tv_sec, 1000);  // an existing cache folder counts as used

    // A removal in the cache trims nothing; a change there does.
    set_fs_storage_limits_for_testing(transfer::StorageLimits{0, 4096, 0, 0});
    // Two files of 3000 bytes make 6000, above the 4096 allowed, while either one alone fits. They
    // are written directly, so no ov.fs call trims the folder before the test wants it.
    write_file(cache_ / "k1.bin", std::string(3000, '1'));
    write_file(cache_ / "k2.bin", std::string(3000, '2'));
    write_file(cache_ / "r.bin", "r");
    EXPECT_EQ(settle("ov.fs.remove('ov://usercache/r.bin')"), "ok:undefined");
    // After r.bin is gone the cache still holds more than 4096 bytes, and both files must stay.
    EXPECT_TRUE(stdfs::exists(cache_ / "k1.bin") && stdfs::exists(cache_ / "k2.bin"));
    EXPECT_EQ(settle("ov.fs.mkdir('ov://usercache/trimmed')"), "ok:undefined");
    // Only one of the two has to go to get under the limit, and they are nearly the same age, so
    // the test does not say which.
    EXPECT_FALSE(stdfs::exists(cache_ / "k1.bin") && stdfs::exists(cache_ / "k2.bin"));
    set_fs_storage_limits_for_testing(std::nullopt);

    // Refused before the disk is touched.
    auto grant = ovapp::register_temp_file_grant(*app_, temp_ / "t.txt");
    // The grant is a valid URI for an existing temp file, so the refusals below come from the kind
    // of area and not from a bad path.
    ASSERT_TRUE(grant);
    for (const char* method : {"mkdir", "remove"})
        EXPECT_EQ(settle(std::string("ov.fs.") + method + "('" + *grant + "')"),
                  std::string("err:Error:1002:fs.") + method + " path must not target ov://temp");
    EXPECT_TRUE(stdfs::exists(temp_ / "t.txt"));
    // A wrongly typed option throws at the call itself, before there is a promise; 'made' would
    // show that the call returned. Compare {recursive: null} above, which is accepted.
    EXPECT_EQ(context_.eval("try { ov.fs.mkdir('x', {recursive: 'yes'}); 'made' } catch (e) { e.name + ' ' + e.code "
                            "+ ' ' + e.message.startsWith(\"Failed to convert field 'recursive': \") }")
                  ->as_string(),
              "TypeError E_INVALID_ARG true");
    // Null is allowed as the value of the recursive field but not as the options object, and that
    // fails with a different code.
    EXPECT_EQ(context_.eval("try { ov.fs.remove('x', null); 'made' } catch (e) { e.code + ' ' + e.message }")
                  ->as_string(),
              "E_TYPE Not JS Object");
}

// Each accepted form of data is written and read back byte for byte. The refused forms use the
// names x1 to x8, so that one loop can prove none of them left a file.
TEST_F(ScriptFs, WriteTurnsEachKindOfDataIntoBytes) {
    // The view covers elements 1 to 3 of five, so only 65, 66, 67 may be written, giving "ABC" and
    // not the whole buffer. 0x4241 is stored low byte first, giving "AB". The encoding name is
    // trimmed but its case counts: ' base64 ' passes, 'Base64' does not. The first write also has
    // to create the folder 'w', and the last row two nested cache folders.
    check({
        {"ov.fs.write('w/plain.txt', 'h\\u00e9')", "ok:undefined"},
        {"ov.fs.write('w/b64.bin', 'aGk=', {encoding: ' base64 '})", "ok:undefined"},
        {"ov.fs.write('w/view.bin', new Uint8Array([1, 65, 66, 67, 2]).subarray(1, 4))", "ok:undefined"},
        {"ov.fs.write('w/buf.bin', new Uint16Array([0x4241]).buffer)", "ok:undefined"},
        {"ov.fs.write('w/empty.txt', '')", "ok:undefined"},
        {"ov.fs.write('w/utf.txt', 'x', {encoding: 'utf-8'})", "ok:undefined"},
        {"ov.fs.write('w/x1', 'aGk=', {encoding: 'Base64'})", "err:Error:1002:fs.write encoding must be utf8 or base64"},
        {"ov.fs.write('w/x2', 'x', {encoding: 'UTF8'})", "err:Error:1002:fs.write encoding must be utf8 or base64"},
        {"ov.fs.write('w/x3', 'aGk', {encoding: 'base64'}).catch(e => { throw (e.data.detail.startsWith("
         "'fs.write invalid base64 data: ') ? new Error('ok') : e) })",
         "err:Error:ok"},
        {"ov.fs.write('w/x4', 'aG\\nk=', {encoding: 'base64'}).catch(e => e.data.detail.slice(0, 30))",
         "ok:fs.write invalid base64 data: "},
        {"ov.fs.write('w/x5', new ArrayBuffer(2), {encoding: 'utf8'})",
         "err:Error:1002:fs.write encoding is only valid for string data"},
        {"ov.fs.write('w/x6', 'a\\ud800b')", "err:Error:1002:fs.write data must be a string"},
        {"ov.fs.write('w/x7', undefined)", "err:Error:1002:fs.write data must be string, ArrayBuffer, or TypedArray"},
        {"ov.fs.write('w/x8', {length: 2})", "err:Error:1002:fs.write data must be string, ArrayBuffer, or TypedArray"},
        // An existing destination is reported before the data is looked at.
        {"ov.fs.write('notes/a.txt', undefined)", "err:Error:1002:fs.write destination already exists"},
        {"ov.fs.write('notes', 'x', {overwrite: true})", "err:Error:1005:fs.write failed: destination is a directory"},
        {"ov.fs.write('notes/a.txt', 'new', {overwrite: true})", "ok:undefined"},
        {"ov.fs.write('ov://usercache/deep/er/c.txt', 'c')", "ok:undefined"},
    });
    // U+00E9 becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(read_file(data_ / "w" / "plain.txt"), "h\xC3\xA9");
    EXPECT_EQ(read_file(data_ / "w" / "b64.bin"), "hi");
    EXPECT_EQ(read_file(data_ / "w" / "view.bin"), "ABC");
    EXPECT_EQ(read_file(data_ / "w" / "buf.bin"), "AB");
    // Empty data must still create the file, so its existence and its zero size are checked
    // separately.
    EXPECT_TRUE(stdfs::is_regular_file(data_ / "w" / "empty.txt"));
    EXPECT_EQ(stdfs::file_size(data_ / "w" / "empty.txt"), 0u);
    EXPECT_EQ(read_file(data_ / "notes" / "a.txt"), "new");
    EXPECT_EQ(read_file(cache_ / "deep" / "er" / "c.txt"), "c");
    // A refused write must not leave even an empty file under its destination name.
    for (int i = 1; i <= 8; ++i) EXPECT_FALSE(stdfs::exists(data_ / "w" / ("x" + std::to_string(i))));
    EXPECT_EQ(leftovers(), 0);
    // A detached buffer has no bytes to give.
    auto buffer = context_.eval("globalThis.detached = new ArrayBuffer(4)");
    ASSERT_TRUE(buffer);
    // Detaching takes the bytes away but leaves the script object an ArrayBuffer, so a check of
    // its type alone would accept it.
    JS_DetachArrayBuffer(context_.js_context(), buffer->raw());
    EXPECT_EQ(settle("ov.fs.write('w/detached', detached)"), "err:Error:1002:fs.write data must be ArrayBuffer");
}

// The system reads a path up to its first NUL: "victim.txt\0.tmp" would act on victim.txt.
TEST_F(ScriptFs, ANulInAPathIsRefusedAndLeavesTheFileBeforeItAlone) {
    // This is the file a path cut at the NUL would reach; its content shows whether any of the
    // calls below did so.
    write_file(data_ / "victim.txt", "kept");
    const std::string clean = " must not contain a NUL character";
    check({
        {"ov.fs.write('victim.txt\\u0000.tmp', 'clobbered', {overwrite: true})", "err:Error:1002:fs.write path" + clean},
        {"ov.fs.remove('victim.txt\\u0000x')", "err:Error:1002:fs.remove path" + clean},
        {"ov.fs.rename('notes/a.txt', 'victim.txt\\u0000x', {overwrite: true})", "err:Error:1002:fs.rename destination" + clean},
        {"ov.fs.copy('notes/a.txt', 'victim.txt\\u0000x', {overwrite: true})", "err:Error:1002:fs.copy destination" + clean},
        {"ov.fs.file('victim.txt\\u0000x').writeText('clobbered')", "err:Error:1002:fs.file path" + clean},
        {"ov.fs.write('ov://userdata/victim.txt\\u0000x', 'clobbered', {overwrite: true})", "err:Error:1002:fs.write path" + clean},
        {"ov.fs.remove('ov://userdata/victim.txt%00x')", "err:Error:1003:ov://userdata/victim.txt%00x"},
    });
    EXPECT_EQ(read_file(data_ / "victim.txt"), "kept");
}

// The engine hands a lone surrogate over as bytes that are not UTF-8: a file of
// that name could be made but never listed back under it.
TEST_F(ScriptFs, ALoneSurrogateInAPathIsRefusedAndNothingIsMade) {
    const std::string refused = " must not contain a lone surrogate";
    // Covers a high half before a letter or a dot, a low half alone and a high half at the end of
    // the name. The last row pairs both halves, and the listing must give back exactly the name
    // that was written.
    check({
        {"ov.fs.write('a\\uD800.txt', 'x')", "err:Error:1002:fs.write path" + refused},
        {"ov.fs.mkdir('ov://usercache/\\uDC00')", "err:Error:1002:fs.mkdir path" + refused},
        {"ov.fs.copy('notes/a.txt', 'b\\uDBFF')", "err:Error:1002:fs.copy destination" + refused},
        {"ov.fs.stat('notes/\\uD800a.txt')", "err:Error:1002:fs.stat path" + refused},
        // A whole pair is a character like any other.
        {"ov.fs.write('\\uD83D\\uDE00.txt', 'x').then(() => ov.fs.readDir('ov://userdata'))"
         ".then(l => l.some(e => e.name === '\\uD83D\\uDE00.txt'))",
         "ok:true"},
    });
    // Reads the folders directly, since an error alone would not prove that nothing was created
    // first. One level is enough: the write, mkdir and copy above aim straight at the top of
    // userdata or usercache.
    std::size_t made = 0;
    for (const auto& root : {data_, cache_})
        for (const auto& entry : stdfs::directory_iterator(root))
            if (!base::is_valid_utf8(entry.path().filename().string())) ++made;
    EXPECT_EQ(made, 0u);
}

// Calls the decoder directly, without a script, to pin what counts as well-formed: full groups of
// four, padding only at the end, no whitespace, and the standard alphabet with + and /.
TEST(StrictBase64, RefusesWhatALaxDecoderLetsThrough) {
    // Unused bits before the padding must be zero. In "aGk=" the k is 36, binary 100100, whose
    // last two bits are dropped and are 0; in "aGl=" the l is 37, binary 100101, which leaves a 1,
    // so it is refused although a lax decoder would also give "hi". "aR==" fails in the same way
    // with four spare bits. "a-_=" uses the URL alphabet.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""}, {"aGk=", "hi"}, {"aGVsbG8=", "hello"}, {"YWJj", "abc"}, {"+/8=", "\xFB\xFF"},
        {"aGk", "error"}, {"aGk==", "error"}, {"aG=k", "error"}, {"aGk=\n", "error"}, {" aGk=", "error"},
        {"aGl=", "error"},  // trailing bits set
        {"aR==", "error"}, {"a-_=", "error"}, {"====", "error"},
    };
    for (const auto& [text, expected] : rows) {
        const auto got = decode_base64_strict(text);
        // The word "error" stands for a failed decode; no valid row decodes to it, so the two
        // cannot be confused.
        EXPECT_EQ(got ? std::string(got->begin(), got->end()) : "error", expected) << text;
        if (!got) {
            // fs.write puts a reason after "invalid base64 data: ", so a failure has to carry
            // text.
            EXPECT_FALSE(got.error().empty());
        }
    }
}

// Copy may read from a grant, but rename also takes the source away, so it is refused for picked
// files and allowed for Orvane's own temp file. Contents are compared after all rows have run.
TEST_F(ScriptFs, CopyAndRename) {
    auto temp_grant = ovapp::register_temp_file_grant(*app_, temp_ / "t.txt");
    ASSERT_TRUE(temp_grant);
    auto picked = ovapp::register_transient_path(*app_, dir_.path() / "outside" / "picked" / "p.txt",
                                                 ovapp::TransientPathKind::File);
    ASSERT_TRUE(picked);
    // The same p.txt can now be reached by its own grant and through its folder's; both must allow
    // copy and refuse rename.
    auto folder = ovapp::register_transient_path(*app_, dir_.path() / "outside" / "picked",
                                                 ovapp::TransientPathKind::Directory);
    ASSERT_TRUE(folder);
    write_file(data_ / "tree" / "in" / "f.txt", "f");
    write_file(data_ / "over.txt", "over");
    write_file(data_ / "old.txt", "old");
    // Several rows depend on order. The temp file is copied before a rename takes it away, and
    // old.txt receives "hello" from notes/a.txt before over.txt replaces that file. Renaming
    // 'nowhere/x' to itself succeeds although it does not exist, so equal paths are settled before
    // the source is looked up. Moving 'tree' must create the parent 'moved', and a folder may not
    // replace another even with overwrite.
    check({
        {"ov.fs.copy('notes', 'n2')", "err:Error:1002:fs.copy source must reference a file"},
        {"ov.fs.copy('pipe', 'p2')", "err:Error:1002:fs.copy source must reference a file"},
        {"ov.fs.copy('nothing', 'n3')", "err:Error:1003:fs.copy: no such file or directory"},
        {"ov.fs.copy('" + *picked + "', 'from-picked.txt')", "ok:undefined"},
        {"ov.fs.copy('" + *temp_grant + "', 'ov://userdata/from-temp.txt')", "ok:undefined"},
        {"ov.fs.copy('notes/a.txt', '" + *temp_grant + "')", "err:Error:1002:fs.copy destination must not target ov://temp"},
        {"ov.fs.copy('notes/a.txt', 'old.txt')", "err:Error:1002:fs.copy destination already exists"},
        {"ov.fs.copy('notes/a.txt', 'old.txt', {overwrite: true})", "ok:undefined"},
        {"ov.fs.copy('notes/a.txt', 'notes', {overwrite: true})", "err:Error:1005:fs.copy failed: destination is a directory"},
        {"ov.fs.rename('" + *picked + "', 'x.txt')", "err:Error:1002:fs.rename source must target Orvane-managed storage"},
        {"ov.fs.rename('" + *folder + "/p.txt', 'x.txt')",
         "err:Error:1002:fs.rename source must target Orvane-managed storage"},
        {"ov.fs.copy('" + *folder + "/p.txt', 'from-folder.txt')", "ok:undefined"},
        {"ov.fs.rename('ov://userdata', 'x.txt')", "err:Error:1002:fs.rename source must reference a path under ov://userdata"},
        {"ov.fs.rename('" + *temp_grant + "', 'from-temp-moved.txt')", "ok:undefined"},
        {"ov.fs.rename('nowhere/x', 'nowhere/x')", "ok:undefined"},
        {"ov.fs.rename('nothing', 'n4')", "err:Error:1003:fs.rename source not found"},
        {"ov.fs.rename('tree', 'moved/tree')", "ok:undefined"},
        {"ov.fs.rename('moved/tree', 'real', {overwrite: true})",
         "err:Error:1002:fs.rename overwrite only supports file destinations"},
        {"ov.fs.rename('over.txt', 'notes/a.txt')", "err:Error:1002:fs.rename destination already exists"},
        {"ov.fs.rename('over.txt', 'notes/a.txt', {overwrite: true})", "ok:undefined"},
    });
    EXPECT_EQ(read_file(data_ / "from-picked.txt"), "picked");
    EXPECT_EQ(read_file(data_ / "from-folder.txt"), "picked");
    // Neither copies nor refused renames may change the picked file.
    EXPECT_EQ(read_file(dir_.path() / "outside" / "picked" / "p.txt"), "picked");
    EXPECT_EQ(read_file(data_ / "from-temp.txt"), "temp");
    EXPECT_EQ(read_file(data_ / "old.txt"), "hello");
    EXPECT_EQ(read_file(data_ / "from-temp-moved.txt"), "temp");
    EXPECT_FALSE(stdfs::exists(temp_ / "t.txt"));
    EXPECT_EQ(read_file(data_ / "moved" / "tree" / "in" / "f.txt"), "f");
    EXPECT_FALSE(stdfs::exists(data_ / "tree"));
    EXPECT_EQ(read_file(data_ / "notes" / "a.txt"), "over");
    EXPECT_FALSE(stdfs::exists(data_ / "over.txt"));
    // The rename of a path to itself must not create parent folders on the way.
    EXPECT_FALSE(stdfs::exists(data_ / "nowhere"));
    EXPECT_EQ(leftovers(), 0);
}

// Fills the areas step by step so that each refusal comes from a different limit, then repeats the
// check with a total so small that nothing fits.
TEST_F(ScriptFs, EachAreaHasItsOwnLimit) {
    constexpr std::uint64_t kib = 1024;
    // userdata 8 KiB, usercache 8 KiB, both together 12 KiB.
    set_fs_storage_limits_for_testing(transfer::StorageLimits{0, 8 * kib, 8 * kib, 12 * kib});
    // Written around ov.fs, so the usage that counts must be what is on disk and not a tally of
    // script writes.
    write_file(data_ / "big.bin", std::string(6 * kib, 'd'));
    // Builds a quoted script string of n one-byte characters, so n is also the number of bytes
    // written.
    const auto blob = [](std::uint64_t n) { return "'" + std::string(n, 'x') + "'"; };
    // With 6 KiB in userdata, 3 more make 9 and a copy makes 12, both over 8. In usercache 9
    // exceeds its own 8, while 7 fits there but brings the total to 13, over 12. The move across
    // areas passes only if the file is not counted twice: 6 and 6 KiB plus the small files already
    // there would exceed 12. Afterwards userdata has room for small.bin.
    check({
        {"ov.fs.write('more.bin', " + blob(3 * kib) + ")", "err:Error:1002:USERDATA_QUOTA_EXCEEDED"},
        {"ov.fs.copy('big.bin', 'copy.bin')", "err:Error:1002:USERDATA_QUOTA_EXCEEDED"},
        {"ov.fs.write('ov://usercache/huge.bin', " + blob(9 * kib) + ")", "err:Error:1002:USERCACHE_QUOTA_EXCEEDED"},
        {"ov.fs.write('ov://usercache/mid.bin', " + blob(7 * kib) + ")", "err:Error:1002:APP_STORAGE_QUOTA_EXCEEDED"},
        // Within one area a move changes nothing; across areas only the
        // destination's limit counts.
        {"ov.fs.rename('big.bin', 'moved/big.bin')", "ok:undefined"},
        {"ov.fs.rename('moved/big.bin', 'ov://usercache/big.bin')", "ok:undefined"},
        {"ov.fs.write('small.bin', " + blob(kib) + ")", "ok:undefined"},
    });
    for (const char* none : {"more.bin", "copy.bin"}) EXPECT_FALSE(stdfs::exists(data_ / none)) << none;
    for (const char* none : {"huge.bin", "mid.bin"}) EXPECT_FALSE(stdfs::exists(cache_ / none)) << none;
    // Fatal, because file_size throws when the file does not exist. It also shows that the later
    // write did not push the moved file out of the cache.
    ASSERT_TRUE(stdfs::is_regular_file(cache_ / "big.bin"));
    EXPECT_EQ(stdfs::file_size(cache_ / "big.bin"), 6 * kib);

    // Whole storage of one byte, already used: nothing more fits (the cache is
    // emptied trying), but an empty file asks the storage stage nothing.
    set_fs_storage_limits_for_testing(transfer::StorageLimits{0, 0, 0, 1});
    check({
        {"ov.fs.write('zero.txt', '')", "ok:undefined"},
        {"ov.fs.write('one.txt', 'x')", "err:Error:1002:APP_STORAGE_QUOTA_EXCEEDED"},
    });
    EXPECT_TRUE(stdfs::exists(data_ / "zero.txt"));
    EXPECT_FALSE(stdfs::exists(data_ / "one.txt"));
    EXPECT_EQ(leftovers(), 0);
}

// Fails the n-th write, fsync or rename of a replacing write, for every n
// the write makes: the file then holds the old bytes or the new ones.
TEST_F(ScriptFs, AReplacingWriteLeavesTheOldOrTheNewContent) {
    using ostrel::pal::DurableCall;
    namespace seam = ostrel::pal::fault_seam;
    const auto target = data_ / "state.txt";
    const std::string old_bytes = "old content";
    // Differs from the old content in length and in its bytes, so a partly written file equals
    // neither of the two.
    const std::string new_bytes(200000, 'n');
    // Each kind is counted from 1 on its own, so every single call of that kind gets its turn to
    // fail.
    for (const auto kind : {DurableCall::Write, DurableCall::Fsync, DurableCall::Rename}) {
        int steps = 0;  // calls of this kind a whole write makes
        // Has no end condition because the number of calls is not known in advance. With one
        // rename, n = 1 fires and steps becomes 1; n = 2 never fires, the write succeeds and the
        // loop ends.
        for (int n = 1;; ++n) {
            // Puts the old content back each round, since an earlier round may already have
            // replaced it.
            write_file(target, old_bytes);
            seam::fail_nth(kind, n, EIO);
            // Called directly and not through a script, so the calls counted by the fault are
            // those of this one write.
            const auto done = write_file_into_place(
                std::span(reinterpret_cast<const std::uint8_t*>(new_bytes.data()), new_bytes.size()), target, true);
            // Read before the fault is disarmed; false means the write finished with fewer than n
            // calls of this kind.
            const bool fired = seam::fired();
            seam::disarm();
            const auto now = read_file(target);
            // New content is acceptable even in a round that fails: an fsync that fails after the
            // rename reports an error although the new file is already in place.
            EXPECT_TRUE(now == old_bytes || now == new_bytes) << static_cast<int>(kind) << " " << n;
            EXPECT_EQ(leftovers(), 0);
            if (!fired) {
                EXPECT_TRUE(done);
                EXPECT_EQ(now, new_bytes);
                break;
            }
            ++steps;
            // A fault must be reported wherever it hits, including after the rename.
            EXPECT_FALSE(done) << static_cast<int>(kind) << " " << n;
            // Ends the test if the fault fires every time, which would otherwise loop forever.
            ASSERT_LT(n, 50);
        }
        // The content is flushed before the rename and the folder after it.
        if (kind == DurableCall::Fsync) {
            EXPECT_GE(steps, 2);
        }
        if (kind == DurableCall::Rename) {
            // The destination changes in a single rename, so there is no moment at which it holds
            // part of the content.
            EXPECT_EQ(steps, 1);
        }
    }
}

// The failed write goes through ov.fs, and the script must see plain success while the room is
// made behind it. Files in userdata are never given up for this.
TEST_F(ScriptFs, AFullDiskFreesCacheFilesOnlyAndTriesOnce) {
    namespace seam = ostrel::pal::fault_seam;
    write_file(cache_ / "old-a.bin", std::string(600 * 1024, 'a'));
    write_file(cache_ / "old-b.bin", std::string(600 * 1024, 'b'));
    // This and the next file carry names of downloads and writes still under way; eviction has to
    // pass over them although they lie in the cache.
    write_file(cache_ / "loading.part", "p");
    write_file(cache_ / ".other.orvane-tmp-1-1", "in flight");
    write_file(data_ / "keep.bin", "keep");
    // Only the first write call fails, so the retry can succeed. The data is seven bytes, which go
    // out in one call.
    seam::fail_nth(ostrel::pal::DurableCall::Write, 1, ENOSPC);
    EXPECT_EQ(settle("ov.fs.write('after.txt', 'written')"), "ok:undefined");
    EXPECT_TRUE(seam::fired());
    EXPECT_EQ(seam::calls(), 2);  // the failed write and the retried one
    seam::disarm();
    EXPECT_EQ(read_file(data_ / "after.txt"), "written");
    EXPECT_FALSE(stdfs::exists(cache_ / "old-a.bin"));
    EXPECT_FALSE(stdfs::exists(cache_ / "old-b.bin"));
    EXPECT_TRUE(stdfs::exists(cache_ / "loading.part"));
    EXPECT_TRUE(stdfs::exists(cache_ / ".other.orvane-tmp-1-1"));
    EXPECT_EQ(read_file(data_ / "keep.bin"), "keep");
    EXPECT_EQ(read_file(data_ / "notes" / "a.txt"), "hello");
    // The name matches what leftovers() looks for, so teardown would fail if it stayed.
    stdfs::remove(cache_ / ".other.orvane-tmp-1-1");
}

// The retry after a full disk happens once, and only for a full disk.
TEST_F(ScriptFs, ADiskStillFullAfterTheRetryFailsTheCall) {
    // One scripted run of the retry: the answers the step gives, how often it must be run, and the
    // error the caller ends up with.
    struct Case {
        std::vector<int> errors;  // what each call of the step gives (0: success)
        int calls;
        // The final error code, with 0 for success.
        int result;
    };
    // In the first row a third run would succeed, so calls = 2 with ENOSPC proves that there is no
    // second retry. EDQUOT, a used-up quota, is handled like a full disk, while EIO is returned
    // after a single run.
    const std::vector<Case> cases = {
        {{ENOSPC, ENOSPC, 0}, 2, ENOSPC},
        {{EDQUOT, 0}, 2, 0},
        {{EIO, 0}, 1, EIO},
        {{0}, 1, 0},
    };
    for (const auto& c : cases) {
        // Written again for each case, because a case with a retry evicts it.
        write_file(cache_ / "evictable.bin", std::string(4096, 'e'));
        int calls = 0;
        const stdfs::path protect[] = {data_ / "target.bin"};
        const auto done = retry_after_disk_full(*app_, 10, protect, [&]() -> MoveStatus {
            // Each run takes the next answer, and the same counter afterwards gives the number of
            // runs.
            const int error = c.errors[static_cast<std::size_t>(calls++)];
            if (error == 0) return {};
            const std::error_code code(error, std::system_category());  // as the move routines give it
            return std::unexpected(MoveError{code, code.message()});
        });
        EXPECT_EQ(calls, c.calls) << c.errors[0];
        // Folds success and failure into one number, so both compare directly with the expected
        // result.
        EXPECT_EQ(done ? 0 : done.error().code.value(), c.result) << c.errors[0];
        // Only a full disk frees cache space.
        EXPECT_EQ(stdfs::exists(cache_ / "evictable.bin"), c.calls == 1) << c.errors[0];
    }
}

}  // namespace fs_api_cases
}  // namespace orvane::logic::fs
