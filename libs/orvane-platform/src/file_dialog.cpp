// The file chooser of the desktop portal over GDBus, one private bus
// connection per dialog so that nothing is shared between dialog threads.
// Where the session has no portal (or no bus), zenity's chooser stands in.
#include "orvane/platform/file_dialog.h"

#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/log/logging.h"
#include "orvane/platform/host_text.h"
#include "banner_window.h"
#include "orvane/windows/host_backend.h"
#include "ostrel/pal/session_bus.h"
#include "ostrel/pal/paths.h"
#include "ostrel/winsys/window_system.h"
#include "ostrel/winsys/x11/presenter.h"
#include "process_state.h"
#include "video_tool.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kDialogLogTarget = "orvane_platform::file_dialog";
constexpr std::size_t kNameLimit = 255;
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

PlatformError dialog_failed(std::string_view why) {
    return PlatformError::platform(fmt::format("system file dialog failed: {}", why));
}

std::string valid_utf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// `text` cut to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

template <typename T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
using ErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;
std::string message_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

struct DialogState {
    bool answered = false;
    guint32 response = 2;
    std::vector<std::string> uris;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto* state = static_cast<DialogState*>(data);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &state->response, &results);
    if (results) {
        const gchar** uris = nullptr;
        if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris) {
            for (const gchar** uri = uris; *uri; ++uri) state->uris.emplace_back(*uri);
            g_free(uris);
        }
        g_variant_unref(results);
    }
    state->answered = true;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            if (auto byte = parse_hex_byte(text[i + 1], text[i + 2])) {
                out.push_back(static_cast<char>(*byte));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return valid_utf8(out);
}

// The portal's URIs as local paths; one URI naming another host fails the
// whole answer, and a single-file dialog keeps only the first.
std::expected<DialogPaths, PlatformError> decoded_paths(const std::vector<std::string>& uris, FileDialogMode mode) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        auto path = local_path_from_uri(uri);
        if (!path) return std::unexpected(dialog_failed(path.error().text));
        paths.push_back(std::move(*path));
        if (mode == FileDialogMode::Single) break;
    }
    return DialogPaths(std::move(paths));
}

// The start folder when it exists; otherwise the dialog opens in its own.
bool usable_start_folder(const std::string& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    log::warn(kDialogLogTarget, "file dialog default path {} ignored: {}", folder,
              ec ? ec.message() : std::string("not a folder"));
    return false;
}

GVariant* dialog_options(const FileDialogJob& job, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    if (job.mode == FileDialogMode::Multiple)
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    if (job.mode == FileDialogMode::Folder)
        g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    if (job.start_folder && usable_start_folder(*job.start_folder))
        g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(job.start_folder->c_str()));
    std::vector<const FileDialogJob::Filter*> offered;
    for (const auto& filter : job.filters)
        if (!filter.extensions.empty()) offered.push_back(&filter);
    if (!offered.empty() && job.mode != FileDialogMode::Folder) {
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto* filter : offered) {
            GVariantBuilder patterns;
            g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
            for (const auto& extension : filter->extensions)
                g_variant_builder_add(&patterns, "(us)", 0u, ("*." + extension).c_str());
            g_variant_builder_add(&filters, "(sa(us))", filter->name.c_str(), &patterns);
        }
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    }
    return g_variant_builder_end(&options);
}

std::string request_token() {
    std::random_device random;
    return fmt::format("ostrel{:08x}{:08x}", random(), random());
}

// The portal's request path for `token` on a connection named `unique`.
std::string request_path(std::string_view unique, std::string_view token) {
    std::string sender(unique.starts_with(':') ? unique.substr(1) : unique);
    for (char& c : sender)
        if (c == '.') c = '_';
    return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

void close_open_dialogs() {
    const detail::StateRef d_ref;
    auto& d = d_ref->dialogs;
    std::lock_guard lock(d.mutex);
    d.stopping = true;
    d.stop->store(true);
    for (auto* connection : d.connections) g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
}

// Entered for the dialog's wait; false when the host is stopping.
class OpenDialog {
public:
    explicit OpenDialog(GDBusConnection* connection) : connection_(connection) {
        const detail::StateRef d_ref;
        auto& d = d_ref->dialogs;
        std::lock_guard lock(d.mutex);
        entered_ = !d.stopping;
        if (entered_) d.connections.push_back(connection_);
    }
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;
    ~OpenDialog() {
        const detail::StateRef d_ref;
        auto& d = d_ref->dialogs;
        std::lock_guard lock(d.mutex);
        std::erase(d.connections, connection_);
    }
    bool entered() const { return entered_; }

private:
    GDBusConnection* connection_;
    bool entered_ = false;
};

// The call's error says that nothing on the bus answers for the portal.
bool portal_missing(const GError* error) {
    if (!error || error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            return true;
        default:
            return false;
    }
}

// `missing` is set when the session has no bus or no portal on it: a failure
// another chooser may stand in for.
std::expected<DialogPaths, PlatformError> portal_dialog(const FileDialogJob& job, GMainContext* context,
                                                        bool& missing) {
    missing = false;
    if (ostrel::pal::session_bus_absent()) {
        missing = true;
        return std::unexpected(dialog_failed(std::string(ostrel::pal::kNoSessionBusText)));
    }
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!address) {
        missing = true;
        return std::unexpected(dialog_failed(message_of(error.get())));
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    error.reset(raw);
    if (!connection) {
        missing = true;
        return std::unexpected(dialog_failed(message_of(error.get())));
    }

    const OpenDialog open(connection);
    if (!open.entered()) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return std::unexpected(dialog_failed("the host is stopping"));
    }
    DialogState state;
    const auto token = request_token();
    auto path = request_path(g_dbus_connection_get_unique_name(connection), token);
    // Subscribed before the call, so that a quick answer is not missed.
    guint subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.portal.Request",
                                                            "Response", path.c_str(), nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &state, nullptr);
    const char* title = job.title ? job.title->c_str() : "";
    const std::string parent = job.owner_window ? fmt::format("x11:{:x}", job.owner_window) : std::string();
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
        g_variant_new("(ss@a{sv})", parent.c_str(), title, dialog_options(job, token)), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &raw);
    error.reset(raw);
    std::expected<DialogPaths, PlatformError> outcome = std::unexpected(dialog_failed("no answer"));
    if (!reply) {
        missing = portal_missing(error.get());
        outcome = std::unexpected(dialog_failed(message_of(error.get())));
    } else {
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // An older portal names its own request object.
        if (handle && path != handle && !state.answered) {
            g_dbus_connection_signal_unsubscribe(connection, subscription);
            path = handle;
            subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.portal.Request",
                                                              "Response", path.c_str(), nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_response, &state, nullptr);
        }
        g_variant_unref(reply);
        while (!state.answered && !g_dbus_connection_is_closed(connection)) g_main_context_iteration(context, TRUE);
        if (!state.answered) {
            outcome = std::unexpected(dialog_failed("the bus connection closed"));
        } else if (state.response == 1) {
            outcome = DialogPaths();
        } else if (state.response != 0) {
            outcome = std::unexpected(dialog_failed(fmt::format("portal response {}", state.response)));
        } else {
            outcome = decoded_paths(state.uris, job.mode);
        }
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return outcome;
}

// Whether this zenity takes a parent window (later versions dropped it, and
// refuse options they do not know).
bool zenity_attaches(const std::shared_ptr<const std::atomic<bool>>& stop) {
    auto help = video_tool::run_tool("zenity", {"--help-general"}, stop, {}, {});
    return help && help->exit_code == 0 && help->out.find("--attach=") != std::string::npos;
}

// zenity's arguments for `job`: its chooser in the job's mode, one path a line.
std::vector<std::string> zenity_arguments(const FileDialogJob& job, bool attach) {
    std::vector<std::string> args{"--file-selection", "--separator=\n"};
    if (attach && job.owner_window) args.push_back("--attach=" + std::to_string(job.owner_window));
    if (job.mode == FileDialogMode::Multiple) args.emplace_back("--multiple");
    if (job.mode == FileDialogMode::Folder) args.emplace_back("--directory");
    if (job.title && !job.title->empty()) args.push_back("--title=" + *job.title);
    // The trailing slash opens the chooser inside the folder.
    if (job.start_folder && usable_start_folder(*job.start_folder))
        args.push_back("--filename=" + (std::filesystem::path(*job.start_folder) / "").string());
    if (job.mode != FileDialogMode::Folder) {
        for (const auto& filter : job.filters) {
            if (filter.extensions.empty()) continue;
            // zenity splits the name from the patterns at "|".
            std::string name = filter.name;
            std::ranges::replace(name, '|', ' ');
            std::string text = "--file-filter=" + name + " |";
            for (const auto& extension : filter.extensions) text += " *." + extension;
            args.push_back(std::move(text));
        }
    }
    return args;
}

std::expected<DialogPaths, PlatformError> zenity_dialog(const FileDialogJob& job, std::string_view portal_error) {
    std::shared_ptr<const std::atomic<bool>> stop;
    {
        const detail::StateRef d_ref;
        std::lock_guard lock(d_ref->dialogs.mutex);
        stop = d_ref->dialogs.stop;
    }
    if (stop->load()) return std::unexpected(dialog_failed("the host is stopping"));
    // In an isolated run the chooser's settings and recent files stay in the
    // state folder, not in the home.
    std::vector<std::string> env;
    if (const auto root = ostrel::pal::state_root_override(ostrel::pal::system_env)) {
        const auto own = *root / "file-chooser";
        env = {"XDG_CONFIG_HOME=" + (own / "config").string(), "XDG_DATA_HOME=" + (own / "data").string(),
               "XDG_CACHE_HOME=" + (own / "cache").string(), "GSETTINGS_BACKEND=memory"};
    }
    const bool attach = job.owner_window && zenity_attaches(stop);
    auto run = video_tool::run_tool("zenity", zenity_arguments(job, attach), stop, {}, env);
    if (!run) {
        log::info(kDialogLogTarget, "no file chooser: the portal failed ({}) and zenity did not start: {}",
                  portal_error, run.error());
        return std::unexpected(PlatformError::platform(std::string(kNoFileChooser)));
    }
    if (stop->load()) return std::unexpected(dialog_failed("the host is stopping"));
    // zenity answers 1 for Cancel or a closed window, and also when it found
    // no display to show on.
    const auto display = run->err.find("cannot open display");
    if (run->exit_code == 1 && display == std::string::npos) return DialogPaths();
    if (run->exit_code != 0) {
        const auto why = video_tool::first_line(display == std::string::npos ? run->err : run->err.substr(display));
        return std::unexpected(
            PlatformError::platform(fmt::format("the file chooser (zenity) failed: {}",
                                                why.empty() ? fmt::format("exit code {}", run->exit_code.value_or(-1))
                                                            : why)));
    }
    std::vector<std::string> paths;
    for (std::string_view rest = run->out; !rest.empty();) {
        const auto end = std::min(rest.find('\n'), rest.size());
        if (end > 0) paths.push_back(valid_utf8(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (job.mode != FileDialogMode::Multiple && !paths.empty()) break;
    }
    if (paths.empty()) return DialogPaths();
    return DialogPaths(std::move(paths));
}

// Delivers "file dialog thread exited" when dropped without an answer.
class Answer {
public:
    explicit Answer(std::move_only_function<void(PickOutcome)> deliver) : deliver_(std::move(deliver)) {}
    Answer(Answer&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    Answer& operator=(Answer&&) = delete;
    ~Answer() {
        if (deliver_) deliver_(std::unexpected(PlatformError::platform("file dialog thread exited")));
    }
    void send(PickOutcome outcome) {
        if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(outcome));
    }

private:
    std::move_only_function<void(PickOutcome)> deliver_;
};

// The window the dialog stays above: the asking surface's top-level window
// while it is shown, else the program's largest visible window.
std::uint32_t owner_x_window(const std::optional<std::string>& owner_key) {
    namespace ws = ostrel::winsys;
    if (owner_key) {
        if (auto info = windows::backend_surface_window_info(*owner_key)) {
            const ws::Hwnd top = ws::root(static_cast<ws::Hwnd>(info->window));
            if (top != ws::Hwnd::Null && ws::is_window(top) && ws::is_window_visible(top))
                if (const auto id = ws::x11::presented_x_window(top)) return id;
        }
    }
    const ws::Hwnd largest = banner::find_host_window();
    return largest == ws::Hwnd::Null ? 0 : ws::x11::presented_x_window(largest);
}

PickOutcome to_outcome(std::expected<DialogPaths, PlatformError> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::optional<std::vector<PickedPath>>();
    std::vector<PickedPath> picked;
    for (const auto& path : **answer) picked.push_back(picked_path(path));
    return std::optional<std::vector<PickedPath>>(std::move(picked));
}

}  // namespace

FileDialogJob prepare_file_dialog(const FileDialogRequest& request) {
    FileDialogJob job;
    for (const auto& filter : request.filters) job.filters.push_back({filter.name.value_or("Files"), filter.extensions});
    job.title = request.title;
    job.start_folder = request.start_folder;
    job.owner_key = request.owner_key;
    job.mode = request.mode;
    return job;
}

std::expected<DialogPaths, PlatformError> pick_files(const FileDialogJob& job) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool missing = false;
    auto outcome = portal_dialog(job, context, missing);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!outcome && missing) return zenity_dialog(job, outcome.error().text);
    return outcome;
}

std::expected<std::string, PlatformError> local_path_from_uri(std::string_view uri) {
    const std::string_view text = base::trim_white_space(uri);
    if (text.empty()) return std::unexpected(PlatformError::invalid_parameter("file uri is empty"));
    if (!text.starts_with("file://")) return std::string(text);
    std::string_view rest = text.substr(7);
    if (rest.empty()) return std::unexpected(PlatformError::invalid_parameter(fmt::format("file uri has no path: {}", text)));
    if (!rest.starts_with('/')) {
        // Only this machine's files: no host, or "localhost".
        const auto slash = rest.find('/');
        const auto host = rest.substr(0, slash);
        if (host != "localhost" || slash == std::string_view::npos)
            return std::unexpected(
                PlatformError::invalid_parameter(fmt::format("file uri names another host: {}", text)));
        rest.remove_prefix(slash);
    }
    return percent_decoded(rest);
}

PickedPath picked_path(std::string_view path) {
    PickedPath picked{valid_utf8(path), std::nullopt};
    std::string_view text = picked.path;
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    const auto slash = text.rfind('/');
    const auto last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (!last.empty()) picked.name = cut_utf8(std::string(last), kNameLimit);
    return picked;
}

void set_file_dialog_runner_for_tests(FileDialogRunner runner) {
    const detail::StateRef state;
    std::lock_guard lock(state->dialog_runner.mutex);
    state->dialog_runner.value = std::move(runner);
}

void pick_paths(FileDialogJob job, std::move_only_function<void(PickOutcome)> deliver) {
    FileDialogRunner runner;
    {
        const detail::StateRef state;
        std::lock_guard lock(state->dialog_runner.mutex);
        runner = state->dialog_runner.value;
    }
    if (!job.owner_window) job.owner_window = owner_x_window(job.owner_key);
    auto answer = std::make_shared<Answer>(std::move(deliver));
    // A thread of its own: the answer waits for the user, which would hold a pool thread.
    auto started = base::background_threads().start(
        {"ov-file-dialog"},
        [job = std::move(job), answer, runner = std::move(runner)]() mutable {
            try {
                answer->send(to_outcome(runner ? runner(job) : pick_files(job)));
            } catch (...) {
                // The answer's owner reports the thread's end instead.
            }
        },
        [] { close_open_dialogs(); });
    if (!started) {
        answer->send(std::unexpected(
            PlatformError::platform(fmt::format("failed to start file dialog: {}", started.error().message))));
    }
}

}  // namespace orvane::platform
