#include "ostrel/cloud/error_codes.h"

#include <array>
#include <utility>

#include "orvane/base/text.h"

namespace ostrel::cloud {
namespace {

constexpr std::array<std::pair<std::string_view, CloudErrorCode>, 7> kFromText{{
    {"E_INVALID_ARG", CloudErrorCode::Usage},
    {"E_NOT_FOUND", CloudErrorCode::NotFound},
    {"E_PERMISSION_DENIED", CloudErrorCode::Permission},
    {"E_TIMEOUT", CloudErrorCode::Timeout},
    {"E_NETWORK", CloudErrorCode::Unavailable},
    {"E_NOT_SUPPORTED", CloudErrorCode::Unsupported},
    {"E_INTERNAL", CloudErrorCode::Internal},
}};

constexpr std::array<std::string_view, 9> kNames{"usage",   "not_found",   "permission",  "delegate_not_allowed",
                                                 "timeout", "unavailable", "unsupported", "internal",
                                                 "failed"};

}  // namespace

CloudErrorCode cloud_error_code_from_text(std::string_view code_text) {
    for (const auto& [text, code] : kFromText)
        if (text == code_text) return code;
    return CloudErrorCode::Failed;
}

CloudErrorCode refine_delegate_not_allowed(CloudErrorCode code, const std::optional<std::string>& data_kind,
                                           const std::optional<std::string>& data_code) {
    if (code != CloudErrorCode::Permission || !data_kind || !data_code) return code;
    if (orvane::base::trim_white_space(*data_kind) == "platform" &&
        orvane::base::trim_white_space(*data_code) == "DELEGATE_NOT_ALLOWED")
        return CloudErrorCode::DelegateNotAllowed;
    return code;
}

std::string_view cloud_error_code_name(CloudErrorCode code) {
    const auto index = static_cast<std::size_t>(code);
    return index < kNames.size() ? kNames[index] : kNames.back();
}

std::string cloud_error_line(CloudErrorCode code, std::string_view message,
                             const std::optional<std::string>& detail_code) {
    const auto text = orvane::base::trim_white_space(message);
    const auto detail = detail_code ? orvane::base::trim_white_space(*detail_code) : std::string_view{};
    std::string line = "(";
    line.append(cloud_error_code_name(code)).append("): ");
    if (!detail.empty()) {
        line.append(detail);
        if (!text.empty()) line.append(": ").append(text);
        return line;
    }
    line.append(text);
    return line;
}

}  // namespace ostrel::cloud
