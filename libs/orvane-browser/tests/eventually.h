#pragma once
// Waits for a state that a background task brings about.
#include <ostrel/testing/eventually.h>

namespace orvane::browser::testing {

using ostrel::testing::eventually;

}  // namespace orvane::browser::testing
