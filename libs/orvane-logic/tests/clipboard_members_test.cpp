// ov.clipboard from scripts of a running app, on the in-process clipboard.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "orvane/platform/clipboard.h"
#include "orvane/platform/image_codec.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;

// Drives ov.clipboard from a running app script and compares each settled call as one string,
// either "ok:" plus the value or "err:" plus name, code and message. Setup installs a fresh
// in-process clipboard and then puts a one-pixel PNG in the app's user data, which the image tests
// use as their source. Reading an image writes a file into the clipboard folder of the session
// temp directory, and image_files looks there directly, so tests can check both the script's
// answer and the disk. The clipboard store is set for the whole process, so it has to be taken out
// again after each test.
class ClipboardMembers : public testing::AppScriptTest {
protected:
    ClipboardMembers() : AppScriptTest("app.clipboard") {}
    void SetUp() override {
        // The store goes in before the base fixture sets up the app and comes out after its
        // teardown, so the app does not run without it.
        platform::set_clipboard_store(platform::make_process_clipboard());
        AppScriptTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the lines below would use app_ after a failed setup.
        if (HasFatalFailure()) return;
        // PNG keeps pixels exactly, so the bytes 9, 8, 7, 255 can be compared again after a write
        // and a read through the clipboard.
        const auto png = platform::encode_png_rgba({1, 1, {9, 8, 7, 255}});
        ASSERT_TRUE(png);
        // "folder" exists so that a write can name a directory, which has to be refused as not
        // being a file.
        fs::create_directories(app_->user_data_dir() / "pics" / "folder");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the script starts.
        std::ofstream(app_->user_data_dir() / "pics" / "dot.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        start_script();
    }
    void TearDown() override {
        AppScriptTest::TearDown();
        platform::set_clipboard_store(nullptr);
    }
    std::vector<fs::path> image_files() {
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error code overload a missing folder gives an end iterator instead of throwing,
        // so the result is simply empty when no image was read yet.
        for (const auto& entry : fs::directory_iterator(app_->session_temp_dir() / "clipboard", ec))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(ClipboardMembers, TextLimitIsInclusiveAndCountedInUtf8Bytes) {
    ASSERT_EQ(settle("ov.clipboard.writeText('before')"), "ok:undefined");
    // The limit is 1024 * 1024 = 1048576 bytes. The third text has only 349526 characters, but
    // each takes 3 bytes in UTF-8, which makes 1048578, two over. Counting characters would let it
    // pass.
    const std::pair<std::string, std::string> cases[] = {
        {"'a'.repeat(1048576)", "ok:undefined"},
        {"'a'.repeat(1048577)", "err:Error:1002:clipboard text exceeds 1048576 bytes"},
        {"'\\u4e2d'.repeat(349526)", "err:Error:1002:clipboard text exceeds 1048576 bytes"},
    };
    // Both ways of writing text must keep the same limit. The accepted text comes first and the
    // refused ones after it, so the length read back at the end shows that neither refusal
    // replaced it.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(settle("ov.clipboard.writeText(" + text + ")"), expected) << text;
        EXPECT_EQ(settle("ov.clipboard.write({type: 'text', text: " + text + "})"), expected) << text;
    }
    // The refused texts never reached the clipboard.
    EXPECT_EQ(settle("ov.clipboard.readText().then(r => r.status + ' ' + r.text.length)"), "ok:ok 1048576");
}

TEST_F(ClipboardMembers, ArgumentsAreRefusedWithTheirTexts) {
    // A wrong argument type for writeText fails as a TypeError with E_TYPE, while the option
    // checks give an Error with code 1002. Type names are case sensitive, so 'Text' is refused,
    // and a path of blanks counts as no path. The last row expects the resolved native path in the
    // message, hence the use of app_.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.clipboard.writeText(5)", "err:TypeError:E_TYPE:Expected JSValue to be type string, but got Number"},
        {"ov.clipboard.read('text')", "err:Error:1002:clipboard.read options must be an object"},
        {"ov.clipboard.read({type: 'Text'})", "err:Error:1002:unknown clipboard type 'Text'; expected text, image"},
        {"ov.clipboard.write({type: 'html', text: 'x'})",
         "err:Error:1002:unknown clipboard type 'html'; expected text, image"},
        {"ov.clipboard.write(5)", "err:Error:1002:clipboard.write item must be an object"},
        {"ov.clipboard.write({})", "err:Error:1002:clipboard.write item requires type: 'text' | 'image'"},
        {"ov.clipboard.write({type: 'text'})", "err:Error:1002:clipboard.write text item requires string `text`"},
        {"ov.clipboard.write({type: 'image'})", "err:Error:1002:clipboard.write image item requires string `filePath`"},
        {"ov.clipboard.write({type: 'image', filePath: '  '})", "err:Error:1002:clipboard image filePath is required"},
        {"ov.clipboard.write({type: 'image', filePath: '/etc/hosts'})",
         "err:Error:1002:clipboard image filePath must be an ov:// path or a file returned by ov.pickFile/ov.pickMedia"},
        {"ov.clipboard.write({type: 'image', filePath: 'file:///etc/hosts'})",
         "err:Error:1002:clipboard image filePath must be an ov:// path or a file returned by ov.pickFile/ov.pickMedia"},
        {"ov.clipboard.write({type: 'image', filePath: 'ov://userdata/pics/folder'})",
         "err:Error:1002:clipboard image filePath is not a file: " +
             (app_->user_data_dir() / "pics" / "folder").string()},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(settle(call), expected) << call;
    EXPECT_TRUE(settle("ov.clipboard.read({type: 5})").starts_with("err:TypeError:E_TYPE:")) << "type 5";
}

TEST_F(ClipboardMembers, ReadsGiveStatusesItemsAndImageFiles) {
    EXPECT_EQ(settle("ov.clipboard.types().then(t => JSON.stringify(t))"), "ok:[]");
    EXPECT_EQ(settle("ov.clipboard.readText().then(r => JSON.stringify(r))"), "ok:{\"status\":\"empty\"}");
    // An empty string is still text: the status turns from "empty" to "ok" with a text of length
    // zero.
    ASSERT_EQ(settle("ov.clipboard.writeText('')"), "ok:undefined");
    EXPECT_EQ(settle("ov.clipboard.readText().then(r => JSON.stringify(r))"), "ok:{\"status\":\"ok\",\"text\":\"\"}");
    // Asking for an image of a text-only clipboard leaves no file behind.
    EXPECT_EQ(settle("ov.clipboard.read({type: 'image'}).then(r => JSON.stringify(r))"), "ok:{\"status\":\"empty\"}");
    EXPECT_TRUE(image_files().empty());

    // The spaces around the path are deliberate: the write must accept it after trimming. The
    // image also replaces the earlier text, so the types list holds only "image".
    ASSERT_EQ(settle("ov.clipboard.write({type: 'image', filePath: ' ov://userdata/pics/dot.png '})"), "ok:undefined");
    EXPECT_EQ(settle("ov.clipboard.types().then(t => JSON.stringify(t))"), "ok:[\"image\"]");
    EXPECT_EQ(settle("ov.clipboard.readText().then(r => JSON.stringify(r))"), "ok:{\"status\":\"empty\"}");
    const auto out = settle("ov.clipboard.read().then(r => r.status + ' ' + r.items.length + ' ' + r.items[0].type + "
                            "' ' + r.items[0].filePath)");
    EXPECT_TRUE(out.starts_with("ok:ok 1 image ov://temp/")) << out;
    const auto files = image_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("ov_"));
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pixels are compared rather than file bytes, so the test does not depend on how the PNG was
    // encoded.
    const auto decoded = platform::decode_image_rgba(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{9, 8, 7, 255}));
}

TEST_F(ClipboardMembers, APickedFileUriIsWrittenOnlyWithItsGrant) {
    // This folder lies beside the session temp directory, not in it, so the file can only be named
    // by a file URI.
    const auto outside = app_->session_temp_dir().parent_path() / "picked images";
    fs::create_directories(outside);
    fs::copy_file(app_->user_data_dir() / "pics" / "dot.png", outside / "dot 1.png", fs::copy_options::overwrite_existing);
    std::string uri = "file://";
    // Only spaces are escaped, so "dot 1.png" becomes "dot%201.png". The write has to decode the
    // URI again to find the file.
    for (const char c : (outside / "dot 1.png").string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
    const auto write = "ov.clipboard.write({type: 'image', filePath: '" + uri + "'})";
    EXPECT_EQ(settle(write),
              "err:Error:1002:clipboard image filePath must be an ov:// path or a file returned by ov.pickFile/ov.pickMedia");
    // The same call is refused before this line and accepted after it. The grant for this app,
    // session and exact URI is the only thing that changed.
    ASSERT_TRUE(ovapp::add_transient_file_grant(app_->app_id(), app_->session_id(), uri));
    EXPECT_EQ(settle(write), "ok:undefined");
    EXPECT_EQ(settle("ov.clipboard.types().then(t => JSON.stringify(t))"), "ok:[\"image\"]");
}

TEST_F(ClipboardMembers, ReadsAtTheSameMomentGetFilesOfTheirOwn) {
    ASSERT_EQ(settle("ov.clipboard.write({type: 'image', filePath: 'ov://userdata/pics/dot.png'})"), "ok:undefined");
    // The set drops equal paths, so its size is 3 only if no two reads were given the same file.
    const auto out = settle(
        "Promise.all([ov.clipboard.read(), ov.clipboard.read(), ov.clipboard.read()]).then(rs => "
        "new Set(rs.map(r => r.items[0].filePath)).size)");
    EXPECT_EQ(out, "ok:3");
    EXPECT_EQ(image_files().size(), 3u);
}

TEST_F(ClipboardMembers, TextAndImageAreListedTextFirstAndClearEmpties) {
    // The test offers both targets to the store in one call, because a script write carries a
    // single item type.
    auto store = platform::clipboard_store();
    const auto png = platform::encode_png_rgba({1, 1, {1, 2, 3, 255}});
    ASSERT_TRUE(png);
    ASSERT_TRUE(store->offer({{platform::kClipboardTextTarget, {'h', 'i'}}, {platform::kClipboardPngTarget, *png}}));
    EXPECT_EQ(settle("ov.clipboard.types().then(t => JSON.stringify(t))"), "ok:[\"text\",\"image\"]");
    const auto out = settle("ov.clipboard.read().then(r => r.items.map(i => i.type + ':' + (i.text ?? "
                            "i.filePath.slice(0, 10))).join(','))");
    EXPECT_EQ(out, "ok:text:hi,image:ov://temp/");
    EXPECT_EQ(settle("ov.clipboard.clear()"), "ok:undefined");
    EXPECT_EQ(settle("ov.clipboard.types().then(t => JSON.stringify(t))"), "ok:[]");
}

}  // namespace
}  // namespace orvane::logic::device
