// The X11 clipboard against xclip, another client of our own Xvfb: what we
// write, xclip prints; what xclip offers, we read; texts larger than one
// request go through INCR both ways.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <ostrel/winsys/testing/xvfb.h>

#include "orvane/platform/clipboard.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Runs the process-wide clipboard functions against xclip processes started on the suite's own
// display. SetUp installs a store for that display before each test, and TearDown takes it out
// again. For the outward direction a test writes and compares what xclip_out captures; for the
// inward one xclip_in makes xclip the owner and the test reads. The server outlives the single
// test, so each test first sets the clipboard itself.
class X11Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new ostrel::winsys::testing::Xvfb(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A fatal failure here makes gtest leave out the test body, but TearDown still runs.
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        store = open_x11_clipboard(server->display().c_str());
        ASSERT_TRUE(store);
        set_clipboard_store(store);
        // The process id keeps test programs running at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("clipboard-x11-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        set_clipboard_store(nullptr);
        fs::remove_all(dir);
    }

    // xclip's output for `args` (it exits once it has printed).
    std::string xclip_out(const std::string& args) {
        // The shell splits and expands `args`, so callers pass plain words only.
        const auto command = "DISPLAY=" + server->display() + " xclip " + args;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return "<no xclip>";
        std::string out;
        char buffer[65536];
        // Appending by count keeps NUL bytes, which PNG output contains.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }
    // Has xclip take the clipboard with `file` (it stays to serve it). Its
    // command returns before its background half owns the clipboard: we
    // empty it first and wait until the owner lists something else.
    int xclip_in(const std::string& args, const fs::path& file) {
        // Callers compare the result with 0, so -1 reads as a failed command.
        if (!clear_clipboard()) return -1;
        // The xclip that stays behind inherits these redirections and so does not hold the test's
        // own output open.
        const auto command = "DISPLAY=" + server->display() + " xclip -selection clipboard " + args + " -i '" +
                             file.string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // An emptied clipboard lists "TARGETS" alone, so any other answer ends the wait. After
        // 1000 tries the status is returned all the same, and the caller's read shows the failure.
        for (int i = 0; i < 1000 && xclip_out("-o -selection clipboard -t TARGETS") == "TARGETS\n"; ++i) {
        }
        return status;
    }
    fs::path write_file(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before xclip opens it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    static ostrel::winsys::testing::Xvfb* server;
    std::shared_ptr<ClipboardStore> store;
    fs::path dir;
};
ostrel::winsys::testing::Xvfb* X11Clipboard::server = nullptr;

std::string big_text(std::size_t size) {
    std::string text;
    text.reserve(size);
    // Numbered lines make a lost, repeated or swapped chunk visible. Whole lines are added, so the
    // text can exceed `size`: 15 asks for two lines of 10 bytes and gives 20.
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " \xC3\xA9\n";
    return text;
}

TEST_F(X11Clipboard, WrittenTextIsPrintedByAnotherClient) {
    ASSERT_TRUE(write_clipboard(ClipboardText{"h\xC3\xA9llo"}));
    EXPECT_EQ(xclip_out("-o -selection clipboard"), "h\xC3\xA9llo");
    EXPECT_EQ(xclip_out("-o -selection clipboard -t TARGETS"), "TARGETS\nUTF8_STRING\n");
    // A text beyond one request goes in INCR chunks.
    const auto large = big_text(700 * 1024);
    ASSERT_TRUE(write_clipboard(ClipboardText{large}));
    EXPECT_EQ(xclip_out("-o -selection clipboard"), large);
}

TEST_F(X11Clipboard, AnotherClientsTextAndPngAreRead) {
    ASSERT_EQ(xclip_in("", write_file("small.txt", "from xclip")), 0);
    auto read = read_clipboard(ClipboardReadKind::Text, std::nullopt);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->text, "from xclip");

    // Larger than xclip sends in one piece: it offers INCR.
    const auto large = big_text(3 * 1024 * 1024);
    ASSERT_EQ(xclip_in("", write_file("large.txt", large)), 0);
    read = read_clipboard(ClipboardReadKind::Text, std::nullopt);
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_TRUE(read->text);
    EXPECT_EQ(read->text->size(), large.size());
    // EXPECT_TRUE keeps megabytes of text out of a failure message; the size check above already
    // tells a cut-off read.
    EXPECT_TRUE(*read->text == large);

    RgbaImage pixel{1, 1, {0, 0, 255, 255}};
    const auto png = encode_png_rgba(pixel);
    ASSERT_TRUE(png);
    const std::string png_bytes(png->begin(), png->end());
    ASSERT_EQ(xclip_in("-t image/png", write_file("blue.png", png_bytes)), 0);
    auto kinds = clipboard_types();
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->types, std::vector<ClipboardContentType>{ClipboardContentType::Image});
    // The image is delivered as a file at this path, not in the result itself.
    const auto out = dir / "read.png";
    read = read_clipboard(ClipboardReadKind::Any, out);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(read->text);
    ASSERT_TRUE(read->image);
    std::ifstream in(out, std::ios::binary);
    // Compares bytes, not pixels: the PNG must arrive exactly as xclip offered it.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), png_bytes);
}

TEST_F(X11Clipboard, WrittenImagesAreOfferedAsPngAndBmpAndClearEmpties) {
    RgbaImage pixel{1, 1, {0, 255, 0, 255}};
    const auto png = encode_png_rgba(pixel);
    ASSERT_TRUE(png);
    ASSERT_TRUE(write_clipboard(ClipboardImageFile{write_file("green.png", std::string(png->begin(), png->end()))}));
    const auto targets = xclip_out("-o -selection clipboard -t TARGETS");
    // Searches instead of comparing the whole list, so further targets may be offered.
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    const auto served = xclip_out("-o -selection clipboard -t image/png");
    const auto decoded = decode_image_rgba(std::span(reinterpret_cast<const std::uint8_t*>(served.data()), served.size()));
    ASSERT_TRUE(decoded);
    // Compares pixels, since the served PNG may be encoded differently from the file.
    EXPECT_EQ(decoded->pixels, pixel.pixels);

    ASSERT_TRUE(clear_clipboard());
    auto kinds = clipboard_types();
    ASSERT_TRUE(kinds);
    EXPECT_TRUE(kinds->types.empty());
    EXPECT_EQ(xclip_out("-o -selection clipboard -t TARGETS"), "TARGETS\n");
}

}  // namespace
}  // namespace orvane::platform
