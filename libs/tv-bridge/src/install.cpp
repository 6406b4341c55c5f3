#include "ostrel/tv/bridge/install.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "ostrel/adb/device.h"
#include "ostrel/tv/apk.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/records.h"
#include "ostrel/tv/crypto.h"
#include "ostrel/tv/pairing_store.h"
#include "ostrel/tv/upload.h"

namespace ostrel::tv::bridge {
namespace {

constexpr std::string_view kInstallLogTarget = "ostrel_tv_bridge";
constexpr std::string_view kLabel = "install";
constexpr std::int32_t kCodeAccepted = 200;


// A descriptor closed at scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool n_digits(std::string_view code, std::size_t n) {
    return code.size() == n && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every byte but letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The form's file name: nothing that could end the quoted value or the line.
std::string code_upload_file_name(const std::filesystem::path& path) {
    std::string name = upload_file_name(path);
    if (name.find_first_of("\"\r") != std::string::npos) return "app.apk";
    return name;
}

// A private descriptor of the APK, read from its start (the flow's own stays put).
std::expected<int, TvError> reopen_from_start(int fd, const std::filesystem::path& path) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        const std::error_code error(errno, std::system_category());
        if (copy >= 0) ::close(copy);
        return std::unexpected(tv_error_from_apk_file(path, error));
    }
    return copy;
}

// Asks the TV to show the install code again; a time-out counts as shown.
std::expected<void, TvError> show_code_again(const Tv& tv) {
    auto reply = tv.http().get(tv.install_base() + "/phoneappinstallv2?query=checkSessionId");
    if (!reply) {
        if (reply.error().kind == HttpError::Kind::Timeout) return {};
        return std::unexpected(tv_error_from_http("cannot reach the install service (port 9095)", std::move(reply.error())));
    }
    orvane::log::debug(kInstallLogTarget, fmt::format("checkSessionId trigger: HTTP {}", reply->status));
    if (reply->status == 404)
        return std::unexpected(TvError(TvErrorKind::Unsupported,
                                       "install service returned 404 Not Found: remote APK installation is disabled "
                                       "by policy on this TV firmware"));
    return {};
}

// The TV's verdict on a code: accepted, or WrongCode.
std::expected<void, TvError> check_code(const Tv& tv, const std::string& code, const InstallCodeSettings& settings) {
    HttpRequest request;
    request.url = fmt::format("{}/phoneappinstallv2?query=checkSessionId&session={}", tv.install_base(), code);
    request.timeout = settings.check_timeout;
    auto reply = tv.http().send(request);
    if (!reply && reply.error().kind == HttpError::Kind::Timeout) reply = tv.http().send(request);
    if (!reply) return std::unexpected(tv_error_from_http("checkSessionId", std::move(reply.error())));
    // The status is not looked at: the verdict is in the body.
    auto checked = read_json_record(reply->body, &read_raw_check_session);
    if (!checked)
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("checkSessionId: unexpected response ({}): {}",
                                                                          checked.error().message, reply->body)));
    if (checked->data_status != kCodeAccepted)
        return std::unexpected(TvError(TvErrorKind::WrongCode, fmt::format("the TV rejected install code {} (status {})",
                                                                           code, checked->data_status)));
    return {};
}

std::expected<void, TvError> upload_with_code(const ReadyForProtocol2& ready, const std::string& code, int apk_fd,
                                              const DialogueIo& io, const ProgressCallback& progress) {
    const Tv& tv = *ready.request.tv;
    const auto& path = ready.request.apk_path;
    auto serial = tv.client().store().next_serial(tv.address());
    if (!serial) return std::unexpected(serial.error());
    if (auto valid = validate_client_id(ready.record.device_id); !valid) return std::unexpected(valid.error());
    const std::string plain = fmt::format("airkanserial_num={}", *serial);
    auto encrypted = encrypt_for_tv(ready.record.tv_pubkey_b64,
                                    std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!encrypted) return std::unexpected(encrypted.error());
    const std::string url =
        fmt::format("{}/phoneappinstallv2?session={}&device_id={}&magic={}&tail=0&encrypt={}", tv.install_base(), code,
                    ready.record.device_id, make_random_code(), percent_encode(*encrypted));

    struct stat st {};
    if (::fstat(apk_fd, &st) != 0) return std::unexpected(tv_error_from_apk_file(path, {errno, std::system_category()}));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto fd = reopen_from_start(apk_fd, path);
    if (!fd) return std::unexpected(fd.error());

    std::string head = fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
        "Content-Type: application/vnd.android.package-archive\r\n\r\n",
        kCodeUploadBoundary, code_upload_file_name(path));
    std::string tail = fmt::format("\r\n--{}--\r\n", kCodeUploadBoundary);
    auto body = upload_body_stream(std::move(head), *fd, size, std::move(tail), progress);  // reports (0, size)

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", fmt::format("multipart/form-data; boundary={}", kCodeUploadBoundary)},
                       {"Content-Length", std::to_string(body.length)}};
    request.body_length = body.length;
    request.body = body_source(std::move(body.stream), &io.stop_flag());
    auto reply = tv.client().upload_http().send(request);
    if (!reply) return std::unexpected(tv_error_from_http("upload", std::move(reply.error())));
    orvane::log::debug(kInstallLogTarget, fmt::format("V2 upload: HTTP {}: {}", reply->status, reply->body));
    if (!reply->success())
        return std::unexpected(
            TvError(TvErrorKind::InstallFailed, fmt::format("TV returned HTTP {}: {}", reply->status, reply->body)));
    return {};
}

// A failure that means the TV no longer accepts this host clears the flag.
void mark_unauthorized(const InstallJob& job, bool unauthorized) {
    if (unauthorized) job.authorized->store(false);
}

std::expected<void, vesk::Error> install_over_adb(const InstallJob& job, adb::Device& device, int apk_fd,
                                                  const DialogueIo& io, const ProgressCallback& progress) {
    auto installed = device.install_package(apk_fd, progress, &io.stop_flag());
    if (io.cancelled()) return std::unexpected(io.cancelled_error());
    if (installed) return {};
    mark_unauthorized(job, installed.error().kind == adb::AdbErrorKind::Unauthorized);
    return std::unexpected(adb_error_to_api(std::move(installed.error())));
}

std::expected<void, vesk::Error> install_over_airkan(const InstallJob& job, const std::shared_ptr<const Tv>& tv,
                                                     int apk_fd, const DialogueIo& io, const ProgressCallback& progress) {
    auto info = read_apk(apk_fd, job.path);
    if (!info) return std::unexpected(tv_error_to_api(std::move(info.error())));
    if (io.cancelled()) return std::unexpected(io.cancelled_error());
    InstallRequest request{tv, job.path, progress, std::nullopt, apk_fd};
    auto outcome = begin_install(std::move(request));
    if (io.cancelled()) return std::unexpected(io.cancelled_error());
    if (!outcome) {
        mark_unauthorized(job, outcome.error().kind == TvErrorKind::NotPaired);
        return std::unexpected(tv_error_to_api(std::move(outcome.error())));
    }
    if (std::holds_alternative<Installed>(*outcome)) return {};
    return install_with_code(std::get<ReadyForProtocol2>(*outcome), apk_fd, io, progress, job.code);
}

}  // namespace

std::expected<int, TvError> open_scoped_file(const ScopedFile& file) {
    const auto shown = file.root / file.relative;
    Fd root{::open(file.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) return std::unexpected(tv_error_from_apk_file(shown, {errno, std::system_category()}));
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not hold the open
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Fd opened{static_cast<int>(::syscall(SYS_openat2, root.fd, file.relative.c_str(), &how, sizeof how))};
    if (opened.fd < 0) return std::unexpected(tv_error_from_apk_file(shown, {errno, std::system_category()}));
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) return std::unexpected(tv_error_from_apk_file(shown, {errno, std::system_category()}));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(TvError(TvErrorKind::InvalidApk, fmt::format("{}: not a file", shown.string())));
    (void)::fcntl(opened.fd, F_SETFL, ::fcntl(opened.fd, F_GETFL) & ~O_NONBLOCK);
    return std::exchange(opened.fd, -1);
}

void ProgressReporter::report(std::uint64_t sent, std::uint64_t total) {
    const std::uint64_t percent = total == 0 ? 100 : sent * 100 / total;
    if (last_->exchange(percent) == percent) return;
    nlohmann::ordered_json event;
    event["kind"] = "progress";
    event["sent"] = sent;
    event["total"] = total;
    io_.emit(std::move(event));
}

ProgressCallback ProgressReporter::callback() {
    return [io = io_, last = last_](std::uint64_t sent, std::uint64_t total) {
        ProgressReporter reporter(io);
        reporter.last_ = last;
        reporter.report(sent, total);
    };
}

std::expected<void, vesk::Error> install_with_code(const ReadyForProtocol2& ready, int apk_fd, const DialogueIo& io,
                                                   const ProgressCallback& progress,
                                                   const InstallCodeSettings& settings) {
    const Tv& tv = *ready.request.tv;
    WrongCodeCounter wrong;
    bool retry = false;
    for (;;) {
        io.emit_code_event("install", retry);
        auto command = io.next_command();
        if (!command) return std::unexpected(std::move(command.error()));
        if (!command->code) {
            auto shown = show_code_again(tv);
            if (io.cancelled()) return std::unexpected(io.cancelled_error());
            if (!shown) return std::unexpected(tv_error_to_api(std::move(shown.error())));
            retry = false;
            continue;
        }
        const std::string code(trim_unicode_space(*command->code));
        auto checked = n_digits(code, 4) ? check_code(tv, code, settings)
                                         : std::unexpected(TvError(TvErrorKind::WrongCode, "the install code has 4 digits"));
        if (io.cancelled()) return std::unexpected(io.cancelled_error());
        if (checked) {
            auto uploaded = upload_with_code(ready, code, apk_fd, io, progress);
            if (io.cancelled()) return std::unexpected(io.cancelled_error());
            if (!uploaded) return std::unexpected(tv_error_to_api(std::move(uploaded.error())));
            return {};
        }
        auto counted = wrong.count_failure(checked.error().kind);
        if (!counted) return std::unexpected(std::move(counted.error()));
        if (!*counted) return std::unexpected(tv_error_to_api(std::move(checked.error())));
        retry = true;
    }
}

std::expected<void, vesk::Error> run_install(const InstallJob& job, int apk_fd, const DialogueIo& io) {
    ProgressReporter reporter(io);
    const auto progress = reporter.callback();
    if (const auto* tv = std::get_if<std::shared_ptr<const Tv>>(&job.transport))
        return install_over_airkan(job, *tv, apk_fd, io, progress);
    return install_over_adb(job, *std::get<std::shared_ptr<adb::Device>>(job.transport), apk_fd, io, progress);
}

vesk::Result<vesk::Value> start_install(const vesk::Context& context, TvTransport transport,
                                        std::shared_ptr<std::atomic<bool>> authorized, std::string apk) {
    const auto resolver = tv_bridge_services();
    if (!resolver) return failed_dialogue(context, std::string(kLabel), tv_api_error(kCodeInternal, "caller has no app scope"));
    auto file = resolver->resolve_app_file(context, apk);
    if (!file) return failed_dialogue(context, std::string(kLabel), std::move(file.error()));
    InstallJob job{std::move(transport), std::move(authorized), file->root / file->relative, {}};
    return start_dialogue(context, std::string(kLabel),
                          [job = std::move(job), file = std::move(*file)](const DialogueIo& io) -> std::expected<void, vesk::Error> {
                              // Opened once, here, beneath the app's root; everything reads this descriptor.
                              auto fd = open_scoped_file(file);
                              if (!fd) return std::unexpected(tv_error_to_api(std::move(fd.error())));
                              Fd owned{*fd};
                              return run_install(job, owned.fd, io);
                          });
}

}  // namespace ostrel::tv::bridge
