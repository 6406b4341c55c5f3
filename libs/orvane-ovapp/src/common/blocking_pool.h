#pragma once
// The store's blocking work runs on the process's shared pool.
#include "orvane/messaging/blocking_pool.h"

namespace orvane::ovapp::detail {

using messaging::blocking_pool_stopping;
using messaging::on_blocking_pool;
using messaging::post_blocking;
using messaging::run_on_blocking_pool;

}  // namespace orvane::ovapp::detail
