#pragma once
// An ApiError as a log line shows it: its message, then a business error's
// detail in parentheses.
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/logic/api_error.h"

namespace orvane::logic {

inline std::string api_error_log_text(const ApiError& error) {
    std::string text = vesk::to_string(error);
    if (error.data && error.data->is_object())
        if (auto detail = error.data->find("detail"); detail != error.data->end() && detail->is_string())
            text += " (" + detail->get<std::string>() + ")";
    return text;
}

}  // namespace orvane::logic
