#pragma once
// LogRecord: the one value everything the host logs turns into, with its
// LogTag (which side of the system produced it) and its Level.
//
// Records are plain values: copying one duplicates its texts. Building and
// reading a record touches no shared state, so any thread may do it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::log {

// Severity, one byte, least severe first.
enum class Level : std::uint8_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
};

// "trace", "debug", "info", "warn" or "error".
std::string_view to_string(Level level) noexcept;

// Which side of the system produced a record. `Native` is the default and
// covers everything that is not one of the others.
enum class LogTag : std::uint8_t {
    Native = 0,      // host code
    OVView = 1,      // page views
    OVLogic = 2,     // mini-app logic
    Browser = 3,     // the in-app browser
    Automation = 4,  // browser automation
};

// The tag's name ("Native", "OVView", "OVLogic", "Browser", "Automation"),
// the text used wherever a tag is written.
std::string_view to_string(LogTag tag) noexcept;

// The tag whose name is exactly `name` (case matters), or none.
std::optional<LogTag> parse_log_tag(std::string_view name) noexcept;

// Milliseconds since the Unix epoch now; 0 when the clock reads before 1970.
std::uint64_t unix_millis_now() noexcept;


// `text` trimmed at both ends, or none when nothing is left: the rule for the
// record's optional texts, which are never blank.
std::optional<std::string> non_blank(std::string_view text);

class LogRecord {
public:
    // A record of `tag` carrying `message`, stamped now, at level Info, with
    // no app id, page path or target.
    LogRecord(LogTag tag, std::string message);

    // The optional texts are trimmed; a blank text clears the value.
    LogRecord& set_appid(std::string_view appid);
    LogRecord& set_path(std::string_view path);
    LogRecord& set_target(std::string_view target);
    LogRecord& set_level(Level level) noexcept;

    const std::string& message() const noexcept { return message_; }
    // The mini-app id.
    const std::optional<std::string>& appid() const noexcept { return appid_; }
    // The page path.
    const std::optional<std::string>& path() const noexcept { return path_; }
    // The logical origin: a module or subsystem name.
    const std::optional<std::string>& target() const noexcept { return target_; }
    // Milliseconds since the Unix epoch, taken when the record was made.
    std::uint64_t timestamp() const noexcept { return timestamp_; }
    LogTag tag() const noexcept { return tag_; }
    Level level() const noexcept { return level_; }

    friend bool operator==(const LogRecord&, const LogRecord&) = default;

private:
    std::string message_;
    std::optional<std::string> appid_;
    std::optional<std::string> path_;
    std::optional<std::string> target_;
    std::uint64_t timestamp_;
    LogTag tag_;
    Level level_ = Level::Info;
};

}  // namespace orvane::log
