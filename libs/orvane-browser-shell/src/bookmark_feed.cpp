// The bookmarks view, its change feed, the bookmarks-changed hook and the
// list and watch commands.
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/shell/shell_runtime.h"
#include "bookmark_input.h"
#include "shell_state.h"
#include "watch_stream.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

using detail::WatchOutcome;
using detail::WatchSender;

WatchOutcome send_view(WatchSender& tx, BookmarksSnapshot snapshot) {
    return detail::send_watch_text(tx, view_json(bookmarks_view(std::move(snapshot))));
}

// Loads, builds and sends under the store lock (the send never waits).
WatchOutcome send_loaded_view(WatchSender& tx, const fs::path& dir) {
    std::lock_guard lock(bookmark_store_lock());
    auto snapshot = load_bookmarks(dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    return send_view(tx, std::move(*snapshot));
}

}  // namespace

messaging::Broadcast<BookmarksSnapshot>& bookmarks_change_feed() { return detail::StateRef()->bookmarks_feed; }

void publish_bookmarks(BookmarksSnapshot snapshot) { (void)bookmarks_change_feed().send(std::move(snapshot)); }

bool install_bookmarks_changed_hook(std::function<void()> hook) {
    auto boxed = std::make_shared<const std::function<void()>>(std::move(hook));
    const detail::StateRef state;
    std::lock_guard lock(state->bookmarks_changed_lock);
    if (state->bookmarks_changed_hook) return false;
    state->bookmarks_changed_hook = std::move(boxed);
    return true;
}

void call_bookmarks_changed_hook() {
    const detail::StateRef state;
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(state->bookmarks_changed_lock);
        hook = state->bookmarks_changed_hook;
    }
    if (hook && *hook) (*hook)();
}

namespace {

std::vector<std::string> pinned_bookmark_ids() {
    std::vector<std::string> ids;
    if (auto pins = shell::current_pins()) {
        for (auto& pin : *pins)
            if (pin.kind == shell::ShellPinTarget::Kind::Bookmark) ids.push_back(std::move(pin.key));
    }
    return ids;
}

// Names one state of the view: the file as it is on disk (every save writes a
// new file in its place) and the pins. Cheap: nothing is read.
std::string view_tag(const fs::path& file, const std::vector<std::string>& pinned) {
    struct stat st {};
    std::string tag = ::stat(file.c_str(), &st) == 0 ? fmt::format("{}.{}.{}.{}", st.st_ino, st.st_size,
                                                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec)
                                                      : std::string("none");
    std::size_t pins = pinned.size();
    for (const auto& id : pinned) pins = pins * 1'000'003u ^ std::hash<std::string>{}(id);
    return fmt::format("{}.{:x}", tag, pins);
}

// The list's optional input {"unless": tag}.
std::expected<std::optional<std::string>, OvAppError> decode_list_input(const CommandInput& input) {
    std::optional<std::string> unless;
    static constexpr json::Field kFields[] = {{"unless"}};
    static constexpr json::RecordSpec kSpec{"BookmarksListInput", kFields};
    auto read = detail::decode_input(input, kSpec, [&](std::size_t, json::Reader& r) {
        return detail::read_optional_text(r, unless);
    });
    if (!read) return std::unexpected(read.error());
    return unless;
}

}  // namespace

BookmarksView bookmarks_view(BookmarksSnapshot snapshot) {
    return BookmarksView{snapshot.version, std::move(snapshot.groups), std::move(snapshot.entries),
                         pinned_bookmark_ids()};
}

CommandResult list_bookmarks(const CommandContext& context, const CommandInput& input, CancelSignal) {
    // A page that reads the list again every few seconds names the view it
    // holds; while that is still the view it is told so, in place of the whole
    // view (tens of thousands of bookmarks are megabytes to read, build, send
    // and parse each time). A call without input gets the view as ever.
    const bool tagged = input && *input != "null";
    std::optional<std::string> unless;
    if (tagged) {
        auto decoded = decode_list_input(input);
        if (!decoded) return std::unexpected(decoded.error());
        unless = std::move(*decoded);
    }
    std::lock_guard lock(bookmark_store_lock());
    const auto file = bookmarks_file_path(context.app_data_dir);
    if (unless && *unless == view_tag(file, pinned_bookmark_ids())) return std::string(R"({"unchanged":true})");
    auto snapshot = load_bookmarks(context.app_data_dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto view = bookmarks_view(std::move(*snapshot));
    auto text = view_json(view);
    if (!tagged) return text;
    // Taken after the load, which may have restored or set aside the file.
    text.pop_back();
    text += fmt::format(R"(,"tag":"{}"}})", view_tag(file, view.pinned_ids));
    return text;
}

WatchReceiver watch_bookmarks(const CommandContext& context, const CommandInput&, CancelSignal cancel) {
    auto loaded = [dir = context.app_data_dir](WatchSender& tx) { return send_loaded_view(tx, dir); };
    return detail::spawn_feed_watch(
        context.executor, bookmarks_change_feed().subscribe(), std::move(cancel), loaded,
        [](WatchSender& tx, const BookmarksSnapshot& snapshot) { return send_view(tx, snapshot); },
        // A lagging watcher resynchronises from the file.
        [loaded](WatchSender& tx, std::uint64_t) { return loaded(tx); },
        [](WatchSender& tx) { return detail::send_watch_text(tx, "null"); });
}

}  // namespace orvane::browser_shell
