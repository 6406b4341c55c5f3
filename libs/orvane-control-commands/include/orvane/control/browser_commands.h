#pragma once
// The `browser` command of the command line: its typed records, the reading of
// the parser's matches into them, and the runner that turns one record into one
// `browser.*` control request and prints the answer.
//
// The grammar itself (names, help texts, value kinds, defaults, constraints) is
// data in src/browser_grammar.cpp; src/browser_cli.cpp puts it on the parser
// and fills a BrowserMatches tree, which read_browser_command consumes.
//
// Blocking; the command-line thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"

namespace orvane::control {

// One value as the parser stored it, in the kind the grammar gave its argument:
// a switch, text, a path, an unsigned or signed integer, or a float.
using MatchValue = std::variant<bool, std::string, std::filesystem::path, std::uint64_t, std::int64_t, double>;

// The parser's matches of one command level: the values per argument id (given
// or defaulted), and the chosen subcommand with matches of its own.
struct BrowserMatches {
    std::vector<std::pair<std::string, std::vector<MatchValue>>> values;
    std::string subcommand_name;                 // empty: none chosen
    std::unique_ptr<BrowserMatches> subcommand;  // set together with the name

    void add(std::string_view id, MatchValue value);
    void choose(std::string name, BrowserMatches matches);
    // Moves the values of `id` out (an empty list when there are none).
    std::vector<MatchValue> take_all(std::string_view id);
};

enum class BrowserParseErrorKind : std::uint8_t { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };

struct BrowserParseError {
    BrowserParseErrorKind kind;
    std::string message;
};

namespace browser {

struct Target {
    std::optional<std::string> reference;
    std::optional<std::string> selector;
};
using OptionalTarget = Target;  // the grammar lets it hold at most one, a Target exactly one

struct ActionFlags {
    std::optional<std::uint64_t> index;
    std::uint64_t timeout_ms = 5000;
    std::optional<std::string> snapshot;  // "diff" or "full"
    bool json = false;
};

struct Open {
    std::string url;
    std::optional<std::string> tab;
    bool json = false;
};
struct Tabs {
    bool json = false;
};
struct Current {
    bool json = false;
};
// activate, close, reload, back and forward share their fields.
struct TabAction {
    std::string tab = "current";
    bool json = false;
};
struct Activate : TabAction {};
struct Close : TabAction {};
struct Reload : TabAction {};
struct Back : TabAction {};
struct Forward : TabAction {};

namespace ua {
struct Show {};
struct Set {
    std::string user_agent;
    bool reload = false;
};
struct Reset {
    bool reload = false;
};
}  // namespace ua
using UserAgentCommand = std::variant<ua::Show, ua::Set, ua::Reset>;
struct UserAgentOptions {
    bool json = false;
    bool pretty = false;
    UserAgentCommand command;
};

struct Eval {
    std::string tab = "current";
    std::string js;
    bool wait_navigation = false;
    bool complete = false;
    std::uint64_t timeout_ms = 5000;
    bool json = false;
};
struct Query {
    std::string tab = "current";
    std::string selector;
    bool full = false;
    std::uint64_t max_text = 4096;
    bool json = false;
};
struct Wait {
    std::string tab = "current";
    bool loaded = false;
    std::optional<std::string> exists, visible, hidden, editable, js;
    std::uint64_t timeout_ms = 5000;
    bool json = false;
};
struct WaitUrl {
    std::string tab = "current";
    std::optional<std::string> url, contains;
    std::uint64_t timeout_ms = 5000;
    bool json = false;
};
struct WaitNavigation {
    std::string tab = "current";
    std::optional<std::string> from_url;
    bool complete = false;
    std::uint64_t timeout_ms = 5000;
    bool json = false;
};
struct Snapshot {
    std::string tab = "current";
    OptionalTarget target;
    std::optional<std::string> format;
    std::optional<std::uint32_t> max_nodes, max_chars;
    bool since_last = false;
    bool json = false;
};
struct Click {
    std::string tab = "current";
    Target target;
    std::string button = "left";
    std::uint32_t click_count = 1;
    ActionFlags flags;
    bool wait_navigation = false;
    bool complete = false;
};
// hover, check, uncheck and scroll-to: a target and the flags.
struct ElementAction {
    std::string tab = "current";
    Target target;
    ActionFlags flags;
};
struct Hover : ElementAction {};
struct Check : ElementAction {};
struct Uncheck : ElementAction {};
struct ScrollTo : ElementAction {};
struct Drag {
    std::string tab = "current";
    Target target;
    std::optional<std::string> to_ref, to_css;
    ActionFlags flags;
};
struct Type {
    std::string tab = "current";
    Target target;
    std::string text;
    bool clear = false;
    ActionFlags flags;
};
struct Fill {
    std::string tab = "current";
    Target target;
    std::string text;
    ActionFlags flags;
};
struct SelectOption {
    std::string tab = "current";
    Target target;
    std::vector<std::string> options;
    std::vector<std::uint32_t> option_index;
    ActionFlags flags;
};
struct SetInputFiles {
    std::string tab = "current";
    Target target;
    std::vector<std::filesystem::path> files;
    ActionFlags flags;
};
struct Press {
    std::string tab = "current";
    OptionalTarget target;
    std::string key;
    ActionFlags flags;
    bool wait_navigation = false;
    bool complete = false;
};
struct Scroll {
    std::string tab = "current";
    double dx = 0;
    double dy = 0;
    bool json = false;
};
struct Text {
    std::string tab = "current";
    OptionalTarget target;
    std::optional<std::uint32_t> max_chars;
    bool all = false;
    bool json = false;
};
struct Console {
    std::string tab = "current";
    std::optional<std::uint64_t> since;
    std::vector<std::string> levels;
    bool clear = false;
    bool json = false;
};

namespace cookies {
struct List {
    bool visible = false;
    bool pretty = false;
};
struct Set {
    std::optional<std::string> url;
    std::string name;
    std::string value;
    std::optional<std::string> domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<std::string> same_site;
    bool json = false;
};
struct Delete {
    std::string name;
    std::string domain;
    std::string path = "/";
    bool json = false;
};
struct Clear {
    bool json = false;
};
}  // namespace cookies
using CookiesCommand = std::variant<cookies::List, cookies::Set, cookies::Delete, cookies::Clear>;
struct CookiesOptions {
    std::string tab = "current";
    CookiesCommand command;
};

namespace network {
struct Enable {};
struct Disable {};
struct List {
    std::optional<std::string> url, method, resource_type;
    std::optional<std::uint16_t> status;
    bool failed = false;
    std::optional<std::uint64_t> limit;
    bool json = false;
};
struct Get {
    std::string id;
    bool json = false;
};
struct Clear {};
}  // namespace network
using NetworkCommand = std::variant<network::Enable, network::Disable, network::List, network::Get, network::Clear>;
struct NetworkOptions {
    std::string tab = "current";
    NetworkCommand command;
};

struct Screenshot {
    std::string tab = "current";
    OptionalTarget target;
    bool full_page = false;
    bool annotate = false;
    std::optional<std::string> output;
    bool json = false;
};

}  // namespace browser

// One alternative per subcommand, in the grammar's order.
using BrowserCommand =
    std::variant<browser::Open, browser::Tabs, browser::Current, browser::Activate, browser::Close, browser::Reload,
                 browser::Back, browser::Forward, browser::UserAgentOptions, browser::Eval, browser::Query,
                 browser::Wait, browser::WaitUrl, browser::WaitNavigation, browser::Snapshot, browser::Click,
                 browser::Hover, browser::Drag, browser::Type, browser::Fill, browser::SelectOption, browser::Check,
                 browser::Uncheck, browser::SetInputFiles, browser::Press, browser::Scroll, browser::ScrollTo,
                 browser::Text, browser::Console, browser::CookiesOptions, browser::NetworkOptions,
                 browser::Screenshot>;

// Reads the matches of the `browser` level (its own allow_destructive already
// taken) into a record, moving every value it uses out. Errors:
// "a subcommand is required but one was not provided";
// "the subcommand '{name}' wasn't recognized";
// "the following required argument was not provided: {id}".
// The first failure ends the reading; no partial record is given.
std::expected<BrowserCommand, BrowserParseError> read_browser_command(BrowserMatches& matches);

// Carries out one command: the destructive guard (close, cookies delete, cookies
// clear need `allow_destructive` or OVDEV_DESKTOP_ALLOW_DESTRUCTIVE set to
// anything but blank, "0" or "false"), the checks the grammar cannot express,
// exactly one request (none when a check stops it), then the printer. Errors
// are those of the client unchanged, the checks' own messages (no kind: exit
// 10), the GuardError (exit 6) and the printers'.
CommandResult run_browser_command(const ControlClient& client, bool allow_destructive, const BrowserCommand& command);

// The address `browser open` sends for what the user typed: a URL with a
// scheme as it stands; a path as a file:// URL; otherwise http:// for local and
// private hosts and https:// for the rest. Reads the working directory and the
// file system for relative names.
std::string normalize_open_url(std::string_view url);

}  // namespace orvane::control
