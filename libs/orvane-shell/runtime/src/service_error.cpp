/*
 * Sorts a mini-app error into one of three shell errors, refused, not found or failed, and keeps
 * its text as the message.
 */
#include "orvane/shell/runtime/service_error.h"

#include "orvane/ovapp/common/error.h"

namespace orvane::shell::runtime {

ShellError shell_error_from(const ovapp::OvAppError& error) {
    using K = ovapp::OvAppError::Kind;
    auto text = ovapp::to_string(error);
    switch (error.kind) {
        case K::InvalidParameter:
        case K::UnsupportedOperation:
        case K::SurfaceConflict:
        case K::SurfaceRoleLocked: return ShellError::refused(std::move(text));
        case K::ResourceNotFound: return ShellError::not_found(std::move(text));
        // Kinds not listed above, later additions included, count as failed.
        default: return ShellError::failed(std::move(text));
    }
}

}  // namespace orvane::shell::runtime
