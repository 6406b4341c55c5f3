#pragma once
// The shared races, as the mini-app runtime and its callers name them.
#include <orvane/messaging/first_of.h>

namespace orvane::ovapp {

using messaging::finishes_within;
using messaging::first_of;
using messaging::result_into;

}  // namespace orvane::ovapp
