/*
 * Reads and writes the two JSON state files of the shell, one for the Pins and one for the sidebar
 * and window frame. Writing turns a value into text and replaces the file atomically, with the old
 * content restored on failure. Loading first brings back a leftover backup, then reads, parses and
 * checks the file. A file that fails any of these steps is moved aside and defaults are used, so
 * loading itself reports no error to its caller.
 */
#include "orvane/shell/shell_files.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::shell {
namespace fs = std::filesystem;
using json::Reader;
using json::Status;

namespace {

constexpr std::string_view kInvalidSuffix = ".invalid";

std::string io_text(std::string_view action, const fs::path& path, const std::error_code& ec) {
    return fmt::format("{} {}: {}", action, path.string(), ec.message());
}

// Looks at the entry itself and not at a link's target, so a dangling link still counts as present
// and a restore does not rename a backup over it.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// ---- reading ----------------------------------------------------------------

constexpr std::array<std::string_view, 2> kKindWords = {"ovapp", "bookmark"};

// The position of a field in its table is the index that the read callback receives, so reordering
// a table means changing its reader too. In kFrameFields, for example, index 2 is the width.
// Fields without the true flag, which are "maximized" and "window", may be left out of the file.
constexpr json::Field kTargetFields[] = {{"kind", true}, {"key", true}};
constexpr json::RecordSpec kTargetSpec{"ShellPinTarget", kTargetFields};
constexpr json::Field kPinsFields[] = {{"version", true}, {"items", true}};
constexpr json::RecordSpec kPinsSpec{"PinCollection", kPinsFields};
constexpr json::Field kSidebarFields[] = {{"expanded", true}, {"expandedWidth", true}};
constexpr json::RecordSpec kSidebarSpec{"SidebarChrome", kSidebarFields};
constexpr json::Field kFrameFields[] = {{"x", true}, {"y", true}, {"width", true}, {"height", true}, {"maximized"}};
constexpr json::RecordSpec kFrameSpec{"WindowFrame", kFrameFields};
constexpr json::Field kWindowFields[] = {{"sidebar", true}, {"window"}};
constexpr json::RecordSpec kWindowSpec{"ShellWindowState", kWindowFields};

Status read_target(Reader& r, ShellPinTarget& out) {
    return json::read_record(r, kTargetSpec, [&](std::size_t i) -> Status {
        // The word table is shared with kind_name, which indexes it by enum value, so its order
        // must follow the enumerators.
        if (i == 0) return json::read_into(out.kind, json::read_word<ShellPinTarget::Kind>(r, kKindWords));
        return json::read_into(out.key, r.read_string());
    });
}

Status read_pins(Reader& r, PinCollection& out) {
    return json::read_record(r, kPinsSpec, [&](std::size_t i) -> Status {
        if (i == 0) {
            // The upper bound makes the narrowing cast below lossless. Whether the version is a
            // supported one is decided later by validate_pin_collection.
            auto v = r.read_unsigned(UINT32_MAX, "u32");
            if (!v) return std::unexpected(v.error());
            out.version = static_cast<std::uint32_t>(*v);
            return {};
        }
        return json::read_list(r, [&]() -> Status {
            ShellPinTarget target;
            // An error leaves the earlier items in out. parse_pins_file then returns the error and
            // drops the partial collection.
            if (auto s = read_target(r, target); !s) return s;
            out.items.push_back(std::move(target));
            return {};
        });
    });
}

Status read_frame(Reader& r, WindowFrame& out) {
    return json::read_record(r, kFrameSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(out.x, r.read_float());
            case 1: return json::read_into(out.y, r.read_float());
            case 2: return json::read_into(out.width, r.read_float());
            case 3: return json::read_into(out.height, r.read_float());
            default: return json::read_into(out.maximized, r.read_bool());
        }
    });
}

Status read_window_state(Reader& r, ShellWindowState& out) {
    return json::read_record(r, kWindowSpec, [&](std::size_t i) -> Status {
        if (i == 0) {
            // The nested record counts its own fields with j, independent of the outer i.
            return json::read_record(r, kSidebarSpec, [&](std::size_t j) -> Status {
                if (j == 0) return json::read_into(out.sidebar.expanded, r.read_bool());
                return json::read_into(out.sidebar.expanded_width, r.read_float());
            });
        }
        return json::read_optional(r, out.window, [&]() -> json::Result<WindowFrame> {
            // The frame is filled separately and handed over whole, so a failure halfway does not
            // leave a partly read window in the state.
            WindowFrame frame;
            if (auto s = read_frame(r, frame); !s) return std::unexpected(s.error());
            return frame;
        });
    });
}

// ---- writing ----------------------------------------------------------------

std::expected<std::string, ShellError> dump_pretty(const nlohmann::ordered_json& doc) {
    // dump throws on a string that is not valid UTF-8, which a Pin key could contain. The
    // exception becomes an ordinary error here, before anything is written.
    try {
        return doc.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(ShellError::invalid_state(e.what()));
    }
}

// The JSON library writes NaN and infinity as null, which would silently lose the number, so such
// values are refused beforehand.
std::expected<void, ShellError> require_finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return std::unexpected(ShellError::invalid_state("cannot write a non-finite number"));
    return {};
}

// Takes the serializer's result as it is, so both writers can pass it straight through. A folder
// that cannot be created is reported ahead of a serialization error.
std::expected<void, ShellError> write_atomically(const fs::path& dir, std::string_view name,
                                                 const std::expected<std::string, ShellError>& text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ShellError::io(io_text("create", dir, ec)));
    // Text that could not be produced stops here, with the existing file untouched.
    if (!text) return std::unexpected(text.error());

    const fs::path target = dir / name;
    // The write is reported as failed only with the previous content back,
    // even when just the folder flush after the rename failed.
    base::AtomicWriteStep step{};
    auto written = base::write_file_atomic(target, *text, {.restore_on_failure = true, .keep_temp_on_failure = true, .failed_step = &step});
    if (written) return {};
    // The failed step decides which path the message names: the temporary file, the backup or the
    // target itself.
    switch (step) {
        case base::AtomicWriteStep::Write:
            return std::unexpected(ShellError::io(io_text("write", base::sibling_path(target, base::kTempSuffix), written.error())));
        case base::AtomicWriteStep::RemoveBackup:
            return std::unexpected(ShellError::io(io_text("remove", base::sibling_path(target, base::kBackupSuffix), written.error())));
        case base::AtomicWriteStep::Backup: return std::unexpected(ShellError::io(io_text("backup", target, written.error())));
        // Leaves the switch for the shared return below, which also covers a step value that no
        // case matches.
        case base::AtomicWriteStep::Replace: break;
    }
    return std::unexpected(ShellError::io(io_text("replace", target, written.error())));
}

}  // namespace

std::string_view kind_name(ShellPinTarget::Kind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

// Returns a trimmed copy and leaves the argument alone. A key made of white space alone counts as
// empty and is refused.
std::expected<ShellPinTarget, ShellError> validate_pin_target(const ShellPinTarget& target) {
    const auto key = base::trim_white_space(target.key);
    if (key.empty()) return std::unexpected(ShellError::invalid_state("shell Pin target must not be empty"));
    return ShellPinTarget{target.kind, std::string(key)};
}

// Gives back a normalized copy or the first error found. The version is checked before the items,
// so an unsupported file is reported as such whatever its items look like.
std::expected<PinCollection, ShellError> validate_pin_collection(const PinCollection& collection) {
    if (collection.version != kPinCollectionVersion)
        return std::unexpected(ShellError::unsupported_version(collection.version));
    PinCollection out{collection.version, {}};
    for (const auto& item : collection.items) {
        auto target = validate_pin_target(item);
        if (!target) return std::unexpected(target.error());
        // Compares trimmed keys, so "mail" and " mail" of the same kind are duplicates. The linear
        // search stays cheap because the list cannot grow past kMaxPins.
        for (const auto& seen : out.items)
            if (seen == *target)
                return std::unexpected(ShellError::invalid_state("shell Pin store contains duplicate targets"));
        out.items.push_back(std::move(*target));
        // Checked after the insertion, so exactly kMaxPins items pass and the next one fails.
        if (out.items.size() > kMaxPins) return std::unexpected(ShellError::pin_limit(kMaxPins));
    }
    return out;
}

// A position may be negative, as on a screen left of the main one, but a width or height of zero
// is refused.
bool window_frame_is_valid(const WindowFrame& f) {
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
           f.width > 0 && f.height > 0;
}

std::expected<std::string, ShellError> pins_file_text(const PinCollection& collection) {
    // The ordered variant keeps the insertion order, so the version stays ahead of the items in
    // the file.
    nlohmann::ordered_json doc;
    doc["version"] = collection.version;
    // Set up front so that an empty collection is written as an empty array and the required field
    // is present.
    doc["items"] = nlohmann::ordered_json::array();
    for (const auto& item : collection.items) {
        nlohmann::ordered_json entry;
        entry["kind"] = kind_name(item.kind);
        entry["key"] = item.key;
        doc["items"].push_back(std::move(entry));
    }
    return dump_pretty(doc);
}

std::expected<std::string, ShellError> window_state_file_text(const ShellWindowState& state) {
    // Only finiteness is checked here. A width of zero or less would be written, so
    // save_sidebar_chrome replaces it before it gets this far.
    if (auto f = require_finite({state.sidebar.expanded_width}); !f) return std::unexpected(f.error());
    nlohmann::ordered_json doc;
    doc["sidebar"]["expanded"] = state.sidebar.expanded;
    doc["sidebar"]["expandedWidth"] = state.sidebar.expanded_width;
    if (const auto& w = state.window) {
        if (auto f = require_finite({w->x, w->y, w->width, w->height}); !f) return std::unexpected(f.error());
        auto& frame = doc["window"];
        frame["x"] = w->x;
        frame["y"] = w->y;
        frame["width"] = w->width;
        frame["height"] = w->height;
        // Left out when false, which the field table allows, so a frame that is not maximized has
        // four fields.
        if (w->maximized) frame["maximized"] = true;
    }
    return dump_pretty(doc);
}

// Checks the shape of the document only. Version, duplicates, empty keys and the Pin limit are
// left to validate_pin_collection, which load_shell_state runs on the result.
std::expected<PinCollection, ShellError> parse_pins_file(std::string_view text) {
    PinCollection out{kPinCollectionVersion, {}};
    auto st = json::parse_document(text, [&](Reader& r) { return read_pins(r, out); });
    if (!st) return std::unexpected(ShellError::invalid_state(st.error().to_string()));
    return out;
}

std::expected<ShellWindowState, ShellError> parse_window_state_file(std::string_view text) {
    ShellWindowState out;
    auto st = json::parse_document(text, [&](Reader& r) { return read_window_state(r, out); });
    if (!st) return std::unexpected(ShellError::invalid_state(st.error().to_string()));
    return out;
}

std::expected<void, ShellError> write_pins_file(const fs::path& dir, const PinCollection& collection) {
    return write_atomically(dir, kPinsFileName, pins_file_text(collection));
}

std::expected<void, ShellError> write_window_state_file(const fs::path& dir, const ShellWindowState& state) {
    return write_atomically(dir, kWindowFileName, window_state_file_text(state));
}

// Covers a write that was interrupted after the old file had become the backup. An existing file
// wins over its backup, and having neither is a success, as on a first start.
std::expected<void, ShellError> restore_state_file_from_backup(const fs::path& path) {
    if (exists_no_follow(path)) return {};
    const fs::path backup = base::sibling_path(path, base::kBackupSuffix);
    if (!exists_no_follow(backup)) return {};
    std::error_code ec;
    fs::rename(backup, path, ec);
    if (ec) return std::unexpected(ShellError::io(io_text("restore", path, ec)));
    return {};
}

// Yields the new path, or an empty optional when there was nothing to move.
std::expected<std::optional<fs::path>, ShellError> quarantine_state_file(const fs::path& dir,
                                                                         std::string_view name) {
    const fs::path path = dir / name;
    if (!exists_no_follow(path)) return std::optional<fs::path>{};
    auto moved = base::set_aside_numbered(path, kInvalidSuffix);
    if (moved) return std::optional<fs::path>{std::move(*moved)};
    // This code means that the numbered names are used up, which deserves a clearer message than
    // the system's text.
    if (moved.error() == std::errc::file_exists)
        return std::unexpected(ShellError::io(fmt::format("no quarantine filename available for {}", path.string())));
    return std::unexpected(ShellError::io(fmt::format("quarantine {}: {}", path.string(), moved.error().message())));
}

namespace {

// The text of a state file, or none for a missing file; errors are what makes
// the file unusable.
std::expected<std::optional<std::string>, ShellError> read_state_file(const fs::path& path) {
    // A failed restore must not pass for a missing file. In that case the read below is tried
    // anyway, and its error makes load_one take the failure path.
    const bool restored = restore_state_file_from_backup(path).has_value();
    std::error_code ec;
    if (restored && !fs::is_regular_file(path, ec)) return std::optional<std::string>{};
    // The size limit keeps a huge file from being read into memory.
    auto bytes = base::read_file_bytes(path, base::kMaxStateFileBytes);
    if (!bytes) return std::unexpected(ShellError::io(io_text("read", path, bytes.error())));
    return std::optional<std::string>{std::move(*bytes)};
}

// T{} is the answer both for a missing file and for an unusable one, but only the unusable one is
// set aside. parse turns text into a T, and check may repair the value or refuse it.
template <class T, class Parse, class Check>
T load_one(const fs::path& dir, std::string_view name, Parse parse, Check check) {
    const fs::path path = dir / name;
    // The lambda runs at once, so its early returns all meet in one result and share the single
    // failure path below.
    auto loaded = [&]() -> std::expected<T, ShellError> {
        auto text = read_state_file(path);
        if (!text) return std::unexpected(text.error());
        // The default value skips check, so T{} has to be acceptable as it stands.
        if (!*text) return T{};
        auto parsed = parse(**text);
        if (!parsed) return std::unexpected(ShellError::invalid_state(fmt::format("{}: {}", path.string(), parsed.error().text)));
        return check(std::move(*parsed));
    }();
    if (loaded) return std::move(*loaded);
    (void)quarantine_state_file(dir, name);  // a file that cannot be set aside is simply replaced later
    return T{};
}

}  // namespace

// Each file is loaded on its own, so broken Pins do not cost the user the window state, or the
// other way round.
LoadedShellState load_shell_state(const fs::path& dir) {
    LoadedShellState out;
    out.pins = load_one<PinCollection>(dir, kPinsFileName, parse_pins_file, validate_pin_collection);
    // This check repairs instead of refusing. A stored width of 0 becomes the default and a frame
    // with height 0 is dropped, while the rest of the state is kept. The Pins are stricter: a
    // single bad item discards their whole file.
    out.window = load_one<ShellWindowState>(
        dir, kWindowFileName, parse_window_state_file,
        [](ShellWindowState state) -> std::expected<ShellWindowState, ShellError> {
            const double w = state.sidebar.expanded_width;
            if (!std::isfinite(w) || w <= 0) state.sidebar.expanded_width = kDefaultSidebarWidth;
            if (state.window && !window_frame_is_valid(*state.window)) state.window.reset();
            return state;
        });
    return out;
}

}  // namespace orvane::shell
