#pragma once
// The window host's objects are declared with the chrome, which keeps its own
// per-window records in them too.
#include "orvane/windows/chrome/window_host.h"
