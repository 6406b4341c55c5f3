#include "orvane/base/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/fifo.h"
#include "ostrel/testing/files.h"

namespace fs = std::filesystem;
using namespace orvane::base;
using ostrel::testing::TempDir;

namespace {

TEST(WriteJsonBuffer, CreatesOrTruncates) {
    TempDir dir;
    auto p = dir / "s.json.tmp";
    ASSERT_TRUE(write_json_buffer(p, "a longer first content"));
    EXPECT_EQ(ostrel::testing::read_file(p), "a longer first content");
    ASSERT_TRUE(write_json_buffer(p, "{}"));
    EXPECT_EQ(ostrel::testing::read_file(p), "{}");
    ASSERT_TRUE(write_json_buffer(p, ""));
    EXPECT_EQ(ostrel::testing::read_file(p), "");
}

TEST(WriteJsonBuffer, ReportsFailures) {
    TempDir dir;
    auto r = write_json_buffer(dir / "missing" / "s.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);

    // A device that is always full: the write error must surface, not vanish.
    if (fs::exists("/dev/full")) {
        r = write_json_buffer("/dev/full", std::string(1 << 16, 'x'));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::errc::no_space_on_device);
    }
}

TEST(WriteFileAtomic, WritesAndReplacesWithoutLeftovers) {
    TempDir dir;
    auto p = dir / "state.json";
    ASSERT_TRUE(write_file_atomic(p, "one"));
    ASSERT_TRUE(write_file_atomic(p, "two"));
    EXPECT_EQ(ostrel::testing::read_file(p), "two");
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
    EXPECT_FALSE(fs::exists(dir / "state.json.bak"));
}

TEST(WriteFileAtomic, KeepsThePreviousFileAsBackupWhenAsked) {
    TempDir dir;
    auto p = dir / "pins.json";
    auto bak = dir / "pins.json.bak";
    ASSERT_TRUE(write_file_atomic(p, "v1", {.keep_backup = true}));
    EXPECT_FALSE(fs::exists(bak));  // nothing to keep yet
    ASSERT_TRUE(write_file_atomic(p, "v2", {.keep_backup = true}));
    EXPECT_EQ(ostrel::testing::read_file(bak), "v1");
    ASSERT_TRUE(write_file_atomic(p, "v3", {.keep_backup = true}));
    EXPECT_EQ(ostrel::testing::read_file(bak), "v2");
    EXPECT_EQ(ostrel::testing::read_file(p), "v3");
}

// keep_newcomer: a name that was free when the write started is not taken over
// from a file (here a dangling link) that is there by the time of the move.
TEST(WriteFileAtomic, KeepNewcomerRefusesANameThatIsTakenAfterAll) {
    TempDir dir;
    auto p = dir / "settings.json";
    fs::create_symlink(dir / "nowhere", p);
    for (bool keep_temp : {false, true}) {
        AtomicWriteStep step{};
        auto r = write_file_atomic(p, "new", {.keep_newcomer = true, .keep_temp_on_failure = keep_temp, .failed_step = &step});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::errc::file_exists);
        EXPECT_EQ(step, AtomicWriteStep::Replace);
        EXPECT_TRUE(fs::is_symlink(p));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_EQ(fs::exists(dir / "settings.json.tmp"), keep_temp);
    }
    fs::remove(p);
    ASSERT_TRUE(write_file_atomic(p, "first", {.keep_newcomer = true}));
    ASSERT_TRUE(write_file_atomic(p, "second", {.keep_newcomer = true}));  // present: replaced
    EXPECT_EQ(ostrel::testing::read_file(p), "second");
}

// restore_on_failure parks the previous file in ".bak" only for the write; a
// ".bak" that cannot be cleared stops the write before the target is touched.
TEST(WriteFileAtomic, RestoreOnFailureUsesTheBackupOnlyDuringTheWrite) {
    TempDir dir;
    auto p = dir / "pins.json";
    auto bak = dir / "pins.json.bak";
    ostrel::testing::write_file(bak, "stale");
    ASSERT_TRUE(write_file_atomic(p, "v1", {.restore_on_failure = true}));
    ASSERT_TRUE(write_file_atomic(p, "v2", {.restore_on_failure = true}));
    EXPECT_EQ(ostrel::testing::read_file(p), "v2");
    EXPECT_FALSE(fs::exists(bak));

    fs::create_directories(bak / "busy");
    AtomicWriteStep step{};
    auto r = write_file_atomic(p, "v3", {.restore_on_failure = true, .failed_step = &step});
    ASSERT_FALSE(r);
    EXPECT_EQ(step, AtomicWriteStep::RemoveBackup);
    EXPECT_EQ(ostrel::testing::read_file(p), "v2");
    EXPECT_FALSE(fs::exists(dir / "pins.json.tmp"));
}

// displace_folder: a folder in the file's place goes to ".bak" for the write
// and is removed with its content afterwards; without the option the write fails.
TEST(WriteFileAtomic, DisplaceFolderMovesAFolderOutOfTheWay) {
    TempDir dir;
    auto p = dir / "service-env.json";
    fs::create_directories(p / "inner");
    ostrel::testing::write_file(p / "inner" / "f", "x");
    EXPECT_FALSE(write_file_atomic(p, "{}"));
    EXPECT_TRUE(fs::is_directory(p));

    ASSERT_TRUE(write_file_atomic(p, "{}", {.displace_folder = true}));
    EXPECT_EQ(ostrel::testing::read_file(p), "{}");
    EXPECT_FALSE(fs::exists(dir / "service-env.json.bak"));

    ostrel::testing::write_file(dir / "service-env.json.bak", "left by an earlier run");
    ASSERT_TRUE(write_file_atomic(p, "{ }", {.displace_folder = true}));
    EXPECT_FALSE(fs::exists(dir / "service-env.json.bak"));
}

// Each step that can fail before the rename must leave the old file whole and
// clean up the temporary file.
TEST(WriteFileAtomic, FailuresBeforeTheRenameKeepTheOldFile) {
    struct Case {
        const char* name;
        void (*arrange)(const TempDir&);
        bool keep_backup;
        std::errc expected;
    };
    const Case cases[] = {
        {"temporary file cannot be created",
         [](const TempDir& d) { fs::create_directory(d / "s.json.tmp"); }, false, std::errc::is_a_directory},
        {"backup cannot be written",
         [](const TempDir& d) { fs::create_directories(d / "s.json.bak" / "x"); }, true, std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ostrel::testing::write_file(dir / "s.json", "old");
        c.arrange(dir);
        auto r = write_file_atomic(dir / "s.json", "new", {.keep_backup = c.keep_backup});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
        EXPECT_EQ(ostrel::testing::read_file(dir / "s.json"), "old") << c.name;
        EXPECT_FALSE(fs::is_regular_file(dir / "s.json.tmp")) << c.name;
    }

    // The rename itself refused: the target is a folder.
    TempDir dir;
    fs::create_directories(dir / "s.json" / "inner");
    auto r = write_file_atomic(dir / "s.json", "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(dir / "s.json" / "inner"));
    EXPECT_FALSE(fs::exists(dir / "s.json.tmp"));

    // Missing folder: nothing is created.
    r = write_file_atomic(dir / "nowhere" / "s.json", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

// A link planted at a sibling's name must not redirect the write: the victim
// file stays as it was (or absent), whatever the write reports.
TEST(WriteFileAtomic, PlantedLinksAtTheSiblingsAreNeverFollowed) {
    struct Case {
        const char* name;
        const char* sibling;
        bool victim_exists;
        AtomicWriteOptions options;
        bool write_succeeds;
    };
    const Case cases[] = {
        {"temporary, to a file", "s.json.tmp", true, {}, true},
        {"temporary, dangling", "s.json.tmp", false, {}, true},
        {"temporary, keep newcomer", "s.json.tmp", true, {.keep_newcomer = true}, true},
        {"backup, to a file", "s.json.bak", true, {.keep_backup = true}, false},
        {"backup, dangling", "s.json.bak", false, {.keep_backup = true}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ostrel::testing::write_file(dir / "s.json", "old");
        if (c.victim_exists) ostrel::testing::write_file(dir / "victim", "victim");
        fs::create_symlink(dir / "victim", dir / c.sibling);
        auto r = write_file_atomic(dir / "s.json", "new", c.options);
        EXPECT_EQ(r.has_value(), c.write_succeeds) << c.name;
        EXPECT_EQ(ostrel::testing::read_file(dir / "s.json"), c.write_succeeds ? "new" : "old") << c.name;
        if (c.victim_exists) {
            EXPECT_EQ(ostrel::testing::read_file(dir / "victim"), "victim") << c.name;
        } else {
            EXPECT_FALSE(fs::exists(dir / "victim")) << c.name;
        }
    }
}

// A secret's file is owner-only from its creation on, whatever the umask, and
// a hard link planted at the temporary name is replaced, not written through.
TEST(WriteFileAtomic, OwnerOnlyFilesAndAPlantedHardLink) {
    TempDir dir;
    ostrel::testing::write_file(dir / "victim", "victim");
    ASSERT_EQ(::chmod((dir / "victim").c_str(), 0644), 0);
    fs::create_hard_link(dir / "victim", dir / "k.tmp");
    const mode_t old_mask = ::umask(0);
    auto r = write_file_atomic(dir / "k", "secret", {.owner_only = true});
    ::umask(old_mask);
    ASSERT_TRUE(r);
    EXPECT_EQ(ostrel::testing::read_file(dir / "k"), "secret");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ostrel::testing::read_file(dir / "victim"), "victim");
    ASSERT_EQ(::stat((dir / "victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A reader running alongside repeated saves only ever sees a whole version,
// never an empty or half-written file.
TEST(WriteFileAtomic, ConcurrentReadersSeeWholeVersions) {
    TempDir dir;
    auto p = dir / "big.json";
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    ASSERT_TRUE(write_file_atomic(p, a));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::jthread reader([&] {
        while (!done) {
            auto bytes = read_file_bytes(p);
            if (!bytes || (*bytes != a && *bytes != b)) ++torn;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_file_atomic(p, i % 2 ? a : b));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(ReadFileBytes, ReadsBytesAndTellsMissingFromOtherFailures) {
    TempDir dir;
    const std::string bytes("\x00\xff{\"a\":1}\n", 10);
    ostrel::testing::write_file(dir / "f", bytes);
    auto r = read_file_bytes(dir / "f");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, bytes);

    ostrel::testing::write_file(dir / "empty", "");
    EXPECT_EQ(read_file_bytes(dir / "empty").value(), "");

    EXPECT_EQ(read_file_bytes(dir / "nope").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file_bytes(dir / "no-folder" / "f").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file_bytes(dir.path()).error(), std::errc::is_a_directory);
}

// One byte over each cap is refused before it is read; at the cap the file reads whole.
TEST(ReadFileBytes, CapsTheSizeOfEachKind) {
    const std::pair<const char*, std::size_t> caps[] = {
        {"manifest", kMaxManifestBytes},         {"page document", kMaxPageDocumentBytes},
        {"logic entry", kMaxLogicEntryBytes},    {"state file", kMaxStateFileBytes},
        {"development file", kMaxDevelopmentFileBytes}, {"default", kDefaultReadCapBytes},
        {"system file", kMaxSystemFileBytes},    {"image file", kMaxImageFileBytes},
    };
    TempDir dir;
    const auto p = dir / "f";
    for (auto [kind, cap] : caps) {
        ostrel::testing::write_file(p, "");
        fs::resize_file(p, cap);
        auto at_cap = read_file_bytes(p, cap);
        ASSERT_TRUE(at_cap) << kind;
        EXPECT_EQ(at_cap->size(), cap) << kind;
        fs::resize_file(p, cap + 1);
        auto over = read_file_bytes(p, cap);
        ASSERT_FALSE(over) << kind;
        EXPECT_EQ(over.error(), std::errc::file_too_large) << kind;
    }
    EXPECT_FALSE(read_file_bytes(p));  // the default cap applies without an argument

    // A stream has no size to check first: the cap holds while reading.
    for (std::size_t size : {std::size_t{100000}, std::size_t{100001}}) {
        const auto fifo = dir / "fifo";
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::jthread writer([&] { std::ofstream(fifo, std::ios::binary) << std::string(size, 'x'); });
        auto r = read_file_bytes(fifo, 100000);
        EXPECT_EQ(r.has_value(), size == 100000) << size;
    }
}

// The head of a file: all of a shorter one, and never a byte past the limit,
// even from a device that never ends.
TEST(ReadFileHead, GivesAtMostTheLimitAndTellsMissing) {
    TempDir dir;
    ostrel::testing::write_file(dir / "f", "#!/usr/bin/env node\nrest");
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""}, {2, "#!"}, {19, "#!/usr/bin/env node"}, {25, "#!/usr/bin/env node\nrest"}, {1000, "#!/usr/bin/env node\nrest"},
    };
    for (const auto& [limit, want] : cases) EXPECT_EQ(read_file_head(dir / "f", limit).value(), want) << limit;
    const auto zeros = read_file_head("/dev/zero", 100000);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(*zeros, std::string(100000, '\0'));
    EXPECT_EQ(read_file_head(dir / "nope", 10).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file_head(dir / "no-folder" / "f", 10).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file_head(dir.path(), 10).error(), std::errc::is_a_directory);
}

// Only a regular file is read; a FIFO without a writer is refused at once
// instead of holding the caller, and a link is not followed.
TEST(ReadRegularFile, ReadsOnlyRegularFiles) {
    TempDir dir;
    ostrel::testing::write_file(dir / "f", "bytes");
    EXPECT_EQ(read_regular_file(dir / "f").value(), "bytes");
    fs::create_symlink(dir / "f", dir / "link");
    const std::pair<fs::path, std::errc> refused[] = {
        {dir / "link", std::errc::too_many_symbolic_link_levels},
        {dir.path(), std::errc::is_a_directory},
        {"/dev/null", std::errc::invalid_argument},
        {dir / "nope", std::errc::no_such_file_or_directory},
    };
    for (const auto& [path, error] : refused) {
        const auto r = read_regular_file(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), error) << path;
    }
    std::expected<std::string, std::error_code> from_fifo;
    EXPECT_TRUE(ostrel::testing::returns_without_a_writer(dir / "fifo", [&] { from_fifo = read_regular_file(dir / "fifo"); }));
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error(), std::errc::invalid_argument);

    fs::resize_file(dir / "f", 101);
    EXPECT_EQ(read_regular_file(dir / "f", 100).error(), std::errc::file_too_large);
}

TEST(SetAside, MovesTheFileReplacingAnEarlierOne) {
    TempDir dir;
    ostrel::testing::write_file(dir / "settings.json", "broken 2");
    ostrel::testing::write_file(dir / "settings.json.corrupt", "broken 1");
    ASSERT_TRUE(set_aside(dir / "settings.json", ".corrupt"));
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "settings.json.corrupt"), "broken 2");

    auto r = set_aside(dir / "settings.json", ".corrupt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(ostrel::testing::read_file(dir / "settings.json.corrupt"), "broken 2");
}

TEST(SiblingPath, AppendsToTheFileName) {
    EXPECT_EQ(sibling_path("a/settings.json", kTempSuffix), fs::path("a/settings.json.tmp"));
    EXPECT_EQ(sibling_path("pins.json", kBackupSuffix), fs::path("pins.json.bak"));
}

}  // namespace
