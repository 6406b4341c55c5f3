/*
 * Turns the calling thread's oldest queued OpenSSL error into text and drops the rest, so none
 * surfaces later.
 */
#include "orvane/base/openssl_error.h"

#include <openssl/err.h>

namespace orvane::base {

std::string take_openssl_error(std::string_view when_none) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(when_none);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace orvane::base
