/*
 * Runs the settings store against real files in temporary directories, checking the bytes on disk
 * and the record the store serves from memory separately. Tests plant files directly, go through
 * the free load and save functions, then delete or replace the file to tell a cached answer from a
 * fresh read. Those functions reach the fixture's live store without being handed it, and the
 * cache is kept per data directory, so a case that needs a first read takes a new directory name.
 * Direct saves mostly run under the lock from `settings_store_init()`, which also has to cover the
 * load whenever a record is read, changed and written back.
 */
#include "orvane/settings/settings.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/log/logging.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/settings/settings_store.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/durable_faults.h"
#include "settings_format.h"

namespace orvane::settings {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Goes round the store, so a record already cached for that directory stays as it was.
void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test has a store and data directories of its own.
class SettingsStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { log::init_logging(false); }

    fs::path data_dir(std::string_view name = "data") const { return temp_ / name; }
    // Spells the layout out by hand instead of calling `settings_file_path`, so the tests also
    // notice if the store starts using another place.
    fs::path file(std::string_view name = "data") const { return data_dir(name) / "app_state" / "settings.json"; }

    // Declared before the store, so it is destroyed after it: the directory still exists while the
    // store shuts down.
    ostrel::testing::TempDir temp_;
    settings::SettingsStore store_;
};

TEST_F(SettingsStore, FilePathIsUnderAppState) {
    EXPECT_EQ(settings_file_path("/x/data"), fs::path("/x/data/app_state/settings.json"));
}

// The cache belongs to the store: the free functions serve the live one, and
// once it has gone the next store reads the file again.
TEST(SettingsStoreOwner, EachStoreKeepsItsOwnCache) {
    // No fixture here: its `store_` member would live through the whole body, and this test needs
    // a moment with no store alive.
    const ostrel::testing::TempDir temp;
    const fs::path dir = temp.path() / "data";
    {
        const settings::SettingsStore first;
        // The file does not exist yet, so this load caches the defaults that the later write must
        // not disturb.
        ASSERT_EQ(load_settings(dir), Settings{});
        write_bytes(dir / "app_state" / "settings.json", R"({"hostAppearance": "dark"})");
        EXPECT_EQ(load_settings(dir), Settings{}) << "the live store's cache answers";
    }
    const settings::SettingsStore second;
    const auto reread = load_settings(dir);
    ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
    EXPECT_EQ(reread->host_appearance, "dark");
}

TEST_F(SettingsStore, MissingFileGivesDefaultsThatStayCached) {
    auto first = load_settings(data_dir());
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(*first, Settings{});
    EXPECT_FALSE(fs::exists(data_dir())) << "loading creates nothing";

    // Served from memory from now on: a file written behind its back is not read.
    write_bytes(file(), R"({"hostAppearance": "dark"})");
    auto second = load_settings(data_dir());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, Settings{});
}

TEST_F(SettingsStore, ReadsExistingFileOnce) {
    write_bytes(file(), R"({"downloadDir": null, "extra": 1, "hostAppearance": "light"})");
    auto s = load_settings(data_dir());
    ASSERT_TRUE(s.has_value());
    // The order of the fields is download directory, display language, host appearance. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*s, (Settings{std::nullopt, std::nullopt, "light"}));

    // With the file gone, a second read from disk could only give defaults, so "light" has to come
    // from the cache.
    fs::remove(file());
    s = load_settings(data_dir());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->host_appearance, "light");
}

TEST_F(SettingsStore, SecondNameOfDisplayLanguageIsWrittenBackUnderFirst) {
    write_bytes(file(), R"({"webuiLanguage": "zh-CN"})");
    auto s = load_settings(data_dir());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->display_language, "zh-CN");

    std::scoped_lock lock(settings_store_init());
    ASSERT_TRUE(save_settings(data_dir(), *s).has_value());
    // Absent fields are left out instead of being written as null, and the text ends at the brace
    // without a newline.
    EXPECT_EQ(read_bytes(file()), "{\n  \"displayLanguage\": \"zh-CN\"\n}");
}

TEST_F(SettingsStore, UnparsableFileIsSetAsideLoggedOnceAndDefaultsUsed) {
    struct Case {
        std::string name;
        std::string content;
        std::string reason;
    };
    // Columns count bytes from 1. In "both", the second key's closing quote is byte 41, so the
    // clash is reported before its value is read; the two names count as one field even when their
    // values differ. In "kind", `true` covers bytes 20 to 23 and the error points at its end.
    const std::vector<Case> cases = {
        {"text", "not json at all", "expected ident at line 1 column 2"},
        {"both", R"({"displayLanguage": "en", "webuiLanguage": "zh"})",
         "duplicate field `displayLanguage` at line 1 column 41"},
        {"utf8", "{\"x\": \"\xfe\"}", "invalid unicode code point at line 1 column 8"},
        {"kind", R"({"hostAppearance": true})", "invalid type: boolean `true`, expected a string at line 1 column 23"},
    };
    log::testing::LogCapture logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = data_dir(c.name);
        const auto path = file(c.name);
        const auto corrupt = fs::path(path.string() + ".corrupt");
        // A copy set aside earlier must not block the new one; it is overwritten, as the
        // comparison with the case's content shows.
        write_bytes(corrupt, "an older copy");
        write_bytes(path, c.content);

        // The first round moves the file away and logs; the second must give the same defaults
        // without logging again.
        for (int round = 0; round < 2; ++round) {
            auto s = load_settings(dir);
            ASSERT_TRUE(s.has_value()) << s.error().to_string();
            EXPECT_EQ(*s, Settings{});
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(read_bytes(corrupt), c.content);

        std::vector<log::LogRecord> logged;
        // The capture spans all cases, so the count of one below relies on each take handing over
        // only the records since the previous one. Records of other targets are ignored.
        for (auto& r : logs.take()) {
            if (r.target() == "orvane_settings") logged.push_back(std::move(r));
        }
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level(), log::Level::Error);
        EXPECT_EQ(logged[0].message(), "corrupt " + path.string() + ": " + c.reason + "; using defaults");
    }
}

TEST_F(SettingsStore, ReadFailureOtherThanMissingIsIoAndNotCached) {
    fs::create_directories(file());  // a folder where the file belongs
    auto s = load_settings(data_dir());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, SettingsError::Kind::Io);
    EXPECT_EQ(s.error().io, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(file())) << "nothing is set aside";

    // The directory is empty, so a plain remove is enough. The next load then succeeds only if the
    // earlier failure was not remembered.
    fs::remove(file());
    write_bytes(file(), R"({"displayLanguage": "de"})");
    s = load_settings(data_dir());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->display_language, "de");
}

TEST_F(SettingsStore, SaveCreatesFolderWritesExactBytesAndCaches) {
    const Settings dark{std::nullopt, std::nullopt, "dark"};
    {
        // The inner scope releases the lock before the load below.
        std::scoped_lock lock(settings_store_init());
        ASSERT_TRUE(save_settings(data_dir(), dark).has_value());
    }
    EXPECT_EQ(read_bytes(file()), "{\n  \"hostAppearance\": \"dark\"\n}");
    // Neither the temporary file nor a backup may be left behind after a successful save.
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    EXPECT_FALSE(fs::exists(file().string() + ".bak"));

    fs::remove(file());
    auto s = load_settings(data_dir());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, dark);
}

TEST_F(SettingsStore, SaveMovesIntoPlaceWhenAbsentAndReplacesWhenPresent) {
    // Held to the end of the test, so `load_settings` has to work while its caller already owns
    // this lock.
    std::scoped_lock lock(settings_store_init());
    const Settings first{"/first", std::nullopt, std::nullopt};
    const Settings second{"/second", std::nullopt, std::nullopt};

    // Present: replaced by rename, so the old file's other links keep the old bytes.
    write_bytes(file("present"), "{}");
    // Both names share one file at this point. Writing in place would change the bytes seen
    // through `old-link`, while a rename only repoints the settings name.
    fs::create_hard_link(file("present"), temp_ / "old-link");
    ASSERT_TRUE(save_settings(data_dir("present"), first).has_value());
    EXPECT_EQ(read_bytes(file("present")), "{\n  \"downloadDir\": \"/first\"\n}");
    EXPECT_EQ(read_bytes(temp_ / "old-link"), "{}");
    ASSERT_TRUE(save_settings(data_dir("present"), second).has_value());
    EXPECT_EQ(read_bytes(file("present")), "{\n  \"downloadDir\": \"/second\"\n}");

    // Absent: a dangling link reads as no file, and the move refuses to overwrite
    // the name; the save fails, the temporary file and the cached record stay.
    fs::create_directories(file("absent").parent_path());
    fs::create_symlink(temp_ / "nowhere", file("absent"));
    auto loaded = load_settings(data_dir("absent"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, Settings{});

    auto saved = save_settings(data_dir("absent"), first);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, SettingsError::Kind::Io);
    EXPECT_EQ(saved.error().io, std::errc::file_exists);
    EXPECT_EQ(saved.error().to_string(), "I/O error: " + std::make_error_code(std::errc::file_exists).message());
    EXPECT_TRUE(fs::is_symlink(file("absent")));
    // Had the save written through the link, its target would exist now.
    EXPECT_FALSE(fs::exists(temp_ / "nowhere"));
    EXPECT_EQ(read_bytes(file("absent").string() + ".tmp"), "{\n  \"downloadDir\": \"/first\"\n}");
    loaded = load_settings(data_dir("absent"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, Settings{});

    // Absent, plainly: moved into place.
    ASSERT_TRUE(save_settings(data_dir("fresh"), first).has_value());
    EXPECT_EQ(read_bytes(file("fresh")), "{\n  \"downloadDir\": \"/first\"\n}");
}

TEST_F(SettingsStore, SaveFailuresLeaveFileAndCache) {
    std::scoped_lock lock(settings_store_init());
    const Settings kept{std::nullopt, "en", std::nullopt};
    ASSERT_TRUE(save_settings(data_dir(), kept).has_value());
    const auto before = read_bytes(file());

    // Text that is not UTF-8 cannot be serialised.
    auto saved = save_settings(data_dir(), Settings{"\xff", std::nullopt, std::nullopt});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, SettingsError::Kind::Json);
    // A search limited to position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(saved.error().to_string().rfind("JSON error: ", 0), 0u);
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(load_settings(data_dir()).value(), kept);

    // The data directory is a file: the folder cannot be created.
    write_bytes(temp_ / "plain", "x");
    // `app_state` would have to be created beneath a regular file, which the file system refuses.
    saved = save_settings(temp_ / "plain", kept);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, SettingsError::Kind::Io);
}

TEST_F(SettingsStore, ErrorDisplays) {
    EXPECT_EQ(SettingsError::from_io(std::make_error_code(std::errc::permission_denied)).to_string(),
              "I/O error: Permission denied");
    EXPECT_EQ(SettingsError::from_json("bad").to_string(), "JSON error: bad");
}

TEST_F(SettingsStore, DownloadDirIsAbsentWhenBlank) {
    // The escapes sit in raw strings, so the JSON parser decodes them: U+3000 is the ideographic
    // space, and blank therefore means Unicode white space, not just ASCII. The last case shows
    // that trimming only decides blankness; the path keeps its surrounding spaces.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {R"({})", std::nullopt},
        {R"({"downloadDir": "   "})", std::nullopt},
        {R"({"downloadDir": ""})", std::nullopt},
        {R"({"downloadDir": "\t\u3000\n"})", std::nullopt},
        {R"({"downloadDir": " /home/u/Dl "})", fs::path(" /home/u/Dl ")},
    };
    int n = 0;
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        // Each case gets its own directory, otherwise the record cached by the first would answer
        // for the rest.
        const auto name = "d" + std::to_string(n++);
        write_bytes(file(name), content);
        auto got = load_download_dir_setting(data_dir(name));
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(*got, expected);
    }

    // A read failure must come back as an error, not pass for a setting that is absent.
    fs::create_directories(file("broken"));
    EXPECT_FALSE(load_download_dir_setting(data_dir("broken")).has_value());
}

TEST_F(SettingsStore, DisplayLanguageChangeKeepsOtherFields) {
    write_bytes(file(), R"({"downloadDir": "/d", "webuiLanguage": "en", "hostAppearance": "dark"})");
    // Called without taking the lock, unlike `save_settings`. The language was read from
    // `webuiLanguage` and is written back under the first name.
    ASSERT_TRUE(save_display_language_setting(data_dir(), "fr").has_value());
    EXPECT_EQ(read_bytes(file()),
              "{\n  \"downloadDir\": \"/d\",\n  \"displayLanguage\": \"fr\",\n  \"hostAppearance\": \"dark\"\n}");

    // No value removes the member from the file, and the other two fields survive the change.
    ASSERT_TRUE(save_display_language_setting(data_dir(), std::nullopt).has_value());
    EXPECT_EQ(read_bytes(file()), "{\n  \"downloadDir\": \"/d\",\n  \"hostAppearance\": \"dark\"\n}");
    EXPECT_EQ(load_settings(data_dir()).value(), (Settings{"/d", std::nullopt, "dark"}));

    fs::create_directories(file("broken"));
    auto failed = save_display_language_setting(data_dir("broken"), "fr");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().io, std::errc::is_a_directory);
}

TEST_F(SettingsStore, ConcurrentChangesOfDifferentFieldsAreBothKept) {
    for (int i = 0; i < 50; ++i) {
        const auto dir = data_dir("race" + std::to_string(i));
        write_bytes(file("race" + std::to_string(i)), R"({"downloadDir": "/d"})");

        // Releases both threads together so that their read-change-write sequences are likely to
        // overlap; the rounds repeat because the interleaving is left to chance.
        std::barrier start(2);
        std::jthread language([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(save_display_language_setting(dir, "fr").has_value());
        });
        std::jthread appearance([&] {
            start.arrive_and_wait();
            // Taken before the load and kept until the save is done. If the load came first, this
            // thread could read a record without a language, wait while the other stores "fr", and
            // then write its stale copy over it.
            std::scoped_lock lock(settings_store_init());
            auto s = load_settings(dir);
            ASSERT_TRUE(s.has_value());
            s->host_appearance = "dark";
            EXPECT_TRUE(save_settings(dir, *s).has_value());
        });
        // Both threads must be finished before the results are read; the destructors would join
        // only at the end of the round.
        language.join();
        appearance.join();

        const Settings both{"/d", "fr", "dark"};
        // Parses the bytes from disk directly, so a correct cache cannot hide a lost update in the
        // file; the cache is checked separately below.
        auto on_disk = parse_settings(read_bytes(settings_file_path(dir)));
        ASSERT_TRUE(on_disk.has_value()) << "round " << i;
        EXPECT_EQ(*on_disk, both) << "round " << i;
        EXPECT_EQ(load_settings(dir).value(), both) << "round " << i;
    }
}

// A save that fails at any durable step leaves the old or the new settings for
// the next start, never a missing or torn file (which would give defaults).
TEST_F(SettingsStore, EveryFailedDurableStepLeavesOldOrNewSettings) {
    const Settings old_settings{std::nullopt, std::nullopt, "light"};
    const Settings new_settings{std::nullopt, std::nullopt, "dark"};
    int reopened = 0;
    // The callbacks plant the old file, run the save, and inspect what is left, given the step `k`
    // and whether the save succeeded.
    ostrel::testing::fail_each_durable_step(
        [&] { write_bytes(file(), R"({"hostAppearance": "light"})"); },
        [&] { return save_settings(data_dir(), new_settings); },
        [&](int k, bool saved) {
            // A fresh directory is a fresh cache entry: the load reads the disk.
            const auto again = data_dir("reopen-" + std::to_string(++reopened));
            std::error_code ec;
            fs::create_directories(again / "app_state");
            fs::copy_file(file(), again / "app_state" / "settings.json", ec);
            // The copy fails when the settings file is missing, so that outcome is caught here
            // instead of loading as defaults.
            ASSERT_FALSE(ec) << "step " << k << ": " << ec.message();
            auto loaded = load_settings(again);
            ASSERT_TRUE(loaded) << "step " << k;
            // A reported success must have stored the new record. After a failure either is
            // accepted, since the step that failed may come after the new file is in place; a torn
            // file would load as defaults, which equal neither.
            if (saved) {
                EXPECT_EQ(*loaded, new_settings) << "step " << k;
            }
            EXPECT_TRUE(*loaded == old_settings || *loaded == new_settings) << "step " << k;
        });
}

}  // namespace
}  // namespace orvane::settings
