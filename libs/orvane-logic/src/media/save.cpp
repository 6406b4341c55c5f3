// The photo-album calls: the path is checked like any path argument, then the
// platform is asked (and has no album here).
#include "calling_app.h"
#include "fs/worker_tasks.h"
#include "device/script_args.h"
#include "media/picker.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/platform/media_pick.h"

namespace orvane::logic::media {
namespace album_steps {
namespace {

using Save = std::expected<void, platform::PlatformError> (*)(std::string_view);

vesk::Result<vesk::Value> save_to_album(const vesk::CallInfo& call, Save save) {
    auto object = convert_object(call.arg(0));
    if (!object) return std::unexpected(device::conversion_error(object.error()));
    std::string file_path;
    RecordReader reader(*object);
    reader.required<std::string>("filePath", "file_path", file_path, convert_text);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return fs::promised_value(call, [file_path = std::move(file_path), save](const vesk::Context& context)
                                        -> vesk::Result<vesk::Value> {
        auto app = calling_app(context);
        if (!app) return std::unexpected(std::move(app.error()));
        auto resolved = ovapp::resolve_api_path(**app, file_path);
        if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
        if (auto saved = save(base::lossy_utf8(resolved->string())); !saved)
            return std::unexpected(platform_error_to_js_error(saved.error()));
        return context.undefined();
    });
}

}  // namespace
}  // namespace album_steps

vesk::Result<vesk::Value> save_image_to_photos_album_call(const vesk::CallInfo& call) {
    using namespace album_steps;
    return save_to_album(call, platform::save_image_to_photos_album);
}

vesk::Result<vesk::Value> save_video_to_photos_album_call(const vesk::CallInfo& call) {
    using namespace album_steps;
    return save_to_album(call, platform::save_video_to_photos_album);
}

}  // namespace orvane::logic::media
