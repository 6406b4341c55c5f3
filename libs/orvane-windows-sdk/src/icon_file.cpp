#include "icon_file.h"

#include <span>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"

namespace orvane::windows {

std::expected<ostrel::winsys::Image, std::string> decode_icon_file(const std::filesystem::path& path,
                                                                   std::int32_t svg_size) {
    namespace ws = ostrel::winsys;
    auto bytes = base::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error().message());
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    const auto ext = base::ascii_lower(path.extension().string());
    auto image = ext == ".svg" || ext == ".svgz" ? ws::render_svg(data, svg_size, svg_size) : ws::decode_image(data);
    if (!image) return std::unexpected(std::string(ws::to_string(image.error())));
    if (image->empty()) return std::unexpected(std::string("the icon has no pixels"));
    return std::move(*image);
}

}  // namespace orvane::windows
