#pragma once
// Reading barcodes and QR codes from an image file the user picks: the
// system file dialog, the shared image codec (its 512 MiB size check comes
// before any pixel is decoded) and a reader that finds every code in the
// image, trying hard. The first code of a requested kind is the answer.
//
// Threads: blocking; run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// Requested kinds: one-dimensional codes (EAN-8, EAN-13, Code 39, Code 93,
// Code 128, ITF, UPC-A, UPC-E), QR Code, Data Matrix, PDF417.
enum class ScanKind : std::uint8_t { BarCode = 0, QrCode = 1, DataMatrix = 2, Pdf417 = 3 };

struct ScannedCode {
    std::string text;
    std::string format;  // "QR_CODE", "EAN_13", ...; "UNKNOWN" for kinds outside the table
    friend bool operator==(const ScannedCode&, const ScannedCode&) = default;
};

struct CodeScanError {
    enum class Kind : std::uint8_t {
        Unreadable,  // "Failed to scan image: ImageError: couldn't read <path>: <why>"
        NoCode,      // "Failed to scan image: NotFound: no code found in the image"
        NoMatch,     // "No code matching requested scan types found in image"
    };
    Kind kind = Kind::Unreadable;
    std::string text;
    friend bool operator==(const CodeScanError&, const CodeScanError&) = default;
};
inline const std::string& to_string(const CodeScanError& error) { return error.text; }

// The code of `path` admitted by `kinds` (none: any). Unreadable for a file
// that is not a readable image, NoCode for an image without codes, NoMatch
// when no code is of a requested kind.
std::expected<ScannedCode, CodeScanError> scan_image_file(const std::filesystem::path& path,
                                                          std::span<const ScanKind> kinds);

// The dialog ("Select image to scan"), then scan_image_file. None when the
// dialog was cancelled; a dialog that could not be shown fails with its
// error, a scan failure is Platform with its text.
std::expected<std::optional<ScannedCode>, PlatformError> scan_code_from_image(std::span<const ScanKind> kinds);

// {"scanResult": text, "scanType": format} as JSON text without white space; every control character of the
// text escaped, so a GS1 group separator (0x1D) stays valid JSON.
std::string scanned_code_json(const ScannedCode& code);

}  // namespace orvane::platform
