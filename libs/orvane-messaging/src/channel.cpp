/*
 * Maps receive and send errors to fixed texts; the returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include <orvane/messaging/channel.h>

namespace orvane::messaging {

std::string_view to_string(RecvError e) {
    switch (e) {
        case RecvError::Empty: return "receiving on an empty channel";
        case RecvError::Closed: return "receiving on a closed channel";
        case RecvError::Timeout: return "timed out waiting on channel";
        case RecvError::Cancelled: return "receive cancelled";
    }
    // Keeps a value matching no case from running off the end.
    return "receive failed";
}

std::string_view to_string(SendError e) {
    switch (e) {
        case SendError::Full: return "sending on a full channel";
        case SendError::Closed: return "sending on a closed channel";
    }
    return "send failed";
}

}  // namespace orvane::messaging
