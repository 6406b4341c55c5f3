#include "ostrel/adb/screen.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "ostrel/adb/command.h"

namespace ostrel::adb {
namespace {

// "screencap" without -p writes the frame raw: width, height and pixel format
// as little-endian 32-bit words, on newer systems a colour-space word too,
// then the rows. Formats 1 (RGBA_8888) and 2 (RGBX_8888) are four bytes a pixel.
struct RawFrame {
    std::uint32_t width = 0, height = 0;
    std::string_view pixels;  // width * height * 4 bytes
};

std::uint32_t word_at(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::optional<RawFrame> read_raw_frame(std::string_view bytes) {
    if (bytes.size() < 12) return std::nullopt;
    const std::uint64_t width = word_at(bytes, 0), height = word_at(bytes, 4), format = word_at(bytes, 8);
    if (width == 0 || height == 0 || (format != 1 && format != 2)) return std::nullopt;
    const std::uint64_t size = width * height * 4;
    for (const std::size_t header : {std::size_t{16}, std::size_t{12}})
        if (bytes.size() == header + size)
            return RawFrame{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bytes.substr(header)};
    return std::nullopt;
}

// The frame no wider than `max_width`, its aspect kept: each pixel of a
// smaller frame is the mean of the source pixels its box covers.
std::vector<unsigned char> scaled_rgbx(const RawFrame& frame, std::uint32_t max_width, std::uint32_t& width,
                                       std::uint32_t& height) {
    const auto* src = reinterpret_cast<const unsigned char*>(frame.pixels.data());
    if (frame.width <= max_width || max_width == 0) {
        width = frame.width;
        height = frame.height;
        return {src, src + frame.pixels.size()};
    }
    width = max_width;
    height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(frame.height) * max_width / frame.width)));
    std::vector<unsigned char> out(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t y0 = std::uint64_t(y) * frame.height / height;
        const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * frame.height / height));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t x0 = std::uint64_t(x) * frame.width / width;
            const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * frame.width / width));
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::uint32_t sy = y0; sy < y1; ++sy)
                for (std::uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src[(std::size_t(sy) * frame.width + sx) * 4 + c];
            const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
            unsigned char* px = &out[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
            px[3] = 255;
        }
    }
    return out;
}

std::optional<std::string> encode_jpeg(const std::vector<unsigned char>& rgbx, std::uint32_t width,
                                       std::uint32_t height, std::uint8_t quality) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int done = tjCompress2(handle.get(), rgbx.data(), static_cast<int>(width), 0, static_cast<int>(height),
                                 TJPF_RGBX, &jpeg, &size, TJSAMP_420, std::clamp<int>(quality, 1, 100), 0);
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (done != 0 || !jpeg) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(jpeg), size);
}

std::string temporary_png_path() {
    std::random_device random;
    return fmt::format("/data/local/tmp/ostrel-screencap-{:08x}{:08x}.png", random(), random());
}

}  // namespace

AdbResult<std::string> screenshot(Device& device, std::uint32_t max_width, std::uint8_t quality) {
    // The JPEG: the raw frame, scaled and encoded here. A refused or lost
    // connection ends the call; anything else falls back to the PNG.
    auto raw = device.exec("screencap", {}, kRawCaptureTimeout);
    if (!raw && (raw.error().kind == AdbErrorKind::Unauthorized || raw.error().kind == AdbErrorKind::Disconnected))
        return std::unexpected(raw.error());
    if (raw)
        if (const auto frame = read_raw_frame(*raw)) {
            std::uint32_t width = 0, height = 0;
            const auto pixels = scaled_rgbx(*frame, max_width, width, height);
            if (auto jpeg = encode_jpeg(pixels, width, height, quality); jpeg && jpeg->starts_with(kJpegStart))
                return std::move(*jpeg);
        }

    static const std::vector<std::string> kStraight = {"-p"};
    auto direct = device.exec("screencap", kStraight, kDirectCaptureTimeout);
    if (direct && direct->starts_with(kPngSignature)) return direct;

    // A name of its own, so captures running at once never share a file.
    const std::vector<std::string> to_file = {"-p", temporary_png_path()};
    auto captured = device.shell("screencap", to_file);
    AdbResult<std::string> png =
        captured ? device.pull(to_file[1]) : AdbResult<std::string>(std::unexpected(captured.error()));
    const std::vector<std::string> remove = {"-f", to_file[1]};
    (void)device.shell("rm", remove);
    if (!png) return png;
    if (!png->starts_with(kPngSignature))
        return std::unexpected(AdbError(AdbErrorKind::Protocol, "screencap did not produce a PNG"));
    return png;
}

AdbResult<void> press_key(Device& device, int android_code) {
    const std::vector<std::string> args = {"keyevent", std::to_string(android_code)};
    auto done = run_command(device, "input", args);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace ostrel::adb
