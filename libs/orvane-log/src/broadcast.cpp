/*
 * Words a receive error for people; the lagged text also carries the number of lost values.
 */
#include "orvane/log/broadcast.h"

#include <fmt/format.h>

namespace orvane::log {

std::string to_string(const RecvError& error) {
    switch (error.kind) {
        case RecvError::Kind::Empty: return "no value is waiting";
        case RecvError::Kind::Lagged:
            return fmt::format("the receiver fell behind and lost {} values", error.lost);
        case RecvError::Kind::Closed: return "the channel is closed";
    }
    // Reached only by a kind outside the enum, reported as closed.
    return "the channel is closed";
}

}  // namespace orvane::log
