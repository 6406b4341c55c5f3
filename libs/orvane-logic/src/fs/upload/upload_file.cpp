#include "fs/upload/upload_file.h"

#include <array>
#include <filesystem>

#include <asio/use_awaitable.hpp>

#include "calling_app.h"
#include "fs/abort_signal.h"
#include "fs/download/task_functions.h"
#include "fs/download/transfer_options.h"
#include "fs/network_security/app_network_policy.h"
#include "fs/script_paths.h"
#include "fs/upload/upload_job.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/progress_iterator.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::fs {
namespace upload_entry {
namespace {

constexpr std::string_view kApi = "uploadFile";
constexpr std::string_view kReceiverMissing = "upload iterator receiver unexpectedly missing";

std::unexpected<ApiError> invalid(std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); }

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The file path: ov:// URIs, absolute paths and anything with a colon go to
// the app's resolver; the rest is a clean path under userdata.
std::expected<std::filesystem::path, ApiError> resolve_upload_path(const ovapp::OvApp& app, std::string_view path) {
    if (path.starts_with("ov://") || path.starts_with('/') || path.find(':') != std::string_view::npos) {
        auto resolved = ovapp::resolve_api_path(app, path);
        if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
        return *resolved;
    }
    if (auto clean = check_clean_relative_path(path, kApi, "filePath"); !clean) return std::unexpected(clean.error());
    return app.user_data_dir() / std::filesystem::path(std::string(path));
}

struct UploadArguments {
    transfer::UploadRequest request;
    std::optional<vesk::Value> signal;
};

std::expected<UploadArguments, ApiError> read_upload_arguments(const vesk::Context& context, const ovapp::OvApp& app,
                                                              const vesk::Value& options) {
    if (!options.is_object() || options.is_function()) return invalid("uploadFile expects an options object");
    UploadArguments out;
    auto& request = out.request;
    auto mode = read_optional_string_option(options, kApi, "bodyMode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode) {
        const auto word = base::ascii_lower(base::trim_white_space(**mode));
        if (word == "raw") request.body_mode = transfer::UploadBodyMode::Raw;
        else if (word != "multipart") return invalid("uploadFile bodyMode must be \"multipart\" or \"raw\"");
    }
    auto name = read_optional_string_option(options, kApi, "name");
    if (!name) return std::unexpected(name.error());
    auto form = read_string_map_option(context, options, kApi, "formData");
    if (!form) return std::unexpected(form.error());
    auto file_name = read_optional_string_option(options, kApi, "fileName");
    if (!file_name) return std::unexpected(file_name.error());
    auto form_present = optional_property(options, "formData");
    if (!form_present) return std::unexpected(form_present.error());
    if (request.body_mode == transfer::UploadBodyMode::Raw) {
        if (*form_present) return invalid("uploadFile formData requires bodyMode \"multipart\"");
        if (*name) return invalid("uploadFile name requires bodyMode \"multipart\"");
        if (*file_name) return invalid("uploadFile fileName requires bodyMode \"multipart\"");
    } else {
        if (*form_present && form->empty()) return invalid("uploadFile formData must include at least one field");
        if (*file_name && base::trim_white_space(**file_name).empty())
            return invalid("uploadFile fileName must be a non-empty string");
    }
    auto url = read_required_string_option(options, kApi, "url");
    if (!url) return std::unexpected(url.error());
    auto file_path = read_required_string_option(options, kApi, "filePath");
    if (!file_path) return std::unexpected(file_path.error());
    auto method = read_optional_string_option(options, kApi, "method");
    if (!method) return std::unexpected(method.error());
    if (*method) {
        request.method = ascii_upper(base::trim_white_space(**method));
        if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH")
            return invalid("uploadFile method must be \"POST\", \"PUT\", or \"PATCH\"");
    }
    auto headers = read_string_map_option(context, options, kApi, "headers");
    if (!headers) return std::unexpected(headers.error());
    auto timeout = read_timeout_option(options, kApi);
    if (!timeout) return std::unexpected(timeout.error());
    auto mime = read_optional_string_option(options, kApi, "mimeType");
    if (!mime) return std::unexpected(mime.error());
    auto signal = optional_property(options, "signal");
    if (!signal) return std::unexpected(signal.error());
    if (*signal && (!(*signal)->is_object() || (*signal)->is_function()))
        return invalid("uploadFile signal must be an AbortSignal");
    if (auto shaped = check_abort_signal(*signal); !shaped) return std::unexpected(shaped.error());
    if (auto clean = check_header_texts(*headers, kApi); !clean) return std::unexpected(clean.error());

    request.url = std::string(base::trim_white_space(*url));
    if (request.url.empty()) return invalid("uploadFile requires url");
    const auto trimmed_path = std::string(base::trim_white_space(*file_path));
    if (trimmed_path.empty()) return invalid("uploadFile requires filePath");
    auto resolved = resolve_upload_path(app, trimmed_path);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code error;
    (void)std::filesystem::status(*resolved, error);
    if (error) return invalid("uploadFile filePath does not exist");

    request.file_path = *resolved;
    if (*file_name) request.file_name = std::move(**file_name);
    else {
        const auto last = resolved->filename().string();
        request.file_name = !last.empty() && base::is_valid_utf8(last) ? last : std::string("upload.bin");
    }
    request.field_name = name->value_or("file");
    request.content_type = std::move(*mime);
    request.headers = std::move(*headers);
    request.form_fields = std::move(*form);
    if (*timeout) request.request_timeout = **timeout;
    out.signal = std::move(*signal);
    return out;
}

ApiError next_error_to_js(const transfer::UploadFailure& failure) {
    if (failure.failure_class == transfer::TransferFailureClass::Other && failure.message == kReceiverMissing)
        return js_error_internal(failure.message);
    return upload_error_to_js_error(failure);
}

asio::awaitable<void> settle_next(vesk::PromiseCapability capability, std::shared_ptr<UploadJob> job) {
    auto step = co_await job->next();
    const auto context = capability_context(capability);
    if (!context) co_return;
    if (!step) (void)capability.reject(next_error_to_js(step.error()));
    else settle_capability(capability, upload_step_to_js(*context, *step));
}

asio::awaitable<void> settle_return(vesk::PromiseCapability capability, std::shared_ptr<UploadJob> job) {
    co_await job->close();
    if (const auto context = capability_context(capability)) settle_capability(capability, upload_step_to_js(*context, std::nullopt));
}

asio::awaitable<void> settle_cancel(vesk::PromiseCapability capability, std::shared_ptr<UploadJob> job) {
    co_await job->cancel();
    (void)capability.resolve(vesk::Value());
}

asio::awaitable<void> settle_result(vesk::PromiseCapability capability, messaging::OneshotReceiver<UploadOutcome> result) {
    auto outcome = co_await messaging::async_receive(result, asio::use_awaitable);
    const auto context = capability_context(capability);
    if (!context) co_return;
    if (!outcome || std::holds_alternative<UploadCanceled>(*outcome)) {
        (void)capability.reject(upload_canceled_error());
    } else if (const auto* failure = std::get_if<transfer::UploadFailure>(&*outcome)) {
        (void)capability.reject(upload_error_to_js_error(*failure));
    } else {
        settle_capability(capability, upload_result_to_js(*context, std::get<transfer::UploadResponse>(*outcome)));
    }
}

asio::awaitable<void> cancel_quietly(std::shared_ptr<UploadJob> job) { co_await job->cancel(); }

vesk::Result<vesk::Value> upload_file(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    const vesk::Value options = call.args.empty() ? vesk::Value() : call.args[0];
    auto arguments = read_upload_arguments(context, **app, options);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    arguments->request.network_access = std::make_shared<AppNetworkPolicy>(*app);

    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto started =
        UploadJob::start(context.runtime().io().get_executor(), std::move(arguments->request), tracked_spawner(context));
    auto job = started.job;
    if (!vesk::spawn_tracked(context, settle_result(*promise, std::move(started.result))))
        return std::unexpected(js_error_internal("the script context is closing"));

    auto iterator = context.new_object();
    const auto bind = [&](std::string_view name, auto body) { return iterator.set(name, promise_function(context, name, body)); };
    for (auto done : {bind("next", [job](vesk::PromiseCapability c) { return settle_next(std::move(c), job); }),
                      bind("return", [job](vesk::PromiseCapability c) { return settle_return(std::move(c), job); }),
                      bind("cancel", [job](vesk::PromiseCapability c) { return settle_cancel(std::move(c), job); })})
        if (!done) return std::unexpected(std::move(done.error()));
    static constexpr std::array<std::string_view, 1> kControls{"cancel"};
    auto handle = make_progress_async_iterator(context, iterator, promise->promise, kControls);
    if (!handle) return handle;
    auto bound = bind_abort_signal_or_cancel(context, arguments->signal, *handle, [&context, job] {
        (void)vesk::spawn_tracked(context, cancel_quietly(job));
    });
    if (!bound) return std::unexpected(std::move(bound.error()));
    return handle;
}

}  // namespace
}  // namespace upload_entry

void register_upload_operations() { register_ov_operation("uploadFile", upload_entry::upload_file); }

}  // namespace orvane::logic::fs
