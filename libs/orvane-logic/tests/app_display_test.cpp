// ov.shell.setAppDisplay from a real Control app's logic context, and the
// blocking step that stores the icon and the `app_display` row, on a real
// metadata database and display icon store.
#include <cairo.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/app_display_patch.h"
#include "app_script_fixture.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/app_relative_path.h"
#include "orvane/ovapp/core/display_icon_store.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/testing/running_app.h"
#include "ostrel/pal/durable_io.h"

namespace orvane::logic::display {
namespace {

namespace stdfs = std::filesystem;
using ovapp::OvAppError;

// The app that may change its display; row() and set_icon() work on it unless told otherwise.
constexpr std::string_view kControlId = "app.control";

// Nothing is drawn: cairo clears a new image surface, so the picture is fully transparent. The
// encoded file arrives in pieces, which the callback appends to out through the closure pointer.
std::string png_image(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    std::string out;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(surface);
    return out;
}

// A PNG whose header claims another size than its data has.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = png_image(1, 1);
    // In a PNG, the 8-byte signature and the 8 bytes of chunk length and type come first, so the
    // width starts at byte 16 and the height at 20, both with the high byte first. 5000 is 0x1388
    // and is written as 00 00 13 88. The header's checksum keeps its old value, so the expected
    // size errors need the size to be read before that checksum is judged.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return bytes;
}

// Encodes an even grey. The 0 after the width tells TurboJPEG that rows follow each other without
// padding. As out starts null, the library allocates the buffer, which is copied before tjFree
// releases it.
std::string jpeg_image(int width, int height) {
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The stride is given in bytes, four per pixel. libwebp allocates the output, so it has to be
// freed with WebPFree once it is copied.
std::string webp_image(int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4, 200);
    std::uint8_t* out = nullptr;
    const auto size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

// The store names an icon after this digest plus its extension, so the cases can work out the
// expected file name from the bytes alone.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits per byte: 5 becomes "05". Without the padding the name would have fewer than 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The stream is a temporary and closes at the end of the statement, so the bytes are written out
// when the function returns.
void write_file(const stdfs::path& path, std::string_view bytes) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string and no failure, so compare the result with
// content that isn't empty.
std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two apps run side by side: the plain one, whose context runs the scripts at first, and the
// Control app, which takes over after script_as_control(). Cases reach the code under test either
// through set(), the whole way from script, or through set_icon(), which calls the native step
// directly. They then look at the row, the files in the store and the list of announced app ids.
class AppDisplay : public testing::AppScriptTest {
protected:
    AppDisplay() : AppScriptTest("app.plain") {}

    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        control_ = start_control_app();
        ASSERT_TRUE(control_);
        start_script();  // as the plain app, until script_as_control
        if (HasFatalFailure()) return;
        const auto icons = ovapp::display_icons_dir();
        ASSERT_TRUE(icons);
        icons_ = *icons;
        // The handler captures this and has to be removed before the fixture goes. The lock lets
        // it run on another thread than the one that reads the list.
        ovapp::install_app_display_changed_handler([this](const std::string& app_id, bool) {
            std::lock_guard lock(mutex_);
            notified_.push_back(app_id);
        });
    }

    void TearDown() override {
        ovapp::install_app_display_changed_handler(nullptr);
        // Disarmed here as well, so that a fault still armed when a case ends early can't strike
        // in the next one.
        ostrel::pal::fault_seam::disarm();
        control_.reset();
        AppScriptTest::TearDown();
    }

    // A running Control app with the test pages, installed like any app.
    std::shared_ptr<ovapp::OvApp> start_control_app() {
        // The bundle folder is named by a fingermark derived from the id, and the manifest is put
        // there before the app is created from it.
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(kControlId, false);
        write_file(bundle / "ovapp.json", ovapp::test::shop_manifest(kControlId));
        auto created = ovapp::create_home_ovapp(std::string(kControlId), platform_, pool_, false);
        // ASSERT_TRUE ends in a bare return and so works only in void functions. Here the failure
        // is recorded, null is returned, and SetUp stops on it.
        EXPECT_TRUE(created);
        if (!created) return nullptr;
        (*created)->set_shutdown_gate(manager_->gate);
        ovapp::start_instance_services(*created);
        ovapp::insert_instance_if_absent(manager_->instances, kControlId, *created);
        return *created;
    }

    // Scripts run as the Control app from here on.
    void script_as_control() {
        // The context goes before the runtime it lives in. start_script() then builds both again
        // for whatever app_ points to, so app_ has to be switched first.
        context_.release();
        runtime_.reset();
        app_ = control_;
        start_script();
    }

    // The patch is pasted between the parentheses as script text, so an empty string calls the
    // function with no argument at all. The result reads "ok:" plus the value or "err:" plus the
    // error.
    std::string set(const std::string& patch) { return settle("ov.shell.setAppDisplay(" + patch + ")"); }

    // A failed read also returns nullopt but marks the test as failed, so an empty result in a
    // passing case means there is no row.
    std::optional<ovapp::AppDisplayRecord> row(std::string_view app_id = kControlId) {
        auto read = ovapp::read_app_display_record(app_id);
        EXPECT_TRUE(read);
        return read ? *read : std::nullopt;
    }

    // Writes the row straight into the database, past all checks and without an announcement. That
    // lets a case plant file names which the normal path would not produce.
    void put_row(std::string_view app_id, std::string_view json) {
        auto db = ovapp::metadata_database();
        ASSERT_TRUE(db);
        auto txn = (*db)->begin_write();
        ASSERT_TRUE(txn);
        auto table = (*db)->table(ovapp::kAppDisplayTable);
        ASSERT_TRUE(table);
        ASSERT_TRUE(txn->put(*table, ovapp::registry_record_key(app_id), json));
        ASSERT_TRUE(txn->commit());
    }

    // Skips the script side, so the caller check and the path rules don't apply and an absolute
    // path outside the app will do. The name is left as it is.
    std::expected<bool, OvAppError> set_icon(const stdfs::path& file) {
        return apply_app_display_patch(
            {std::string(kControlId), FieldChange<std::string>::keep(), FieldChange<stdfs::path>::set(file)});
    }

    std::vector<std::string> notified() {
        std::lock_guard lock(mutex_);
        return notified_;
    }

    // Directory order isn't defined, hence the sort. A folder that doesn't exist gives an empty
    // list, and unfinished .part files are listed too.
    std::vector<std::string> store_files() {
        std::vector<std::string> names;
        std::error_code ec;
        for (stdfs::directory_iterator it(icons_, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<ovapp::OvApp> control_;
    stdfs::path icons_;
    std::mutex mutex_;
    std::vector<std::string> notified_;
};

TEST_F(AppDisplay, OnlyTheControlAppWithAWellFormedPatchGetsThrough) {
    // Another app is refused before its patch is looked at.
    EXPECT_EQ(set("5"), "err:Error:3000:ov.shell.setAppDisplay is only available in the Control app");
    script_as_control();
    // Also makes the icons folder exist, so the last row meets a directory and not a missing path.
    write_file(control_->bundle_dir() / "icons" / "plain.png", png_image(4, 4));
    struct Case {
        const char* patch;
        const char* expected;
    };
    // Some rows pin the order of the checks. An unknown field is reported before the wrong type of
    // name, and a line break before the excess length. An exception from the script's own getter
    // comes through as it is, without a business code. Backslashes are escaped twice, for C++ and
    // for the script, so four in the source are one in the path.
    const Case cases[] = {
        {"", "err:Error:1002:ov.shell.setAppDisplay patch must be an object"},
        {"'Home'", "err:Error:1002:ov.shell.setAppDisplay patch must be an object"},
        {"{}", "err:Error:1002:ov.shell.setAppDisplay patch must not be empty"},
        {"{name: 5, color: 'red'}", "err:Error:1002:unknown ov.shell.setAppDisplay field 'color'"},
        {"{name: 5}", "err:Error:1002:ov.shell.setAppDisplay name must be a string"},
        {"{icon: {}}", "err:Error:1002:ov.shell.setAppDisplay icon must be a string"},
        {"{get name() { throw new Error('boom'); }}", "err:Error:boom"},
        {"{name: 'x'.repeat(65)}", "err:Error:1002:name must be 1 to 64 characters"},
        {"{name: 'a\\tb'}", "err:Error:1002:name must be a single line"},
        {"{name: 'a\\u2028b'}", "err:Error:1002:name must be a single line"},
        {"{name: 'a\\u0085b'}", "err:Error:1002:name must be a single line"},
        {"{name: 'a\\n' + 'x'.repeat(70)}", "err:Error:1002:name must be a single line"},
        {"{icon: 'https://example.com/i.png'}",
         "err:Error:1002:ov.shell.setAppDisplay icon 'https://example.com/i.png' is not an accessible local file"},
        {"{icon: 'file:///etc/passwd'}",
         "err:Error:1002:ov.shell.setAppDisplay icon 'file:///etc/passwd' is not an accessible local file"},
        {"{icon: 'C:\\\\icons\\\\i.png'}",
         "err:Error:1002:ov.shell.setAppDisplay icon 'C:\\icons\\i.png' is not an accessible local file"},
        {"{icon: '/etc/passwd'}", "err:Error:1002:ov.shell.setAppDisplay icon '/etc/passwd' is not an accessible local file"},
        {"{icon: 'icons/../../plain.png'}",
         "err:Error:1002:ov.shell.setAppDisplay icon 'icons/../../plain.png' is not an accessible local file"},
        {"{icon: ' icons/missing.png'}", "err:Error:1002:icon file not found"},
        {"{icon: 'icons'}", "err:Error:1002:icon must be a file"},
    };
    for (const auto& c : cases) EXPECT_EQ(set(c.patch), c.expected) << c.patch;
    // None of the refused patches may leave a trace: no row, no announcement, no file.
    EXPECT_FALSE(row());
    EXPECT_TRUE(notified().empty());
    EXPECT_TRUE(store_files().empty());
}

TEST_F(AppDisplay, NamesAreTrimmedShownAndCleared) {
    script_as_control();
    // The tab and the line break at the ends pass because trimming comes before the single-line
    // check; inside the name they would be refused.
    EXPECT_EQ(set("{name: '\\t My Home \\n'}"), "ok:undefined");
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->name, "My Home");
    EXPECT_FALSE(row()->icon_file);
    EXPECT_EQ(ovapp::lookup_app_display_name(kControlId), "My Home");
    EXPECT_EQ(notified(), std::vector<std::string>{std::string(kControlId)});

    // The same name again writes and announces nothing.
    EXPECT_EQ(set("{name: 'My Home'}"), "ok:undefined");
    EXPECT_EQ(notified().size(), 1u);

    // 64 characters pass however many bytes they take.
    EXPECT_EQ(set("{name: '\\u4e2d'.repeat(64)}"), "ok:undefined");
    // U+4E2D takes three bytes in UTF-8, so the name is 192 bytes long while the limit counts 64
    // characters.
    EXPECT_EQ(row()->name->size(), 64u * 3);

    // Blank clears; with no icon either, the row goes.
    EXPECT_EQ(set("{name: '   '}"), "ok:undefined");
    EXPECT_FALSE(row());
    // The three announcements are the first name, the long name and the clearing; the repeated
    // name added none.
    EXPECT_EQ(notified().size(), 3u);
    // Clearing what is already clear is no change, so the count stays at 3.
    EXPECT_EQ(set("{name: null, icon: null}"), "ok:undefined");
    EXPECT_EQ(notified().size(), 3u);
}

TEST_F(AppDisplay, IconsAreStoredByContentAndTheOrphanedOneGoes) {
    script_as_control();
    const auto png = png_image(16, 16);
    const auto svg = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>");
    const auto png_name = sha256_hex(png) + ".png";
    const auto svg_name = sha256_hex(svg) + ".svg";
    write_file(control_->bundle_dir() / "icons" / "a.png", png);
    write_file(control_->user_data_dir() / "b.svg", svg);
    write_file(control_->bundle_dir() / "icons" / "same.svg", svg);
    // Looks like the leftover of an interrupted store; the next icon stored has to sweep it away.
    write_file(icons_ / "0d9c2f1e-1111-4222-8333-444455556666.part", "unfinished");

    EXPECT_EQ(set("{icon: 'icons/a.png'}"), "ok:undefined");
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->icon_file, png_name);
    EXPECT_EQ(store_files(), std::vector<std::string>{png_name});  // the stale .part went too
    // The file is kept byte for byte and isn't encoded anew, as its name is the digest of these
    // bytes.
    EXPECT_EQ(read_file(icons_ / png_name), png);
    const auto shown = ovapp::app_display_info(kControlId);
    EXPECT_EQ(shown.path, (icons_ / png_name).string());

    // Replacing the icon removes the previous file; the same content from
    // another file is the same icon and changes nothing.
    EXPECT_EQ(set("{icon: 'ov://userdata/b.svg'}"), "ok:undefined");
    EXPECT_EQ(row()->icon_file, svg_name);
    EXPECT_EQ(store_files(), std::vector<std::string>{svg_name});
    const auto announced = notified().size();
    // same.svg has the same bytes as b.svg and so the same digest and file name, which makes the
    // patch a change of nothing.
    EXPECT_EQ(set("{icon: 'icons/same.svg'}"), "ok:undefined");
    EXPECT_EQ(notified().size(), announced);

    // A file another row names stays when this app lets go of it.
    EXPECT_EQ(set("{icon: 'icons/a.png', name: 'Home'}"), "ok:undefined");
    // The doubled braces are fmt's escape for single ones. From here on two rows name the PNG.
    put_row("app.other", fmt::format(R"({{"name":null,"icon_file":"{}"}})", png_name));
    // An empty string clears the icon just as null does. The name set along with the icon keeps
    // the row alive, so its empty icon_file can be checked.
    EXPECT_EQ(set("{icon: ''}"), "ok:undefined");
    EXPECT_FALSE(row()->icon_file);
    EXPECT_EQ(row()->name, "Home");
    EXPECT_EQ(store_files(), std::vector<std::string>{png_name});
}

TEST_F(AppDisplay, ARowNamingAnyOtherFileDeletesNothing) {
    const auto icon = dir_.path() / "icon.png";
    write_file(icon, png_image(2, 2));
    const std::string hex(64, 'a');
    // Each name misses the store's form, 64 lower-case hex digits and a known extension, in one
    // way: a path out of the folder, no digest, upper-case digits, an unknown extension, or 63
    // digits.
    const std::vector<std::pair<std::string, stdfs::path>> foreign = {
        {"../victim.png", icons_.parent_path() / "victim.png"},
        {"victim.png", icons_ / "victim.png"},
        {std::string(64, 'A') + ".png", icons_ / (std::string(64, 'A') + ".png")},
        {hex + ".gif", icons_ / (hex + ".gif")},
        {hex.substr(1) + ".png", icons_ / (hex.substr(1) + ".png")},
    };
    // The row is planted again in every round, so each call sees a new previous name and has to
    // decide about its removal, even though the new icon is the same file throughout.
    for (const auto& [name, file] : foreign) {
        write_file(file, "keep me");
        put_row(kControlId, fmt::format(R"({{"name":"Home","icon_file":"{}"}})", name));
        auto changed = set_icon(icon);
        ASSERT_TRUE(changed) << to_string(changed.error());
        EXPECT_TRUE(stdfs::exists(file)) << name;
    }
    // A name of the store's own form that no row names any more does go.
    const auto own = icons_ / (hex + ".png");
    write_file(own, "old icon");
    put_row(kControlId, fmt::format(R"({{"name":"Home","icon_file":"{}.png"}})", hex));
    ASSERT_TRUE(set_icon(icon));
    EXPECT_FALSE(stdfs::exists(own));
}

TEST_F(AppDisplay, OnlyWholeImagesWithinTheLimitsAreStored) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string outcome;  // the stored file's extension, or the error text (a prefix when it ends in ": ")
    };
    std::string truncated = png_image(8, 8);
    // A PNG's signature and header chunk take 33 bytes, so type and size are still readable and it
    // is the data after them that is incomplete.
    truncated.resize(60);
    // Type, byte count and pixel size are told apart by these rows. The blanks number one more
    // than 1024 * 1024 and are refused for their length, not their type. 4096 pixels a side still
    // pass, while 4097 in one direction is too many. The string of the ico row gets an explicit
    // length because its zero bytes would otherwise end it at once.
    const Case cases[] = {
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "icon must be a PNG, JPEG, WebP or SVG image"},
        {"bmp", "BM" + std::string(60, '\0'), "icon must be a PNG, JPEG, WebP or SVG image"},
        {"ico", std::string("\0\0\1\0", 4) + std::string(40, '\0'), "icon must be a PNG, JPEG, WebP or SVG image"},
        {"svg-like", "<svgx></svgx>", "icon must be a PNG, JPEG, WebP or SVG image"},
        {"upper-case svg", "<SVG></SVG>", "icon must be a PNG, JPEG, WebP or SVG image"},
        {"unclosed comment", "<!-- <svg/>", "icon must be a PNG, JPEG, WebP or SVG image"},
        {"svg with prologue",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
         "svg"},
        {"one byte too many", std::string(1048577, ' '), "icon must be at most 1048576 bytes"},
        {"png", png_image(3, 5), "png"},
        {"png at the limit", png_image(4096, 4096), "png"},
        {"png too wide", png_image(4097, 16), "icon could not be decoded: "},
        {"png header too large", png_claiming(5000, 5000),
         "icon could not be decoded: image of 5000x5000 pixels exceeds the limit of 4096x4096"},
        {"png of no width", png_claiming(0, 5), "icon has no pixels"},
        {"png cut short", truncated, "icon could not be decoded: "},
        {"jpeg", jpeg_image(8, 6), "jpg"},
        {"jpeg cut short", jpeg_image(8, 6).substr(0, 20), "icon could not be decoded: "},
        {"webp", webp_image(7, 3), "webp"},
        {"webp cut short", webp_image(7, 3).substr(0, 24), "icon could not be decoded: "},
    };
    for (const auto& c : cases) {
        // The file is named after the label and has no extension, so the type can come only from
        // the bytes.
        const auto file = dir_.path() / "icons" / c.label;
        write_file(file, c.bytes);
        auto stored = set_icon(file);
        // The extensions have at most four characters and the error texts have more, so the length
        // tells which sort of outcome the row holds.
        if (c.outcome.size() <= 4) {
            ASSERT_TRUE(stored) << c.label << ": " << to_string(stored.error());
            const auto name = sha256_hex(c.bytes) + "." + c.outcome;
            EXPECT_EQ(row()->icon_file, name) << c.label;
            EXPECT_EQ(read_file(icons_ / name), c.bytes) << c.label;
            continue;
        }
        ASSERT_FALSE(stored) << c.label;
        EXPECT_EQ(stored.error().kind, OvAppError::Kind::InvalidParameter) << c.label;
        // What follows the colon is the decoder's own wording, which may differ between library
        // versions, so only the start is compared.
        if (c.outcome.ends_with(": "))
            EXPECT_TRUE(stored.error().message.starts_with(c.outcome)) << c.label << ": " << stored.error().message;
        else
            EXPECT_EQ(stored.error().message, c.outcome) << c.label;
    }
}

TEST_F(AppDisplay, AFailedFolderFlushLeavesNeitherRowNorIcon) {
    const auto icon = dir_.path() / "icon.png";
    write_file(icon, png_image(2, 2));
    // The bytes' flush is the first, the folder's after the rename the second.
    ostrel::pal::fault_seam::fail_nth(ostrel::pal::DurableCall::Fsync, 2, EIO);
    auto stored = set_icon(icon);
    // Read before disarm(), so that the answer belongs to the armed fault whatever disarming
    // resets.
    const bool fired = ostrel::pal::fault_seam::fired();
    ostrel::pal::fault_seam::disarm();
    // Tells a fault that never struck, for example because the number of flushes changed, from an
    // error that was swallowed.
    ASSERT_TRUE(fired);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, OvAppError::Kind::IoError);
    EXPECT_FALSE(row());
    // The rename had already put the icon in place, so the failure has to take it away again; a
    // leftover .part file would show here too.
    EXPECT_TRUE(store_files().empty());
    EXPECT_TRUE(notified().empty());

    // With the disk well again the same call goes through.
    ASSERT_TRUE(set_icon(icon));
    EXPECT_EQ(store_files().size(), 1u);
}

// The check works on the text alone, so it needs neither an app nor the fixture.
TEST(AppRelativePath, OnlyOvUrisAndPathsThatStayInsideTheApp) {
    // Only a whole ".." segment is refused, so "a..b/c" passes, but "icons/../a.png" doesn't, even
    // though it would end inside the app. A backslash separates segments just like a slash.
    // Anything with a scheme other than ov is refused, including a drive letter and a scheme with
    // plus, dot and dash in it.
    const std::pair<const char*, bool> cases[] = {
        {"ov://userdata/a.png", true}, {"  ov://temp/x", true},      {"icons/a.png", true},
        {"./icons/./a.png", true},     {"a..b/c", true},             {"https://x/a.png", false},
        {"file:///a.png", false},      {"C:\\a.png", false},         {"c:a.png", false},
        {"/etc/passwd", false},        {"\\\\server\\share", false}, {"icons/../a.png", false},
        {"..", false},                 {"icons\\..\\a.png", false},  {"x+y.z-1:rest", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ovapp::is_app_relative_or_ov_uri(text), expected) << text;
}

}  // namespace
}  // namespace orvane::logic::display
