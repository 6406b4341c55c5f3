#include "ostrel/tv/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "common.h"

namespace ostrel::tv {
namespace {

using detail::kLogTarget;
constexpr std::string_view kFallbackName = "app.apk";

bool valid_session_id(std::string_view id) {
    return std::all_of(id.begin(), id.end(), detail::is_id_char);
}

InstallOutcome install_v1(InstallRequest& request) {
    const Tv& tv = *request.tv;
    const std::string base = tv.control_base();

    auto session_reply = tv.http().get(base + "/phoneAppInstall?query=getSessionId");
    if (!session_reply) return std::unexpected(tv_error_from_http("getSessionId", std::move(session_reply.error())));
    if (!session_reply->success())
        return std::unexpected(
            TvError(TvErrorKind::Rejected, fmt::format("getSessionId: HTTP {}", status_text(session_reply->status))));
    auto session = parse_raw_session(session_reply->body);
    if (!session || !session->session_id || !valid_session_id(*session->session_id))
        return std::unexpected(
            TvError(TvErrorKind::Protocol, "getSessionId: no usable session id in " + session_reply->body));
    const std::string session_id = *session->session_id;

    (void)tv.http().get(base + "/phoneAppInstall?query=closeSessionDialogue");

    // The caller runs this whole exchange on a blocking thread: the file is opened here.
    // An open APK is read from its start through a descriptor of our own.
    const int fd = request.apk_fd >= 0 ? ::fcntl(request.apk_fd, F_DUPFD_CLOEXEC, 0)
                                       : ::open(request.apk_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && request.apk_fd >= 0) (void)::lseek(fd, 0, SEEK_SET);
    if (fd < 0) return std::unexpected(tv_error_from_apk_file(request.apk_path, {errno, std::system_category()}));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::error_code error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                           : std::error_code(errno, std::system_category());
        ::close(fd);
        return std::unexpected(tv_error_from_apk_file(request.apk_path, error));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    const std::string name = upload_file_name(request.apk_path);
    std::string head = fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"{}\"\r\n"
        "Content-Type: application/vnd.android.package-archive\r\n\r\n",
        kUploadBoundary, name);
    std::string tail = fmt::format("\r\n--{}--\r\n", kUploadBoundary);
    // upload_body_stream reports (0, size) once.
    auto body = upload_body_stream(std::move(head), fd, size, std::move(tail), request.progress);

    HttpRequest upload;
    upload.method = "POST";
    upload.url = fmt::format("{}/phoneAppInstall?session={}", base, session_id);
    upload.headers = {
        {"Connection", "Keep-Alive"},
        {"Accept", "text/*"},
        {"FileName", name},
        {"Content-Type", fmt::format("multipart/form-data; boundary={}", kUploadBoundary)},
        {"Content-Length", std::to_string(body.length)},
    };
    upload.body = body_source(std::move(body.stream));
    upload.body_length = body.length;
    auto reply = tv.client().upload_http().send(upload);
    if (!reply) return std::unexpected(tv_error_from_http("upload", std::move(reply.error())));
    orvane::log::debug(kLogTarget, fmt::format("V1 upload: HTTP {}: {}", reply->status, reply->body));
    if (!reply->success())
        return std::unexpected(TvError(TvErrorKind::InstallFailed,
                                       fmt::format("V1 upload: HTTP {}: {}", status_text(reply->status), reply->body)));
    return Installed{};
}

InstallOutcome prepare_v2(InstallRequest request) {
    const Tv& tv = *request.tv;
    auto stored = tv.client().store().get(tv.address());
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(TvError(TvErrorKind::NotPaired, "not paired with this TV: call Tv::pair first"));
    PairingRecord record = std::move(**stored);

    if (auto trusted = confirm_trust(tv, record); !trusted) return std::unexpected(trusted.error());

    auto wake = tv.http().get(tv.install_base() + "/phoneappinstallv2?query=checkSessionId");
    if (!wake) {
        if (wake.error().kind != HttpError::Kind::Timeout)
            return std::unexpected(
                tv_error_from_http("cannot reach the install service (port 9095)", std::move(wake.error())));
        orvane::log::debug(kLogTarget, "checkSessionId trigger: timed out");
    } else {
        orvane::log::debug(kLogTarget, fmt::format("checkSessionId trigger: HTTP {}", status_text(wake->status)));
        if (wake->status == 404)
            return std::unexpected(TvError(TvErrorKind::Unsupported,
                                           "install service returned 404 Not Found: remote APK installation is "
                                           "disabled by policy on this TV firmware"));
    }
    return ReadyForProtocol2{std::move(request), std::move(record)};
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& apk_path) {
    const std::string name = apk_path.filename().native();
    if (name.empty() || name.find('\n') != std::string::npos || orvane::base::lossy_utf8(name) != name)
        return std::string(kFallbackName);
    return name;
}

InstallOutcome begin_install(InstallRequest request) {
    std::optional<int> protocol = request.protocol;
    if (!protocol) {
        auto probed = probe_protocol(*request.tv);
        if (!probed) return std::unexpected(probed.error());
        protocol = *probed;
    }
    if (protocol == 1) return install_v1(request);
    return prepare_v2(std::move(request));
}

}  // namespace ostrel::tv
