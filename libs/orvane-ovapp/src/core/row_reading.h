#pragma once
// The names the store's table-row readers are written with (index tables,
// registry and display records).
#include "orvane/app_context/service_env.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"

namespace orvane::ovapp::rows {

using app_context::ServiceEnv;
using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Result;
using json::Status;

}  // namespace orvane::ovapp::rows
