// The bookmarks view, its change feed, the bookmarks-changed hook and the
// list and watch commands.
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/shell/shell_runtime.h"
#include "bookmark_input.h"
#include "shell_state.h"
#include "watch_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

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

// The list's optional input {"unless": tag, "first": count}.
struct ListInput {
    std::optional<std::string> unless;
    std::optional<std::uint64_t> first;
};
std::expected<ListInput, OvAppError> decode_list_input(const CommandInput& input) {
    ListInput in;
    static constexpr json::Field kFields[] = {{"unless"}, {"first"}};
    static constexpr json::RecordSpec kSpec{"BookmarksListInput", kFields};
    auto read = detail::decode_input(input, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
        if (i == 0) return detail::read_optional_text(r, in.unless);
        return json::read_optional(r, in.first, [&] { return r.read_unsigned(); });
    });
    if (!read) return std::unexpected(read.error());
    return in;
}

// Keeps the first `count` entries in the order the Bookmarks page shows them:
// the ungrouped, then each group's in the groups' order (an entry of no known
// group last). The page draws its first screen from them while the whole
// list is on its way.
bool keep_first_entries(BookmarksView& view, std::size_t count) {
    if (view.entries.size() <= count) return false;
    std::unordered_map<std::string_view, std::size_t> rank;
    for (std::size_t i = 0; i < view.groups.size(); ++i) rank.emplace(view.groups[i].id, i + 1);
    const auto rank_of = [&](const BookmarkEntry& e) {
        if (!e.group_id) return std::size_t{0};
        const auto found = rank.find(*e.group_id);
        return found == rank.end() ? view.groups.size() + 1 : found->second;
    };
    std::vector<std::pair<std::size_t, std::size_t>> order;  // rank, position
    order.reserve(view.entries.size());
    for (std::size_t i = 0; i < view.entries.size(); ++i) order.emplace_back(rank_of(view.entries[i]), i);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end());
    std::vector<BookmarkEntry> kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i) kept.push_back(std::move(view.entries[order[i].second]));
    view.entries = std::move(kept);
    return true;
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
    ListInput in;
    if (tagged) {
        auto decoded = decode_list_input(input);
        if (!decoded) return std::unexpected(decoded.error());
        in = std::move(*decoded);
    }
    std::lock_guard lock(bookmark_store_lock());
    const auto file = bookmarks_file_path(context.app_data_dir);
    if (in.unless && *in.unless == view_tag(file, pinned_bookmark_ids())) return std::string(R"({"unchanged":true})");
    auto snapshot = load_bookmarks(context.app_data_dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto view = bookmarks_view(std::move(*snapshot));
    const auto total = view.entries.size();
    const bool partial = in.first && keep_first_entries(view, static_cast<std::size_t>(*in.first));
    auto text = view_json(view);
    if (!tagged) return text;
    // Taken after the load, which may have restored or set aside the file. A
    // part of the view has no tag: the page reads the whole view next.
    text.pop_back();
    if (partial) text += fmt::format(R"(,"partial":true,"total":{}}})", total);
    else text += fmt::format(R"(,"tag":"{}"}})", view_tag(file, view.pinned_ids));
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
