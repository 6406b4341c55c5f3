/*
 * Turns a download's failures, results and stream steps into the values a script sees. A failed
 * transfer's class is first mapped to one alternative of DownloadTaskError, and that alternative
 * is later mapped to the script's error. On the other path a stream step becomes an object with
 * `done` and `value`, and a Completed step nests the object that download_result_to_js builds. No
 * state is kept between calls, and a failed set ends the conversion with its error, so a
 * half-filled object is not returned.
 */
#include "fs/download/download_records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fs/storage_quota.h"

namespace orvane::logic::fs {

std::string_view download_storage_name(DownloadStorage storage) {
    switch (storage) {
        case DownloadStorage::Temp: return "temp";
        case DownloadStorage::Userdata: return "userdata";
        case DownloadStorage::Downloads: return "downloads";
    }
    // Reached only by a value outside the enum, as the switch names each enumerator.
    return "temp";
}

ApiError download_task_error_to_js(const DownloadTaskError& error) {
    if (const auto* quota = std::get_if<DownloadQuotaFailure>(&error))
        return quota_error_to_js_error(quota->kind);
    if (const auto* business = std::get_if<DownloadBusinessFailure>(&error))
        return js_error_with_code(business->code, business->detail);
    if (const auto* file = std::get_if<DownloadFileFailure>(&error)) {
        const auto text = "download failed: " + file->text;
        return build_js_error("E_IO", text, 1005, text);
    }
    // The message failure is the one alternative left after the three tests above. A new
    // alternative in the variant needs its own test before this line, or std::get throws
    // std::bad_variant_access.
    return js_error_with_code(1005, "download failed: " + std::get<DownloadMessageFailure>(error).text);
}

DownloadTaskError download_failure_from_transfer(transfer::TransferFailureClass failure, std::string message,
                                                 bool file_system) {
    using transfer::TransferFailureClass;
    // Tested before the class, so a local write failure that arrives classed as Network still
    // becomes a file failure and not a 5001.
    if (file_system) return DownloadFileFailure{std::move(message)};
    switch (failure) {
        case TransferFailureClass::Timeout: return DownloadBusinessFailure{std::move(message), 5002};
        case TransferFailureClass::Network: return DownloadBusinessFailure{std::move(message), 5001};
        case TransferFailureClass::HttpStatus: return DownloadBusinessFailure{std::move(message), 5003};
        case TransferFailureClass::Connection: return DownloadBusinessFailure{std::move(message), 5004};
        case TransferFailureClass::PermissionDenied: return DownloadBusinessFailure{std::move(message), 3000};
        // A class without a code of its own lands here, and download_task_error_to_js later gives
        // it 1005 and the "download failed: " prefix.
        default: return DownloadMessageFailure{std::move(message)};
    }
}

vesk::Result<void> set_byte_count(const vesk::Context& context, const vesk::Value& object, std::string_view key,
                                  std::uint64_t count) {
    // The count stays an unsigned integer on its way to the engine. Turned into a double here,
    // 2^53 + 1 would round to 2^53.
    auto value = context.from_json(nlohmann::json(count));
    if (!value) return std::unexpected(value.error());
    return object.set(key, *value);
}

namespace {

std::string_view step_kind_name(DownloadStep::Kind kind) {
    switch (kind) {
        case DownloadStep::Kind::Progress: return "progress";
        case DownloadStep::Kind::Paused: return "paused";
        case DownloadStep::Kind::Resumed: return "resumed";
        case DownloadStep::Kind::Canceled: return "canceled";
        case DownloadStep::Kind::Completed: return "completed";
    }
    return "progress";
}


}  // namespace

vesk::Result<vesk::Value> download_result_to_js(const vesk::Context& context, const DownloadResult& result,
                                                const std::optional<std::string>& uri) {
    auto object = context.new_object();
    // Both properties are set while the list is built, before the first check; the loop then
    // returns the first error among them.
    for (auto done : {object.set("uri", context.string(uri.value_or(result.path.string()))),
                      object.set("storage", context.string(download_storage_name(result.storage)))})
        if (!done) return std::unexpected(done.error());
    // Without a Content-Type the key is left out altogether, not set to null.
    if (result.mime_type)
        if (auto done = object.set("mimeType", context.string(*result.mime_type)); !done)
            return std::unexpected(done.error());
    if (auto done = set_byte_count(context, object, "sizeBytes", result.size); !done) return std::unexpected(done.error());
    return object;
}

vesk::Result<vesk::Value> download_step_to_js(const vesk::Context& context, const std::optional<DownloadStep>& step,
                                              const std::optional<std::string>& uri) {
    auto object = context.new_object();
    if (auto done = object.set("done", context.boolean(!step)); !done) return std::unexpected(done.error());
    // An empty step is the end of the stream, so the object carries `done` true and no `value`.
    if (!step) return object;
    auto value = context.new_object();
    if (auto done = value.set("kind", context.string(step_kind_name(step->kind))); !done)
        return std::unexpected(done.error());
    // These optionals decide which keys the value gets. Paused, Resumed and Canceled leave them
    // empty and so deliver `kind` alone.
    std::optional<std::uint64_t> downloaded, total;
    std::optional<double> progress;
    if (step->kind == DownloadStep::Kind::Progress) {
        downloaded = step->downloaded;
        total = step->total;
        // A total of 0 still appears as totalBytes but gives no progress, which avoids dividing by
        // zero. 50 of 200 bytes gives 0.25; 150 bytes against an announced 100 would give 1.5 and
        // is capped at 1.0.
        if (total && *total != 0)
            progress = std::min(1.0, static_cast<double>(step->downloaded) / static_cast<double>(*total));
    } else if (step->kind == DownloadStep::Kind::Completed && step->result) {
        // Both counts come from the finished file's size, not from the step's own counters, so
        // they agree even when no length was announced. Progress is 1.0 for an empty file too.
        downloaded = total = step->result->size;
        progress = 1.0;
    }
    if (downloaded)
        if (auto done = set_byte_count(context, value, "downloadedBytes", *downloaded); !done)
            return std::unexpected(done.error());
    if (total)
        if (auto done = set_byte_count(context, value, "totalBytes", *total); !done) return std::unexpected(done.error());
    if (progress)
        if (auto done = value.set("progress", context.number(*progress)); !done) return std::unexpected(done.error());
    if (step->kind == DownloadStep::Kind::Completed && step->result) {
        auto result = download_result_to_js(context, *step->result, uri);
        if (!result) return result;
        if (auto done = value.set("result", *result); !done) return std::unexpected(done.error());
    }
    if (auto done = object.set("value", value); !done) return std::unexpected(done.error());
    return object;
}

}  // namespace orvane::logic::fs
