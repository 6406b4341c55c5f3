#pragma once
// The live `realized` getters of the handles that ov.shell.getDeclared and
// ov.shell.getApp make: each asks the surfaces' owner now and keeps a one-byte
// cache to answer from once the surface or the app is gone.
//
// Threads: the worker thread of the handle's context.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

// 2 when no mini-app with this id runs; else 1 while it is presented in a
// shell surface, 0 when not.
std::uint8_t ovapp_presentation_state(std::string_view app_id);

struct DeclaredSurfaceHandle {
    std::string surface_id;
    std::shared_ptr<ovapp::OvApp> app;
    std::uint8_t cached_role = 0;  // 0 main, 1 aside, 2 float
};
// "main", "aside" or "float": the role in the app's surface graph, or the
// cached one when the surface is gone.
std::string_view declared_surface_realized(DeclaredSurfaceHandle& handle);

struct AppHandle {
    std::string app_id;
    // The running instance the handle was made for.
    std::weak_ptr<ovapp::OvApp> instance;
    std::uint8_t cached_aside = 0;
};
// "aside" or "main": read from the app while the same instance runs, else
// from the cache.
std::string_view app_realized(AppHandle& handle);

}  // namespace orvane::logic::surface
