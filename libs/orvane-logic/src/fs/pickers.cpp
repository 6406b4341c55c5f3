/*
 * Runs the system file dialog for the script's three pick operations and turns the chosen paths
 * into promise results. Options are read during the call, so a bad option fails the call itself;
 * the rest runs as a task that resolves the start folder, shows the dialog and returns. The answer
 * travels back through a mailbox that posts to the worker's event loop, where the continuation
 * maps the paths and settles the promise. Dialogs of one runtime share one mailbox, and an answer
 * has to be announced with expect() before its dialog starts.
 */
#include "fs/pickers.h"
#include "fs/worker_tasks.h"

#include "calling_app.h"

#include <glib.h>

#include <memory>
#include <mutex>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <vesk/runtime.h>

#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::logic::fs {
namespace {

// The way back to a worker from a dialog thread: the worker's loop is kept
// from running out of work while a dialog is open, and the mailbox closes when
// the worker's runtime goes, after which answers are dropped.
class WorkerMailbox {
public:
    explicit WorkerMailbox(asio::io_context& io) : io_(&io) {}
    WorkerMailbox(const WorkerMailbox&) = delete;
    WorkerMailbox& operator=(const WorkerMailbox&) = delete;
    ~WorkerMailbox() { close(); }

    // One more answer to wait for.
    void expect() {
        std::lock_guard lock(mutex_);
        if (!io_) return;
        // The first awaited answer takes the work guard; a second dialog opened meanwhile raises
        // the count from 1 to 2 and leaves the guard as it is.
        if (waiting_++ == 0) guard_.emplace(io_->get_executor());
    }
    // Hands one awaited answer to the worker.
    void post(std::move_only_function<void()> task) {
        std::lock_guard lock(mutex_);
        if (!io_) return;
        // Posted before the guard can go: the queued task counts as work itself, so the loop has
        // no idle moment in which it could stop before running it.
        asio::post(*io_, std::move(task));
        // With two dialogs open the first answer takes the count from 2 to 1 and keeps the guard,
        // the second takes it to 0 and releases it. The test for zero keeps the unsigned count
        // from wrapping.
        if (waiting_ > 0 && --waiting_ == 0) guard_.reset();
    }
    // May be called more than once, as the holder and the destructor both do. It takes the same
    // lock as post(), so an answer is either queued before the close or finds the null pointer and
    // is dropped; the loop is not touched through this object afterwards.
    void close() {
        std::lock_guard lock(mutex_);
        guard_.reset();
        io_ = nullptr;
    }

private:
    std::mutex mutex_;
    // Not owned. Null means closed, which expect() and post() test first.
    asio::io_context* io_;
    // Answers announced but not yet posted; while the mailbox is open, the guard is held exactly
    // when this is above zero.
    std::size_t waiting_ = 0;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
};

// Held by the runtime's store; the shared mailbox closes with it.
struct MailboxHolder {
    // Dialog callbacks hold references of their own, so the mailbox can outlive this holder.
    // Releasing the pointer would therefore not be enough; the explicit close is what cuts it off
    // from the loop.
    std::shared_ptr<WorkerMailbox> mailbox;
    ~MailboxHolder() {
        if (mailbox) mailbox->close();
    }
};

// Makes the mailbox at the first dialog of a runtime and returns the same one later, so that a
// single count covers the dialogs open at the same time.
std::shared_ptr<WorkerMailbox> worker_mailbox(vesk::Runtime& runtime) {
    auto holder = runtime.store().get<MailboxHolder>();
    if (!holder) {
        holder = std::make_shared<MailboxHolder>();
        holder->mailbox = std::make_shared<WorkerMailbox>(runtime.io());
        runtime.store().insert(holder);
    }
    return holder->mailbox;
}

// The folder the dialog opens in: none for an absent or blank text.
std::expected<std::optional<std::string>, ApiError> dialog_start_folder(const ovapp::OvApp& app,
                                                                        const std::optional<std::string>& text) {
    if (!text) return std::optional<std::string>();
    const auto trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::optional<std::string>();
    auto resolved = ovapp::resolve_api_path(app, trimmed);
    // A path that does not resolve is an error, not a missing start folder, so the callers settle
    // with it before a dialog appears.
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    auto path = base::lossy_utf8(resolved->string());
    if (path.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(path));
}

std::string unicode_lower(std::string_view text) {
    // The length is passed because a string_view need not end in a NUL. GLib allocates the result,
    // so it is copied and then given back with g_free.
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

// Shows the dialog for `app`; `then` runs on the worker with its outcome,
// unless the worker went away meanwhile.
void show_dialog(const vesk::Context& context, const ovapp::OvApp& app, std::vector<records::FileFilter> filters,
                 std::optional<std::string> start_folder, platform::FileDialogMode mode,
                 std::move_only_function<void(platform::PickOutcome)> then) {
    platform::FileDialogRequest request;
    for (auto& filter : filters)
        request.filters.push_back({std::move(filter.name), filter.extensions.value_or(std::vector<std::string>())});
    request.start_folder = std::move(start_folder);
    request.owner_key = ovapp::current_page_key(app);
    request.mode = mode;
    auto mailbox = worker_mailbox(context.runtime());
    // Must come before pick_paths, since the answer arrives from another thread and may be quick.
    // If post() ran first it would find a count of 0, and the later expect() would raise it to 1
    // with no answer left to lower it, holding the loop open until the mailbox closes.
    mailbox->expect();
    platform::pick_paths(platform::prepare_file_dialog(request),
                         [mailbox, then = std::move(then)](platform::PickOutcome outcome) mutable {
                             // Runs on the dialog's side and does nothing but forward. The
                             // continuation is moved out here, so the callback serves a single
                             // answer.
                             mailbox->post([then = std::move(then), outcome = std::move(outcome)]() mutable {
                                 then(std::move(outcome));
                             });
                         });
}

// The options object: absent and undefined give none; anything else must be
// an object.
std::expected<std::optional<vesk::Value>, ApiError> options_arg(const vesk::CallInfo& call) {
    const auto value = call.arg(0);
    if (value.is_undefined()) return std::optional<vesk::Value>();
    if (auto object = convert_object(value)) return std::optional<vesk::Value>(std::move(*object));
    else {
        // Rebuilds the conversion failure as a host error with the same code and message; the name
        // is carried over separately so that the script sees the same kind of error.
        auto error = vesk::host_error(object.error().code, object.error().message);
        error.name = object.error().name;
        return std::unexpected(std::move(error));
    }
}

// A string and nothing else (no conversion of numbers).
Converted<std::string> exact_string(const vesk::Value& value) {
    if (auto text = value.as_string()) return std::move(*text);
    return std::unexpected(ConversionError{"TypeError", "E_TYPE",
                                           fmt::format("Expected JSValue to be type string, but got {}",
                                                       value_kind_name(value)),
                                           std::nullopt});
}

// An unset member means the script gave no such option. The callers turn unset filters into an
// empty list, and an unset path gives no start folder.
struct PickerOptions {
    std::optional<std::vector<records::FileFilter>> filters;
    std::optional<std::string> default_path;
};

// The folder picker passes false for with_filters, and a "filters" key in its options is then not
// read here.
std::expected<PickerOptions, ApiError> read_picker_options(const vesk::CallInfo& call, bool with_filters) {
    PickerOptions options;
    auto object = options_arg(call);
    if (!object) return std::unexpected(std::move(object.error()));
    // No options object was given: both members stay unset, which is a valid result.
    if (!*object) return options;
    RecordReader reader(**object);
    if (with_filters)
        reader.optional<std::vector<records::FileFilter>>(
            "filters", "filters", options.filters, [](const vesk::Value& value) {
                return convert_list<records::FileFilter>(value,
                                                         record_converter<records::FileFilter>(records::read_file_filter));
            });
    reader.optional<std::string>("defaultPath", "default_path", options.default_path, exact_string);
    // Failures of the reads above are collected by the reader and come out here, so the options
    // may not be used before this test.
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return options;
}

// A null file stands for a canceled dialog and gives an object with the status alone. The file is
// read during the call and not kept, so a pointer to a local or to a list element is enough.
vesk::Result<vesk::Value> status_object(const vesk::Context& context, const records::PickedFile* file) {
    auto object = context.new_object();
    if (auto done = object.set("status", context.string(file ? "ok" : "canceled")); !done)
        return std::unexpected(std::move(done.error()));
    if (file) {
        if (auto done = object.set("uri", context.string(file->path)); !done) return std::unexpected(std::move(done.error()));
        if (auto done = object.set("name", context.string(file->name)); !done)
            return std::unexpected(std::move(done.error()));
    }
    return object;
}

ApiError payload_error(std::string_view detail) { return js_error_internal(detail); }

vesk::Result<vesk::Value> ov_pick_file(const vesk::CallInfo& call) {
    auto options = read_picker_options(call, true);
    // An error returned here is thrown by the call itself, as no promise exists yet; later
    // failures go through settle and reject the promise.
    if (!options) return std::unexpected(std::move(options.error()));
    // The task takes the options with it, because it runs after this call has returned.
    return promised(call, [options = std::move(*options)](const vesk::Context& context, Settle settle) mutable {
        pick_with_dialog(context, options.filters.value_or(std::vector<records::FileFilter>()), options.default_path,
                         false, [context, settle = std::move(settle)](std::expected<PickedFiles, ApiError> picked) mutable {
                             if (!picked) return settle(std::unexpected(std::move(picked.error())));
                             // Two layers are unwrapped: the outer one tells failure from success,
                             // the inner one is empty when the dialog was canceled. An empty list
                             // is neither, and is refused next because back() needs an element.
                             if (!*picked) return settle(status_object(context, nullptr));
                             if ((*picked)->empty())
                                 return settle(std::unexpected(payload_error("pickFile invalid payload: no file")));
                             settle(status_object(context, &(*picked)->back()));
                         });
    });
}

// {status: "ok", files: [{uri, name}, ...]} or {status: "canceled"}.
vesk::Result<vesk::Value> picked_files_object(const vesk::Context& context, const PickedFiles& picked) {
    auto object = context.new_object();
    if (auto done = object.set("status", context.string(picked ? "ok" : "canceled")); !done)
        return std::unexpected(std::move(done.error()));
    if (!picked) return object;
    auto files = context.new_array();
    std::uint32_t index = 0;
    for (const auto& file : *picked) {
        auto entry = context.new_object();
        if (auto done = entry.set("uri", context.string(file.path)); !done) return std::unexpected(std::move(done.error()));
        if (auto done = entry.set("name", context.string(file.name)); !done) return std::unexpected(std::move(done.error()));
        if (auto done = files.set(index++, std::move(entry)); !done) return std::unexpected(std::move(done.error()));
    }
    if (auto done = object.set("files", std::move(files)); !done) return std::unexpected(std::move(done.error()));
    return object;
}

vesk::Result<vesk::Value> ov_pick_files(const vesk::CallInfo& call) {
    auto options = read_picker_options(call, true);
    if (!options) return std::unexpected(std::move(options.error()));
    return promised(call, [options = std::move(*options)](const vesk::Context& context, Settle settle) mutable {
        pick_with_dialog(context, options.filters.value_or(std::vector<records::FileFilter>()), options.default_path,
                         true, [context, settle = std::move(settle)](std::expected<PickedFiles, ApiError> picked) mutable {
                             if (!picked) return settle(std::unexpected(std::move(picked.error())));
                             // Cancellation needs no branch here, since picked_files_object
                             // handles the empty optional; pick_with_dialog has already refused an
                             // answer without paths.
                             settle(picked_files_object(context, *picked));
                         });
    });
}

// The ov:// URI of a folder the dialog gave.
std::expected<records::PickedFile, ApiError> picked_directory(const ovapp::OvApp& app, const platform::PickedPath& entry) {
    const auto path = std::string(base::trim_white_space(entry.path));
    if (path.empty()) return std::unexpected(payload_error("pickDirectory returned an empty path"));
    if (records::is_local_scheme_uri(path))
        return std::unexpected(js_error_with_code(
            6000, "pickDirectory returned a platform directory reference, which no file API can read"));
    // The display name is worked out once and serves both ways of getting a URI below.
    records::PickedFile picked{{}, records::display_file_name(entry.name, path)};
    // The app's own folders keep their regular URI. A failure in either step is not reported, as
    // it just means that the folder has to be reached through a grant instead.
    if (auto resolved = ovapp::resolve_api_path(app, path))
        if (auto uri = ovapp::path_to_ov_uri(app, *resolved)) {
            picked.path = std::move(*uri);
            return picked;
        }
    // Grants are made for absolute paths. "/home/u/Photos" outside the app's folders is registered
    // here, while a bare "Photos" that did not resolve above ends in the error below.
    if (path.starts_with('/')) {
        auto granted = ovapp::register_transient_path(app, path, ovapp::TransientPathKind::Directory);
        if (!granted) return std::unexpected(ovapp_error_to_js_error(granted.error()));
        picked.path = std::move(*granted);
        return picked;
    }
    return std::unexpected(payload_error("pickDirectory returned an inaccessible path: " + path));
}

vesk::Result<vesk::Value> ov_pick_directory(const vesk::CallInfo& call) {
    auto options = read_picker_options(call, false);
    if (!options) return std::unexpected(std::move(options.error()));
    return promised(call, [options = std::move(*options)](const vesk::Context& context, Settle settle) mutable {
        auto app = calling_app(context);
        // This failure and the next one settle the promise at once, while settle has not yet been
        // moved into the continuation, and no dialog opens.
        if (!app) return settle(std::unexpected(std::move(app.error())));
        auto start = dialog_start_folder(**app, options.default_path);
        if (!start) return settle(std::unexpected(std::move(start.error())));
        show_dialog(context, **app, {}, std::move(*start), platform::FileDialogMode::Folder,
                    [context, app = *app, settle = std::move(settle)](platform::PickOutcome outcome) mutable {
                        if (!outcome) return settle(std::unexpected(platform_error_to_js_error(outcome.error())));
                        if (!*outcome) return settle(status_object(context, nullptr));
                        // Folder mode must yield exactly one path. An empty answer and one with
                        // several are both refused, which also makes front() below valid.
                        if ((*outcome)->size() != 1)
                            return settle(std::unexpected(payload_error(
                                "pickDirectory invalid payload: non-canceled result must include exactly one path")));
                        auto picked = picked_directory(*app, (*outcome)->front());
                        if (!picked) return settle(std::unexpected(std::move(picked.error())));
                        settle(status_object(context, &*picked));
                    });
    });
}

}  // namespace

// For the extensions " .TXT ", "..", "Tar.GZ" the result is "txt", "tar.gz": white space and
// leading dots go, inner dots stay, and ".." has nothing left and is dropped.
std::vector<records::FileFilter> usable_filters(std::vector<records::FileFilter> filters) {
    std::vector<records::FileFilter> usable;
    for (auto& filter : filters) {
        std::vector<std::string> extensions;
        for (const auto& raw : filter.extensions.value_or(std::vector<std::string>())) {
            auto extension = base::trim_white_space(raw);
            while (extension.starts_with('.')) extension.remove_prefix(1);
            if (!extension.empty()) extensions.push_back(unicode_lower(extension));
        }
        if (extensions.empty()) continue;
        usable.push_back({std::move(filter.name), std::move(extensions)});
    }
    return usable;
}

// The early exits call `done` directly, before it is moved into the continuation; after that move
// the dialog's answer is what calls it.
void pick_with_dialog(const vesk::Context& context, std::vector<records::FileFilter> filters,
                      std::optional<std::string> default_path, bool multiple, PickDone done) {
    auto app = calling_app(context);
    if (!app) return done(std::unexpected(std::move(app.error())));
    auto start = dialog_start_folder(**app, default_path);
    if (!start) return done(std::unexpected(std::move(start.error())));
    show_dialog(context, **app, usable_filters(std::move(filters)), std::move(*start),
                multiple ? platform::FileDialogMode::Multiple : platform::FileDialogMode::Single,
                [app = *app, multiple, done = std::move(done)](platform::PickOutcome outcome) mutable {
                    if (!outcome) return done(std::unexpected(platform_error_to_js_error(outcome.error())));
                    // An empty optional, meaning canceled; this is different from a present list
                    // with no entries, which is refused below.
                    if (!*outcome) return done(PickedFiles());
                    const auto& paths = **outcome;
                    if (paths.empty())
                        return done(std::unexpected(payload_error(
                            "pickFile invalid payload: non-canceled result must include at least one path")));
                    // Two paths for a single selection are an error; the list is not cut down to
                    // its first entry.
                    if (paths.size() > 1 && !multiple)
                        return done(std::unexpected(
                            payload_error("pickFile invalid payload: single selection must include exactly one path")));
                    std::vector<records::ChosenEntry> entries;
                    for (const auto& path : paths) entries.push_back({path.path, path.name});
                    // The list is mapped as a whole: if the mapping fails, the pick fails and no
                    // shorter list is handed on.
                    auto mapped = records::map_picked_files(*app, entries);
                    if (!mapped) return done(std::unexpected(std::move(mapped.error())));
                    done(PickedFiles(std::move(*mapped)));
                });
}

void register_picker_operations() {
    register_ov_operation("pickFile", ov_pick_file);
    register_ov_operation("pickFiles", ov_pick_files);
    register_ov_operation("pickDirectory", ov_pick_directory);
}

}  // namespace orvane::logic::fs
