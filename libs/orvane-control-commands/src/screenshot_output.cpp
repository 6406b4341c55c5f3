/*
 * Takes the image out of a host's screenshot answer and writes it to a file or to standard output.
 * decode_screenshot_payload turns the answer into bytes, and write_screenshot takes such bytes
 * together with the caller's choice of output. The time stamp and the name token are pieces for
 * building the default file name. No state is kept between calls, and failures come back as
 * CommandError values.
 */
#include "orvane/control/screenshot_output.h"

#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/base64url.h"
#include "orvane/control/browser_output.h"
#include "ostrel/pal/local_socket.h"

namespace orvane::control {
namespace {

namespace fs = std::filesystem;

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::expected<std::vector<std::uint8_t>, CommandError> decode_screenshot_payload(const Json& result,
                                                                              std::string_view method) {
    // Stays null for a result that is not an object, an image that is missing or not an object,
    // and data that is not a string, so one error covers these shapes.
    const Json* data = nullptr;
    if (result.is_object()) {
        if (auto image = result.find("image"); image != result.end() && image->is_object()) {
            if (auto d = image->find("data"); d != image->end() && d->is_string()) data = &*d;
        }
    }
    if (!data) return std::unexpected(CommandError(fmt::format("{} response missing image.data", method)));
    auto bytes = base::base64_decode(data->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(CommandError("failed to base64-decode screenshot payload", bytes.error().to_string()));
    return std::move(*bytes);
}

std::string screenshot_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    const auto n = std::strftime(buffer, sizeof(buffer), "%Y%m%d-%H%M%S", &local);
    // strftime returns the length without the terminating zero; this format gives 8 + 1 + 6 = 15
    // characters, well inside the 32.
    return std::string(buffer, n);
}

// "Tä" gives "T-": the lead byte C3 adds the dash and the continuation byte A4 adds nothing.
std::string file_name_token(std::string_view text) {
    std::string token;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_ascii_alnum(c)) {
            token += static_cast<char>(c);
        } else if (!is_utf8_continuation(c)) {
            token += '-';  // one per character, however many bytes it takes
        }
    }
    return token;
}

CommandResult write_screenshot(std::optional<std::string> output, std::string default_file_name,
                               const std::vector<std::uint8_t>& bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::path path;
    if (!output) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::unexpected(CommandError(ostrel::pal::system_error_text(ec)));
        const fs::path dir = cwd / ".orvane" / "screenshots";
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(CommandError(fmt::format("failed to create {}", dir.string()), ostrel::pal::system_error_text(ec)));
        path = dir / default_file_name;
    } else if (*output == "-") {
        // Returns without a report line, so that standard output carries the image bytes alone.
        if (!write_stdout(view)) return std::unexpected(CommandError("failed to write screenshot to stdout"));
        return {};
    } else {
        path = *output;
        // A bare name such as "a.png" has an empty parent, and then there is no folder to create.
        if (const fs::path parent = path.parent_path(); !parent.empty()) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) return std::unexpected(CommandError(fmt::format("failed to create {}", parent.string()), ostrel::pal::system_error_text(ec)));
        }
    }
    if (auto written = base::write_json_buffer(path, view); !written)
        return std::unexpected(CommandError(fmt::format("failed to write {}", path.string()), ostrel::pal::system_error_text(written.error())));
    // The file is already written here; if this line cannot be printed, the command fails and the
    // image stays on disk.
    return write_stdout(fmt::format("{}  ({} bytes)\n", path.string(), bytes.size()));
}

}  // namespace orvane::control
