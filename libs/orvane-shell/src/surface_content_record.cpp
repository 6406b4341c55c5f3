/*
 * Builds a content record from a kind and an identity; the text name and the not_ovapp flag both
 * come from the same kind, so they agree for each of the four kinds handled.
 */
#include "orvane/shell/surface_content_record.h"

namespace orvane::shell {

SurfaceContentRecord surface_content_record(SurfaceContentKind kind, std::string identity) {
    SurfaceContentRecord record;
    switch (kind) {
        case SurfaceContentKind::Ovapp: record.kind = "ovapp"; break;
        case SurfaceContentKind::Page: record.kind = "page"; break;
        case SurfaceContentKind::Browser: record.kind = "browser"; break;
        case SurfaceContentKind::Native: record.kind = "native"; break;
    }
    record.identity = std::move(identity);
    record.not_ovapp = kind != SurfaceContentKind::Ovapp;
    return record;
}

}  // namespace orvane::shell
