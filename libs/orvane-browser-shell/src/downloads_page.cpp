// The downloads page's commands over the transfer layer's store.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/text.h"
#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/browser_shell/downloads_page.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/settings/settings.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/pal/shell_open.h"
#include "orvane/platform/file_dialog.h"
#include "bookmark_input.h"
#include "cancel_wait.h"
#include "reveal.h"
#include "watch_stream.h"

namespace orvane::browser_shell {
namespace {

using transfer::DownloadStatus;

// Answers the downloads page's commands with JSON text built over the transfer layer's records. A
// command on one download first decodes its task id; opening, retrying, resuming and revealing
// then load the stored record and use its status, while pausing and canceling go straight to the
// transfer layer. Retry and resume meet in one shared restart step. Blocking work goes to the
// messaging pool, and the waits for the opener and the folder dialog can be canceled. The watch
// command streams changes only, so a page also needs the list for the current state.
std::string json_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Invalid UTF-8 is replaced here because a path may hold any bytes and the dump in json_text
// throws on bad UTF-8.
std::string download_dir_text(const std::filesystem::path& app_data_dir) {
    return base::lossy_utf8(transfer::default_download_dir(app_data_dir).string());
}

// Built by hand because encode_download_record already answers JSON text, which is spliced in
// unquoted. Fields the event lacks are left out rather than written as null: an event with only a
// removed count of 3 gives its kind followed by "removedCount":3.
std::string event_json(const transfer::DownloadEvent& event) {
    std::string out = fmt::format(R"({{"kind":"{}")", transfer::to_string(event.kind));
    if (event.download) out += R"(,"download":)" + transfer::encode_download_record(*event.download);
    if (event.task_id) out += R"(,"taskId":)" + json_text(*event.task_id);
    if (event.removed_count) out += fmt::format(R"(,"removedCount":{})", *event.removed_count);
    out += '}';
    return out;
}

// DownloadTaskIdInput; the id as given, refused when blank.
std::expected<std::string, OvAppError> decode_task_id(const CommandInput& input, std::string_view command) {
    static constexpr json::Field kFields[] = {{"taskId", true}};
    static constexpr json::RecordSpec kSpec{"DownloadTaskIdInput", kFields};
    std::string id;
    auto read = detail::decode_input(input, kSpec,
                                     [&](std::size_t, json::Reader& r) { return json::read_into(id, r.read_string()); });
    if (!read) return std::unexpected(read.error());
    if (base::is_blank(id))
        return std::unexpected(OvAppError::invalid_parameter(fmt::format("{} requires taskId", command)));
    // Past this point the id is known not to be blank, so the commands use it without checking
    // again.
    return id;
}

std::expected<transfer::DownloadRecord, OvAppError> stored_record(const CommandContext& context,
                                                                 const std::string& task_id) {
    // The result has two layers: an error means the store could not be read, an empty optional
    // that it was read and holds no such task. Only the second becomes "download not found".
    auto record = transfer::load_download_record(context.app_data_dir, task_id);
    if (!record) return std::unexpected(transfer_error_to_ovapp_error(record.error()));
    if (!*record) return std::unexpected(OvAppError::resource_not_found("download not found: " + task_id));
    return std::move(**record);
}

// The opener's refusal is a bad argument; a launch or exit failure the platform's.
platform::PlatformError open_error_to_platform(const ostrel::pal::ShellOpenError& error) {
    if (error.kind == ostrel::pal::ShellOpenError::Kind::Refused)
        return platform::PlatformError::invalid_parameter(error.detail);
    return platform::PlatformError::platform(ostrel::pal::to_string(error));
}

// Decides which transfer call runs for a task owned by an OvApp. A browser-owned download goes
// through the same dispatch for both values.
enum class Restart : std::uint8_t { Retry, Resume };

// The shared tail of retry and resume: an inactive task with a stored request
// starts again, a mini-app's in the background (its progress reaches the page
// through the store's events only), a browser download through the browser.
CommandResult restart_download(const CommandContext& context, const std::string& task_id,
                               transfer::DownloadRecord record, Restart how) {
    const auto refuse = [](const char* why) { return std::unexpected(OvAppError::unsupported_operation(why)); };
    // Checked before the request is loaded, so a running task is refused as active even when it
    // has no stored request.
    if (transfer::is_download_task_active(task_id)) return refuse("download is already active");
    // As in stored_record, an error is a failed read and an empty optional a missing request;
    // without the request there is nothing to start the transfer from.
    auto request = transfer::load_download_request(context.app_data_dir, task_id);
    if (!request) return std::unexpected(transfer_error_to_ovapp_error(request.error()));
    if (!*request) return refuse("download retry context is unavailable");
    if (record.owner.kind == transfer::DownloadOwnerKind::OvApp) {
        // The job may run after this function has returned, so it owns copies of the directory and
        // id and takes over the record and request. Capturing context or task_id by reference
        // would leave it with dangling references.
        messaging::post_blocking([dir = context.app_data_dir, id = task_id, record = std::move(record),
                                  request = std::move(**request), how] {
            if (how == Restart::Retry) {
                transfer::retry_download(dir, id, record, request);
            } else {
                transfer::resume_download(dir, id, record, request);
            }
        });
        // The JSON null says that the job was queued, not that the transfer succeeded; the result
        // of the job is not looked at here.
        return std::string("null");
    }
    // Only the id is handed over. The record and request loaded above serve this branch as checks
    // alone.
    if (auto restarted = transfer::dispatch_browser_download_retry(task_id); !restarted)
        return std::unexpected(transfer_error_to_ovapp_error(restarted.error()));
    return std::string("null");
}

}  // namespace

// Keeps the kind of a transfer error where OvAppError has a matching one, so callers can still
// tell a bad argument from a missing download. Json becomes a bridge error with a prefix, and
// Settings joins Runtime.
OvAppError transfer_error_to_ovapp_error(const transfer::TransferError& error) {
    using Kind = transfer::TransferError::Kind;
    switch (error.kind) {
        case Kind::InvalidParameter: return OvAppError::invalid_parameter(error.message);
        case Kind::ResourceNotFound: return OvAppError::resource_not_found(error.message);
        case Kind::UnsupportedOperation: return OvAppError::unsupported_operation(error.message);
        case Kind::Runtime: return OvAppError::runtime(error.message);
        case Kind::Io: return OvAppError::io_error(error.message);
        case Kind::Json: return OvAppError::bridge("JSON Processing Error: " + error.message);
        case Kind::Settings: return OvAppError::runtime(error.message);
    }
    // Reached only by a value outside the listed kinds; without it such a value would run off the
    // end of the function.
    return OvAppError::runtime(error.message);
}

CommandResult list_downloads_command(const CommandContext& context, const CommandInput&, CancelSignal) {
    auto records = transfer::list_downloads(context.app_data_dir);
    if (!records) return std::unexpected(transfer_error_to_ovapp_error(records.error()));
    // Becomes true at the first record with status Downloading and stays so. It reflects the
    // stored status, not whether a task is running.
    bool active = false;
    std::string list = "[";
    for (const auto& record : *records) {
        active = active || record.status == DownloadStatus::Downloading;
        // The list starts as "[", one character long, so the first record gets no comma and each
        // later one does: two records A and B give [A,B].
        if (list.size() > 1) list += ',';
        list += transfer::encode_download_record(record);
    }
    list += ']';
    // The doubled braces are fmt's escape for literal ones, and fmt writes a bool as true or
    // false, which is also valid JSON.
    return fmt::format(R"({{"downloadDir":{},"hasActiveDownloads":{},"downloads":{}}})",
                       json_text(download_dir_text(context.app_data_dir)), active, list);
}

// Also gives the answer of the choose and reset commands, which call it after their change so that
// the page gets the settings as stored. It uses neither the input nor the cancel signal.
CommandResult download_settings_command(const CommandContext& context, const CommandInput&, CancelSignal) {
    const auto dir = download_dir_text(context.app_data_dir);
    auto settings = settings::load_settings(context.app_data_dir);
    if (!settings) return std::unexpected(OvAppError::runtime(settings.error().to_string()));
    // An absent and a blank folder both count as no choice, so a settings file holding an empty
    // download_dir still reports the default.
    const bool uses_default = !settings->download_dir || base::is_blank(*settings->download_dir);
    return fmt::format(R"({{"downloadDir":{},"usesDefaultDir":{},"canChooseDirectory":false}})", json_text(dir),
                       uses_default);
}

// There is no error return here, so a store that cannot be opened is reported as the single
// message of a fresh channel. Otherwise the store's feed is forwarded, one JSON text for each
// event.
WatchReceiver watch_downloads(const CommandContext& context, const CommandInput&, CancelSignal cancel) {
    auto store = transfer::open_downloads_store(context.app_data_dir);
    if (!store) {
        auto [tx, rx] = messaging::unbounded_channel<WatchMessage>();
        (void)tx.try_send(WatchMessage(std::unexpected(transfer_error_to_ovapp_error(store.error()))));
        return std::move(rx);
    }
    auto feed = (*store)->subscribe();
    store->reset();  // the subscription outlives the handle
    return detail::spawn_feed_watch(
        context.executor, std::move(feed), std::move(cancel),
        // The page reads the current state with downloads.list.
        [](detail::WatchSender&) { return detail::WatchOutcome(); },
        [](detail::WatchSender& tx, const transfer::DownloadEvent& event) {
            return detail::send_watch_text(tx, event_json(event));
        },
        [](detail::WatchSender&, std::uint64_t lost) -> detail::WatchOutcome {
            // Lost events cannot be rebuilt from the feed, so a lag is answered with an error
            // naming their number, unlike the history watch, which sends a new snapshot.
            return std::unexpected(OvAppError::bridge(fmt::format("download stream lagged by {} events", lost)));
        },
        [](detail::WatchSender& tx) { return detail::send_watch_text(tx, "null"); });
}

CommandResult open_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel) {
    auto task_id = decode_task_id(input, "downloads.open");
    if (!task_id) return std::unexpected(task_id.error());
    auto record = stored_record(context, *task_id);
    if (!record) return std::unexpected(record.error());
    // Checked before anything is launched, since the target of an unfinished download may be
    // missing or partial.
    if (record->status != DownloadStatus::Completed)
        return std::unexpected(OvAppError::unsupported_operation("download is not completed"));
    using Opened = std::expected<void, ostrel::pal::ShellOpenError>;
    // Two layers again: wait gives nothing when canceled, and otherwise the opener's own success
    // or error.
    detail::CancelableAnswer<Opened> answer;
    // The opener blocks until it is done, so it runs on the pool with its own copy of the path. A
    // cancel ends the wait below but does not stop an opener already started.
    messaging::post_blocking([path = record->target_path, deliver = answer.deliverer()]() mutable {
        deliver(ostrel::pal::shell_open_and_wait(path));
    });
    auto opened = answer.wait(cancel);
    if (!opened) return std::unexpected(OvAppError::bridge("Canceled"));
    if (!*opened) return std::unexpected(platform_error_to_host_error("downloads.open", open_error_to_platform(opened->error())));
    return std::string("null");
}

CommandResult pause_download_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto task_id = decode_task_id(input, "downloads.pause");
    if (!task_id) return std::unexpected(task_id.error());
    // No record is loaded first; whether the task exists and can be paused is left to the transfer
    // layer, whose error is passed on with its kind.
    if (auto paused = transfer::pause_download(context.app_data_dir, *task_id); !paused)
        return std::unexpected(transfer_error_to_ovapp_error(paused.error()));
    return std::string("null");
}

CommandResult retry_download_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto task_id = decode_task_id(input, "downloads.retry");
    if (!task_id) return std::unexpected(task_id.error());
    auto record = stored_record(context, *task_id);
    if (!record) return std::unexpected(record.error());
    const auto refuse = [](const char* why) { return std::unexpected(OvAppError::unsupported_operation(why)); };
    // Two separate refusals: a paused download is "not retryable" because of its status, while a
    // failed one whose record has retry unset "cannot be retried".
    if (record->status != DownloadStatus::Failed) return refuse("download is not retryable");
    if (!record->retry) return refuse("download cannot be retried");
    return restart_download(context, *task_id, std::move(*record), Restart::Retry);
}


CommandResult cancel_download_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto task_id = decode_task_id(input, "downloads.cancel");
    if (!task_id) return std::unexpected(task_id.error());
    // Like pausing, this checks no status here and relies on the transfer layer's answer.
    if (auto canceled = transfer::cancel_download(context.app_data_dir, *task_id); !canceled)
        return std::unexpected(transfer_error_to_ovapp_error(canceled.error()));
    return std::string("null");
}

CommandResult remove_download_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto task_id = decode_task_id(input, "downloads.remove");
    if (!task_id) return std::unexpected(task_id.error());
    auto store = transfer::open_downloads_store(context.app_data_dir);
    if (!store) return std::unexpected(transfer_error_to_ovapp_error(store.error()));
    // The cached record, as it stands: a record still saying "downloading"
    // while no task runs for it is removed like any other.
    const auto record = transfer::get_download_record(**store, *task_id);
    // Looked up first so that an unknown id is reported as not found, whatever remove_download
    // would say about it.
    if (!record) return std::unexpected(OvAppError::resource_not_found("download not found: " + *task_id));
    if (auto removed = transfer::remove_download(**store, *task_id); !removed)
        return std::unexpected(transfer_error_to_ovapp_error(removed.error()));
    return std::string("null");
}

CommandResult resume_download_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto task_id = decode_task_id(input, "downloads.resume");
    if (!task_id) return std::unexpected(task_id.error());
    auto record = stored_record(context, *task_id);
    if (!record) return std::unexpected(record.error());
    const auto refuse = [](const char* why) { return std::unexpected(OvAppError::unsupported_operation(why)); };
    // Only a paused download resumes; a failed one has to go through retry, so the two commands
    // never accept the same status.
    if (record->status != DownloadStatus::Paused) return refuse("download is not paused");
    return restart_download(context, *task_id, std::move(*record), Restart::Resume);
}

CommandResult reveal_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel) {
    auto task_id = decode_task_id(input, "downloads.reveal");
    if (!task_id) return std::unexpected(task_id.error());
    auto record = stored_record(context, *task_id);
    if (!record) return std::unexpected(record.error());
    // Completed and Removed both count as finished; any other status, such as Paused or Failed,
    // passes false to reveal_target.
    const bool finished =
        record->status == DownloadStatus::Completed || record->status == DownloadStatus::Removed;
    auto target = reveal_target(record->target_path, finished);
    if (!target) return std::unexpected(target.error());
    // The last chance to cancel before the file manager starts. The signal may be null, so it is
    // tested before use.
    if (cancel && cancel->fired()) return std::unexpected(OvAppError::bridge("Canceled"));
    if (auto shown = detail::reveal_in_file_manager(*target); !shown)
        return std::unexpected(platform_error_to_host_error(
            "downloads.reveal", platform::PlatformError::platform("failed to start file manager: " + shown.error().text)));
    return std::string("null");
}

CommandResult clear_completed_downloads_command(const CommandContext& context, const CommandInput&, CancelSignal) {
    auto store = transfer::open_downloads_store(context.app_data_dir);
    if (!store) return std::unexpected(transfer_error_to_ovapp_error(store.error()));
    const auto records = (*store)->records();
    const bool any = std::ranges::any_of(
        records, [](const transfer::DownloadRecord& r) { return r.status == DownloadStatus::Completed; });
    // With nothing completed the store is not asked to clear anything, and the answer is a plain
    // zero.
    if (!any) return std::string(R"({"removed":0})");
    auto removed = transfer::clear_completed_downloads(**store);
    if (!removed) return std::unexpected(transfer_error_to_ovapp_error(removed.error()));
    return fmt::format(R"({{"removed":{}}})", *removed);
}

namespace {

// Gives errors from changing the folder a "settings error: " prefix; download_settings_command
// reports its load errors without one.
OvAppError settings_error(const settings::SettingsError& error) {
    return OvAppError::runtime("settings error: " + error.to_string());
}

// One read-change-write of settings.json under the settings lock.
std::expected<void, OvAppError> change_download_dir(const std::filesystem::path& dir,
                                                    std::optional<std::string> folder) {
    // Held from the load to the save. Released in between, another writer's change could be
    // overwritten by the older copy saved here.
    std::lock_guard lock(settings::settings_store_init());
    auto loaded = settings::load_settings(dir);
    // Stops before the save, so settings that could not be read are not replaced by a file holding
    // only the new folder.
    if (!loaded) return std::unexpected(settings_error(loaded.error()));
    // Only this field changes and the other loaded settings are saved back as read. nullopt
    // removes the choice, which is how the reset command works.
    loaded->download_dir = std::move(folder);
    if (auto saved = settings::save_settings(dir, *loaded); !saved) return std::unexpected(settings_error(saved.error()));
    return {};
}

}  // namespace

CommandResult choose_download_directory_command(const CommandContext& context, const CommandInput& input,
                                                CancelSignal cancel) {
    platform::FileDialogRequest request;
    request.title = "Choose Download Folder";
    // The dialog opens at the folder now in use, in the same lossy text form that the page is
    // shown.
    request.start_folder = download_dir_text(context.app_data_dir);
    request.owner_key = context.page_key;
    request.mode = platform::FileDialogMode::Folder;
    detail::CancelableAnswer<platform::PickOutcome> answer;
    // The dialog answers through the deliverer, and the wait below ends on that answer or on the
    // cancel signal.
    platform::pick_paths(platform::prepare_file_dialog(request), answer.deliverer());
    auto waited = answer.wait(cancel);
    if (!waited) return std::unexpected(OvAppError::bridge("Canceled"));
    // Three endings remain apart: no answer was a cancel, an error here is a failed dialog, and an
    // empty choice means that nothing was picked.
    auto& outcome = *waited;
    if (!outcome) return std::unexpected(platform_error_to_host_error("downloads.chooseDirectory", outcome.error()));
    // With nothing picked the stored folder stays as it is and the current settings are answered
    // as a normal result.
    if (*outcome && !(*outcome)->empty()) {
        // Only the first path is used, should the dialog return several.
        auto folder = std::move((*outcome)->front().path);
        if (folder.empty())
            return std::unexpected(OvAppError::runtime("invalid parameter: download directory cannot be empty"));
        if (auto changed = change_download_dir(context.app_data_dir, std::move(folder)); !changed)
            return std::unexpected(changed.error());
    }
    // The settings are read again after the save. A null signal is fine because that command
    // ignores it.
    return download_settings_command(context, input, nullptr);
}

CommandResult reset_download_directory_command(const CommandContext& context, const CommandInput& input,
                                               CancelSignal) {
    // Clearing the field, rather than storing the default path, makes the settings answer report
    // usesDefaultDir as true.
    if (auto changed = change_download_dir(context.app_data_dir, std::nullopt); !changed)
        return std::unexpected(changed.error());
    return download_settings_command(context, input, nullptr);
}

}  // namespace orvane::browser_shell
