#include "host/error_mapping.h"

namespace ostrel::cloud {

ApiError api_error_from_platform(const orvane::platform::PlatformError& error) {
    using Kind = orvane::platform::PlatformError::Kind;
    switch (error.kind) {
        case Kind::InvalidParameter: return ApiError::make("E_INVALID_ARG", error.text);
        case Kind::NotSupported: return ApiError::make("E_NOT_SUPPORTED", error.text);
        default: return ApiError::make("E_INTERNAL", orvane::platform::to_string(error));
    }
}

ApiError api_error_from_ovapp(const orvane::ovapp::OvAppError& error) {
    using Kind = orvane::ovapp::OvAppError::Kind;
    switch (error.kind) {
        case Kind::ResourceNotFound: return ApiError::make("E_NOT_FOUND", error.message);
        case Kind::InvalidParameter: return ApiError::make("E_INVALID_ARG", error.message);
        case Kind::UnsupportedOperation: return ApiError::make("E_NOT_SUPPORTED", error.message);
        case Kind::VeskJSHost: return ApiError::make("E_INTERNAL", error.code + ": " + error.message);
        default: return ApiError::make("E_INTERNAL", orvane::ovapp::to_string(error));
    }
}

}  // namespace ostrel::cloud
