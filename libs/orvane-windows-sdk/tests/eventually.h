#pragma once
// The window host's tests wait with the shared test helper.
#include "ostrel/testing/eventually.h"

namespace orvane::windows::testing {

using ostrel::testing::eventually;

}  // namespace orvane::windows::testing
