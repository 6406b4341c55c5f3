#include "orvane/browser/file_chooser.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/update/update_check.h"

namespace orvane::browser {
namespace {

struct MimeExtensions {
    std::string_view mime;
    std::vector<std::string_view> extensions;
};

const std::vector<MimeExtensions>& extension_table() {
    static const std::vector<MimeExtensions> table = {
        {"image/*", {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "heif"}},
        {"audio/*", {"mp3", "wav", "aac", "m4a", "ogg", "flac"}},
        {"video/*", {"mp4", "mov", "m4v", "webm", "mkv", "avi"}},
        {"text/*", {"txt", "md", "csv", "log"}},
        {"application/pdf", {"pdf"}},
        {"application/zip", {"zip"}},
        {"application/json", {"json"}},
        {"text/plain", {"txt"}},
        {"text/csv", {"csv"}},
        {"text/markdown", {"md"}},
        {"application/msword", {"doc"}},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
        {"application/vnd.ms-excel", {"xls"}},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
        {"application/vnd.ms-powerpoint", {"ppt"}},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
    };
    return table;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = base::ascii_lower(c);
    return out;
}

void platform_dialog(platform::FileDialogRequest request, FileDialogDone done) {
    platform::pick_paths(platform::prepare_file_dialog(request),
                         [done = std::move(done)](platform::PickOutcome outcome) mutable {
                             if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                             if (!*outcome) return done(std::optional<std::vector<std::string>>());
                             std::vector<std::string> texts;
                             for (auto& picked : **outcome) texts.push_back(std::move(picked.path));
                             done(std::optional(std::move(texts)));
                         });
}

ChosenEntry chosen_entry(std::string text) {
    if (text.find("://") != std::string::npos) return ChosenEntry{std::nullopt, std::move(text)};
    return ChosenEntry{std::move(text), std::nullopt};
}

}  // namespace

std::vector<std::string> accept_type_extensions(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            const auto item = base::trim_white_space(rest.substr(0, comma));
            if (!item.empty()) {
                if (item.front() == '.') {
                    if (item.size() > 1) out.push_back(lower(item.substr(1)));
                } else if (item.find('/') == std::string_view::npos) {
                    out.push_back(lower(item));
                }
                const auto mime = lower(item);
                for (const auto& entry : extension_table())
                    if (entry.mime == mime)
                        for (auto extension : entry.extensions) out.emplace_back(extension);
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

platform::FileDialogRequest file_chooser_dialog_request(const FileChooserRequest& request,
                                                        std::optional<std::string> owner_key) {
    platform::FileDialogRequest dialog;
    dialog.owner_key = std::move(owner_key);
    if (request.allow_directories) {
        dialog.title = "Choose folder";
        dialog.mode = platform::FileDialogMode::Folder;
        return dialog;
    }
    dialog.title = "Choose file";
    dialog.mode = request.allow_multiple ? platform::FileDialogMode::Multiple : platform::FileDialogMode::Single;
    if (auto extensions = accept_type_extensions(request.accept_types); !extensions.empty())
        dialog.filters.push_back(platform::FileDialogFilter{std::string("Files"), std::move(extensions)});
    return dialog;
}

std::string file_chooser_failed_payload(const FileChooserRequest& request, std::string_view error) {
    nlohmann::ordered_json payload;
    payload["error"] = error;
    payload["acceptTypes"] = request.accept_types;
    payload["allowMultiple"] = request.allow_multiple;
    payload["allowDirectories"] = request.allow_directories;
    payload["capture"] = request.capture;
    payload["sourcePageUrl"] = request.source_page_url ? nlohmann::ordered_json(*request.source_page_url) : nullptr;
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_file_dialog_hook(FileDialogHook hook) {
    const detail::StateRef held;
    auto& slot = held->file_dialog;
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

void run_file_dialog(platform::FileDialogRequest request, FileDialogDone done) {
    FileDialogHook hook;
    {
        const detail::StateRef held;
        auto& slot = held->file_dialog;
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook) return hook(std::move(request), std::move(done));
    platform_dialog(std::move(request), std::move(done));
}

void run_file_chooser(const std::shared_ptr<ovapp::OvApp>& browser_app, FileChooserRequest request,
                      std::move_only_function<void(FileChooserResult)> done) {
    std::optional<std::string> owner_key;
    if (browser_app) owner_key = ovapp::current_page_key(*browser_app);
    auto dialog = file_chooser_dialog_request(request, std::move(owner_key));
    const std::string_view failure_text = request.allow_directories
                                              ? "[InternalBrowser] file chooser directory request failed: "
                                              : "[InternalBrowser] file chooser request failed: ";
    // The answer keeps the request and the browser app until the dialog closes.
    run_file_dialog(std::move(dialog), [request = std::move(request), failure_text, app = browser_app,
                                        done = std::move(done)](FileDialogOutcome outcome) mutable {
        FileChooserResult result;
        if (!outcome) {
            result.kind = FileChooserResult::Kind::Failed;
            result.error = platform::to_string(outcome.error());
            (void)ovapp::publish_app_event(kBrowserAppId, "FileChooserFailed",
                                           file_chooser_failed_payload(request, result.error));
            log::emit_tagged(log::LogTag::Browser, log::Level::Warn, std::string(failure_text) + result.error);
        } else if (*outcome && !(*outcome)->empty()) {
            result.kind = FileChooserResult::Kind::Selected;
            for (auto& text : **outcome) result.entries.push_back(chosen_entry(std::move(text)));
        }
        done(std::move(result));
    });
}

FileChooserResult file_chooser_answer_for_webview(FileChooserResult result) {
    if (result.kind != FileChooserResult::Kind::Selected) return result;
    std::vector<ChosenEntry> paths;
    for (auto& entry : result.entries) {
        if (entry.path) paths.push_back(ChosenEntry{std::move(entry.path), std::nullopt});
        else if (entry.url && entry.url->starts_with("file://"))
            if (auto path = platform::local_path_from_uri(*entry.url)) paths.push_back(ChosenEntry{std::move(*path), std::nullopt});
    }
    if (paths.empty()) return FileChooserResult{};
    result.entries = std::move(paths);
    return result;
}

}  // namespace orvane::browser
