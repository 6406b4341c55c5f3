// File picking records: chosen dialog entries to the paths and names a script
// receives, the filters reader and the shown-name rules.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "english_app_fixture.h"
#include "records/file_picking.h"
#include "vesk/vesk.h"

namespace orvane::logic::records {
namespace {

// "<code> <detail or message>" of a refusal.
std::string refusal(const ApiError& error) {
    // The detail wins when the error carries one. The message is used when data is absent, is not
    // an object or has no "detail" key, so the expected strings below can match either form.
    if (error.data && error.data->is_object() && error.data->contains("detail"))
        return error.code + " " + error.data->value("detail", std::string());
    return error.code + " " + error.message;
}

class PickedFiles : public testing::EnglishAppTest {
protected:
    PickedFiles() : EnglishAppTest("app.picker") {}
};

TEST_F(PickedFiles, EntriesBecomeScriptPathsWithShownNames) {
    const auto outside = dir_.path() / "outside" / "docs";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "Report.pdf") << "pdf";
    std::filesystem::create_directories(app_->user_data_dir() / "notes");
    std::ofstream(app_->user_data_dir() / "notes" / "a b.txt") << "a";

    // The entries vary the input: a path padded with blanks and no name, a name with a zero-width
    // space in it, and a padded upper-case platform URI whose name ".." cannot be shown.
    const std::vector<ChosenEntry> entries = {
        {"  " + (outside / "Report.pdf").string() + " ", std::nullopt},
        {(app_->user_data_dir() / "notes" / "a b.txt").string(), "Shown\u200B.txt"},
        {" CONTENT://media/external/7 ", ".."},
    };
    // Results keep the order of the entries, one for each, and the indexes below rely on that. The
    // size is asserted first, so that no index runs past the end.
    const auto picked = map_picked_files(*app_, entries);
    ASSERT_TRUE(picked) << refusal(picked.error());
    ASSERT_EQ(picked->size(), 3u);

    // A file outside every root reaches the script through a session grant.
    EXPECT_TRUE((*picked)[0].path.starts_with("ov://temp/")) << (*picked)[0].path;
    EXPECT_EQ((*picked)[0].name, "Report.pdf");
    const auto granted = ovapp::resolve_ov_uri(*app_, (*picked)[0].path);
    ASSERT_TRUE(granted) << ovapp::to_string(granted.error());
    // The grant resolves to the canonical path, so the expected side is made canonical as well.
    // They would differ if the scratch folder were reached through a symlink.
    EXPECT_EQ(*granted, std::filesystem::canonical(outside / "Report.pdf"));

    EXPECT_EQ((*picked)[1], (PickedFile{"ov://userdata/notes/a%20b.txt", "Shown.txt"}));

    // A platform URI goes through unchanged and is granted to this session.
    EXPECT_EQ((*picked)[2], (PickedFile{"CONTENT://media/external/7", "7"}));
    // The grant is looked up by the trimmed URI with its case kept, which is the exact string the
    // script was given.
    EXPECT_TRUE(ovapp::has_transient_file_grant(*app_, "CONTENT://media/external/7"));
}

TEST_F(PickedFiles, TheFirstFailingEntryEndsTheCall) {
    std::ofstream(dir_.path() / "first.txt") << "x";
    struct Case {
        std::vector<ChosenEntry> entries;
        std::string expected;
    };
    // The first case pairs a good file with an entry that is blank once trimmed: the call fails as
    // a whole and returns no partial list. The relative path is reported trimmed, and the drive
    // path counts as inaccessible.
    const std::vector<Case> cases = {
        {{{(dir_.path() / "first.txt").string(), {}}, {" \t", {}}}, "E_INTERNAL pickFile returned an empty path"},
        {{{"file:///a\x01.txt", {}}},
         "E_INTERNAL pickFile failed to grant file access: Invalid parameter: invalid transient file reference"},
        {{{" notes/a.txt ", {}}}, "E_INTERNAL pickFile returned an inaccessible path: notes/a.txt"},
        {{{"C:\\docs\\Report.pdf", {}}}, "E_INTERNAL pickFile returned an inaccessible path: C:\\docs\\Report.pdf"},
    };
    for (const auto& c : cases) {
        const auto picked = map_picked_files(*app_, c.entries);
        ASSERT_FALSE(picked) << c.expected;
        EXPECT_EQ(refusal(picked.error()), c.expected);
    }
    // A chosen path that is gone by now cannot be granted.
    const std::vector<ChosenEntry> gone = {{(dir_.path() / "gone.txt").string(), {}}};
    const auto refused = map_picked_files(*app_, gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "E_NOT_FOUND") << refusal(refused.error());
}

TEST(PickerNames, LocalSchemesAndShownNames) {
    // Schemes match without regard to case and only at the start of the text. A drive letter is
    // not a local scheme, nor is "content:" further along in a path.
    EXPECT_TRUE(is_local_scheme_uri("content://a"));
    EXPECT_TRUE(is_local_scheme_uri("DataShare:x"));
    EXPECT_TRUE(is_local_scheme_uri("FILE:///tmp/a"));
    EXPECT_FALSE(is_local_scheme_uri("C:\\a.txt"));
    EXPECT_FALSE(is_local_scheme_uri("https://a"));
    EXPECT_FALSE(is_local_scheme_uri("/tmp/content:a"));

    const std::string long_name(300, 'a');
    // 254 ASCII bytes and a two-byte letter: the letter does not fit.
    const std::string split_letter = std::string(254, 'b') + "\xC3\xA9" + "c";
    struct Case {
        std::optional<std::string> name;
        std::string path;
        std::string shown;
    };
    // A name is stripped of control and invisible characters, cut to its last component at either
    // slash, and replaced by the path's last component if nothing usable is left. "file" is the
    // last resort. The limit is 255 bytes without splitting a letter: 254 bytes plus a two-byte
    // letter make 256, so the letter and all after it go and 254 remain.
    const std::vector<Case> cases = {
        {"Re\u200Bport.pdf", "/x/y", "Report.pdf"},
        {"..", "/home/u/Report.pdf", "Report.pdf"},
        {"\x01\x02\x1F", "/home/u/b.txt", "b.txt"},
        {std::nullopt, "/", "file"},
        {std::nullopt, "C:\\dir\\sub\\", "sub"},
        {std::nullopt, "/a/b//", "b"},
        {" \u202Eevil\u2066: ", "/p", "evil"},
        {"\uFEFF.", "/p/q", "q"},
        {"a/b\\c", "/p", "c"},
        {std::nullopt, "", "file"},
        {long_name, "/p", std::string(255, 'a')},
        {split_letter, "/p", std::string(254, 'b')},
        {"caf\xC3\xA9\xC2\x85", "/p", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_file_name(c.name, c.path), c.shown) << c.name.value_or(c.path);
}

TEST(PickerFilters, ReadsOptionalNameAndExtensions) {
    // The runtime is declared before the context, so the context is destroyed first.
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->new_context();
    ASSERT_TRUE(context);
    // The parentheses make the script engine read "{...}" as an object literal. Without them it
    // would be parsed as a block.
    auto read = [&](const std::string& source) -> std::string {
        auto object = context->eval("(" + source + ")");
        if (!object) return "threw: " + object.error().message;
        auto filter = read_file_filter(*object);
        if (!filter) return filter.error().name + " " + filter.error().code + " " + filter.error().message;
        // "-" stands for an absent name or an absent list. An empty list adds nothing, which is
        // why "{name: 7, extensions: []}" reads back as just "7".
        std::string out = filter->name.value_or("-");
        for (const auto& e : filter->extensions.value_or(std::vector<std::string>{"-"})) out += " " + e;
        return out;
    };
    // Null and undefined both count as absent, and a number is turned into text. A toString that
    // throws surfaces as a type error on the field, and the script's own "no name" message does
    // not appear.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{name: 'Images', extensions: ['png', 'jpg']}", "Images png jpg"},
        {"{}", "- -"},
        {"{name: null, extensions: undefined}", "- -"},
        {"{name: 7, extensions: []}", "7"},
        {"{extensions: 'png'}", "TypeError E_INVALID_ARG Failed to convert field 'extensions': E_NOT_ARRAY: Not JS Array"},
        {"{name: {toString() { throw new Error('no name') }}}",
         "TypeError E_INVALID_ARG Failed to convert field 'name': E_TYPE: Expected JSValue to be type string, but got "
         "Object"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(read(source), expected) << source;
}

}  // namespace
}  // namespace orvane::logic::records
