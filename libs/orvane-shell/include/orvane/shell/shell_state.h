#pragma once
// The whole shell state library: its error, the persisted records and files,
// the sidebar action records, and the active shell runtime with its host.
#include "orvane/shell/shell_error.h"
#include "orvane/shell/shell_files.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/sidebar_action.h"
#include "orvane/shell/surface_menu.h"
