// Turns an image file into the text and format of a barcode: the bytes are read, decoded to RGBA
// pixels and given to ZXing, and the first valid result of a requested format is returned. Failure
// is split into unreadable image, no code at all, and codes of other formats only. The dialog
// route lets the user pick the file, then follows the same path and keeps just the error text. The
// define must stay ahead of the ZXing header, because it makes result text come back as a UTF-8
// std::string.
#define ZX_USE_UTF8 1
#include "orvane/platform/code_scan.h"

#include <ReadBarcode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/platform/host_text.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {
namespace {

using ZXing::BarcodeFormat;

constexpr std::string_view kNoMatch = "No code matching requested scan types found in image";

// Formats without a case here, such as Aztec, come out as UNKNOWN. That can happen only when the
// caller requested no kinds, since each format that admitted() lists has a name.
std::string_view format_name(BarcodeFormat format) {
    switch (format) {
        case BarcodeFormat::Code39: return "CODE_39";
        case BarcodeFormat::Code93: return "CODE_93";
        case BarcodeFormat::Code128: return "CODE_128";
        case BarcodeFormat::DataMatrix: return "DATA_MATRIX";
        case BarcodeFormat::EAN8: return "EAN_8";
        case BarcodeFormat::EAN13: return "EAN_13";
        case BarcodeFormat::ITF: return "ITF";
        case BarcodeFormat::PDF417: return "PDF_417";
        case BarcodeFormat::QRCode: return "QR_CODE";
        case BarcodeFormat::UPCA: return "UPC_A";
        case BarcodeFormat::UPCE: return "UPC_E";
        default: return "UNKNOWN";
    }
}

// Expands the requested kinds into ZXing formats; BarCode alone stands for eight linear ones.
// Repeated kinds give repeated entries, which is harmless because the list is only searched. Empty
// input gives an empty list, which scan_image_file treats as "accept everything".
std::vector<BarcodeFormat> admitted(std::span<const ScanKind> kinds) {
    std::vector<BarcodeFormat> formats;
    for (const auto kind : kinds) {
        switch (kind) {
            case ScanKind::BarCode:
                formats.insert(formats.end(), {BarcodeFormat::EAN8, BarcodeFormat::EAN13, BarcodeFormat::Code39,
                                               BarcodeFormat::Code93, BarcodeFormat::Code128, BarcodeFormat::ITF,
                                               BarcodeFormat::UPCA, BarcodeFormat::UPCE});
                break;
            case ScanKind::QrCode: formats.push_back(BarcodeFormat::QRCode); break;
            case ScanKind::DataMatrix: formats.push_back(BarcodeFormat::DataMatrix); break;
            case ScanKind::Pdf417: formats.push_back(BarcodeFormat::PDF417); break;
        }
    }
    return formats;
}

std::unexpected<CodeScanError> unreadable(const std::filesystem::path& path, std::string_view why) {
    return std::unexpected(CodeScanError{
        CodeScanError::Kind::Unreadable,
        fmt::format("Failed to scan image: ImageError: couldn't read {}: {}", path.string(), why)});
}

}  // namespace

std::expected<ScannedCode, CodeScanError> scan_image_file(const std::filesystem::path& path,
                                                          std::span<const ScanKind> kinds) {
    const auto bytes = orvane::base::read_file_bytes(path, orvane::base::kMaxImageFileBytes);
    if (!bytes) return unreadable(path, bytes.error().message());
    auto image = decode_image_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) return unreadable(path, image.error().text);

    // The view borrows the pixels, so image has to stay alive until ReadBarcodes returns. RGBX
    // means four bytes per pixel with the fourth ignored, so transparency plays no part in
    // detection.
    const ZXing::ImageView view(image->pixels.data(), static_cast<int>(image->width), static_cast<int>(image->height),
                                ZXing::ImageFormat::RGBX);
    // No format restriction is passed on purpose of the later checks: a QR code in an image
    // scanned for DataMatrix must end as NoMatch, and with a restriction it would look like
    // NoCode.
    const auto results = ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryHarder(true));
    // These point into results, which must therefore neither change nor go away while found is in
    // use.
    std::vector<const ZXing::Result*> found;
    for (const auto& result : results)
        if (result.isValid()) found.push_back(&result);
    if (found.empty())
        return std::unexpected(
            CodeScanError{CodeScanError::Kind::NoCode, "Failed to scan image: NotFound: no code found in the image"});
    const auto wanted = admitted(kinds);
    for (const auto* result : found) {
        // The winner is the first match in ZXing's result order, not in the order of the requested
        // kinds.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), result->format()) == wanted.end()) continue;
        return ScannedCode{result->text(), std::string(format_name(result->format()))};
    }
    return std::unexpected(CodeScanError{CodeScanError::Kind::NoMatch, std::string(kNoMatch)});
}

std::expected<std::optional<ScannedCode>, PlatformError> scan_code_from_image(std::span<const ScanKind> kinds) {
    FileDialogRequest request;
    request.title = "Select image to scan";
    request.filters = {{"Images", {"png", "jpg", "jpeg", "bmp", "gif", "webp", "tiff", "tif"}}, {"All Files", {"*"}}};
    request.mode = FileDialogMode::Single;
    auto chosen = pick_files(prepare_file_dialog(request));
    // A dialog that could not be shown is a failure; a cancelled one chose no file.
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    // Cancelling is a success holding an empty optional, so callers have to check both the
    // expected and the optional.
    if (!*chosen || (*chosen)->empty()) return std::optional<ScannedCode>();
    auto scanned = scan_image_file((*chosen)->front(), kinds);
    if (!scanned) return std::unexpected(PlatformError::platform(std::move(scanned.error().text)));
    return std::optional<ScannedCode>(std::move(*scanned));
}

std::string scanned_code_json(const ScannedCode& code) {
    // Doubled braces are fmt's escape for literal ones. Text ab in a QR code gives
    // {"scanResult":"ab","scanType":"QR_CODE"}; a quote in the scanned text would end the string
    // early without the escaping.
    return fmt::format(R"({{"scanResult":"{}","scanType":"{}"}})", escape_json_text(code.text),
                       escape_json_text(code.format));
}

}  // namespace orvane::platform
