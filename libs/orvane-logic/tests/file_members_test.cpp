// ov.openFile and ov.getImageInfo from scripts of a running app, with a
// recording launcher in place of the desktop's opener.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "fs/file_members.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "ostrel/pal/shell_open.h"
#include "scratch_files.h"

namespace orvane::logic::fs {
namespace file_members_cases {

namespace stdfs = std::filesystem;
using scratch::write_file;

std::string png_bytes(std::uint32_t w, std::uint32_t h) {
    std::string b = "\x89PNG\r\n\x1A\n";
    // The explicit length 4 is needed because the literal starts with NUL bytes, at which the
    // plain constructor would stop. 0x0D is the 13 data bytes of an IHDR chunk.
    b += std::string("\0\0\0\x0D", 4) + "IHDR";
    // Width, then height, each as four bytes with the highest first: 64 becomes 00 00 00 40.
    for (auto v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
    // Zeros take the place of the last 5 header bytes and the 4 checksum bytes, with 8 to spare.
    // That serves a reader of dimensions, but it is no decodable picture.
    b += std::string(17, '\0');
    return b;
}

// A JPEG whose frame header comes after two full-size APP1 segments (128 KiB).
std::string jpeg_after_segments(std::uint16_t w, std::uint16_t h) {
    std::string b = "\xFF\xD8";
    for (int i = 0; i < 2; ++i) {
        // The length field FF FF counts its own two bytes, hence the 65533 bytes of filler. With
        // the marker a segment takes 65537 bytes, so the frame header starts at offset 2 + 2 *
        // 65537 = 131076.
        b += "\xFF\xE1\xFF\xFF";
        b += std::string(0xFFFF - 2, '\0');
    }
    b += std::string("\xFF\xC0\x00\x11\x08", 5);
    // JPEG stores the height before the width, the reverse of PNG, in two bytes each: 9 by 7 is
    // written 00 07 00 09.
    for (auto v : {h, w}) {
        b.push_back(static_cast<char>(v >> 8));
        b.push_back(static_cast<char>(v & 0xFF));
    }
    b += std::string(12, '\0');
    return b;
}

class FileMembers : public testing::AppScriptTest {
protected:
    FileMembers() : AppScriptTest("app.filemembers") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check
        // `app_` could be null on the next line.
        if (HasFatalFailure()) return;
        data_ = app_->user_data_dir();
        ASSERT_FALSE(data_.empty());
        ostrel::pal::set_shell_open_launcher([this](const std::vector<std::string>& argv)
                                                 -> std::expected<ostrel::pal::ProcessExit, ostrel::pal::ShellOpenError> {
            // The lock lets the launcher run on a thread other than the test's. The two outcome
            // fields are set by tests without it, so change them only between settled calls.
            std::lock_guard lock(mutex_);
            launches_.push_back(argv);
            // A launch error takes precedence over the exit code: the process counts as never
            // started.
            if (!launch_error_.empty())
                return std::unexpected(ostrel::pal::ShellOpenError{ostrel::pal::ShellOpenError::Kind::LaunchFailed, launch_error_});
            return ostrel::pal::ProcessExit{false, exit_code_};
        });
        start_script();
    }
    void TearDown() override {
        // The launcher refers to this fixture and must not outlive it.
        ostrel::pal::set_shell_open_launcher(nullptr);
        AppScriptTest::TearDown();
    }
    void check_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [expression, expected] : rows) EXPECT_EQ(settle(expression), expected) << expression;
    }
    // Returns a copy made under the lock, so the caller can examine it while further launches are
    // recorded.
    std::vector<std::vector<std::string>> launches() {
        std::lock_guard lock(mutex_);
        return launches_;
    }

    stdfs::path data_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> launches_;
    int exit_code_ = 0;
    std::string launch_error_;
};

TEST_F(FileMembers, OpenFileHandsOnlySafeFilesToTheOpener) {
    write_file(data_ / "doc.pdf", "%PDF-1.7\n");
    write_file(data_ / "run.pdf", "%PDF-1.7\n");
    // The content equals that of doc.pdf; the execute bits alone get this file refused.
    ASSERT_EQ(::chmod((data_ / "run.pdf").c_str(), 0755), 0);
    // The literal is split because E is a hex digit: written in one piece, the escape would read
    // on as \x7fE.
    write_file(data_ / "elf.pdf", "\x7f" "ELF\x02\x01\x01");
    write_file(data_ / "script.txt", "#!/bin/sh\necho hi\n");
    write_file(data_ / "app.desktop", "[Desktop Entry]\nExec=x\n");
    stdfs::create_directories(data_ / "folder");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"run.pdf", "refusing to open an executable file: "},
        {"elf.pdf", "refusing to open an executable file: "},
        {"script.txt", "refusing to open an executable file: "},
        {"app.desktop", "refusing to open a file of an executable type: "},
        {"folder", "not a regular file: "},
    };
    for (const auto& [name, why] : refused)
        EXPECT_EQ(settle("ov.openFile({filePath: 'ov://userdata/" + name + "', mode: 'external'})"),
                  "err:Error:3000:" + why + (data_ / name).string())
            << name;
    EXPECT_TRUE(launches().empty());

    EXPECT_EQ(settle("ov.openFile({filePath: 'ov://userdata/doc.pdf', fileType: 'PDF', showMenu: true})"),
              "ok:undefined");
    ASSERT_EQ(launches().size(), 1u);
    EXPECT_EQ(launches()[0], (std::vector<std::string>{"xdg-open", (data_ / "doc.pdf").string()}));

    exit_code_ = 4;
    EXPECT_EQ(settle("ov.openFile({filePath: 'ov://userdata/doc.pdf', mode: ' review '})"),
              "err:Error:1005:shell open exited with status 4");
    // Blanks around the mode are ignored, and a named mode launches just once even when it fails:
    // the count goes from 1 to 2.
    EXPECT_EQ(launches().size(), 2u);
    // Auto tries for review, then externally, and reports the second failure.
    exit_code_ = 0;
    launch_error_ = "No such file or directory";
    EXPECT_EQ(settle("ov.openFile({filePath: 'ov://userdata/doc.pdf'})"),
              "err:Error:1005:failed to launch shell open: No such file or directory");
    EXPECT_EQ(launches().size(), 4u);
}

TEST_F(FileMembers, OpenFileChecksItsArgumentsInOrder) {
    // Both arguments are wrong here and the mode is reported, so it is checked first. It is also
    // case-sensitive: 'Review' is refused.
    EXPECT_EQ(settle("ov.openFile({filePath: '', mode: 'Review'})"),
              "err:Error:1002:openFile requires mode to be auto, review, or external");
    EXPECT_EQ(settle("ov.openFile({filePath: ''})"), "err:Error:1002:openFile requires filePath");
    // Blanks pass the empty check and are the path resolver's to refuse.
    EXPECT_EQ(settle("ov.openFile({filePath: '   '})"), "err:Error:1003:empty path");
    // rfind with position 0 is a prefix test; the path that follows in the message is not
    // compared.
    EXPECT_EQ(settle("ov.openFile({filePath: 'ov://userdata/missing.pdf'})").rfind("err:Error:3000:file not found: ", 0), 0u);
    // Argument conversion errors are thrown by the call itself, so a plain try/catch sees them
    // without `settle`. 'made' would mean that the call got through.
    EXPECT_EQ(context_.eval("try { ov.openFile({}); 'made' } catch (e) { e.name + ' ' + e.code + ' ' + e.message }")
                  ->as_string(),
              "TypeError E_MISSING_PROPERTY Required field 'file_path' is missing");
    EXPECT_EQ(context_.eval("try { ov.openFile({filePath: 'a', showMenu: 1}); 'made' } catch (e) { e.code + ' ' + "
                            "e.message.startsWith(\"Failed to convert field 'show_menu': \") }")
                  ->as_string(),
              "E_INVALID_ARG true");
    EXPECT_TRUE(launches().empty());
    // Letter case doesn't matter, but the type must otherwise match exactly: neither a leading dot
    // nor a blank is stripped.
    const std::vector<std::pair<std::string, std::string>> mime = {
        {"PDF", "application/pdf"}, {"pdf", "application/pdf"}, {".pdf", "none"}, {" pdf", "none"},
        {"Xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"txt", "none"}};
    for (const auto& [type, expected] : mime)
        EXPECT_EQ(std::string(document_mime_type(type).value_or("none")), expected) << type;
}

TEST_F(FileMembers, ImageInfoFromTheHeaderAndTypeFromTheName) {
    // A relative path names a file of the app's own package.
    const auto bundle = app_->bundle_dir();
    ASSERT_FALSE(bundle.empty());
    write_file(data_ / "pic.png", png_bytes(64, 32));
    write_file(bundle / "pic.png", png_bytes(64, 32));
    // PNG content under other names separates the two sources: the dimensions come from the bytes,
    // the type from the extension. An unknown extension such as .dat counts as image/jpeg.
    write_file(bundle / "png-named.jpg", png_bytes(3, 4));
    write_file(bundle / "png.dat", png_bytes(5, 6));
    write_file(bundle / "art.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    write_file(bundle / "tiny.png", "\x89PNG");
    write_file(bundle / "exif.jpeg", jpeg_after_segments(9, 7));
    const auto absolute = (data_ / "pic.png").string();
    // The joined keys come first in the text, so an extra, absent or reordered field fails the row
    // too.
    const std::string fields = ".then((r) => Object.keys(r).join() + ' ' + [r.width, r.height, r.type, r.path].join())";
    check_rows({
        {"ov.getImageInfo({path: 'ov://userdata/pic.png'})" + fields,
         "ok:width,height,type,path 64,32,image/png,ov://userdata/pic.png"},
        {"ov.getImageInfo({path: ' pic.png '})" + fields, "ok:width,height,type,path 64,32,image/png,pic.png"},
        {"ov.getImageInfo({path: '" + absolute + "'})" + fields,
         "ok:width,height,type,path 64,32,image/png,ov://userdata/pic.png"},
        {"ov.getImageInfo({path: 'png-named.jpg'})" + fields, "ok:width,height,type,path 3,4,image/jpeg,png-named.jpg"},
        {"ov.getImageInfo({path: 'png.dat'})" + fields, "ok:width,height,type,path 5,6,image/jpeg,png.dat"},
        // The reader reads on while the header it needs lies further in.
        {"ov.getImageInfo({path: 'exif.jpeg'})" + fields, "ok:width,height,type,path 9,7,image/jpeg,exif.jpeg"},
        {"ov.getImageInfo({path: 'art.svg'})", "err:Error:1005:Failed to read image dimensions: unsupported image format"},
        {"ov.getImageInfo({path: 'tiny.png'})", "err:Error:1005:Failed to read image dimensions: unexpected end of file"},
        // A host path with no ov:// form never reaches the script, nor is it opened.
        {"ov.getImageInfo({path: '" + (bundle / "none.png").string() + "'})",
         "err:Error:1005:getImageInfo failed to convert path to ov:// uri"},
        {"ov.getImageInfo({path: 'none.png'})",
         "err:Error:1005:Failed to open image file " + (bundle / "none.png").string() + ": No such file or directory"},
    });
    EXPECT_EQ(context_.eval("try { ov.getImageInfo({}); 'made' } catch (e) { e.code + ' ' + e.message }")->as_string(),
              "E_MISSING_PROPERTY Required field 'path' is missing");
    // The extension is matched without regard to case, HEIF shares the type of HEIC, and a name
    // with no extension falls back to image/jpeg.
    EXPECT_EQ(image_mime_type("/a/B.HEIF"), "image/heic");
    EXPECT_EQ(image_mime_type("/a/b.tif"), "image/tiff");
    EXPECT_EQ(image_mime_type("/a/noext"), "image/jpeg");
}

}  // namespace file_members_cases
}  // namespace orvane::logic::fs
