// The APK reader: the manifest's binary XML, built here element by element,
// and zip archives written here with the archive library.
#include "ostrel/tv/apk.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <utility>

#include "axml_builder.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::tv {
namespace {

using test::Axml;
using A = Axml::Attr;

ApkManifest parsed(const Axml& x) {
    auto manifest = parse_manifest(x.bytes());
    EXPECT_TRUE(manifest) << manifest.error().message;
    return manifest.value_or(ApkManifest{});
}

// A zip file of (name, content) entries; a name ending in "/" is a directory.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, content] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        const bool dir = name.ends_with('/');
        archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        if (!dir) archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ApkManifestTest, FieldsOfATypicalManifest) {
    const auto m = parsed(test::sample_manifest());
    EXPECT_EQ(m.package, "com.example.tv");
    EXPECT_EQ(m.version_code, 16u);
    EXPECT_EQ(m.version_name, "1.2");
    EXPECT_EQ(m.min_sdk_version, 21u);
    EXPECT_EQ(m.target_sdk_version, 33u);
    EXPECT_EQ(m.label, "TV Player");
    EXPECT_EQ(m.permissions, (std::vector<std::string>{"android.permission.INTERNET", "android.permission.INTERNET"}));
    EXPECT_EQ(m.activities, (std::vector<std::string>{".Settings", ".ui.Home"}));
    // LEANBACK_LAUNCHER counts, and the category may come before the action.
    EXPECT_EQ(m.launcher_activity, "com.example.tv.ui.Home");
}

TEST(ApkManifestTest, LauncherActivityRules) {
    const auto main_action = A{"name", "android.intent.action.MAIN"};
    const auto launcher = A{"name", "android.intent.category.LAUNCHER"};
    struct Case {
        std::string name;
        std::function<void(Axml&)> activities;
        std::optional<std::string> launcher_activity;
    };
    const auto activity = [&](Axml& x, std::string name, bool with_main, bool with_launcher, bool split = false) {
        x.start("activity", {A{"name", std::move(name)}}).start("intent-filter");
        if (with_main) x.start("action", {main_action}).end("action");
        if (split) x.end("intent-filter").start("intent-filter");
        if (with_launcher) x.start("category", {launcher}).end("category");
        x.end("intent-filter").end("activity");
    };
    const Case cases[] = {
        {"first of two wins", [&](Axml& x) { activity(x, ".A", true, true); activity(x, ".B", true, true); },
         "com.example.tv.A"},
        {"full name kept", [&](Axml& x) { activity(x, "com.other.Home", true, true); }, "com.other.Home"},
        {"bare name kept", [&](Axml& x) { activity(x, "Home", true, true); }, "Home"},
        {"two filters", [&](Axml& x) { activity(x, ".Split", true, true, true); }, "com.example.tv.Split"},
        {"main only", [&](Axml& x) { activity(x, ".Main", true, false); }, std::nullopt},
        {"flags end with the activity",
         [&](Axml& x) { activity(x, ".Main", true, false); activity(x, ".Cat", false, true); }, std::nullopt},
        {"alias is no activity",
         [&](Axml& x) {
             x.start("activity-alias", {A{"name", ".Alias"}}).start("action", {main_action}).end("action");
             x.start("category", {launcher}).end("category").end("activity-alias");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        Axml x;
        x.start("manifest", {A{"package", "com.example.tv"}});
        c.activities(x);
        x.end("manifest");
        EXPECT_EQ(parsed(x).launcher_activity, c.launcher_activity) << c.name;
    }
}

TEST(ApkManifestTest, AttributeValues) {
    Axml x;
    x.attribute_size = 24;  // records step by their declared size
    x.start("manifest", {A{"package", "com.example.tv"}});
    // A string-typed minSdkVersion gives its pool index (the data word).
    x.start("uses-sdk", {A{"minSdkVersion", "21"}, A{"targetSdkVersion", std::nullopt, Axml::kDecimal, 30}});
    x.end("uses-sdk");
    x.start("application", {A{"label", std::nullopt, Axml::kReference, 0x7f0a0001}}).end("application");
    x.start("uses-permission", {A{"", std::nullopt, Axml::kBoolean, 1, 12345}, A{"name", "p.ONE"}});
    x.end("uses-permission");
    const auto m = parsed(x);
    EXPECT_EQ(m.min_sdk_version, x.index("21"));
    EXPECT_EQ(m.target_sdk_version, 30u);
    EXPECT_EQ(m.label, std::nullopt);  // a resource reference
    EXPECT_EQ(m.permissions, std::vector<std::string>{"p.ONE"});

    Axml digits;
    digits.start("application", {A{"label", "123"}}).end("application");
    EXPECT_EQ(parsed(digits).label, std::nullopt);
    Axml small;
    small.attribute_size = 16;  // below 20: records step by 20
    small.start("manifest", {A{"package", "p.q"}, A{"versionName", "2"}});
    EXPECT_EQ(parsed(small).version_name, "2");
}

TEST(ApkManifestTest, HeaderFailuresAndStringPools) {
    const std::vector<std::uint8_t> seven(7, 0);
    EXPECT_EQ(parse_manifest(seven).error().message, "AXML data too small");
    auto other = test::sample_manifest().bytes();
    other[0] = 0x01;
    EXPECT_EQ(parse_manifest(other).error().message, "Invalid AXML header type: 0x0001 (expected 0x0003)");

    // UTF-8 with two-byte lengths.
    Axml wide;
    wide.utf8 = true;
    const std::string long_name(300, 'x');
    wide.start("manifest", {A{"package", long_name}});
    EXPECT_EQ(parsed(wide).package, long_name);

    // A string that runs past its pool is empty; later strings keep their indexes.
    Axml broken;
    broken.start("manifest", {A{"package", "abc"}, A{"versionName", "tail"}});
    auto bytes = broken.bytes();
    const std::size_t offsets = 8 + 28;
    const std::uint32_t package_index = broken.index("abc");
    bytes[offsets + 4 * package_index] = 0xF0;  // the offset now points past the pool
    bytes[offsets + 4 * package_index + 1] = 0xFF;
    auto m = parse_manifest(bytes).value();
    EXPECT_EQ(m.package, "");
    EXPECT_EQ(m.version_name, "tail");

    // An unpaired surrogate becomes U+FFFD; a chunk cut short ends the walk.
    Axml surrogate;
    surrogate.start("manifest", {A{"package", "a?b"}});
    auto with_surrogate = surrogate.bytes();
    const auto text_at = as_text(with_surrogate).find(std::string("a\0?\0b", 5));
    ASSERT_NE(text_at, std::string::npos);
    with_surrogate[text_at + 2] = 0x00;
    with_surrogate[text_at + 3] = 0xD8;
    EXPECT_EQ(parse_manifest(with_surrogate).value().package, "a\xEF\xBF\xBD" "b");
    with_surrogate.resize(with_surrogate.size() - 10);
    EXPECT_EQ(parse_manifest(with_surrogate).value().package, "");
}

TEST(ApkManifestTest, ASmallDocumentCannotDemandMuchMemory) {
    // One 64 KiB string named by 20000 permissions and by 60000 attributes of one element.
    Axml x;
    const std::string big(65536, 'p');
    x.start("manifest", {A{"package", "p.q"}});
    const A named_big{"name", std::nullopt, Axml::kString, x.index(big)};  // the text by its data word
    x.start("uses-permission", std::vector<A>(60000, named_big)).end("uses-permission");
    for (int i = 0; i < 20000; ++i) x.start("uses-permission", {named_big}).end("uses-permission");
    const auto bytes = x.bytes();
    ASSERT_LT(bytes.size(), kManifestReadLimit);
    const long peak_before = peak_rss_kib();
    const auto m = parse_manifest(bytes).value();
    // The peak grows by less than the text budget and its bookkeeping.
    EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
    EXPECT_LT(m.permissions.size() * big.size(), kManifestTextBudget);
    EXPECT_GT(m.permissions.size(), 100u);  // stopped by the budget, not at once
}

class ApkFileTest : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(ApkFileTest, ArchivesAndTheirManifests) {
    const auto apk = dir / "demo-1.2.apk";
    write_zip(apk, {{"lib/x86/a.so", "a"},
                    {"lib/arm64-v8a/", ""},
                    {"lib/arm64-v8a/b.so", "b"},
                    {"lib/x86/c.so", "c"},
                    {"lib/readme", "r"},
                    {"AndroidManifest.xml", as_text(test::sample_manifest().bytes())},
                    {"assets/AndroidManifest.xml", "not read"}});
    auto info = read_apk(apk);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->file_name, "demo-1.2.apk");
    EXPECT_EQ(info->size, std::filesystem::file_size(apk));
    EXPECT_EQ(info->native_abis, (std::vector<std::string>{"arm64-v8a", "x86"}));
    ASSERT_TRUE(info->manifest);
    EXPECT_EQ(info->manifest->launcher_activity, "com.example.tv.ui.Home");

    // No manifest at the root (another case, another folder), or one that is no binary XML.
    const auto bare = dir / "bare.apk";
    write_zip(bare, {{"androidmanifest.xml", "x"}, {"res/AndroidManifest.xml", "x"}, {"lib/mips/z.so", "z"}});
    info = read_apk(bare);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_FALSE(info->manifest);
    EXPECT_EQ(info->native_abis, std::vector<std::string>{"mips"});
    const auto wrong = dir / "wrong.apk";
    write_zip(wrong, {{"AndroidManifest.xml", std::string("\x02\0\x08\0\x08\0\0\0", 8)}});
    info = read_apk(wrong);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->manifest);

    // Past 8 MiB the entry is cut: an element after the cut is not seen.
    Axml large;
    large.start("manifest", {A{"package", "p.big"}});
    auto large_bytes = large.bytes();
    std::vector<std::uint8_t> filler;
    test::put16(filler, 0x0180);
    test::put16(filler, 8);
    test::put32(filler, static_cast<std::uint32_t>(kManifestReadLimit));
    filler.resize(kManifestReadLimit, 0);
    large_bytes.insert(large_bytes.end(), filler.begin(), filler.end());
    Axml after;
    after.start("manifest", {A{"package", "p.late"}});
    const auto tail = after.body;
    large_bytes.insert(large_bytes.end(), tail.begin(), tail.end());
    const auto big = dir / "big.apk";
    write_zip(big, {{"AndroidManifest.xml", as_text(large_bytes)}});
    info = read_apk(big);
    ASSERT_TRUE(info && info->manifest);
    EXPECT_EQ(info->manifest->package, "p.big");
}

TEST_F(ApkFileTest, FilesThatAreNoArchive) {
    EXPECT_EQ(read_apk(dir.path()).error().message, dir.path().string() + ": not a file");
    const auto text = dir / "notes.apk";
    testing::write_file(text, "just text\n");
    auto refused = read_apk(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TvErrorKind::InvalidApk);
    EXPECT_TRUE(refused.error().message.starts_with(text.string() + ": not a zip archive: ")) << refused.error().message;
    EXPECT_TRUE(read_apk(dir / "missing.apk").error().message.starts_with((dir / "missing.apk").string() + ": "));

    const auto odd = dir / std::string("odd\xff.apk");
    write_zip(odd, {{"lib/x/a.so", "a"}});
    EXPECT_EQ(read_apk(odd).value().file_name, "app.apk");
}

}  // namespace
}  // namespace ostrel::tv
