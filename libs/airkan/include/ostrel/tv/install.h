#pragma once
// Installing an APK on a TV. Protocol 1 is driven here whole: install
// session, dialogue closed, the file streamed as a multipart upload with
// progress. Protocol 2 is prepared here (stored pairing, trust confirmed,
// install service woken) and finished by the caller. Blocks its thread for
// the whole exchange (see http.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ostrel/tv/client.h"
#include "ostrel/tv/upload.h"

namespace ostrel::tv {

// The multipart boundary of protocol-1 uploads.
inline constexpr std::string_view kUploadBoundary = "--------httpPostFromPhone";

struct InstallRequest {
    std::shared_ptr<const Tv> tv;
    std::filesystem::path apk_path;
    ProgressCallback progress;        // (file bytes sent, file size)
    std::optional<int> protocol;      // 1, 2 or unknown
    int apk_fd = -1;                  // the APK, already open (the caller's); -1: apk_path is opened
};

struct Installed {};
struct ReadyForProtocol2 {
    InstallRequest request;
    PairingRecord record;
};

using InstallOutcome = std::expected<std::variant<Installed, ReadyForProtocol2>, TvError>;

// The name the upload carries: the path's last component when it is valid
// UTF-8 without a line feed, else "app.apk".
std::string upload_file_name(const std::filesystem::path& apk_path);

// Failures: "getSessionId: ..." (Rejected for a refused status, Protocol for
// an unusable session id), InvalidApk for the file, "upload: ..." for a send
// failure (also a file name that cannot be a header value), InstallFailed
// "V1 upload: HTTP {status}: {body}"; for protocol 2 NotPaired "not paired
// with this TV: call Tv::pair first", confirm_trust's errors, "cannot reach
// the install service (port 9095): ..." and Unsupported for a 404.
InstallOutcome begin_install(InstallRequest request);

}  // namespace ostrel::tv
