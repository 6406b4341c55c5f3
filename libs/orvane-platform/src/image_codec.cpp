// Decoding and encoding through gdk-pixbuf. The loader reports the declared
// size before it decodes, which is where oversized images are stopped.
#include "orvane/platform/image_codec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include <fmt/format.h>

namespace orvane::platform {
namespace {

// Carries the loader's declared size out of the signal callback, so that decode_image_rgba can
// tell a size refusal from a decoding failure and quote the size in its message.
struct SizeCheck {
    bool refused = false;
    int width = 0;
    int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    // A negative size is clamped to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number; 0 counts as allowed.
    if (!decoded_size_allowed(static_cast<std::uint64_t>(std::max(width, 0)),
                              static_cast<std::uint64_t>(std::max(height, 0)))) {
        check->refused = true;
        // A zero size makes the loader stop before it allocates the pixels.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// Takes ownership of the error: the message is copied before the error is freed, and the caller
// must not use the pointer again. A null error gives the fallback.
std::string take_message(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

std::unexpected<ImageCodecError> undecodable(std::string text) {
    return std::unexpected(ImageCodecError{ImageCodecError::Kind::Decode, std::move(text)});
}

std::unexpected<ImageCodecError> unencodable(std::string text) {
    return std::unexpected(ImageCodecError{ImageCodecError::Kind::Encode, std::move(text)});
}

}  // namespace

bool decoded_size_allowed(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return true;
    // Bounding each side first keeps the product below from wrapping. With the 512 MiB limit
    // quoted in decode_image_rgba, it is at most 2^58.
    if (width > kMaxDecodedImageBytes || height > kMaxDecodedImageBytes) return false;
    // Dividing the limit by 4 turns bytes into RGBA pixels.
    return width * height <= kMaxDecodedImageBytes / 4;
}

std::expected<RgbaImage, ImageCodecError> decode_image_rgba(std::span<const std::uint8_t> bytes, std::string_view type) {
    if (bytes.empty()) return undecodable("the file is empty");
    GdkPixbufLoader* loader = nullptr;
    if (type.empty()) {
        loader = gdk_pixbuf_loader_new();
    } else {
        GError* unknown = nullptr;
        // The view may lack a terminating null, so it is copied into a string for the C call.
        loader = gdk_pixbuf_loader_new_with_type(std::string(type).c_str(), &unknown);
        if (!loader) return undecodable(take_message(unknown, "no decoder for the image type"));
    }
    SizeCheck check;
    // The loader keeps a bare pointer to the local check, so it must be released before this
    // function returns.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    GError* close_error = nullptr;
    // The loader must be closed before its last reference goes, even after a failed write. In that
    // case the write's error is the one reported, so close is given nowhere to store another.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
    auto refused = [&] {
        return std::unexpected(ImageCodecError{ImageCodecError::Kind::TooLarge,
                                               fmt::format("image of {}x{} pixels exceeds 512 MiB", check.width,
                                                           check.height)});
    };
    // Tested before the results of write and close, because the zero size can make them fail too,
    // and the caller would then see Decode instead of TooLarge.
    if (check.refused) {
        if (error) g_error_free(error);
        if (close_error) g_error_free(close_error);
        g_object_unref(loader);
        return refused();
    }
    if (!written || !closed) {
        auto text = written ? take_message(close_error, "image could not be decoded")
                            : take_message(error, "image could not be decoded");
        if (written && error) g_error_free(error);
        g_object_unref(loader);
        return undecodable(std::move(text));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
        g_object_unref(loader);
        return undecodable("image could not be decoded");
    }
    // The loader owns pixbuf, while this call returns a new image that outlives it. FALSE means no
    // colour is made transparent; pixels without alpha become opaque.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(loader);
    if (!rgba) return undecodable("image could not be converted to RGBA");
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    const guint8* data = gdk_pixbuf_read_pixels(rgba);
    const std::size_t row = std::size_t(image.width) * 4;
    image.pixels.resize(row * image.height);
    // Rows in the pixbuf may end in padding, so they are copied one by one without it. A 3x2 image
    // gives rows of 12 bytes and 24 in all, the exact size encode_png_rgba requires.
    for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(image.pixels.data() + y * row, data + y * stride, row);
    g_object_unref(rgba);
    return image;
}

std::expected<std::vector<std::uint8_t>, ImageCodecError> encode_png_rgba(const RgbaImage& image) {
    // The width limit keeps the row length, width * 4, within the int passed below: 536870911 * 4
    // is 2147483644.
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return unencodable("image has no pixels or an inconsistent size");
    // GLib copies the pixels here, and the pixbuf holds its own reference to that copy, so this
    // one can be dropped straight after.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return unencodable("image could not be wrapped for encoding");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The final nullptr ends the list of save options, which is empty here.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return unencodable(take_message(error, "PNG encoding failed"));
    // The buffer belongs to GLib's allocator, so its bytes are copied into the vector and it is
    // released with g_free.
    std::vector<std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(buffer),
                                  reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

}  // namespace orvane::platform
