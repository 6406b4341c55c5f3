#include "orvane/update/update_error.h"

#include <fmt/format.h>

namespace orvane::update {

std::string update_error_text(const UpdateError& error) {
    switch (error.kind) {
        case UpdateError::Kind::InvalidParameter: return fmt::format("invalid parameter: {}", error.message);
        case UpdateError::Kind::UnsupportedOperation: return fmt::format("unsupported operation: {}", error.message);
        case UpdateError::Kind::Message: return error.message;
        case UpdateError::Kind::ResourceNotFound: return fmt::format("resource not found: {}", error.message);
        case UpdateError::Kind::Io: return fmt::format("I/O error: {}", error.message);
        case UpdateError::Kind::Runtime: return fmt::format("runtime error: {}", error.message);
    }
    return error.message;
}

UpdateError update_error_from_host_error(std::string_view code, std::string_view message) {
    if (code == kRuntimeTooOldCode) return UpdateError::plain_message(std::string(message));
    return UpdateError::runtime(fmt::format("{}: {}", code, message));
}

UpdateError update_error_from_runtime_compat(const RuntimeCompatError& error) {
    switch (error.kind) {
        case RuntimeCompatError::Kind::InvalidRuntimeVersion: return UpdateError::runtime(to_string(error));
        case RuntimeCompatError::Kind::InvalidMinRuntime: return UpdateError::invalid_parameter(to_string(error));
        case RuntimeCompatError::Kind::RuntimeTooOld: return UpdateError::plain_message(to_string(error));
    }
    return UpdateError::runtime(to_string(error));
}

}  // namespace orvane::update
