#include "orvane/transfer/download_events.h"

#include <optional>
#include <string>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/transfer/download_records.h"
#include "orvane/transfer/download_store.h"

namespace orvane::transfer {
namespace {

using json::Reader;
using json::Status;

// Every field any payload carries; each event reads its own subset.
struct Payload {
    std::string task_id, tab_id, url, file_name, target_path, path, error;
    std::optional<std::string> mime_type, user_agent, suggested_filename, source_page_url, cookie;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t resumed_bytes = 0, downloaded_bytes = 0;
    std::optional<std::string> behavior_json;
};

enum Field : std::size_t {
    kTaskId, kTabId, kUrl, kFileName, kTargetPath, kPath, kError, kMimeType, kUserAgent, kSuggested, kSourcePage,
    kCookie, kTotal, kResumed, kDownloaded, kBehavior,
};

std::expected<Payload, TransferError> read_payload(std::string_view text, std::string_view name,
                                                   std::span<const json::Field> fields,
                                                   std::span<const Field> meaning) {
    const json::RecordSpec shape{name, fields};
    Payload p;
    auto read = json::parse_document(text, [&](Reader& r) -> json::Result<Payload> {
        auto text_into = [&](std::string& out) { return json::read_into(out, r.read_string()); };
        auto optional_text = [&](std::optional<std::string>& out) {
            return json::read_optional(r, out, [&] { return r.read_string(); });
        };
        auto st = json::read_record(r, shape, [&](std::size_t i) -> Status {
            switch (meaning[i]) {
                case kTaskId: return text_into(p.task_id);
                case kTabId: return text_into(p.tab_id);
                case kUrl: return text_into(p.url);
                case kFileName: return text_into(p.file_name);
                case kTargetPath: return text_into(p.target_path);
                case kPath: return text_into(p.path);
                case kError: return text_into(p.error);
                case kMimeType: return optional_text(p.mime_type);
                case kUserAgent: return optional_text(p.user_agent);
                case kSuggested: return optional_text(p.suggested_filename);
                case kSourcePage: return optional_text(p.source_page_url);
                case kCookie: return optional_text(p.cookie);
                case kTotal: return json::read_optional(r, p.total_bytes, [&] { return r.read_unsigned(); });
                case kResumed: return json::read_into(p.resumed_bytes, r.read_unsigned());
                case kDownloaded: return json::read_into(p.downloaded_bytes, r.read_unsigned());
                case kBehavior: {
                    if (r.peek() != json::Token::Object) return std::unexpected(r.invalid_type("struct DownloadBehavior"));
                    auto raw = r.read_raw();
                    if (!raw) return std::unexpected(raw.error());
                    p.behavior_json = std::string(*raw);
                    return {};
                }
            }
            return {};
        });
        if (!st) return std::unexpected(st.error());
        return p;
    });
    if (!read) return std::unexpected(TransferError{TransferError::Kind::Json, read.error().to_string()});
    return std::move(*read);
}

DownloadOwner browser_owner(const std::string& tab_id) {
    return {DownloadOwnerKind::Browser, "app.orvane.browser", "/tabs/" + tab_id, tab_id};
}

}  // namespace

std::expected<void, TransferError> record_download_event(const std::filesystem::path& data_dir,
                                                         std::string_view event_name, std::string_view payload) {
    static constexpr json::Field kStarted[] = {
        {"taskId", true}, {"tabId", true}, {"url", true}, {"fileName", true}, {"targetPath", true}, {"mimeType"},
        {"totalBytes"}, {"resumedBytes", true}, {"userAgent"}, {"suggestedFilename"}, {"sourcePageUrl"}, {"cookie"},
        {"behavior"}};
    static constexpr Field kStartedMeaning[] = {kTaskId, kTabId, kUrl, kFileName, kTargetPath, kMimeType, kTotal,
                                                kResumed, kUserAgent, kSuggested, kSourcePage, kCookie, kBehavior};
    static constexpr json::Field kProgress[] = {{"taskId", true}, {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Field kProgressMeaning[] = {kTaskId, kDownloaded, kTotal};
    static constexpr json::Field kCompleted[] = {{"taskId", true}, {"tabId", true},           {"url", true},
                                                 {"fileName", true}, {"path", true}, {"downloadedBytes", true},
                                                 {"totalBytes"}};
    static constexpr Field kCompletedMeaning[] = {kTaskId, kTabId, kUrl, kFileName, kPath, kDownloaded, kTotal};
    static constexpr json::Field kPaused[] = {
        {"taskId", true}, {"tabId", true}, {"url", true}, {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Field kPausedMeaning[] = {kTaskId, kTabId, kUrl, kDownloaded, kTotal};
    static constexpr json::Field kFailed[] = {{"taskId", true},          {"tabId", true}, {"url", true}, {"error", true},
                                              {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Field kFailedMeaning[] = {kTaskId, kTabId, kUrl, kError, kDownloaded, kTotal};

    std::expected<Payload, TransferError> read = std::unexpected(TransferError{});
    DownloadChangeKind kind{};
    if (event_name == "BrowserDownloadStarted") {
        read = read_payload(payload, "StartedPayload", kStarted, kStartedMeaning);
        kind = DownloadChangeKind::Started;
    } else if (event_name == "BrowserDownloadProgress") {
        read = read_payload(payload, "ProgressPayload", kProgress, kProgressMeaning);
        kind = DownloadChangeKind::Progress;
    } else if (event_name == "BrowserDownloadCompleted") {
        read = read_payload(payload, "CompletedPayload", kCompleted, kCompletedMeaning);
        kind = DownloadChangeKind::Completed;
    } else if (event_name == "BrowserDownloadPaused") {
        read = read_payload(payload, "PausedPayload", kPaused, kPausedMeaning);
        kind = DownloadChangeKind::Paused;
    } else if (event_name == "BrowserDownloadFailed") {
        read = read_payload(payload, "FailedPayload", kFailed, kFailedMeaning);
        kind = DownloadChangeKind::Failed;
    } else {
        return {};
    }
    if (!read) return std::unexpected(read.error());
    const Payload& p = *read;
    auto store = open_downloads_store(data_dir);
    if (!store) return std::unexpected(store.error());
    const auto now = unix_millis_now();
    auto existing = (*store)->record(p.task_id);

    DownloadRecord r;
    switch (kind) {
        case DownloadChangeKind::Started: {
            DownloadRequestContext request;
            request.owner = browser_owner(p.tab_id);
            request.user_agent = p.user_agent;
            request.suggested_filename = p.suggested_filename;
            request.source_page_url = p.source_page_url;
            request.cookie = p.cookie;
            if (p.behavior_json) {
                auto behavior = decode_download_request("{\"behavior\":" + *p.behavior_json + "}");
                if (!behavior) return std::unexpected(TransferError{TransferError::Kind::Json, behavior.error()});
                request.behavior = behavior->behavior;
            }
            if (auto stored = write_download_request(**store, p.task_id, request); !stored) return stored;
            r.task_id = p.task_id;
            r.owner = request.owner;
            r.tab_id = p.tab_id;
            r.url = p.url;
            r.file_name = p.file_name;
            r.target_path = p.target_path;
            r.mime_type = p.mime_type;
            r.status = DownloadStatus::Downloading;
            r.downloaded_bytes = r.resumed_bytes = p.resumed_bytes;
            r.total_bytes = p.total_bytes;
            r.created_at = existing ? existing->created_at : now;
            break;
        }
        case DownloadChangeKind::Completed:
            if (existing) {
                r = *existing;
            } else {
                r.task_id = p.task_id;
                r.owner = browser_owner(p.tab_id);
                r.tab_id = p.tab_id;
                r.url = p.url;
                r.created_at = now;
            }
            r.file_name = p.file_name;
            r.target_path = p.path;
            r.status = DownloadStatus::Completed;
            r.downloaded_bytes = p.downloaded_bytes;
            r.total_bytes = p.total_bytes;
            r.retry = false;
            r.error.reset();
            r.completed_at = now;
            break;
        default:
            if (!existing) return {};
            r = *existing;
            r.downloaded_bytes = p.downloaded_bytes;
            r.total_bytes = p.total_bytes;
            if (kind == DownloadChangeKind::Paused) {
                r.status = DownloadStatus::Paused;
                r.retry = true;
                r.error.reset();
                r.completed_at.reset();
            } else if (kind == DownloadChangeKind::Failed) {
                r.status = DownloadStatus::Failed;
                r.error = p.error;
            }
            break;
    }
    r.updated_at = now;
    return put_download_record(**store, r, kind);
}

}  // namespace orvane::transfer
