#include "orvane/ovapp/core/surface_records.h"

#include "orvane/base/text.h"

namespace orvane::ovapp {
namespace {

std::string_view role_text(SurfaceEntry::Role role) {
    switch (role) {
        case SurfaceEntry::Role::Main: return "main";
        case SurfaceEntry::Role::Aside: return "aside";
        case SurfaceEntry::Role::Float: return "float";
    }
    return "main";
}

}  // namespace

std::optional<SurfaceDescription> describe_next_surface(SurfaceMapIteration& iteration) {
    if (iteration.next == iteration.end) return std::nullopt;
    const auto& [key, entry] = *iteration.next++;
    return SurfaceDescription{
        .app_id = std::string(iteration.app_id),
        .key = key,
        .first_text = entry.text,
        .second_text = entry.second_text,
        .third_text = entry.third_text,
        .content_kind = entry.content_kind == SurfaceEntry::ContentKind::Url ? "url" : "page",
        .presentation = entry.presentation == SurfaceEntry::Presentation::Overlay ? "overlay" : "window",
        .role = role_text(entry.role),
        .value = entry.value,
    };
}

std::expected<std::string, OvAppError> host_main_surface_id(std::string_view declared) {
    const auto trimmed = base::trim_white_space(declared);
    if (trimmed.empty()) return std::unexpected(OvAppError::invalid_parameter("host main surface id must not be empty"));
    return std::string(trimmed);
}

}  // namespace orvane::ovapp
