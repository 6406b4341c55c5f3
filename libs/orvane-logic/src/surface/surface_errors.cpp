/*
 * Maps mini-app failures to the errors that scripts receive from surface calls. The open and
 * availability mappers first test for a blocking listing status and pass that failure through as
 * the ordinary business error; what is left gets a surface error kind. Nothing here keeps state.
 */
#include "surface/surface_errors.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::logic::surface {
namespace {

using Kind = ovapp::OvAppError::Kind;

// The size test has to come first: std::equal is given no end for b and would read past it if b
// were shorter.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return base::ascii_lower(x) == base::ascii_lower(y);
           });
}

}  // namespace

ApiError surface_handle_closed_error() { return surface_error_to_js(SurfaceErrorKind::Closed, "surface handle is closed"); }

ApiError surface_operation_error(std::string_view operation, const ovapp::OvAppError& error) {
    switch (error.kind) {
        case Kind::ResourceNotFound: return surface_error_to_js(SurfaceErrorKind::NotDeclared, error.message);
        case Kind::InvalidParameter: return surface_error_to_js(SurfaceErrorKind::InvalidArg, error.message);
        case Kind::UnsupportedOperation:
            return surface_error_to_js(SurfaceErrorKind::UnsupportedPlacement, error.message);
        case Kind::SurfaceConflict: return surface_error_to_js(SurfaceErrorKind::AlreadyOpenOtherRole, error.message);
        case Kind::SurfaceRoleLocked: return surface_error_to_js(SurfaceErrorKind::RoleLocked, error.message);
        default: break;
    }
    return surface_error_to_js(SurfaceErrorKind::Failed,
                               "surface " + std::string(operation) + " failed: " + ovapp::to_string(error));
}

// The tests run in this order because find needs an object and get_ref needs a string. Data that
// is absent, is not an object, or holds a number as its code answers false instead of throwing.
bool is_blocking_listing_error(const ovapp::OvAppError& error) {
    if (error.kind != Kind::VeskJSHost || !error.data || !error.data->is_object()) return false;
    const auto code = error.data->find("code");
    if (code == error.data->end() || !code->is_string()) return false;
    const auto& status = code->get_ref<const std::string&>();
    return equals_ignoring_case(status, "maintain") || equals_ignoring_case(status, "suspended");
}

ApiError surface_open_error(const ovapp::OvAppError& error) {
    if (is_blocking_listing_error(error)) return ovapp_error_to_js_error(error);
    return surface_operation_error("open", error);
}

ApiError declared_availability_error(const ovapp::OvAppError& error) {
    // Tested before the kind is chosen, since NotDeclared would hide the listing status from the
    // script.
    if (is_blocking_listing_error(error)) return ovapp_error_to_js_error(error);
    return surface_error_to_js(SurfaceErrorKind::NotDeclared, ovapp::debug_string(error));
}

}  // namespace orvane::logic::surface
