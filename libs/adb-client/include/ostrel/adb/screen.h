#pragma once
// What a TV's screen and remote need over ADB: a screenshot as an image file
// and a key press. Both block like the Device calls they are made of: run them
// on a blocking pool.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/adb/device.h"
#include "ostrel/adb/error.h"

namespace ostrel::adb {

// The 8 bytes every PNG file starts with.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// The 3 bytes every JPEG file starts with.
inline constexpr std::string_view kJpegStart{"\xFF\xD8\xFF", 3};

// How long the straight read of "screencap -p" may take before the
// temporary-file route is tried.
inline constexpr std::chrono::milliseconds kDirectCaptureTimeout{1500};
// How long the raw frame may take: four bytes a pixel, 33 MB for a 4K screen.
inline constexpr std::chrono::milliseconds kRawCaptureTimeout{10000};

// The screen as a JPEG at `quality` (1 to 100), scaled down to `max_width`
// with its aspect kept (never enlarged): the raw frame of "screencap" read
// from an exec stream and encoded here. A refused or lost connection
// (Unauthorized, Disconnected) is returned at once. Any other failure, or a
// frame in a pixel format other than RGBA or RGBX 8888, gives the full-size
// PNG instead: "screencap -p" read straight from an exec stream
// (kDirectCaptureTimeout); when that fails or gives no PNG, "screencap -p"
// into a temporary file in /data/local/tmp/ read back over sync and then
// removed with "rm -f" whether the read worked or not.
// Errors: the Device calls'; Protocol "screencap did not produce a PNG".
AdbResult<std::string> screenshot(Device& device, std::uint32_t max_width, std::uint8_t quality);

// Injects the Android key event `android_code` ("input keyevent <code>");
// a non-zero exit status is Rejected (run_command).
AdbResult<void> press_key(Device& device, int android_code);

}  // namespace ostrel::adb
