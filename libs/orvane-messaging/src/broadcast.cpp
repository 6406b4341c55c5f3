/*
 * Words a broadcast receive error for people; a lag of 3 gives "the receiver fell behind and lost
 * 3 values".
 */
#include "orvane/messaging/broadcast.h"

#include <string>

namespace orvane::messaging {

std::string to_string(const BroadcastRecvError& error) {
    switch (error.kind) {
        case BroadcastRecvError::Kind::Empty: return "no value is waiting";
        case BroadcastRecvError::Kind::Lagged:
            return "the receiver fell behind and lost " + std::to_string(error.lost) + " values";
        case BroadcastRecvError::Kind::Closed: return "the channel is closed";
    }
    // A kind matching no case above reads as closed.
    return "the channel is closed";
}

}  // namespace orvane::messaging
