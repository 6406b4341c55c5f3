#include "ostrel/tv/error.h"

#include <array>

#include "orvane/base/text.h"

namespace ostrel::tv {
namespace {

struct KindWords {
    std::string_view name;
    std::string_view text;
};

constexpr std::array<KindWords, 18> kKinds{{
    {"Unreachable", "unreachable"},
    {"Timeout", "timeout"},
    {"NoNetwork", "no network"},
    {"NotPaired", "not paired"},
    {"WrongCode", "wrong code"},
    {"Rejected", "rejected"},
    {"InstallFailed", "install failed"},
    {"NotFound", "not found"},
    {"UninstallFailed", "uninstall failed"},
    {"SystemApp", "system app"},
    {"InvalidArg", "invalid argument"},
    {"InvalidApk", "invalid apk"},
    {"Unsupported", "unsupported"},
    {"Store", "credential store"},
    {"Protocol", "protocol"},
    {"Crypto", "crypto"},
    {"Io", "i/o"},
    {"Cancelled", "cancelled"},
}};

}  // namespace

std::string_view kind_name(TvErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)).name; }
std::string_view kind_text(TvErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)).text; }

std::string TvError::to_string() const {
    std::string out = message;
    out += " (";
    out += kind_text(kind);
    out += ')';
    return out;
}

TvError tv_error_from_io(std::error_code error) {
    TvError e(TvErrorKind::Io, error.message());
    e.source = std::make_shared<const TvErrorCause>(TvErrorCause{error.message(), false, error});
    return e;
}

TvError tv_error_from_apk_file(const std::filesystem::path& path, std::error_code error) {
    return TvError(TvErrorKind::InvalidApk, orvane::base::lossy_utf8(path.native()) + ": " + error.message());
}

TvError crypto_error(std::string message) { return TvError(TvErrorKind::Crypto, std::move(message)); }

TvError pin_mismatch() { return TvError(TvErrorKind::WrongCode, "the PIN does not match the one shown on the TV"); }

}  // namespace ostrel::tv
