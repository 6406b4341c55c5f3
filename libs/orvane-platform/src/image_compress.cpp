// Image compression into JPEG. Each decoder reads the declared size first and
// refuses an image whose pixels would exceed kMaxDecodedImageBytes before it
// allocates them.
#include "orvane/platform/image_compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/platform/image_codec.h"
#include "image_resample.h"
#include "plain_png.h"
#include "system_text.h"

namespace orvane::platform {
namespace {

using Decoded = std::expected<PixelImage, std::string>;

std::unexpected<PlatformError> failure(std::string_view prefix, std::string_view why) {
    return std::unexpected(PlatformError::platform(fmt::format("{}{}", prefix, why)));
}

// The declared size against the limit, before any pixel exists.
std::expected<void, std::string> check_declared(std::uint64_t width, std::uint64_t height, int channels,
                                                int bytes_per_channel) {
    return detail::check_decoded_size(width, height, channels, bytes_per_channel, kMaxDecodedImageBytes);
}

// Decoded pixels, rows `stride` bytes apart: a decoder's image, or rows in a
// large buffer (the plain PNG reader's keep their filter byte in front, and
// come with their filters still to undo).
struct Pixels {
    PixelImage image;
    detail::LargeBuffer owned;
    detail::PlainPng png;
    bool filtered = false;               // the rows of `png`, before unfilter_plain_png
    const std::uint8_t* rows = nullptr;  // inside `owned` or `png`
    std::uint32_t width = 0, height = 0;
    int channels = 0, bytes_per_channel = 1;
    std::size_t stride = 0;

    static Pixels of(PixelImage decoded) {
        Pixels out;
        out.width = decoded.width;
        out.height = decoded.height;
        out.channels = decoded.channels;
        out.bytes_per_channel = decoded.bytes_per_channel;
        out.stride = std::size_t(decoded.width) * std::size_t(decoded.channels) * std::size_t(decoded.bytes_per_channel);
        out.image = std::move(decoded);
        return out;
    }
    static Pixels of(detail::PlainPng png) {
        Pixels out;
        out.width = png.width;
        out.height = png.height;
        out.channels = png.channels;
        out.stride = png.stride;
        out.rows = png.pixels;
        out.png = std::move(png);
        out.filtered = true;
        return out;
    }
    static Pixels of(detail::LargeBuffer buffer, std::uint32_t width, std::uint32_t height, int channels) {
        Pixels out;
        out.width = width;
        out.height = height;
        out.channels = channels;
        out.stride = std::size_t(width) * std::size_t(channels);
        out.rows = buffer.data();
        out.owned = std::move(buffer);
        return out;
    }
    // Asked for each use: a short image's bytes move with the string.
    const std::uint8_t* data() const {
        return rows ? rows : reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Decoded decode_png(std::FILE* file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file)) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected(why);
    }
    // Palettes are read as their colours; everything else keeps its layout.
    image.format &= ~PNG_FORMAT_FLAG_COLORMAP;
    PixelImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = int(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
    out.bytes_per_channel = int(PNG_IMAGE_SAMPLE_COMPONENT_SIZE(image.format));
    if (auto checked = check_declared(out.width, out.height, out.channels, out.bytes_per_channel); !checked) {
        png_image_free(&image);
        return std::unexpected(checked.error());
    }
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected(why);
    }
    return out;
}

std::expected<std::string, std::string> read_all(std::FILE* file) {
    std::string bytes;
    // A regular file is read in one piece into a buffer of its size, not zeroed first.
    struct stat info{};
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.resize_and_overwrite(std::size_t(info.st_size),
                                   [file](char* at, std::size_t n) { return std::fread(at, 1, n, file); });
        if (std::ferror(file)) return std::unexpected(system_text(errno));
        if (bytes.size() < std::size_t(info.st_size)) return bytes;
    }
    char chunk[1 << 16];
    for (;;) {
        const auto got = std::fread(chunk, 1, sizeof chunk, file);
        bytes.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file)) return std::unexpected(system_text(errno));
    return bytes;
}

// A plain PNG by the reader of our own, its filters still to undo, any other
// through libpng, which reads the file again from its start.
std::expected<Pixels, std::string> decode_png_file(std::FILE* file) {
    struct stat info{};
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        detail::LargeBuffer bytes(std::size_t(info.st_size));
        const auto got = bytes ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (std::ferror(file)) return std::unexpected(system_text(errno));
        if (got == bytes.size() && bytes) {
            auto plain = detail::inflate_plain_png(std::span(bytes.data(), bytes.size()), kMaxDecodedImageBytes);
            if (plain) {
                if (!*plain) return std::unexpected(std::move(plain->error()));
                return Pixels::of(std::move(**plain));
            }
        }
    }
    std::rewind(file);
    auto decoded = decode_png(file);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return Pixels::of(std::move(*decoded));
}

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The smallest of the decoder's scales (eighths up to 1) whose image still
// covers width × height: the DCT does the coarse shrinking nearly for free,
// and the resampler only the last step.
tjscalingfactor jpeg_scale(int width, int height, std::uint64_t final_width, std::uint64_t final_height) {
    tjscalingfactor best{1, 1};
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const auto f = factors[i];
        if (f.num > f.denom) continue;
        if (std::uint64_t(TJSCALED(width, f)) < final_width || std::uint64_t(TJSCALED(height, f)) < final_height)
            continue;
        if (std::int64_t(f.num) * best.denom < std::int64_t(best.num) * f.denom) best = f;
    }
    return best;
}

// Decoded at the smallest scale that covers the final size of the request's
// targets (the declared size is checked against the limit all the same), into
// a buffer that is not zeroed first: the decoder writes every byte.
std::expected<Pixels, std::string> decode_jpeg(std::FILE* file, const CompressImageRequest& request,
                                               std::uint64_t& source_width, std::uint64_t& source_height) {
    auto bytes = read_all(file);
    if (!bytes) return std::unexpected(bytes.error());
    std::unique_ptr<void, TjFree> handle(tjInitDecompress());
    if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    auto* data = reinterpret_cast<unsigned char*>(bytes->data());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(bytes->size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    const int channels = colorspace == TJCS_GRAY ? 1 : 3;
    if (auto checked = check_declared(std::uint64_t(width), std::uint64_t(height), channels, 1); !checked)
        return std::unexpected(checked.error());
    source_width = std::uint64_t(width);
    source_height = std::uint64_t(height);
    const auto [fw, fh] = compressed_image_size(source_width, source_height, request.width, request.height);
    const auto scale = jpeg_scale(width, height, fw, fh);
    const auto out_width = std::uint32_t(TJSCALED(width, scale)), out_height = std::uint32_t(TJSCALED(height, scale));
    const std::size_t size = std::size_t(out_width) * std::size_t(out_height) * std::size_t(channels);
    detail::LargeBuffer pixels(size);
    if (!pixels) return std::unexpected(fmt::format("no memory for {} bytes of pixels", size));
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(bytes->size()), pixels.data(), int(out_width), 0,
                      int(out_height), channels == 1 ? TJPF_GRAY : TJPF_RGB, 0) != 0)
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    return Pixels::of(std::move(pixels), out_width, out_height, channels);
}

Decoded decode_webp(std::FILE* file) {
    auto bytes = read_all(file);
    if (!bytes) return std::unexpected(bytes.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes->size(), &features) != VP8_STATUS_OK)
        return std::unexpected(std::string("not a WebP image"));
    PixelImage out;
    out.channels = features.has_alpha ? 4 : 3;
    if (auto checked = check_declared(std::uint64_t(std::max(features.width, 0)),
                                      std::uint64_t(std::max(features.height, 0)), out.channels, 1);
        !checked)
        return std::unexpected(checked.error());
    out.width = std::uint32_t(features.width);
    out.height = std::uint32_t(features.height);
    out.pixels.resize(std::size_t(out.width) * out.height * std::size_t(out.channels));
    auto* target = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    const int stride = int(out.width) * out.channels;
    const auto* done = features.has_alpha
                           ? WebPDecodeRGBAInto(data, bytes->size(), target, out.pixels.size(), stride)
                           : WebPDecodeRGBInto(data, bytes->size(), target, out.pixels.size(), stride);
    if (!done) return std::unexpected(std::string("corrupt WebP image"));
    return out;
}

// Through gdk-pixbuf, in the format the extension named. Its pixels come as
// RGBA; an image that is opaque throughout keeps RGB, as the other decoders do.
Decoded decode_pixbuf(std::FILE* file, std::string_view type) {
    auto bytes = read_all(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto rgba = decode_image_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), type);
    if (!rgba) return std::unexpected(rgba.error().text);
    PixelImage out;
    out.width = rgba->width;
    out.height = rgba->height;
    if (out.width == 0 || out.height == 0) return std::unexpected(std::string("image has no pixels"));
    bool opaque = true;
    for (std::size_t at = 3; at < rgba->pixels.size() && opaque; at += 4) opaque = rgba->pixels[at] == 255;
    out.channels = opaque ? 3 : 4;
    if (!opaque) {
        out.pixels.assign(rgba->pixels.begin(), rgba->pixels.end());
        return out;
    }
    out.pixels.reserve(rgba->pixels.size() / 4 * 3);
    for (std::size_t at = 0; at + 3 < rgba->pixels.size(); at += 4)
        out.pixels.append(reinterpret_cast<const char*>(rgba->pixels.data() + at), 3);
    return out;
}

std::string lower_extension(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return base::ascii_lower(ext);
}

// Rounds half away from zero, at least 1.
std::uint64_t fitted(double value) {
    const double rounded = std::round(value);
    return rounded < 1 ? 1 : std::uint64_t(std::min(rounded, 4294967295.0));
}

std::uint64_t clamped(double value) {
    if (!(value > 0)) return 0;
    return std::uint64_t(std::min(value, 4294967295.0));
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> compressed_image_size(std::uint64_t ow, std::uint64_t oh,
                                                              std::optional<std::uint32_t> width,
                                                              std::optional<std::uint32_t> height) {
    const double w = double(ow), h = double(oh);
    std::pair<std::uint64_t, std::uint64_t> box{ow, oh};
    if (width && height) {
        const double s = std::min(double(*width) / w, double(*height) / h);
        if (s < 1) box = {clamped(w * s), clamped(h * s)};
    } else if (width) {
        if (*width < ow) box = {*width, clamped(h * (double(*width) / w))};
    } else if (height) {
        if (*height < oh) box = {clamped(w * (double(*height) / h)), *height};
    }
    if (box == std::pair{ow, oh}) return box;
    const double r = std::min(double(box.first) / w, double(box.second) / h);
    return {fitted(w * r), fitted(h * r)};
}

namespace {

// The whole factor of a shrink to half or less on both sides, else 1: blocks
// of that side never go below the final size, so Lanczos3 still makes the
// last step down.
std::uint32_t block_factor(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width, std::uint32_t height) {
    return std::max(1u, std::min(in_width / width, in_height / height));
}

}  // namespace

PixelImage resample_image(const PixelImage& image, std::uint32_t width, std::uint32_t height) {
    PixelImage out;
    out.channels = image.channels;
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0 || image.bytes_per_channel != 1 ||
        image.channels < 1 || image.channels > 4 ||
        image.pixels.size() < std::size_t(image.width) * image.height * std::size_t(image.channels))
        return out;
    out.width = width;
    out.height = height;
    out.pixels.resize_and_overwrite(std::size_t(width) * height * std::size_t(image.channels), [&](char* at, std::size_t n) {
        detail::resample_lanczos3(reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.width,
                                  image.height, std::size_t(image.width) * std::size_t(image.channels), image.channels,
                                  reinterpret_cast<std::uint8_t*>(at), width, height);
        return n;
    });
    return out;
}

namespace {

// Rows `pitch` bytes apart.
std::expected<std::string, ImageCodecError> encode_jpeg_rows(const std::uint8_t* pixels, std::uint32_t width,
                                                             std::uint32_t height, std::size_t pitch, int channels,
                                                             int quality) {
    const auto refused = [](std::string text) {
        return std::unexpected(ImageCodecError{ImageCodecError::Kind::Encode, std::move(text)});
    };
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        return refused(fmt::format("image of {}x{} pixels is outside 1..65535", width, height));
    if (channels != 1 && channels != 3)
        return refused(fmt::format("a {}-channel image cannot be written as JPEG", channels));
    std::unique_ptr<void, TjFree> handle(tjInitCompress());
    if (!handle) return refused(tjGetErrorStr2(nullptr));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Flags 0: baseline, standard Huffman tables.
    const int status = tjCompress2(handle.get(), pixels, int(width), int(pitch), int(height),
                                   channels == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                                   channels == 1 ? TJSAMP_GRAY : TJSAMP_444, std::clamp(quality, 1, 100), 0);
    if (status != 0) {
        if (buffer) tjFree(buffer);
        return refused(tjGetErrorStr2(handle.get()));
    }
    std::string out(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    return out;
}

// A baseline JPEG encoded in bands of rows as the resample finishes them, on
// the thread that made each, and joined into one scan with a restart marker
// between bands: restarts only reset the DC predictions and the bit buffer,
// so the decoded pixels are those of encode_jpeg_rows over the whole image.
// Every band but the last is the same multiple of 8 rows (the MCU height of
// grey and of 4:4:4), and is encoded exactly as that part of the whole image
// would be: blocks never reach across an MCU row, and only the last band's
// bottom is padded.
class JpegBands {
public:
    JpegBands(std::uint32_t width, std::uint32_t height, int channels, int quality)
        : width_(width), height_(height), channels_(channels), quality_(quality) {}

    // The most rows of a band whose MCUs still fit a restart interval (16 bits).
    static std::uint32_t most_rows(std::uint32_t width) {
        const std::uint32_t mcus_per_row = (width + 7) / 8;
        return std::max(1u, 65535u / std::max(mcus_per_row, 1u)) * 8;
    }

    // Rows [first, last) at `rows` (without padding), on any thread; false
    // once any band failed.
    bool encode(std::uint32_t first, std::uint32_t last, const std::uint8_t* rows) {
        auto handle = take();
        if (!handle) return fail(tjGetErrorStr2(nullptr));
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        const int status = tjCompress2(handle.get(), rows, int(width_), 0, int(last - first), channels_ == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                                       channels_ == 1 ? TJSAMP_GRAY : TJSAMP_444, std::clamp(quality_, 1, 100), 0);
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, [](unsigned char* b) {
            if (b) tjFree(b);
        });
        if (status != 0) return fail(tjGetErrorStr2(handle.get()));
        std::lock_guard lock(mutex_);
        handles_.push_back(std::move(handle));
        bands_.push_back(Band{first, last, std::string(reinterpret_cast<const char*>(buffer), size)});
        return error_.empty();
    }

    // The bands as one JPEG, once every row is in one.
    std::expected<std::string, ImageCodecError> join() {
        const auto refused = [](std::string text) {
            return std::unexpected(ImageCodecError{ImageCodecError::Kind::Encode, std::move(text)});
        };
        if (!error_.empty()) return refused(error_);
        std::sort(bands_.begin(), bands_.end(), [](const Band& a, const Band& b) { return a.first < b.first; });
        if (bands_.empty() || bands_.front().first != 0 || bands_.back().last != height_)
            return refused("the bands of the image do not cover it");
        if (bands_.size() == 1) return std::move(bands_.front().bytes);
        const std::uint32_t rows = bands_.front().last - bands_.front().first;
        std::vector<Scan> scans;
        scans.reserve(bands_.size());
        std::size_t total = 0;
        for (std::size_t i = 0; i < bands_.size(); ++i) {
            const auto& band = bands_[i];
            if (band.first != std::uint32_t(i) * rows || (i + 1 < bands_.size() && band.last - band.first != rows))
                return refused("the bands of the image are not of one height");
            auto scan = find_scan(band.bytes);
            if (!scan) return refused("the encoder wrote a JPEG of a layout not known here");
            total += scan->entropy_end - scan->entropy + 2;
            scans.push_back(*scan);
        }
        const auto& head = bands_.front().bytes;
        const auto& first = scans.front();
        std::string out;
        out.reserve(first.entropy + 6 + total + 2);
        out.append(head, 0, first.sos);
        // The frame's height is the whole image's.
        out[first.sof + 5] = char(height_ >> 8);
        out[first.sof + 6] = char(height_ & 0xFF);
        const std::uint32_t interval = rows / 8 * ((width_ + 7) / 8);
        const char restart[] = {char(0xFF), char(0xDD), 0, 4, char(interval >> 8), char(interval & 0xFF)};
        out.append(restart, sizeof restart);
        out.append(head, first.sos, first.entropy - first.sos);
        for (std::size_t i = 0; i < scans.size(); ++i) {
            if (i > 0) {
                out.push_back(char(0xFF));
                out.push_back(char(0xD0 + (i - 1) % 8));
            }
            out.append(bands_[i].bytes, scans[i].entropy, scans[i].entropy_end - scans[i].entropy);
        }
        out.push_back(char(0xFF));
        out.push_back(char(0xD9));
        return out;
    }

private:
    struct Band {
        std::uint32_t first, last;
        std::string bytes;
    };
    // Offsets in one band's JPEG: its frame header, its scan header, and the
    // entropy-coded data between that and the end of image.
    struct Scan {
        std::size_t sof = 0, sos = 0, entropy = 0, entropy_end = 0;
    };

    static std::optional<Scan> find_scan(const std::string& bytes) {
        const auto at = [&](std::size_t i) { return std::uint8_t(bytes[i]); };
        const std::size_t size = bytes.size();
        if (size < 4 || at(0) != 0xFF || at(1) != 0xD8 || at(size - 2) != 0xFF || at(size - 1) != 0xD9)
            return std::nullopt;
        Scan scan;
        bool frame = false;
        for (std::size_t i = 2; i + 4 <= size;) {
            if (at(i) != 0xFF) return std::nullopt;
            const std::uint8_t marker = at(i + 1);
            const std::size_t length = std::size_t(at(i + 2)) << 8 | at(i + 3);
            if (length < 2 || i + 2 + length > size - 2) return std::nullopt;
            if (marker == 0xC0) {
                if (length < 8) return std::nullopt;
                scan.sof = i;
                frame = true;
            } else if (marker == 0xDA) {
                if (!frame) return std::nullopt;
                scan.sos = i;
                scan.entropy = i + 2 + length;
                scan.entropy_end = size - 2;
                return scan;
            } else if (marker == 0xDD || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                          marker != 0xCC)) {
                // Restarts of its own, or another kind of frame.
                return std::nullopt;
            }
            i += 2 + length;
        }
        return std::nullopt;
    }

    std::unique_ptr<void, TjFree> take() {
        {
            std::lock_guard lock(mutex_);
            if (!handles_.empty()) {
                auto handle = std::move(handles_.back());
                handles_.pop_back();
                return handle;
            }
        }
        return std::unique_ptr<void, TjFree>(tjInitCompress());
    }

    bool fail(const char* why) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = why && *why ? why : "the encoder failed";
        return false;
    }

    std::uint32_t width_, height_;
    int channels_, quality_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<void, TjFree>> handles_;
    std::vector<Band> bands_;
    std::string error_;
};

}  // namespace

std::expected<std::string, ImageCodecError> encode_jpeg(const std::uint8_t* pixels, std::uint32_t width,
                                                        std::uint32_t height, int channels, int quality) {
    return encode_jpeg_rows(pixels, width, height, std::size_t(width) * std::size_t(std::max(channels, 0)), channels,
                            quality);
}

std::expected<std::filesystem::path, PlatformError> compress_image(const CompressImageRequest& request) {
    std::string_view source = request.source;
    if (source.empty()) return failure("URI is empty.", "");
    if (source.starts_with("file://")) source.remove_prefix(7);
    if (source.find("://") != std::string_view::npos) return failure("Unsupported URI scheme: ", source);
    const std::filesystem::path path{std::string(source)};

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return failure("Failed to open image: ", system_text(errno));
    const auto ext = lower_extension(path);
    // The size the decoder read; a JPEG's pixels may come already shrunk.
    std::uint64_t source_width = 0, source_height = 0;
    const auto general = [](Decoded decoded) -> std::expected<Pixels, std::string> {
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return Pixels::of(std::move(*decoded));
    };
    auto decoded = ext == "png"                    ? decode_png_file(file.get())
                   : ext == "jpg" || ext == "jpeg" ? decode_jpeg(file.get(), request, source_width, source_height)
                   : ext == "webp"                 ? general(decode_webp(file.get()))
                   : ext == "gif" || ext == "bmp"  ? general(decode_pixbuf(file.get(), ext))
                   : ext == "tif" || ext == "tiff" ? general(decode_pixbuf(file.get(), "tiff"))
                                                   : std::expected<Pixels, std::string>(std::unexpected(fmt::format(
                                                         "no decoder for the extension \"{}\"", ext)));
    file.reset();
    if (!decoded) return failure("Failed to decode image: ", decoded.error());

    Pixels image = std::move(*decoded);
    if (source_width == 0) {
        source_width = image.width;
        source_height = image.height;
    }
    const bool encodable = image.bytes_per_channel == 1 && (image.channels == 1 || image.channels == 3);
    const auto [fw, fh] = compressed_image_size(source_width, source_height, request.width, request.height);
    // A layout the encoder refuses is not resampled: it fails below all the same.
    const bool resized = encodable && (fw != image.width || fh != image.height);
    // A plain PNG's filters are undone while the resample starts on the rows
    // already undone, or else here.
    std::string unfilter_error;
    const detail::RowMaker unfilter = [&](const std::function<void(std::uint32_t)>& publish) {
        auto undone = detail::unfilter_plain_png(image.png, publish);
        if (!undone) unfilter_error = std::move(undone.error());
        return bool(undone);
    };
    if (image.filtered && (!resized || fw > 65535 || fh > 65535)) {
        if (!unfilter([](std::uint32_t) {})) return failure("Failed to decode image: ", unfilter_error);
        image.filtered = false;
    }
    std::optional<std::expected<std::string, ImageCodecError>> encoded_bands;
    if (resized) {
        if (fw > 65535 || fh > 65535)
            return failure("Failed to encode JPEG: ", fmt::format("image of {}x{} pixels is outside 1..65535", fw, fh));
        const auto threads = detail::resample_threads(std::uint64_t(image.width) * image.height);
        const auto factor = block_factor(image.width, image.height, std::uint32_t(fw), std::uint32_t(fh));
        const auto& make = image.filtered ? unfilter : detail::RowMaker();
        // Each band of rows is encoded as soon as it is made, by the thread
        // that made it, from rows of that thread's own: the resized image is
        // never whole in memory.
        JpegBands bands(std::uint32_t(fw), std::uint32_t(fh), image.channels, request.quality);
        const detail::Chunks chunks{8, JpegBands::most_rows(std::uint32_t(fw)),
                                    [&bands](std::uint32_t first, std::uint32_t last, const std::uint8_t* rows) {
                                        return bands.encode(first, last, rows);
                                    },
                                    true};
        // A plain PNG's rows are ours to write over: its blocks are averaged
        // as its filters are undone, while the rows are in that thread's cache.
        const bool made =
            factor >= 2 && image.filtered
                ? detail::shrink_in_place_and_resample_lanczos3(image.png.storage.data() + 1, image.width,
                                                                image.height, image.stride, image.channels, factor,
                                                                nullptr, std::uint32_t(fw), std::uint32_t(fh), threads,
                                                                make, chunks)
            : factor >= 2
                ? detail::shrink_and_resample_lanczos3(image.data(), image.width, image.height, image.stride,
                                                       image.channels, factor, nullptr, std::uint32_t(fw),
                                                       std::uint32_t(fh), threads, make, chunks)
                : detail::resample_lanczos3(image.data(), image.width, image.height, image.stride, image.channels,
                                            nullptr, std::uint32_t(fw), std::uint32_t(fh), threads, make, chunks);
        if (!made && !unfilter_error.empty()) return failure("Failed to decode image: ", unfilter_error);
        encoded_bands = bands.join();
        if (!*encoded_bands) return failure("Failed to encode JPEG: ", encoded_bands->error().text);
        image = Pixels{};
    }

    std::error_code error;
    std::filesystem::create_directories(request.output_folder, error);
    if (error) return failure("Failed to create output directory: ", error.message());
    std::filesystem::path output;
    int fd = -1;
    // Exclusive creation: a name another call took this millisecond moves on to the next.
    for (std::uint64_t millis = request.name_millis;; ++millis) {
        output = request.output_folder / fmt::format("ov_{}.jpg", millis);
        fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return failure("Failed to create output file: ", system_text(errno));

    auto encoded = encoded_bands ? std::move(*encoded_bands)
                   : encodable ? encode_jpeg_rows(image.data(), image.width, image.height, image.stride, image.channels,
                                                request.quality)
                             : std::expected<std::string, ImageCodecError>(std::unexpected(ImageCodecError{
                                   ImageCodecError::Kind::Encode,
                                   fmt::format("a {}-channel image of {} bits per channel cannot be written as JPEG",
                                               image.channels, image.bytes_per_channel * 8)}));
    if (!encoded) {
        ::close(fd);
        return failure("Failed to encode JPEG: ", encoded.error().text);
    }
    std::size_t written = 0;
    while (written < encoded->size()) {
        const auto n = ::write(fd, encoded->data() + written, encoded->size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : EIO;
            ::close(fd);
            return failure("Failed to encode JPEG: ", "write: " + system_text(why));
        }
        written += std::size_t(n);
    }
    if (::close(fd) != 0) return failure("Failed to encode JPEG: ", "write: " + system_text(errno));
    return output;
}

}  // namespace orvane::platform
