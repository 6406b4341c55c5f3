#include "orvane/windows/app_start.h"

#include <orvane/windows/components/media_preview.h>

namespace orvane::windows {

void stop_windows_app() { components::stop_media_previews(); }

}  // namespace orvane::windows
