#include "ostrel/adb/screen.h"

#include <random>
#include <vector>

#include <fmt/format.h>

#include "ostrel/adb/command.h"

namespace ostrel::adb {
namespace {

std::string temporary_png_path() {
    std::random_device random;
    return fmt::format("/data/local/tmp/ostrel-screencap-{:08x}{:08x}.png", random(), random());
}

}  // namespace

AdbResult<std::string> screenshot(Device& device, std::uint32_t, std::uint8_t) {
    static const std::vector<std::string> kStraight = {"-p"};
    auto direct = device.exec("screencap", kStraight, kDirectCaptureTimeout);
    if (direct && direct->starts_with(kPngSignature)) return direct;

    // A name of its own, so captures running at once never share a file.
    const std::vector<std::string> to_file = {"-p", temporary_png_path()};
    auto captured = device.shell("screencap", to_file);
    AdbResult<std::string> png =
        captured ? device.pull(to_file[1]) : AdbResult<std::string>(std::unexpected(captured.error()));
    const std::vector<std::string> remove = {"-f", to_file[1]};
    (void)device.shell("rm", remove);
    if (!png) return png;
    if (!png->starts_with(kPngSignature))
        return std::unexpected(AdbError(AdbErrorKind::Protocol, "screencap did not produce a PNG"));
    return png;
}

AdbResult<void> press_key(Device& device, int android_code) {
    const std::vector<std::string> args = {"keyevent", std::to_string(android_code)};
    auto done = run_command(device, "input", args);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace ostrel::adb
