// compressImage's platform half on a 12-megapixel image into a 1920 box
// (decode, Lanczos3 resize, encode, write), from a PNG and from a JPEG, beside
// libjpeg-turbo alone: an encode of the already-resized pixels, and for the
// JPEG a decode at the scale the product picks plus the encode of that, with
// the peak resident memory of each call. compressImage resamples on up to
// four threads, as many as the cores the process may run on: the times are
// wall-clock times, the CPU column the calling thread's alone.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/platform/image_compress.h"

namespace {

namespace fs = std::filesystem;
namespace pf = orvane::platform;

constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

struct BenchDir {
    fs::path path = fs::temp_directory_path() / fmt::format("image-compress-bench-{}", ::getpid());
    BenchDir() { fs::create_directories(path); }
    ~BenchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

BenchDir& bench_dir() {
    static BenchDir dir;
    return dir;
}

// A smooth RGB picture with some detail, so neither codec has it easy.
const pf::PixelImage& source_pixels() {
    static const pf::PixelImage image = [] {
        pf::PixelImage out{kWidth, kHeight, 3, 1, std::string(std::size_t(kWidth) * kHeight * 3, '\0')};
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const auto at = (std::size_t(y) * kWidth + x) * 3;
                out.pixels[at] = char(x * 255 / kWidth);
                out.pixels[at + 1] = char(y * 255 / kHeight);
                out.pixels[at + 2] = char(((x / 7) ^ (y / 5)) & 0xFF);
            }
        return out;
    }();
    return image;
}

const fs::path& source_png() {
    static const fs::path path = [] {
        const auto target = bench_dir().path / "source.png";
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGB;
        if (!png_image_write_to_file(&image, target.c_str(), 0, source_pixels().pixels.data(), 0, nullptr)) std::abort();
        return target;
    }();
    return path;
}

// The same picture as a camera would store it: 4:2:0 at quality 90.
const fs::path& source_jpeg() {
    static const fs::path path = [] {
        const auto target = bench_dir().path / "source.jpg";
        tjhandle handle = tjInitCompress();
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(source_pixels().pixels.data()), int(kWidth), 0,
                        int(kHeight), TJPF_RGB, &buffer, &size, TJSAMP_420, 90, 0) != 0)
            std::abort();
        std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(buffer), std::streamsize(size));
        tjFree(buffer);
        tjDestroy(handle);
        return target;
    }();
    return path;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The peak resident memory is reset before a call and read after it.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void compress_into_1920_box(benchmark::State& state, const fs::path& source) {
    pf::CompressImageRequest request;
    request.source = source.string();
    request.output_folder = bench_dir().path / "out";
    request.quality = 80;
    request.width = 1920;
    request.height = 1920;
    double peak = 0;
    for (auto _ : state) {
        reset_peak();
        auto out = pf::compress_image(request);
        peak = std::max(peak, peak_mib());
        if (!out) {
            state.SkipWithError(out.error().text.c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(*out);
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = peak;
}

void BM_CompressImage12MpInto1920Box(benchmark::State& state) { compress_into_1920_box(state, source_png()); }
void BM_CompressImage12MpJpegInto1920Box(benchmark::State& state) { compress_into_1920_box(state, source_jpeg()); }

// libjpeg-turbo alone on the JPEG: read, decode at half size (the smallest
// eighth that covers 1920 × 1440), encode; no resampling.
void BM_BareTurboJpegHalfDecodeAndEncode(benchmark::State& state) {
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    std::string pixels(std::size_t(kWidth / 2) * (kHeight / 2) * 3, '\0');
    for (auto _ : state) {
        auto bytes = read_bytes(source_jpeg());
        if (tjDecompress2(decoder, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()),
                          reinterpret_cast<unsigned char*>(pixels.data()), int(kWidth / 2), 0, int(kHeight / 2),
                          TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(decoder));
            break;
        }
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder, reinterpret_cast<const unsigned char*>(pixels.data()), int(kWidth / 2), 0,
                        int(kHeight / 2), TJPF_RGB, &buffer, &size, TJSAMP_444, 80, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(encoder));
            break;
        }
        benchmark::DoNotOptimize(size);
        tjFree(buffer);
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
}

void BM_BareTurboJpegOfResizedPixels(benchmark::State& state) {
    const auto [w, h] = pf::compressed_image_size(kWidth, kHeight, 1920, 1920);
    const auto resized = pf::resample_image(source_pixels(), std::uint32_t(w), std::uint32_t(h));
    tjhandle handle = tjInitCompress();
    double peak = 0;
    for (auto _ : state) {
        reset_peak();
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(resized.pixels.data()), int(w), 0, int(h),
                        TJPF_RGB, &buffer, &size, TJSAMP_444, 80, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(size);
        tjFree(buffer);
        peak = std::max(peak, peak_mib());
    }
    tjDestroy(handle);
    state.counters["peak_rss_MiB"] = peak;
}

BENCHMARK(BM_BareTurboJpegOfResizedPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressImage12MpInto1920Box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTurboJpegHalfDecodeAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressImage12MpJpegInto1920Box)->Unit(benchmark::kMillisecond);

}  // namespace
