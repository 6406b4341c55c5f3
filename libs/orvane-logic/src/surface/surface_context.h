#pragma once
// ov.surface.watchContext and the record it reads.
//
// Threads: the worker thread of the calling context (the record: any).
namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

struct SurfaceContext {
    bool regular = false;
    double width = 0;  // 0 when no size was recorded for this instance of the app
    double height = 0;
    bool can_dock = false;  // the app's presentation is shown
};

// The recorded layout size while it is this instance's; else the class follows
// whether the app's presentation is shown, with no size.
SurfaceContext surface_context_of(const ovapp::OvApp& app);

void register_surface_context_operation();

}  // namespace orvane::logic::surface
