#pragma once
// The crypto library's last error as text, for the messages of its callers.
#include <string>
#include <string_view>

namespace orvane::base {

// Takes the oldest error from this thread's queue and clears the rest;
// `when_none` when the queue was empty.
std::string take_openssl_error(std::string_view when_none);

}  // namespace orvane::base
