#pragma once
// The log feed's channel: the messaging library's Broadcast<T> (bounded,
// many listeners, lagging receivers told how much they lost) under the names
// the log sink and its readers use.
#include "orvane/messaging/broadcast.h"

namespace orvane::log {

using RecvError = messaging::BroadcastRecvError;
using messaging::Broadcast;
using messaging::BroadcastReceiver;
using messaging::to_string;

}  // namespace orvane::log
