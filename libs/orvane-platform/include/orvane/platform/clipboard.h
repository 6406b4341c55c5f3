#pragma once
// The system clipboard for the script API: text, and images exchanged as PNG
// files.
//
// With a display (DISPLAY set and reachable) this is the X11 CLIPBOARD
// selection: text as UTF8_STRING, images as image/png and image/bmp; the
// process serves what it wrote while it holds the selection, in INCR chunks
// when large, and reads other programs' offers the same way. Without a
// display the clipboard lives in the process.
//
// Every operation blocks; callers run them on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {

enum class ClipboardReadKind : std::uint8_t { Text, Image, Any };
enum class ClipboardContentType : std::uint8_t { Text, Image };

struct ClipboardImage {
    std::string path;
    std::string mime_type;  // "image/png"
};

struct ClipboardReadResult {
    std::optional<std::string> text;
    std::optional<ClipboardImage> image;
    bool dismissed = false;  // this clipboard never asks the user
};

struct ClipboardTypesResult {
    std::vector<ClipboardContentType> types;  // text before image, each once
    bool dismissed = false;
};

struct ClipboardText {
    std::string text;
};
struct ClipboardImageFile {
    std::filesystem::path path;
};
using ClipboardWriteRequest = std::variant<ClipboardText, ClipboardImageFile>;

// Reads what `kind` asks for; an image is written as PNG to `output`
// (required when an image is found, its parent folders created).
std::expected<ClipboardReadResult, PlatformError> read_clipboard(ClipboardReadKind kind,
                                                                 const std::optional<std::filesystem::path>& output);
// Replaces the clipboard's content. The data is prepared before the
// clipboard is claimed, so a failure leaves the old content in place.
std::expected<void, PlatformError> write_clipboard(const ClipboardWriteRequest& request);
std::expected<void, PlatformError> clear_clipboard();
std::expected<ClipboardTypesResult, PlatformError> clipboard_types();

// Names of the data kinds ("targets") used on the clipboard.
inline constexpr const char* kClipboardTextTarget = "UTF8_STRING";
inline constexpr const char* kClipboardPngTarget = "image/png";
inline constexpr const char* kClipboardBmpTarget = "image/bmp";

// The store behind the operations above: a set of targets with their bytes.
class ClipboardStore {
public:
    virtual ~ClipboardStore() = default;
    // The targets on offer; an error when the clipboard cannot be asked.
    virtual std::expected<std::vector<std::string>, PlatformError> targets() = 0;
    // One target's bytes; none when absent or refused.
    virtual std::expected<std::optional<std::vector<std::uint8_t>>, PlatformError> read(const std::string& target) = 0;
    // Takes the clipboard with exactly these targets (none empties it).
    virtual std::expected<void, PlatformError> offer(std::map<std::string, std::vector<std::uint8_t>> data) = 0;
};

// The X11 store on `display` (null: DISPLAY); none when it cannot connect.
std::shared_ptr<ClipboardStore> open_x11_clipboard(const char* display = nullptr);
// A store inside the process.
std::shared_ptr<ClipboardStore> make_process_clipboard();
// The store the operations use: X11 when a display is reachable at first
// use, else the process's own. Tests may replace it (null: choose again).
std::shared_ptr<ClipboardStore> clipboard_store();
void set_clipboard_store(std::shared_ptr<ClipboardStore> store);

// Pure conversions, exposed for tests.
// A packed bitmap (header, masks or colour table, pixels) as RGBA; none when
// the block is refused (bad header, palette or 16-bit pixels, short data,
// or pixels over the decode limit).
std::optional<RgbaImage> rgba_from_dib(std::span<const std::uint8_t> block);
// The 124-byte V5 header with BITFIELDS masks, then bottom-up BGRA rows.
std::vector<std::uint8_t> dib_v5_from_rgba(const RgbaImage& image);
// Clipboard text bytes as text: cut at the first NUL, bad UTF-8 replaced.
std::string clipboard_text_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace orvane::platform
