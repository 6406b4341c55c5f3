#include "ostrel/adb/error.h"

namespace ostrel::adb {

std::string_view kind_name(AdbErrorKind kind) {
    switch (kind) {
        case AdbErrorKind::Unreachable: return "Unreachable";
        case AdbErrorKind::Timeout: return "Timeout";
        case AdbErrorKind::NoNetwork: return "NoNetwork";
        case AdbErrorKind::Unauthorized: return "Unauthorized";
        case AdbErrorKind::Disconnected: return "Disconnected";
        case AdbErrorKind::Rejected: return "Rejected";
        case AdbErrorKind::InstallFailed: return "InstallFailed";
        case AdbErrorKind::NotFound: return "NotFound";
        case AdbErrorKind::SystemApp: return "SystemApp";
        case AdbErrorKind::InvalidArg: return "InvalidArg";
        case AdbErrorKind::Protocol: return "Protocol";
        case AdbErrorKind::Key: return "Key";
        case AdbErrorKind::Io: return "Io";
        case AdbErrorKind::Cancelled: return "Cancelled";
    }
    return "Io";
}

}  // namespace ostrel::adb
