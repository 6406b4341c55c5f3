/*
 * Puts a prefix chosen by kind before the message; only Parse gets the one naming app.json.
 */
#include "orvane/app_context/app_config_error.h"

namespace orvane::app_context {

std::string AppConfigLoadError::to_string() const {
    switch (kind) {
    case Kind::Parse:
        return "invalid app.json: " + message;
    case Kind::Invalid:
        break;
    }
    return "invalid app config: " + message;
}

}  // namespace orvane::app_context
