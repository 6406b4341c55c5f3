#pragma once
// The whole script runtime API.
#include "vesk/async.h"
#include "vesk/context.h"
#include "vesk/limits.h"
#include "vesk/modules.h"
#include "vesk/runtime.h"
#include "vesk/type_store.h"
#include "vesk/value.h"
#include "vesk/web_storage.h"
#include "vesk/worker.h"
