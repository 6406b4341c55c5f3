#include "orvane/transfer/download_events.h"

#include <atomic>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/transfer/download_records.h"
#include "orvane/transfer/download_store.h"
#include "process_state.h"

namespace orvane::transfer {
namespace {

using json::Reader;
using json::Status;
using nlohmann::ordered_json;

// ---- emission

ordered_json or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json or_null(const std::optional<std::uint64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

struct EventJson {
    std::string_view task_id, tab_id;
    const DownloadDescription& description;
    const DownloadBehavior& behavior;

    ordered_json head(const std::string& url) const {
        ordered_json out = ordered_json::object();
        out["taskId"] = task_id;
        out["tabId"] = tab_id;
        out["url"] = url;
        return out;
    }
    std::pair<std::string, ordered_json> operator()(const TransferStarted& e) const {
        auto out = head(e.url);
        out["fileName"] = e.file_name;
        out["targetPath"] = base::lossy_utf8(e.target_path.native());
        out["mimeType"] = or_null(e.mime_type);
        out["totalBytes"] = or_null(e.total);
        out["resumedBytes"] = e.resumed_bytes;
        out["userAgent"] = or_null(description.user_agent);
        out["suggestedFilename"] = or_null(description.suggested_filename);
        out["sourcePageUrl"] = or_null(description.source_page_url);
        out["cookie"] = or_null(description.cookie);
        out["behavior"] = ordered_json::parse(encode_download_behavior(behavior));
        return {"BrowserDownloadStarted", std::move(out)};
    }
    std::pair<std::string, ordered_json> operator()(const TransferProgress& e) const {
        auto out = head(e.url);
        out["downloadedBytes"] = e.downloaded;
        out["totalBytes"] = or_null(e.total);
        return {"BrowserDownloadProgress", std::move(out)};
    }
    std::pair<std::string, ordered_json> operator()(const TransferCompleted& e) const {
        auto out = head(e.url);
        out["path"] = base::lossy_utf8(e.path.native());
        out["fileName"] = e.file_name;
        out["downloadedBytes"] = e.downloaded;
        out["totalBytes"] = or_null(e.total);
        return {"BrowserDownloadCompleted", std::move(out)};
    }
    std::pair<std::string, ordered_json> operator()(const TransferFailed& e) const {
        auto out = head(e.url);
        out["error"] = e.error;
        out["downloadedBytes"] = e.downloaded;
        out["totalBytes"] = or_null(e.total);
        return {"BrowserDownloadFailed", std::move(out)};
    }
    std::pair<std::string, ordered_json> operator()(const TransferPaused& e) const {
        auto out = head(e.url);
        out["downloadedBytes"] = e.downloaded;
        out["totalBytes"] = or_null(e.total);
        return {"BrowserDownloadPaused", std::move(out)};
    }
};

// ---- recording

// Every member any payload carries; each event reads its own subset.
struct Payload {
    std::string task_id, tab_id, url, file_name, target_path, path, error;
    std::optional<std::string> mime_type, user_agent, suggested_filename, source_page_url, cookie;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t resumed_bytes = 0, downloaded_bytes = 0;
    DownloadBehavior behavior;
};

enum Member : std::size_t {
    kTaskId, kTabId, kUrl, kFileName, kTargetPath, kPath, kError, kMimeType, kUserAgent, kSuggested, kSourcePage,
    kCookie, kTotal, kResumed, kDownloaded, kBehavior,
};

std::expected<Payload, TransferError> read_payload(std::string_view text, std::string_view name,
                                                   std::span<const json::Field> fields,
                                                   std::span<const Member> meaning) {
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
                    // Null is no behavior at all: refused, unlike an absent one.
                    if (r.peek() != json::Token::Object) return std::unexpected(r.invalid_type("struct DownloadBehavior"));
                    auto raw = r.read_raw();
                    if (!raw) return std::unexpected(raw.error());
                    auto behavior = decode_download_behavior(*raw);
                    if (!behavior) return std::unexpected(Reader::custom(behavior.error().message));
                    p.behavior = *behavior;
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

}  // namespace

std::pair<std::string, std::string> browser_download_event(std::string_view task_id, std::string_view tab_id,
                                                           const DownloadDescription& description,
                                                           const DownloadBehavior& behavior,
                                                           const TransferEvent& event) {
    auto [name, payload] = std::visit(EventJson{task_id, tab_id, description, behavior}, event);
    return {std::move(name), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

bool set_download_page_path_provider(DownloadPagePathProvider provider) {
    DownloadPagePathProvider empty = nullptr;
    return detail::StateRef()->page_path.compare_exchange_strong(empty, provider);
}

DownloadOwner browser_download_owner(const std::string& tab_id) {
    std::optional<std::string> page_path;
    if (const auto provider = detail::StateRef()->page_path.load()) page_path = provider(tab_id);
    if (!page_path) page_path = "/tabs/" + tab_id;
    return {DownloadOwnerKind::Browser, std::string(kBrowserAppId), std::move(page_path), tab_id};
}

std::expected<void, TransferError> record_download_event(const std::filesystem::path& base_dir,
                                                         std::string_view event_name, std::string_view payload) {
    static constexpr json::Field kStarted[] = {
        {"taskId", true}, {"tabId", true}, {"url", true}, {"fileName", true}, {"targetPath", true}, {"mimeType"},
        {"totalBytes"}, {"resumedBytes", true}, {"userAgent"}, {"suggestedFilename"}, {"sourcePageUrl"}, {"cookie"},
        {"behavior"}};
    static constexpr Member kStartedMeaning[] = {kTaskId, kTabId, kUrl, kFileName, kTargetPath, kMimeType, kTotal,
                                                 kResumed, kUserAgent, kSuggested, kSourcePage, kCookie, kBehavior};
    static constexpr json::Field kProgress[] = {{"taskId", true}, {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Member kProgressMeaning[] = {kTaskId, kDownloaded, kTotal};
    static constexpr json::Field kCompleted[] = {{"taskId", true},   {"tabId", true}, {"url", true},
                                                 {"fileName", true}, {"path", true},  {"downloadedBytes", true},
                                                 {"totalBytes"}};
    static constexpr Member kCompletedMeaning[] = {kTaskId, kTabId, kUrl, kFileName, kPath, kDownloaded, kTotal};
    static constexpr json::Field kPaused[] = {
        {"taskId", true}, {"tabId", true}, {"url", true}, {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Member kPausedMeaning[] = {kTaskId, kTabId, kUrl, kDownloaded, kTotal};
    static constexpr json::Field kFailed[] = {{"taskId", true},          {"tabId", true}, {"url", true}, {"error", true},
                                              {"downloadedBytes", true}, {"totalBytes"}};
    static constexpr Member kFailedMeaning[] = {kTaskId, kTabId, kUrl, kError, kDownloaded, kTotal};

    // 1-2.
    auto store = open_downloads_store(base_dir);
    if (!store) return std::unexpected(store.error());
    std::expected<Payload, TransferError> read = std::unexpected(TransferError{});
    DownloadEventKind kind{};
    if (event_name == "BrowserDownloadStarted") {
        read = read_payload(payload, "StartedPayload", kStarted, kStartedMeaning);
        kind = DownloadEventKind::Started;
    } else if (event_name == "BrowserDownloadProgress") {
        read = read_payload(payload, "ProgressPayload", kProgress, kProgressMeaning);
        kind = DownloadEventKind::Progress;
    } else if (event_name == "BrowserDownloadCompleted") {
        read = read_payload(payload, "CompletedPayload", kCompleted, kCompletedMeaning);
        kind = DownloadEventKind::Completed;
    } else if (event_name == "BrowserDownloadPaused") {
        read = read_payload(payload, "PausedPayload", kPaused, kPausedMeaning);
        kind = DownloadEventKind::Paused;
    } else if (event_name == "BrowserDownloadFailed") {
        read = read_payload(payload, "FailedPayload", kFailed, kFailedMeaning);
        kind = DownloadEventKind::Failed;
    } else {
        return {};
    }
    // 3-4.
    if (!read) return std::unexpected(read.error());
    const Payload& p = *read;
    const auto now = unix_millis_now();
    auto existing = get_download_record(**store, p.task_id);

    // 5.
    DownloadRecord r;
    switch (kind) {
        case DownloadEventKind::Started: {
            const auto stored = get_download_request(**store, p.task_id);
            DownloadRequestContext request;
            request.owner = browser_download_owner(p.tab_id);
            request.user_agent = p.user_agent;
            request.suggested_filename = p.suggested_filename;
            request.source_page_url = p.source_page_url;
            request.cookie = p.cookie;
            request.behavior = p.behavior;
            if (stored) request.resume = stored->resume;
            r.owner = request.owner;
            if (auto written = write_download_request(**store, p.task_id, std::move(request)); !written) return written;
            r.task_id = p.task_id;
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
        case DownloadEventKind::Completed:
            if (existing) {
                r = *existing;
            } else {
                r.task_id = p.task_id;
                r.created_at = now;
            }
            r.owner = browser_download_owner(p.tab_id);
            r.tab_id = p.tab_id;
            r.url = p.url;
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
            if (kind == DownloadEventKind::Progress) {
                r.status = DownloadStatus::Downloading;
                r.retry = false;
                break;
            }
            r.owner = browser_download_owner(p.tab_id);
            r.tab_id = p.tab_id;
            r.url = p.url;
            if (kind == DownloadEventKind::Paused) {
                r.status = DownloadStatus::Paused;
                r.retry = true;
                r.error.reset();
                r.completed_at.reset();
            } else {
                r.status = DownloadStatus::Failed;
                r.error = p.error;
            }
            break;
    }
    r.updated_at = now;
    return save_download_record(**store, r, kind);
}

}  // namespace orvane::transfer
