/*
 * Runs the browser's downloads and records them. on_tab_download turns a web view's request into a
 * description and posts it to the blocking pool, where it goes one of three ways: a file the
 * engine already saved, bytes the page made (data: or blob:), or a network transfer. The first two
 * share save_page_made_download, which stages a file and moves it to a reserved name. Each way
 * reports through a BrowserDownloadSink and keeps its task id registered as active while it works.
 * retry_browser_download restarts a paused or failed task under its old id.
 */
#include "orvane/browser/browser_downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <orvane/messaging/run_to_end.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../browser_internal.h"

#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/webview/session.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/base/uuid.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/tabs.h"
#include "orvane/log/tagged_log.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_events.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"

namespace orvane::browser {
namespace {

using transfer::TransferError;

constexpr std::string_view kDefaultUserAgent = "VeskJS/0.6.4";
// Compared with a failure's message to tell a pause from a real failure, so it has to match the
// text the transfer code gives for a pause.
constexpr std::string_view kPaused = "Download paused";

// Text of nothing but white space counts as absent, which lets later fallbacks apply.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Records every event of one task in the store and publishes it to the browser app.
class BrowserDownloadSink {
public:
    BrowserDownloadSink(std::string task_id, std::string tab_id, transfer::DownloadDescription description,
                        transfer::DownloadBehavior behavior, std::filesystem::path base_dir, bool retry)
        : task_id_(std::move(task_id)),
          tab_id_(std::move(tab_id)),
          description_(std::move(description)),
          behavior_(behavior),
          base_dir_(std::move(base_dir)),
          retry_(retry) {}

    void operator()(const transfer::TransferEvent& event) const {
        auto [name, payload] = transfer::browser_download_event(task_id_, tab_id_, description_, behavior_, event);
        // Recorded before it is published, so a listener that reads the store on receiving the
        // event finds it there. A failed record is logged and stops neither the event nor the
        // transfer.
        if (auto recorded = transfer::record_download_event(base_dir_, name, payload); !recorded)
            log_browser_warning(fmt::format("[InternalBrowser] failed to record {}download event task_id={} event={} error={}",
                             retry_ ? "retry " : "", task_id_, name, transfer::to_string(recorded.error())));
        (void)ovapp::publish_app_event(kBrowserAppId, name, payload);
    }

private:
    std::string task_id_;
    std::string tab_id_;
    transfer::DownloadDescription description_;
    transfer::DownloadBehavior behavior_;
    std::filesystem::path base_dir_;
    // Changes the wording of the warning and nothing else.
    bool retry_ = false;
};

TransferError from_app_error(const BrowserError& error) {
    using Kind = ovapp::OvAppError::Kind;
    // Without an app error there is no kind to map, so the text is all that is kept.
    if (!error.app) return TransferError{TransferError::Kind::Runtime, error.to_string()};
    const auto& app = *error.app;
    switch (app.kind) {
        case Kind::ResourceNotFound: return {TransferError::Kind::ResourceNotFound, app.message};
        case Kind::InvalidParameter:
        case Kind::SurfaceConflict: return {TransferError::Kind::InvalidParameter, app.message};
        case Kind::UnsupportedOperation:
        case Kind::SurfaceRoleLocked: return {TransferError::Kind::UnsupportedOperation, app.message};
        // The code is put into the text because TransferError is given just a kind and a message
        // here.
        case Kind::VeskJSHost: return {TransferError::Kind::Runtime, fmt::format("{}: {}", app.code, app.message)};
        default: return {TransferError::Kind::Runtime, ovapp::to_string(app)};
    }
}

TransferError unsupported(std::string text) { return {TransferError::Kind::UnsupportedOperation, std::move(text)}; }

// A file of bytes the page made itself, written without following a link and
// never over another file.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    std::size_t written = 0;
    // write may take fewer bytes than it was given: if 4096 of 10000 are written, the next call
    // starts at offset 4096 with 5904 left.
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // Taken before close, which may itself change errno. The partly written file stays
            // behind; save_page_made_download removes it.
            const auto error = std::error_code(errno, std::system_category()).message();
            ::close(fd);
            return std::unexpected(error);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    return {};
}

// Puts the download's bytes at `staged` (a new file) and gives their size and
// MIME type, or the failure's message.
struct StagedBytes {
    std::uint64_t size = 0;
    // Used only when the download's description names no type.
    std::optional<std::string> mime_type;
};
using Stager = std::function<std::expected<StagedBytes, std::string>(const std::filesystem::path& staged)>;

// Saves bytes a page made (a data: or blob: address): staged in a folder
// inside the downloads folder, then moved to a reserved name, with the events
// and record of any other browser download.
transfer::DownloadOutcome save_page_made_download(const std::string& tab_id, const std::filesystem::path& base_dir,
                                                  const transfer::DownloadDescription& description,
                                                  const Stager& stage) {
    const std::string task_id = base::uuid_v4();
    (void)transfer::register_active_download(task_id);
    const BrowserDownloadSink sink(task_id, tab_id, description, transfer::DownloadBehavior{}, base_dir, false);
    const std::string url(base::trim_white_space(description.url));
    // Sends the failed event as well as building the result, so an early return needs just this
    // one call. The total is passed only once staging has given a size.
    auto fail = [&](std::string message, std::optional<std::uint64_t> total = std::nullopt) {
        sink(transfer::TransferFailed{total, url, message, 0});
        return transfer::DownloadOutcome(std::unexpected(transfer::DownloadFailure{
            url, std::move(message), transfer::classify_download_error(message), 0, total}));
    };
    // Run at once as a lambda so that its early returns all lead to the unregister call below; a
    // plain return would leave the task marked active.
    auto outcome = [&]() -> transfer::DownloadOutcome {
        const auto folder = transfer::default_download_dir(base_dir);
        // Inside the downloads folder, so that the final move normally stays on one file system.
        const auto staging = folder / ".orvane-staging";
        std::error_code made;
        std::filesystem::create_directories(staging, made);
        if (made) return fail(fmt::format("create download dir failed: {}", made.message()));
        // The fresh task id as the name keeps downloads running at the same time from staging to
        // the same file.
        const auto staged = staging / task_id;
        auto bytes = stage(staged);
        if (!bytes) {
            // The error code is only a sink here: a failed clean-up must neither throw nor replace
            // the staging error.
            std::filesystem::remove(staged, made);
            return fail(bytes.error());
        }
        const auto name = transfer::download_file_name(
            {url, description.content_disposition, description.suggested_filename});
        // A name is reserved only after staging has succeeded, so failed bytes take up no name in
        // the downloads folder.
        auto target = transfer::reserve_download_path(folder, name);
        if (!target) {
            std::filesystem::remove(staged, made);
            return fail(fmt::format("reserve download path failed: {}", target.error().message));
        }
        const std::uint64_t size = bytes->size;
        // The type from the request wins over the one found in the bytes' own address or answer.
        const auto mime = description.mime_type ? description.mime_type : bytes->mime_type;
        const auto file_name = target->filename().string();
        sink(transfer::TransferStarted{size, url, file_name, *target, mime, 0});
        // The bytes are all there already, so one progress event reports the full size: 500 of 500
        // for a 500-byte file.
        sink(transfer::TransferProgress{size, url, size});
        auto moved = transfer::commit_download_file(staged, *target, false);
        // Removed whether or not the move worked, since nothing will resume from this part file.
        std::filesystem::remove(transfer::download_part_path(*target), made);
        if (!moved) {
            std::filesystem::remove(staged, made);
            return fail(fmt::format("commit download failed: {}", moved.error().message()), size);
        }
        // Sent only after the move, so a listener that opens the target path finds the finished
        // file.
        sink(transfer::TransferCompleted{size, url, file_name, *target, size});
        return transfer::DownloadCompleted{file_name, *target, size, mime};
    }();
    transfer::unregister_active_download(task_id);
    if (!outcome)
        log_browser_warning(fmt::format("[InternalBrowser] download task failed tab_id={} url={} reason={}", tab_id,
                                        outcome.error().url, outcome.error().message));
    return outcome;
}

// The bytes as a new file at `staged`.
std::expected<StagedBytes, std::string> stage_bytes(const std::expected<PageBytes, BrowserError>& bytes,
                                                    const std::filesystem::path& staged) {
    // Takes the decoder's result as it is, so a failed decode becomes the staging failure and no
    // file is created.
    if (!bytes) return std::unexpected(bytes.error().to_string());
    if (auto written = write_new_file(staged, bytes->bytes); !written)
        return std::unexpected(fmt::format("write download failed: {}", written.error()));
    return StagedBytes{bytes->bytes.size(), bytes->mime_type};
}

}  // namespace

// Splits a data address into type and bytes. "data:,hi" has an empty type part, so it gives
// text/plain and the two bytes "hi".
std::expected<PageBytes, BrowserError> decode_data_url(std::string_view url) {
    const auto text = base::trim_white_space(url);
    if (url_scheme(text) != "data") return std::unexpected(BrowserError::data_url("not a data address"));
    const auto body = text.substr(text.find(':') + 1);
    // The first comma ends the header; later ones belong to the data.
    const auto comma = body.find(',');
    if (comma == std::string_view::npos) return std::unexpected(BrowserError::data_url("data address without data"));
    auto meta = body.substr(0, comma);
    const auto data = body.substr(comma + 1);
    PageBytes out;
    bool base64 = false;
    // Only the last parameter can mark base64. For "text/plain;charset=utf-8;base64" the marker is
    // cut off here, and the type is then read up to the first remaining semicolon, giving
    // "text/plain".
    if (auto semicolon = meta.rfind(';'); semicolon != std::string_view::npos &&
                                         base::equals_ignore_ascii_case(meta.substr(semicolon + 1), "base64")) {
        base64 = true;
        meta = meta.substr(0, semicolon);
    }
    const auto type = base::trim_white_space(meta.substr(0, meta.find(';')));
    out.mime_type = type.empty() ? std::string("text/plain") : std::string(type);
    if (!base64) {
        out.bytes = base::percent_decode(data);
        return out;
    }
    // Percent escapes are decoded first because "=" may arrive as "%3D". White space is dropped
    // and missing padding added: "aGk" has three characters, becomes "aGk=" and decodes to "hi".
    std::string packed;
    for (char c : base::percent_decode(data))
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') packed.push_back(c);
    while (packed.size() % 4 != 0) packed.push_back('=');
    auto decoded = base::base64_decode(packed, base::Base64TrailingBits::Ignore);
    if (!decoded) return std::unexpected(BrowserError::data_url("data address holds invalid base64"));
    out.bytes.assign(decoded->begin(), decoded->end());
    return out;
}

std::expected<PageBytes, BrowserError> read_blob_bytes(const std::string& tab_id, std::string_view url) {
    // A blob address belongs to the page that made it, so the bytes are fetched by a script in the
    // tab's own view and come back as base64 text. The address enters the script as a JSON string
    // literal, so quotes in it cannot end the string early.
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // Read in chunks: one call with every byte would overflow the argument list.
    const auto script = fmt::format(
        "(async () => {{ const r = await fetch({}); const b = new Uint8Array(await r.arrayBuffer()); let s = ''; "
        "for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768)); "
        "return {{ type: r.headers.get('content-type'), data: btoa(s) }}; }})()",
        nlohmann::json(std::string(url)).dump());
    // Blocks the calling thread until the script has finished, so this belongs on a pool thread,
    // where on_tab_download puts it.
    auto answer = messaging::run_to_end(ovapp::shared_runtime(), (*view)->evaluate_script(script));
    if (!answer) return std::unexpected(BrowserError::eval(webview::to_string(answer.error())));
    // Indexing a missing member of a JSON object gives null, so an answer without "data" fails the
    // is_string test like one of the wrong type.
    if (!answer->is_object() || !(*answer)["data"].is_string())
        return std::unexpected(BrowserError::eval("the page gave no bytes for its blob"));
    auto decoded = base::base64_decode((*answer)["data"].get<std::string>());
    if (!decoded) return std::unexpected(BrowserError::eval("the page gave invalid bytes for its blob"));
    PageBytes out;
    out.bytes.assign(decoded->begin(), decoded->end());
    // An empty or absent type leaves mime_type unset instead of storing an empty string.
    if (const auto& type = (*answer)["type"]; type.is_string() && !type.get<std::string>().empty())
        out.mime_type = type.get<std::string>();
    return out;
}

transfer::DownloadDescription browser_download_description(const webview::DownloadRequest& request) {
    transfer::DownloadDescription description;
    description.url = request.url;
    // A size of zero or less is treated as unknown, not as an empty file.
    if (request.total_bytes && *request.total_bytes > 0) description.total_bytes = request.total_bytes;
    description.content_disposition = trimmed_or_none(request.content_disposition);
    description.mime_type = trimmed_or_none(request.mime_type);
    if (auto path = trimmed_or_none(request.suggested_file_name)) {
        // Keeps the last path component alone: "../a/b.pdf" becomes "b.pdf". A path ending in a
        // slash has no file name and leaves the suggestion unset.
        auto name = std::filesystem::path(*path).filename().string();
        if (!name.empty()) description.suggested_filename = std::move(name);
    }
    return description;
}

// The host's data directory once start-up recorded it: the browser shell's
// downloads page lists that store, and its settings name the download folder.
std::filesystem::path browser_download_base_dir(const ovapp::OvApp& browser_app) {
    // Downloads and retries both get their directory here, so a retry looks in the store where the
    // record was written. Until the host's directory is known, the app's own is used.
    if (auto dir = app_context::app_data_dir()) return std::move(*dir);
    return browser_app.user_data_dir();
}

transfer::DownloadRequest browser_download_request(const std::filesystem::path& base_dir, const std::string& task_id,
                                                   transfer::DownloadDescription description) {
    transfer::DownloadRequest request;
    request.description = std::move(description);
    request.folder = transfer::default_download_dir(base_dir);
    request.default_user_agent = std::string(kDefaultUserAgent);
    transfer::DownloadTaskContext task;
    task.base_dir = base_dir;
    task.task_id = task_id;
    task.owner = transfer::DownloadOwner{};  // browser, no app, page or tab
    // The events are recorded by the BrowserDownloadSink that goes with the request.
    task.persist = false;
    request.task = std::move(task);
    return request;
}

void on_tab_download(std::string tab_id, const std::shared_ptr<ovapp::OvApp>& browser_app,
                     const webview::DownloadRequest& request) {
    if (!browser_app) {
        std::error_code ec;
        // With no browser app nobody takes the engine's file over, so it is deleted instead of
        // left behind. The error is ignored because there is nobody to report it to.
        if (request.saved_path) std::filesystem::remove(*request.saved_path, ec);
        return;
    }
    // Captures by value because request ends with this call. The base directory is worked out
    // before posting, so the task does not need the app.
    messaging::post_blocking([tab_id = std::move(tab_id), base_dir = browser_download_base_dir(*browser_app),
                              description = browser_download_description(request),
                              saved = request.saved_path]() mutable {
        if (saved) (void)save_engine_download(tab_id, base_dir, std::move(description), *saved);
        else (void)run_browser_download(tab_id, base_dir, std::move(description));
    });
}

transfer::DownloadOutcome save_engine_download(const std::string& tab_id, const std::filesystem::path& base_dir,
                                               transfer::DownloadDescription description,
                                               const std::filesystem::path& saved_file) {
    return save_page_made_download(
        tab_id, base_dir, description, [&](const std::filesystem::path& staged) -> std::expected<StagedBytes, std::string> {
            std::error_code ec;
            // Read before the move, after which the old path no longer exists.
            const auto size = std::filesystem::file_size(saved_file, ec);
            if (ec) return std::unexpected(fmt::format("read download failed: {}", ec.message()));
            // The engine's folder may be on another file system than the downloads folder.
            std::filesystem::rename(saved_file, staged, ec);
            if (ec) {
                // A rename cannot cross file systems, so a failed one falls back to a copy. This
                // call also resets ec, so the test below sees the copy's result and not the
                // rename's.
                std::filesystem::copy_file(saved_file, staged, ec);
                std::error_code removed;
                // The engine's file goes even if the copy failed. The separate error code keeps
                // this removal from overwriting the copy's error.
                std::filesystem::remove(saved_file, removed);
                if (ec) return std::unexpected(fmt::format("write download failed: {}", ec.message()));
            }
            // No type is known for a file the engine saved, so the description's is used, if it
            // has one.
            return StagedBytes{size, std::nullopt};
        });
}

transfer::DownloadOutcome run_browser_download(const std::string& tab_id, const std::filesystem::path& base_dir,
                                               transfer::DownloadDescription description,
                                               const transfer::DownloadClock& clock) {
    // Bytes the page made never go to the network.
    const auto url = base::trim_white_space(description.url);
    // url is a view into description.url, so the description may be moved from only after the last
    // use of url.
    const auto scheme = url_scheme(url);
    if (scheme == "data" || scheme == "blob")
        return save_page_made_download(tab_id, base_dir, description, [&](const std::filesystem::path& staged) {
            // Decoding happens inside the stager, after the task is registered, so a broken
            // address shows up as a failed download with its event and record.
            if (scheme == "data") return stage_bytes(decode_data_url(url), staged);
            return stage_bytes(read_blob_bytes(tab_id, url), staged);
        });
    const std::string task_id = base::uuid_v4();
    // Registered before the transfer starts, because the control it returns is what the transfer
    // runs under.
    auto control = transfer::register_active_download(task_id);
    // Copies the description, since the sink takes the original on the next line.
    auto request = browser_download_request(base_dir, task_id, description);
    const BrowserDownloadSink sink(task_id, tab_id, std::move(description), request.behavior, base_dir, false);
    auto outcome = transfer::start_registered_download(std::move(request), control, sink, clock);
    transfer::unregister_active_download(task_id);
    // A pause comes back as a failure too, but is the user's doing and earns no warning.
    if (!outcome && outcome.error().message != kPaused)
        log_browser_warning(fmt::format("[InternalBrowser] download task failed tab_id={} url={} reason={}", tab_id,
                         outcome.error().url, outcome.error().message));
    return outcome;
}

// Returns once the retry is queued, so success means only that it could start. What becomes of the
// transfer is told by its events.
std::expected<void, TransferError> retry_browser_download(const std::string& task_id) {
    auto app = browser_ovapp();
    if (!app) return std::unexpected(from_app_error(app.error()));
    const auto base_dir = browser_download_base_dir(**app);
    auto loaded = transfer::load_download_record(base_dir, task_id);
    if (!loaded) return std::unexpected(loaded.error());
    // Two layers: the outer result says whether the store could be read, the inner one whether it
    // has this task.
    if (!*loaded) return std::unexpected(TransferError{TransferError::Kind::ResourceNotFound,
                                                       fmt::format("download not found: {}", task_id)});
    const auto record = std::move(**loaded);
    // Only paused and failed downloads go on; a completed one would otherwise be fetched again
    // over its finished file.
    if (record.status != transfer::DownloadStatus::Paused && record.status != transfer::DownloadStatus::Failed)
        return std::unexpected(unsupported("download is not retryable"));
    if (!record.retry) return std::unexpected(unsupported("download cannot be retried"));
    if (transfer::is_download_task_active(task_id)) return std::unexpected(unsupported("download is already active"));
    auto context = transfer::load_download_request(base_dir, task_id);
    if (!context) return std::unexpected(context.error());
    if (!*context) return std::unexpected(unsupported("download retry context is unavailable"));

    // Downloads owned by an app go to the transfer library's own retry, without the browser's sink
    // or description.
    if (record.owner.kind == transfer::DownloadOwnerKind::OvApp) {
        messaging::post_blocking([base_dir, task_id, record, context = std::move(**context)] {
            transfer::retry_download(base_dir, task_id, record, context);
        });
        return {};
    }

    // Rebuilt from two sources: the record has the address, size and type, and the saved request
    // has what the server may need again, such as the user agent, cookie and source page.
    transfer::DownloadDescription description;
    description.url = record.url;
    description.total_bytes = record.total_bytes;
    description.user_agent = (*context)->user_agent;
    description.mime_type = record.mime_type;
    // Falls back to the recorded file name, so the retry keeps the name the user has already seen.
    description.suggested_filename = (*context)->suggested_filename ? (*context)->suggested_filename
                                                                    : std::optional(record.file_name);
    description.source_page_url = (*context)->source_page_url;
    description.cookie = (*context)->cookie;

    // Registered here and not in the posted task, so that a second retry arriving while this one
    // is still queued finds the task active and is refused.
    auto control = transfer::register_active_download(task_id);
    auto request = browser_download_request(base_dir, task_id, description);
    // Reuses the recorded path instead of having a new name picked, which would leave the record
    // pointing at another file.
    request.target_path = std::filesystem::path(record.target_path);
    request.behavior = (*context)->behavior;
    // Everything is captured by value or moved in, because the task outlives this call. The sink
    // is built with retry set, which marks its warnings.
    messaging::post_blocking([task_id, base_dir, control = std::move(control), request = std::move(request),
                              sink = BrowserDownloadSink(task_id, record.tab_id, description, (*context)->behavior,
                                                         base_dir, true)]() mutable {
        auto outcome = transfer::start_registered_download(std::move(request), control, sink);
        // Ends the registration made before posting; until then further retries of this task are
        // refused.
        transfer::unregister_active_download(task_id);
        if (!outcome && outcome.error().message != kPaused)
            log_browser_warning(fmt::format("[InternalBrowser] retry download task failed task_id={} url={} reason={}", task_id,
                             outcome.error().url, outcome.error().message));
    });
    return {};
}

std::optional<std::string> browser_tab_page_path(const std::string& tab_id) {
    const auto id = parse_tab_id(tab_id);
    // An id that does not parse is passed on as an empty one, leaving the answer to tab_page_path.
    return tab_page_path(id.value_or(""));
}

bool register_browser_download_hooks() {
    // Both results are stored before they are combined, so the second hook is set even if the
    // first was refused. True means both took.
    const bool retry = transfer::set_browser_download_retry_handler(&retry_browser_download);
    const bool page_path = transfer::set_download_page_path_provider(&browser_tab_page_path);
    return retry && page_path;
}

}  // namespace orvane::browser
