/*
 * Turns clipboard reads and writes into operations on one shared ClipboardStore, converting
 * between PNG, packed bitmaps and RGBA pixels on the way. A read asks the store which targets it
 * lists, then takes text and a picture from those and saves the picture to the caller's path. A
 * write prepares the bytes of its targets first and hands the store one complete map. The store is
 * chosen on first use: the X11 one if DISPLAY leads to it, otherwise a map inside the process. It
 * then stays in the process state until it is replaced.
 */
#include "orvane/platform/clipboard.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

// Little-endian whatever the host's byte order, and without a bounds check: the caller has to know
// that four bytes exist from `at` on. The bytes 28 00 00 00 give 40.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The shift of a mask of exactly eight contiguous set bits; none otherwise.
std::optional<unsigned> byte_mask_shift(std::uint32_t mask) {
    // __builtin_ctz is undefined for zero, so an empty mask has to leave first.
    if (mask == 0) return std::nullopt;
    const unsigned shift = static_cast<unsigned>(__builtin_ctz(mask));
    // 0x0000FF00 has 8 trailing zeros and leaves 0xFF, so the shift is 8. A ten-bit mask such as
    // 0x3FF leaves more than 0xFF and gives none.
    if ((mask >> shift) != 0xFFu) return std::nullopt;
    return shift;
}

// The clipboard for a process without a display: nothing outside the process sees it. Calls from
// several threads take turns on the mutex, and readers get copies, so a later offer cannot change
// bytes already handed out.
class ProcessClipboard final : public ClipboardStore {
public:
    std::expected<std::vector<std::string>, PlatformError> targets() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : data_) names.push_back(name);
        return names;
    }
    std::expected<std::optional<std::vector<std::uint8_t>>, PlatformError> read(const std::string& target) override {
        std::lock_guard lock(mutex_);
        const auto found = data_.find(target);
        if (found == data_.end()) return std::optional<std::vector<std::uint8_t>>();
        return std::optional<std::vector<std::uint8_t>>(found->second);
    }
    std::expected<void, PlatformError> offer(std::map<std::string, std::vector<std::uint8_t>> data) override {
        std::lock_guard lock(mutex_);
        // Replaces the map as a whole, so no target of the previous offer stays listed beside the
        // new ones.
        data_ = std::move(data);
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> data_;
};

PlatformError encode_failed(const std::string& why) {
    return PlatformError::platform("failed to encode clipboard PNG: " + why);
}

bool listed(const std::vector<std::string>& targets, std::string_view name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
}

// The PNG of the first listed image target that yields a picture.
std::expected<std::optional<std::vector<std::uint8_t>>, PlatformError> read_image(ClipboardStore& store,
                                                                                   const std::vector<std::string>& targets) {
    // PNG comes first because it needs no conversion. An owner that lists PNG but delivers nothing
    // for it falls through to the bitmap, whereas a store error ends the read at once.
    if (listed(targets, kClipboardPngTarget)) {
        auto png = store.read(kClipboardPngTarget);
        if (!png) return std::unexpected(std::move(png.error()));
        // PNG bytes are passed on as they stand, unchecked.
        if (*png && !(*png)->empty()) return std::move(*png);
    }
    if (!listed(targets, kClipboardBmpTarget)) return std::optional<std::vector<std::uint8_t>>();
    auto bmp = store.read(kClipboardBmpTarget);
    if (!bmp) return std::unexpected(std::move(bmp.error()));
    if (!*bmp || (*bmp)->empty()) return std::optional<std::vector<std::uint8_t>>();
    auto rgba = rgba_from_dib(**bmp);
    // A bitmap that cannot be decoded counts as no picture, not as an error, so a read that also
    // wants text still returns the text. Only a failure to encode the decoded pixels is reported.
    if (!rgba) return std::optional<std::vector<std::uint8_t>>();
    auto encoded = encode_png_rgba(*rgba);
    if (!encoded) return std::unexpected(encode_failed(encoded.error().text));
    return std::optional<std::vector<std::uint8_t>>(std::move(*encoded));
}

std::expected<void, PlatformError> save_image(const std::filesystem::path& output, const std::vector<std::uint8_t>& png) {
    std::error_code ec;
    // A bare file name has no parent, so nothing is created and `ec` stays clear for the check
    // below.
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) return std::unexpected(PlatformError::platform("failed to prepare clipboard image dir: " + ec.message()));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing here flushes the buffered bytes while the stream state can still be checked. Left to
    // the destructor, a failed flush would go unnoticed.
    if (out) out.close();
    if (!out) {
        const int code = errno;
        return std::unexpected(PlatformError::platform(
            "failed to write clipboard image: " + std::string(code ? std::strerror(code) : "write failed")));
    }
    return {};
}

// A BMP file for other programs: the 14-byte file header before the block.
std::vector<std::uint8_t> bmp_file(const std::vector<std::uint8_t>& dib) {
    std::vector<std::uint8_t> file{'B', 'M'};
    put_u32(file, static_cast<std::uint32_t>(14 + dib.size()));
    put_u32(file, 0);
    // The pixels start after the file header and the 124-byte block header that dib_v5_from_rgba
    // writes, so this fits its output only. A 2x2 picture makes a block of 124 + 16 = 140 bytes, a
    // file of 154 bytes and pixels at 138.
    put_u32(file, 14 + 124);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

}  // namespace

std::string clipboard_text_from_bytes(std::span<const std::uint8_t> bytes) {
    // Text ends at the first zero byte, since some programs include a terminator: "AB", zero, "C"
    // becomes "AB". Without a zero, all bytes count.
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    if (end == 0) return {};
    // Invalid UTF-8 sequences are replaced, not refused, so the result is valid UTF-8 whatever the
    // owner sent. GLib allocates the string, hence the g_free after the copy.
    gchar* valid = g_utf8_make_valid(reinterpret_cast<const char*>(bytes.data()), static_cast<gssize>(end));
    std::string text(valid);
    g_free(valid);
    return text;
}

// Decodes 24-bit and 32-bit uncompressed bitmaps, the latter also with channel masks, into
// top-down RGBA rows. Checks run from the header outwards, so each field is read only once the
// block is known to reach that far; anything unsupported or cut short gives none.
std::optional<RgbaImage> rgba_from_dib(std::span<const std::uint8_t> block) {
    // A BMP file carries a 14-byte file header before the packed bitmap.
    if (block.size() >= 14 && block[0] == 'B' && block[1] == 'M') block = block.subspan(14);
    if (block.size() < 4) return std::nullopt;
    const std::uint32_t header = u32_at(block, 0);
    if (header < 40 || header > block.size()) return std::nullopt;
    const auto width = static_cast<std::int32_t>(u32_at(block, 4));
    const auto height = static_cast<std::int32_t>(u32_at(block, 8));
    // A negative height marks rows stored top-down, so only zero is refused along with the one
    // value that has no positive 32-bit counterpart. Height -2 gives two rows, the first stored
    // one on top.
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    const bool bottom_up = height > 0;
    const std::uint64_t rows = bottom_up ? std::uint64_t(height) : std::uint64_t(-std::int64_t(height));
    const std::uint16_t bits = u16_at(block, 14);
    const std::uint32_t compression = u32_at(block, 16);
    if (!(bits == 24 && compression == 0) && !(bits == 32 && (compression == 0 || compression == 3))) return std::nullopt;

    std::uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::optional<std::uint32_t> alpha_mask;
    if (compression == 3) {
        // With a 40-byte header the three masks follow it as separate words; a longer header holds
        // them at the same offsets. Either way bytes 40 to 51 must exist.
        if (block.size() < 52) return std::nullopt;
        masks[0] = u32_at(block, 40);
        masks[1] = u32_at(block, 44);
        masks[2] = u32_at(block, 48);
        if (header >= 56) alpha_mask = u32_at(block, 52);
    }
    // Masks behind a 40-byte header push the pixels back by 12 bytes to 52. Longer headers already
    // include them in their own size. A colour table, four bytes an entry, comes next and is
    // skipped.
    const std::uint64_t header_span = (header == 40 && compression == 3) ? 52 : header;
    const std::uint64_t offset = header_span + 4ull * u32_at(block, 32);
    const std::uint64_t bytes_per_pixel = bits / 8;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3)
    // / 4 * 4 makes 16.
    const std::uint64_t stride = (bytes_per_pixel * std::uint64_t(width) + 3) / 4 * 4;
    // Judged before the pixel buffer is resized, so a small block with a huge claimed size does
    // not cause a huge allocation.
    if (!decoded_size_allowed(std::uint64_t(width), rows)) return std::nullopt;
    if (offset + stride * rows > block.size()) return std::nullopt;

    const unsigned fallback[3] = {16, 8, 0};
    unsigned shifts[3];
    // A mask that is not one whole byte falls back to the usual blue, green, red order for that
    // channel instead of failing the picture.
    for (int i = 0; i < 3; ++i) shifts[i] = byte_mask_shift(masks[i]).value_or(fallback[i]);
    const auto alpha_shift = alpha_mask ? byte_mask_shift(*alpha_mask) : std::nullopt;

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(rows);
    image.pixels.resize(std::size_t(width) * rows * 4);
    bool any_alpha = false;
    for (std::uint64_t y = 0; y < rows; ++y) {
        // Output rows run from the top. In a bottom-up bitmap of 3 rows, output row 0 comes from
        // stored row 2.
        const std::uint64_t stored = bottom_up ? rows - 1 - y : y;
        const std::uint8_t* src = block.data() + offset + stored * stride;
        std::uint8_t* dst = image.pixels.data() + y * std::uint64_t(width) * 4;
        for (std::int32_t x = 0; x < width; ++x, dst += 4) {
            if (bits == 24) {
                const std::uint8_t* p = src + x * 3;
                dst[0] = p[2], dst[1] = p[1], dst[2] = p[0], dst[3] = 255;
                continue;
            }
            const std::uint8_t* p = src + x * 4;
            const std::uint32_t pixel = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                        std::uint32_t(p[3]) << 24;
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((pixel >> shifts[c]) & 0xFF);
            dst[3] = static_cast<std::uint8_t>((pixel >> alpha_shift.value_or(24)) & 0xFF);
            // Remembers whether any pixel has a nonzero alpha; the pass after the loop needs that
            // answer for the whole picture.
            any_alpha = any_alpha || dst[3] != 0;
        }
    }
    // 32-bit pixels without an alpha mask whose fourth bytes are all zero
    // were never meant to be transparent.
    if (bits == 32 && !alpha_shift && !any_alpha)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

// Writes a 124-byte header with explicit channel masks, then the pixels bottom-up. The fields are
// positional, so adding or dropping one shifts all that follow. Rows need no padding, because four
// bytes a pixel always end on a four-byte boundary.
std::vector<std::uint8_t> dib_v5_from_rgba(const RgbaImage& image) {
    std::vector<std::uint8_t> out;
    const std::uint32_t size = image.width * 4 * image.height;
    out.reserve(124 + size);
    put_u32(out, 124);
    put_u32(out, image.width);
    put_u32(out, image.height);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 3);
    put_u32(out, size);
    put_u32(out, 2835);
    put_u32(out, 2835);
    put_u32(out, 0);
    put_u32(out, 0);
    // The alpha mask is what lets a reader, rgba_from_dib included, keep transparency; without it,
    // a picture with all alpha bytes zero would come back opaque.
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put_u32(out, mask);
    put_u32(out, 0x73524742);
    // The fields so far fill 60 bytes; 48 zeros, a 4-byte value and 12 more zeros bring the header
    // to exactly 124.
    out.insert(out.end(), 36 + 12, 0);  // end points, gamma
    put_u32(out, 4);
    out.insert(out.end(), 12, 0);  // profile data, profile size, reserved
    for (std::uint32_t y = image.height; y-- > 0;) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = row + x * 4;
            // Red and blue swap places to match the masks above, since the words are stored
            // little-endian: RGBA 1, 2, 3, 4 is written as 3, 2, 1, 4.
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return out;
}

std::shared_ptr<ClipboardStore> make_process_clipboard() { return std::make_shared<ProcessClipboard>(); }

std::shared_ptr<ClipboardStore> clipboard_store() {
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->clipboard;
    // Held while the store is opened, so threads that arrive together on first use share one store
    // instead of each opening a display connection.
    std::lock_guard lock(slot.mutex);
    if (!slot.value) {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) slot.value = open_x11_clipboard(display);
        // Reached without DISPLAY as well as when the display cannot be opened. The choice is
        // kept, so a display that appears later is not tried while this store stays in the slot.
        if (!slot.value) slot.value = make_process_clipboard();
    }
    return slot.value;
}

void set_clipboard_store(std::shared_ptr<ClipboardStore> store) {
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->clipboard;
    std::lock_guard lock(slot.mutex);
    // A null store empties the slot, and the next clipboard_store call chooses one afresh. Callers
    // still holding the old store keep it alive through their own pointer.
    slot.value = std::move(store);
}

std::expected<ClipboardReadResult, PlatformError> read_clipboard(ClipboardReadKind kind,
                                                                 const std::optional<std::filesystem::path>& output) {
    auto store = clipboard_store();
    // Only what the owner lists is asked for: some owners answer any target
    // with the same bytes.
    auto targets = store->targets();
    if (!targets) return std::unexpected(std::move(targets.error()));
    ClipboardReadResult result;
    if (kind != ClipboardReadKind::Image && listed(*targets, kClipboardTextTarget)) {
        auto bytes = store->read(kClipboardTextTarget);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (*bytes) result.text = clipboard_text_from_bytes(**bytes);
    }
    if (kind != ClipboardReadKind::Text) {
        auto png = read_image(*store, *targets);
        if (!png) return std::unexpected(std::move(png.error()));
        if (*png) {
            // The path is demanded only once a picture was found, so a read without one succeeds
            // on a clipboard that holds just text or nothing.
            if (!output)
                return std::unexpected(PlatformError::invalid_parameter("clipboard image read requires an output path"));
            if (auto saved = save_image(*output, **png); !saved) return std::unexpected(std::move(saved.error()));
            result.image = ClipboardImage{output->string(), "image/png"};
        }
    }
    return result;
}

// The file is read, decoded and encoded before the store is touched, so a failure in any of these
// steps leaves the present clipboard content in place.
std::expected<void, PlatformError> write_clipboard(const ClipboardWriteRequest& request) {
    std::map<std::string, std::vector<std::uint8_t>> data;
    if (const auto* text = std::get_if<ClipboardText>(&request)) {
        // Stored without a terminating zero; the length of the vector is the length of the text.
        data[kClipboardTextTarget].assign(text->text.begin(), text->text.end());
    } else {
        const auto& path = std::get<ClipboardImageFile>(request).path;
        const auto bytes = base::read_file_bytes(path, base::kMaxImageFileBytes);
        if (!bytes)
            return std::unexpected(
                PlatformError::invalid_parameter("clipboard image is not readable: " + bytes.error().message()));
        auto image = decode_image_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!image)
            return std::unexpected(PlatformError::invalid_parameter("clipboard image is not an image: " + image.error().text));
        auto png = encode_png_rgba(*image);
        if (!png) return std::unexpected(encode_failed(png.error().text));
        // Both forms are offered from the same decoded pixels: the bitmap for programs that do not
        // take PNG, and a newly encoded PNG whatever format the file had.
        data[kClipboardBmpTarget] = bmp_file(dib_v5_from_rgba(*image));
        data[kClipboardPngTarget] = std::move(*png);
    }
    return clipboard_store()->offer(std::move(data));
}

std::expected<void, PlatformError> clear_clipboard() {
    (void)clipboard_store()->offer({});
    return {};
}

std::expected<ClipboardTypesResult, PlatformError> clipboard_types() {
    auto targets = clipboard_store()->targets();
    if (!targets) return std::unexpected(std::move(targets.error()));
    const auto has = [&](std::string_view name) { return listed(*targets, name); };
    ClipboardTypesResult result;
    if (has(kClipboardTextTarget)) result.types.push_back(ClipboardContentType::Text);
    // PNG and bitmap are two forms of one picture, so together they add a single Image entry. Only
    // the listing is consulted, no data is fetched.
    if (has(kClipboardPngTarget) || has(kClipboardBmpTarget)) result.types.push_back(ClipboardContentType::Image);
    return result;
}

}  // namespace orvane::platform
