// Image codecs and resampling: gdk-pixbuf, libwebp, librsvg, pixman, cairo.
#include <ostrel/winsys/image.h>

#include "cairo_util.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <pixman.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel::winsys {

using namespace detail;

// Turns encoded image bytes into premultiplied 32-bit ARGB pixels, rescales them, writes them as
// PNG and compares two images. The decoders test the byte count first, then the dimensions, before
// allocating pixels of the full size; the leading bytes choose between WebP, SVG and the
// gdk-pixbuf loader. Every decoder ends in an image made by `blank`, which clamps negative sizes
// to zero and gives an empty image when a side is over the surface limit. The resampler and the
// comparisons rely on the row layout that `blank` sets up: rows lie one after another without
// padding, so pixel (x, y) is at y * width + x.
Image Image::blank(std::int32_t width, std::int32_t height) {
    Image img;
    if (width > kMaxSurfaceExtent || height > kMaxSurfaceExtent) return img;
    img.width = std::max(0, width);
    img.height = std::max(0, height);
    img.pixels.assign(std::size_t(img.width) * std::size_t(img.height), 0u);
    return img;
}

namespace {

// Takes 64-bit sides so that header values reach the test unclipped and the product is not cut to
// 32 bits: 70000 × 70000 is 4,900,000,000, which would wrap in 32 bits and could pass as small.
// Zero and negative sides fail too, so callers report those as too large.
bool within(const DecodeLimits& limits, std::int64_t w, std::int64_t h) {
    return w > 0 && h > 0 && w <= limits.max_width && h <= limits.max_height &&
           std::uint64_t(w) * std::uint64_t(h) <= limits.max_pixels;
}

// Scales each colour by alpha, where adding 127 before the division rounds to nearest: 200 at
// alpha 128 gives (25600 + 127) / 255 = 100. Colour 255 gives exactly the alpha and alpha 0 gives
// 0, so no channel ends above its alpha.
std::uint32_t premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto mul = [a](std::uint8_t c) { return std::uint32_t((c * a + 127) / 255); };
    return (std::uint32_t(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

// The length test must come first: it keeps memcmp from reading past the end of a short input.
bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Looks only at the first 4096 bytes. The text must open with '<' after an optional byte order
// mark and white space, but `<svg` may come later, so an XML declaration or a comment can stand
// before it. An SVG whose tag starts beyond that window goes to the pixbuf loader instead.
bool looks_like_svg(std::span<const std::uint8_t> b) {
    std::string_view text(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 4096));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<' && text.find("<svg") != std::string_view::npos;
}

std::expected<Image, Error> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::unexpected(Error::ImageDecode);
    // The header alone gives the size, so the limits are applied before the buffer of w * h * 4
    // bytes is allocated.
    if (!within(limits, w, h)) return std::unexpected(Error::ImageTooLarge);
    std::vector<std::uint8_t> bgra(std::size_t(w) * std::size_t(h) * 4);
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), bgra.data(), bgra.size(), w * 4))
        return std::unexpected(Error::ImageDecode);
    // libwebp writes straight alpha in the byte order blue, green, red, alpha. Red is therefore at
    // offset 2, and the colours still have to be multiplied by alpha here.
    Image img = Image::blank(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = premultiply(bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4], bgra[i * 4 + 3]);
    return img;
}

// The size a PNG, GIF or BMP header declares, read before any decoder runs;
// other formats are checked when their decoder reports the size.
std::optional<std::pair<std::int64_t, std::int64_t>> declared_size(std::span<const std::uint8_t> b) {
    // PNG stores its sizes with the high byte first. The shifts are done unsigned, so a top byte
    // of 0x80 or more gives a large positive size that the limits reject, not a negative one.
    auto be32 = [&](std::size_t at) {
        return std::int64_t((std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
                            (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]));
    };
    // Low byte first: the bytes 0x80 0x02 make 0x0280, which is 640.
    auto le16 = [&](std::size_t at) { return std::int64_t(b[at] | (b[at + 1] << 8)); };
    // Goes through a signed 32-bit value so that a negative BMP height keeps its sign when
    // widened.
    auto le32 = [&](std::size_t at) {
        return std::int64_t(std::int32_t(std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
                                         (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24)));
    };
    // The 8-byte signature and a 4-byte chunk length come before `IHDR` at offset 12. Width and
    // height follow at 16 and 20, so 24 bytes must be there before they are read.
    if (starts_with(b, "\x89PNG\r\n\x1a\n") && b.size() >= 24 && starts_with(b, "IHDR", 12)) return std::pair{be32(16), be32(20)};
    if (starts_with(b, "GIF8") && b.size() >= 10) return std::pair{le16(6), le16(8)};
    if (starts_with(b, "BM") && b.size() >= 26) {
        // Already 64 bits wide here, so negating even the lowest 32-bit value cannot overflow.
        const auto h = le32(22);
        return std::pair{le32(18), h < 0 ? -h : h};  // negative height: top-down rows
    }
    return std::nullopt;
}

// Carries the limits into the loader's C callback and the verdict back out. It lives on the stack
// of `decode_pixbuf`, so the loader must not emit the signal after that function returns.
struct SizeCheck {
    const DecodeLimits* limits;
    bool too_large = false;
};

// The loader emits this once it knows the size and before it allocates the pixels, which is the
// one point where the size can still be replaced. It cannot return an error, so the refusal is
// left in `too_large` for `decode_pixbuf` to find.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    if (!within(*check->limits, width, height)) {
        check->too_large = true;
        // Decode to a single pixel instead, so the declared size is never allocated.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

std::expected<Image, Error> decode_pixbuf(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // An unknown header is no failure: without a declared size the check falls to
    // `on_size_prepared`.
    if (auto size = declared_size(bytes); size && !within(limits, size->first, size->second))
        return std::unexpected(Error::ImageTooLarge);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    SizeCheck check{&limits};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    GError* error = nullptr;
    const bool wrote = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    // Cleared between the two calls because GLib expects the error pointer to be null on entry.
    if (error) g_clear_error(&error);
    // Closed even when the write failed, since a loader has to be closed before its last reference
    // goes. Closing also finishes the decoding, so truncated data may be reported only here.
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    if (error) g_clear_error(&error);
    // Tested before the pixbuf is fetched: the shrunken one-pixel decode may well have succeeded
    // and would otherwise be returned as the picture.
    if (check.too_large) {
        g_object_unref(loader);
        return std::unexpected(Error::ImageTooLarge);
    }
    // The loader owns this pixbuf, so the loader may be released only after the pixels have been
    // copied out.
    GdkPixbuf* pixbuf = (wrote && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        g_object_unref(loader);
        return std::unexpected(Error::ImageDecode);
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    Image img = Image::blank(w, h);
    for (int y = 0; y < h; ++y) {
        // Steps by the row stride, not by w * channels, because rows may end in padding. The
        // product is taken in pointer width so that a tall image does not overflow an int.
        const guchar* row = px + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            const guchar* p = row + x * channels;
            // A pixbuf without alpha has three bytes a pixel, so p[3] would belong to the next
            // pixel; such pixels count as opaque.
            img.pixels[std::size_t(y) * w + x] = premultiply(p[0], p[1], p[2], alpha ? p[3] : 255);
        }
    }
    g_object_unref(loader);
    return img;
}

// Owns one reference to the handle and releases it on every return path. Moving empties the
// source, so the reference is dropped once; copying and assigning are deleted, since either could
// release it twice or lose it.
struct SvgDocument {
    RsvgHandle* handle = nullptr;
    SvgDocument() = default;
    SvgDocument(SvgDocument&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;
    SvgDocument& operator=(SvgDocument&&) = delete;
    ~SvgDocument() {
        if (handle) g_object_unref(handle);
    }
};

// Draws into the pixels of `img` through a cairo surface laid over them. The document is scaled in
// proportion to fit the viewport, and whatever it leaves uncovered stays transparent.
std::expected<Image, Error> draw_svg(RsvgHandle* handle, std::int32_t width, std::int32_t height) {
    Image img = Image::blank(width, height);
    cairo_surface_t* s = surface_over(img);
    cairo_t* cr = cairo_create(s);
    RsvgRectangle viewport{0, 0, double(width), double(height)};
    GError* error = nullptr;
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_clear_error(&error);
    cairo_destroy(cr);
    // Flushed and destroyed before `img` is returned, so that the drawing has reached the pixels
    // and no surface still refers to them.
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    if (!ok) return std::unexpected(Error::ImageDecode);
    return img;
}

// Success is judged by the handle alone; the error text is dropped and callers get `ImageDecode`.
std::expected<SvgDocument, Error> load_svg(std::span<const std::uint8_t> bytes) {
    GError* error = nullptr;
    SvgDocument doc;
    doc.handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (error) g_clear_error(&error);
    if (!doc.handle) return std::unexpected(Error::ImageDecode);
    return doc;
}

}  // namespace

std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // The byte limit comes before any sniffing or parsing, so an oversized input costs no work.
    if (bytes.size() > limits.max_bytes) return std::unexpected(Error::ImageTooLarge);
    if (bytes.empty()) return std::unexpected(Error::ImageDecode);
    // A RIFF file has a 4-byte length after its tag, which is why `WEBP` is looked for at offset
    // 8.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes, limits);
    if (looks_like_svg(bytes)) {
        auto doc = load_svg(bytes);
        if (!doc) return std::unexpected(doc.error());
        double w = 0, h = 0;
        // Fails when the document's size cannot be turned into pixels, for example a width in
        // percent. `render_svg` can still draw such a document, because its caller supplies the
        // size.
        if (!rsvg_handle_get_intrinsic_size_in_pixels(doc->handle, &w, &h)) return std::unexpected(Error::ImageDecode);
        // Rounded up so that a fractional edge keeps its pixels: 23.2 × 10 becomes 24 × 10.
        const auto iw = std::int64_t(std::ceil(w)), ih = std::int64_t(std::ceil(h));
        if (!within(limits, iw, ih)) return std::unexpected(Error::ImageTooLarge);
        return draw_svg(doc->handle, std::int32_t(iw), std::int32_t(ih));
    }
    return decode_pixbuf(bytes, limits);
}

std::expected<Image, Error> render_svg(std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height,
                                       const DecodeLimits& limits) {
    // Here the limits apply to the size asked for, not to the size the document declares.
    if (bytes.size() > limits.max_bytes || !within(limits, width, height)) return std::unexpected(Error::ImageTooLarge);
    auto doc = load_svg(bytes);
    if (!doc) return std::unexpected(doc.error());
    return draw_svg(doc->handle, width, height);
}

// Applies only the byte limit, because nothing is drawn. Without a pixel size it falls back to the
// view box, which still gives the proportions; a document with neither yields a default `SvgSize`.
std::expected<SvgSize, Error> svg_intrinsic_size(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.size() > limits.max_bytes) return std::unexpected(Error::ImageTooLarge);
    auto doc = load_svg(bytes);
    if (!doc) return std::unexpected(doc.error());
    double w = 0, h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(doc->handle, &w, &h)) return SvgSize{w, h};
    gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(doc->handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
    if (has_box) return SvgSize{box.width, box.height};
    return SvgSize{};
}

namespace {

// The image averaged over blocks of fx × fy pixels (the last row and column
// of blocks may be cut); premultiplied pixels average as they are.
Image average_down(const Image& image, std::int32_t fx, std::int32_t fy) {
    // Rounds up so the cut blocks are counted: 5 pixels in blocks of 2 make (5 + 1) / 2 = 3
    // blocks, the last one a single column wide.
    const std::int32_t width = (image.width + fx - 1) / fx, height = (image.height + fy - 1) / fy;
    Image out = Image::blank(width, height);
    for (std::int32_t oy = 0; oy < height; ++oy) {
        const std::int32_t y_end = std::min(image.height, (oy + 1) * fy);
        for (std::int32_t ox = 0; ox < width; ++ox) {
            const std::int32_t x_end = std::min(image.width, (ox + 1) * fx);
            std::uint32_t sum[4] = {};
            std::uint32_t count = 0;
            for (std::int32_t y = oy * fy; y < y_end; ++y) {
                const std::uint32_t* row = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
                for (std::int32_t x = ox * fx; x < x_end; ++x) {
                    for (int c = 0; c < 4; ++c) sum[c] += (row[x] >> (8 * c)) & 0xFF;
                    ++count;
                }
            }
            std::uint32_t p = 0;
            // Divides by the pixels really summed, so cut blocks at the edges do not darken. Half
            // the count is added to round: 10 and 11 give (21 + 1) / 2 = 11.
            for (int c = 0; c < 4; ++c) p |= ((sum[c] + count / 2) / count) << (8 * c);
            out.pixels[std::size_t(oy) * std::size_t(width) + std::size_t(ox)] = p;
        }
    }
    return out;
}

}  // namespace

Image resample_lanczos(const Image& original, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || original.empty()) return Image::blank(0, 0);
    // The filter reads a footprint that grows with the square of the scale: a
    // 256-pixel icon made into the window's 16, 32 and 48 took 33 ms of the
    // start's main thread. Averaged down to about twice the size first, it
    // takes well under a millisecond and looks the same at that size.
    const std::int32_t fx = std::max(1, original.width / (2 * width)), fy = std::max(1, original.height / (2 * height));
    std::optional<Image> averaged;
    // Averaging leaves at least twice the target size for the filter. An icon 256 wide going to 16
    // has a factor of 256 / 32 = 8 and becomes 32 wide; going to 48 the factor is 2 and it becomes
    // 128 wide. The axes are reduced independently.
    if (fx >= 2 || fy >= 2) averaged = average_down(original, fx, fy);
    const Image& source = averaged ? *averaged : original;
    Image out = Image::blank(width, height);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, source.width, source.height,
                                                   const_cast<std::uint32_t*>(source.pixels.data()), source.width * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, out.pixels.data(), width * 4);
    // The transform maps destination to source, so shrinking has a scale above 1: 128 down to 48
    // gives about 2.67.
    const double sx = double(source.width) / width, sy = double(source.height) / height;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src, &t);
    int n = 0;
    // Downscaling samples with Lanczos over the source footprint; upscaling only reconstructs.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
        PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    // pixman has copied the parameters by now, so the array can go before the compositing.
    free(params);
    // Repeats the edge pixels for samples that fall outside the source; otherwise the borders
    // would blend with transparent black.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    // Lanczos rings; keep every colour channel within its alpha (premultiplied).
    for (auto& p : out.pixels) {
        // Alpha is left alone and only the colours are lowered: alpha 100 with red 104 becomes red
        // 100.
        const std::uint32_t a = p >> 24;
        const std::uint32_t r = std::min<std::uint32_t>((p >> 16) & 0xFF, a);
        const std::uint32_t g = std::min<std::uint32_t>((p >> 8) & 0xFF, a);
        const std::uint32_t b = std::min<std::uint32_t>(p & 0xFF, a);
        p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return out;
}

namespace {
// cairo calls this repeatedly with successive pieces of the file, so each piece is appended.
cairo_status_t append_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::expected<std::vector<std::uint8_t>, Error> encode_png(const Image& image) {
    if (image.empty()) return std::unexpected(Error::ImageEncode);
    cairo_surface_t* s = surface_over(image);
    std::vector<std::uint8_t> out;
    const auto status = cairo_surface_write_to_png_stream(s, append_png_bytes, &out);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(Error::ImageEncode);
    return out;
}

// Gives the box, with exclusive right and bottom edges, that holds every differing pixel. A
// missing earlier image or one of another size yields the whole image, and equal images yield an
// empty rectangle.
Rect changed_part(const Image* before, const Image& after) {
    const Rect whole{0, 0, after.width, after.height};
    if (!before || before->width != after.width || before->height != after.height) return whole;
    const std::size_t w = std::size_t(after.width);
    const auto row = [&](const Image& image, std::int32_t y) { return image.pixels.data() + std::size_t(y) * w; };
    const auto differs = [&](std::int32_t y) { return std::memcmp(row(*before, y), row(after, y), w * 4) != 0; };
    // The first and last rows that differ bound it; between them only the
    // columns outside the box so far can widen it. A whole page's new frame
    // (a zoom) is then read at two rows, where every row was compared whole.
    std::int32_t top = 0;
    while (top < after.height && !differs(top)) ++top;
    if (top == after.height) return Rect{};
    // Needs no lower bound check, because row `top` is known to differ and stops the loop.
    std::int32_t bottom = after.height;
    while (!differs(bottom - 1)) --bottom;
    // Starts as an inside-out box that the first row, known to differ, sets properly; the loop
    // ends early once the box spans the full width.
    std::size_t left = w, right = 0;
    for (std::int32_t y = top; y < bottom && (left > 0 || right < w); ++y) {
        const std::uint32_t* a = row(*before, y);
        const std::uint32_t* b = row(after, y);
        if (left > 0 && std::memcmp(a, b, left * 4) != 0) {
            std::size_t l = 0;
            while (a[l] == b[l]) ++l;
            left = l;
        }
        // Only columns right of the box are compared. With 10 columns, a first row differing at 3
        // and 6 sets the box to [3, 7); a later row differing at 8 is compared from 7 on and
        // widens it to [3, 9).
        const std::size_t from = std::max(right, left);
        if (from < w && std::memcmp(a + from, b + from, (w - from) * 4) != 0) {
            std::size_t r = w;
            while (a[r - 1] == b[r - 1]) --r;
            right = r;
        }
    }
    return Rect{std::int32_t(left), top, std::int32_t(right), bottom};
}

ImageDifference compare_images(const Image& a, const Image& b, std::uint32_t tolerance) {
    ImageDifference d;
    // Images of different sizes have no matching pixels, so they count as wholly different, with
    // the pixel count of the larger one.
    if (a.width != b.width || a.height != b.height) {
        d.max_channel_delta = 255;
        d.pixels_over_tolerance = std::uint64_t(std::max(a.pixels.size(), b.pixels.size()));
        return d;
    }
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        std::uint32_t worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int ca = int((a.pixels[i] >> shift) & 0xFF), cb = int((b.pixels[i] >> shift) & 0xFF);
            worst = std::max<std::uint32_t>(worst, std::uint32_t(std::abs(ca - cb)));
        }
        d.max_channel_delta = std::max(d.max_channel_delta, worst);
        // A pixel counts once, by its worst channel, and only when that is above the tolerance.
        // Channel differences of 5 and 3 at tolerance 5 raise the maximum to 5 but do not count
        // the pixel.
        if (worst > tolerance) ++d.pixels_over_tolerance;
    }
    return d;
}

}  // namespace ostrel::winsys
