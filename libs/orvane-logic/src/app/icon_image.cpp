/*
 * Recognises an icon by its content and proves that a raster icon can be decoded. identify_icon
 * tries SVG text first and then the three raster signatures; check_icon_decodes takes the
 * resulting format and runs the matching checker. The raster checkers follow one path: read the
 * declared size, pass it through check_declared_size, then let the library decode. That order
 * keeps a small file with huge declared dimensions from causing a large allocation. No state is
 * shared between calls.
 */
#include "app/icon_image.h"

#include <cairo.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace orvane::logic::display {
namespace {

using ovapp::OvAppError;
using Checked = std::expected<void, OvAppError>;

OvAppError undecodable(std::string_view why) {
    return OvAppError::invalid_parameter(fmt::format("icon could not be decoded: {}", why));
}

// The white space at the start of `text` (Unicode White_Space), in bytes.
std::size_t leading_white_space(std::string_view text) {
    const auto kept = base::trim_white_space(text);
    // The trimmed view points into `text`, so the pointer difference is the number of bytes
    // skipped: two spaces before "<svg" give 2. When nothing is kept the whole length counts,
    // without relying on where an empty view points.
    return kept.empty() ? text.size() : static_cast<std::size_t>(kept.data() - text.data());
}

// `text` after the first `closing` at or after `from`; none when missing.
std::optional<std::string_view> after(std::string_view text, std::size_t from, std::string_view closing) {
    // Starting at `from` keeps the opening marker from supplying part of the closing one: in
    // "<!-->" the search for "-->" starts at offset 4 and finds nothing.
    const auto at = text.find(closing, from);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + closing.size());
}

// The size a header declares, against the limits.
Checked check_declared_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return std::unexpected(OvAppError::invalid_parameter("icon has no pixels"));
    // Bounding the sides first also keeps the product below from overflowing: it is at most 4096 *
    // 4096 * 4 = 67108864.
    if (width > kMaxIconSide || height > kMaxIconSide)
        return std::unexpected(undecodable(fmt::format("image of {}x{} pixels exceeds the limit of {}x{}", width,
                                                       height, kMaxIconSide, kMaxIconSide)));
    if (width * height * 4 > kMaxIconDecodedBytes)
        return std::unexpected(undecodable(fmt::format("image needs {} bytes decoded, more than the limit of {}",
                                                       width * height * 4, kMaxIconDecodedBytes)));
    return {};
}

const unsigned char* unsigned_bytes(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// ---- PNG (cairo) ----

struct PngInput {
    // A borrowed view: the bytes must outlive the decode. `at` counts the bytes already handed out
    // and stays within the size.
    std::string_view bytes;
    std::size_t at = 0;
};

cairo_status_t read_png_input(void* closure, unsigned char* data, unsigned int length) {
    auto* input = static_cast<PngInput*>(closure);
    // The subtraction cannot wrap because `at` never passes the end. A request for 12 bytes with
    // 10 left fails as a whole, which is how a truncated PNG is detected.
    if (input->bytes.size() - input->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, input->bytes.data() + input->at, length);
    input->at += length;
    return CAIRO_STATUS_SUCCESS;
}

Checked check_png(std::string_view bytes) {
    // IHDR is the first chunk: its type at 12, width at 16, height at 20 (big-endian).
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::unexpected(undecodable("PNG has no IHDR header"));
    const auto* b = unsigned_bytes(bytes);
    // The bytes are unsigned and widened to 64 bits before shifting, so a top byte of 0x80 or more
    // cannot turn the value negative. Bytes 00 00 01 00 give 256.
    auto be32 = [b](std::size_t at) {
        return (std::uint64_t(b[at]) << 24) | (std::uint64_t(b[at + 1]) << 16) | (std::uint64_t(b[at + 2]) << 8) |
               std::uint64_t(b[at + 3]);
    };
    if (auto size = check_declared_size(be32(16), be32(20)); !size) return size;
    PngInput input{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png_input, &input);
    // On failure cairo returns an error surface rather than null, so asking for its status and
    // destroying it are valid in both cases. The size is queried only on success and before the
    // surface is destroyed.
    const auto status = cairo_surface_status(surface);
    const bool empty = status == CAIRO_STATUS_SUCCESS &&
                       (cairo_image_surface_get_width(surface) == 0 || cairo_image_surface_get_height(surface) == 0);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(undecodable(cairo_status_to_string(status)));
    if (empty) return std::unexpected(OvAppError::invalid_parameter("icon has no pixels"));
    return {};
}

// ---- JPEG (libjpeg-turbo) ----

struct TurboJpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

Checked check_jpeg(std::string_view bytes) {
    // The owner destroys the decompressor on each return path below.
    std::unique_ptr<void, TurboJpegFree> handle(tjInitDecompress());
    // Without a handle the error text has to come from the library's global slot, hence the null
    // argument.
    if (!handle) return std::unexpected(undecodable(tjGetErrorStr2(nullptr)));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), unsigned_bytes(bytes), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0)
        return std::unexpected(undecodable(tjGetErrorStr2(handle.get())));
    // A stub without a frame header passes the header read and leaves the sizes unset.
    if (width <= 0 || height <= 0) return std::unexpected(undecodable("JPEG has no frame header"));
    if (auto size = check_declared_size(std::uint64_t(width), std::uint64_t(height)); !size) return size;
    // Multiplied as std::size_t rather than int; the check above has already bounded the result. A
    // 256x256 image takes 262144 bytes. The pitch of 0 passed to the decoder means tightly packed
    // rows, which is what this buffer holds.
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
    // Warnings (stray bytes after the image and the like) still give a whole image.
    if (tjDecompress2(handle.get(), unsigned_bytes(bytes), bytes.size(), pixels.data(), width, 0, height, TJPF_RGBA,
                      0) != 0 &&
        tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return std::unexpected(undecodable(tjGetErrorStr2(handle.get())));
    return {};
}

// ---- WebP (libwebp) ----

std::string_view webp_status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK: return "ok";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "unknown error";
}

Checked check_webp(std::string_view bytes) {
    WebPBitstreamFeatures features;
    if (const auto status = WebPGetFeatures(unsigned_bytes(bytes), bytes.size(), &features); status != VP8_STATUS_OK)
        return std::unexpected(undecodable(webp_status_text(status)));
    // The sizes are signed, and a negative one would become a huge number in the casts below.
    if (features.width < 0 || features.height < 0) return std::unexpected(undecodable("negative image size"));
    if (auto size = check_declared_size(std::uint64_t(features.width), std::uint64_t(features.height)); !size)
        return size;
    WebPDecoderConfig config;
    // Fails when the library's ABI does not match the headers this was built with.
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(undecodable("decoder version mismatch"));
    config.output.colorspace = MODE_RGBA;
    const auto status = WebPDecode(unsigned_bytes(bytes), bytes.size(), &config);
    // libwebp allocated the output itself, so it is released before the status is examined, on
    // success and failure alike.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(undecodable(webp_status_text(status)));
    return {};
}

}  // namespace

std::string_view icon_extension(IconFormat format) {
    switch (format) {
        case IconFormat::Png: return "png";
        case IconFormat::Jpeg: return "jpg";
        case IconFormat::WebP: return "webp";
        case IconFormat::Svg: break;
    }
    return "svg";
}

bool is_svg_text(std::string_view bytes) {
    // Binary data usually stops here, before any text is searched.
    if (!base::is_valid_utf8(bytes)) return false;
    std::string_view text = bytes;
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Each pass strips one item and shortens the text, so the loop ends. An XML declaration, a
    // newline, a comment and then "<svg>" are accepted on the third pass.
    for (;;) {
        text.remove_prefix(leading_white_space(text));
        if (text.starts_with("<svg")) {
            const auto rest = text.substr(4);
            // The element name must end right after "<svg": "<svg>", "<svg/>" and "<svg width"
            // pass, while "<svgfoo" and a bare "<svg" at the end of the data do not.
            return rest.starts_with('/') || rest.starts_with('>') || (!rest.empty() && leading_white_space(rest) > 0);
        }
        std::optional<std::string_view> next;
        // Comments are tested before other "<!" items; otherwise a '>' inside a comment would end
        // it too early.
        if (text.starts_with("<?")) next = after(text, 2, "?>");
        else if (text.starts_with("<!--")) next = after(text, 4, "-->");
        else if (text.starts_with("<!")) next = after(text, 2, ">");
        // Either an unterminated item or something that cannot come before the root element.
        if (!next) return false;
        text = *next;
    }
}

std::expected<IconFormat, OvAppError> identify_icon(std::string_view bytes) {
    // Trying SVG first cannot misjudge the others: PNG and JPEG start with bytes that are invalid
    // in UTF-8, and "RIFF" does not start with '<'.
    if (is_svg_text(bytes)) return IconFormat::Svg;
    // The first matching signature decides; the signatures of the formats we
    // refuse (GIF, TIFF, BMP, ICO, ...) never overlap these three.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return IconFormat::Png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return IconFormat::Jpeg;
    // Bytes 4 to 7 hold the RIFF length and are not compared. The size test comes first because
    // substr throws when its start lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return IconFormat::WebP;
    return std::unexpected(OvAppError::invalid_parameter("icon must be a PNG, JPEG, WebP or SVG image"));
}

std::expected<void, OvAppError> check_icon_decodes(IconFormat format, std::string_view bytes) {
    switch (format) {
        case IconFormat::Png: return check_png(bytes);
        case IconFormat::Jpeg: return check_jpeg(bytes);
        case IconFormat::WebP: return check_webp(bytes);
        case IconFormat::Svg: break;
    }
    return {};
}

}  // namespace orvane::logic::display
