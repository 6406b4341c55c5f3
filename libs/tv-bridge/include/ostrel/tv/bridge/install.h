#pragma once
// `TvDevice.install(apk)`: the APK is found in the calling mini-app's scope,
// opened once beneath its root and read, pushed or uploaded from that one
// descriptor; the install runs as a dialogue flow labelled "install" with
// progress events ({"kind":"progress","sent","total"}, at most one per whole
// percent) and, on TVs that ask for it, the 4-digit install code ("code"
// events "install", then the code check and the multipart upload to the
// install service).
//
// The bridge's services: the host tells where a mini-app's path lies
// (install_tv_bridge_services, into the registered TvBridge of tv_bridge.h;
// dropped while none is). Without them every install ends
// "E_TV_INTERNAL: caller has no app scope".
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

#include "ostrel/tv/bridge/dialogue.h"
#include "ostrel/tv/bridge/screenshot.h"
#include "ostrel/tv/install.h"

namespace ostrel::tv::bridge {

// A file of a mini-app: the root it must stay beneath and the path below it.
struct ScopedFile {
    std::filesystem::path root;
    std::filesystem::path relative;
};

// What the TV bridge asks of the host.
class TvBridgeServices {
public:
    virtual ~TvBridgeServices() = default;
    // Where `path` (as a script gave it) lies for the mini-app of `context`.
    // Errors are the TV script errors the install ends with: E_TV_INTERNAL
    // "caller has no app scope" outside a mini-app, E_TV_INVALID_ARG with the
    // resolver's text for a refused path.
    virtual std::expected<ScopedFile, vesk::Error> resolve_app_file(const vesk::Context& context,
                                                                    std::string_view path) const = 0;
};

// Set once by the host at start; later calls replace it (tests).
void install_tv_bridge_services(std::shared_ptr<const TvBridgeServices> services);
std::shared_ptr<const TvBridgeServices> tv_bridge_services();

// An open regular file beneath `file.root` (no link or ".." leads out),
// owned by the caller. InvalidApk "{path}: {os error}" or "{path}: not a file".
std::expected<int, TvError> open_scoped_file(const ScopedFile& file);

// The progress rule: a report is an event when its whole percentage
// (sent * 100 / total, 100 for total 0) differs from the last one emitted.
class ProgressReporter {
public:
    explicit ProgressReporter(const DialogueIo& io) : io_(io) {}
    void report(std::uint64_t sent, std::uint64_t total);
    ProgressCallback callback();

private:
    DialogueIo io_;
    std::shared_ptr<std::atomic<std::uint64_t>> last_ =
        std::make_shared<std::atomic<std::uint64_t>>(UINT64_MAX);
};

// The install code loop and the upload, from a protocol-2 install prepared by
// begin_install. Failures as the TV script errors the dialogue ends with.
struct InstallCodeSettings {
    std::chrono::milliseconds check_timeout{15000};
};
std::expected<void, vesk::Error> install_with_code(const ReadyForProtocol2& ready, int apk_fd, const DialogueIo& io,
                                                   const ProgressCallback& progress,
                                                   const InstallCodeSettings& settings = {});

// The boundary of install uploads: 27 hyphens and 24 letters and digits.
inline constexpr std::string_view kCodeUploadBoundary = "---------------------------Ostrel4TvUpload7c1e9a52b";
static_assert(kCodeUploadBoundary.size() == 51);

// The whole install of the APK open at `apk_fd` (the flow owns it).
struct InstallJob {
    TvTransport transport;
    std::shared_ptr<std::atomic<bool>> authorized;
    std::filesystem::path path;  // for messages and the upload's file name
    InstallCodeSettings code;
};
std::expected<void, vesk::Error> run_install(const InstallJob& job, int apk_fd, const DialogueIo& io);

// The member: `install(apk)` with the path resolved in the caller's scope.
vesk::Result<vesk::Value> start_install(const vesk::Context& context, TvTransport transport,
                                        std::shared_ptr<std::atomic<bool>> authorized, std::string apk);

}  // namespace ostrel::tv::bridge
