// Reading the parser's matches of `browser` into a BrowserCommand. The reading
// interprets nothing: each value is taken in the kind the grammar stored it.
#include <algorithm>
#include <array>
#include <functional>

#include "orvane/control/browser_commands.h"

namespace orvane::control {

void BrowserMatches::add(std::string_view id, MatchValue value) {
    auto it = std::find_if(values.begin(), values.end(), [&](const auto& e) { return e.first == id; });
    if (it == values.end()) {
        values.emplace_back(std::string(id), std::vector<MatchValue>{});
        it = std::prev(values.end());
    }
    it->second.push_back(std::move(value));
}

void BrowserMatches::choose(std::string name, BrowserMatches matches) {
    subcommand_name = std::move(name);
    subcommand = std::make_unique<BrowserMatches>(std::move(matches));
}

std::vector<MatchValue> BrowserMatches::take_all(std::string_view id) {
    auto it = std::find_if(values.begin(), values.end(), [&](const auto& e) { return e.first == id; });
    if (it == values.end()) return {};
    auto out = std::move(it->second);
    values.erase(it);
    return out;
}

namespace {

namespace b = browser;

using Failure = std::unexpected<BrowserParseError>;

Failure missing_argument(std::string_view id) {
    return Failure(BrowserParseError{BrowserParseErrorKind::MissingRequiredArgument,
                                     "the following required argument was not provided: " + std::string(id)});
}

// Takes the first value of `id` when it has the kind T.
template <class T>
std::optional<T> take_optional(BrowserMatches& m, std::string_view id) {
    auto values = m.take_all(id);
    if (values.empty()) return std::nullopt;
    if (auto* v = std::get_if<T>(&values.front())) return std::move(*v);
    return std::nullopt;
}

// The reader of one record: fields are taken in the order of the calls; the
// first missing required one is the failure and the rest are not looked at.
class FieldReader {
public:
    explicit FieldReader(BrowserMatches& m) : m_(m) {}

    bool failed() const { return error_.has_value(); }
    BrowserParseError error() const { return *error_; }

    template <class T, class Into>
    void required(std::string_view id, Into& into) {
        if (failed()) return;
        if (auto v = take_optional<T>(m_, id)) {
            into = static_cast<Into>(std::move(*v));
        } else {
            error_ = missing_argument(id).error();
        }
    }
    void text(std::string_view id, std::string& into) { required<std::string>(id, into); }
    void flag(std::string_view id, bool& into) { required<bool>(id, into); }

    template <class T = std::string, class Into>
    void optional(std::string_view id, std::optional<Into>& into) {
        if (failed()) return;
        if (auto v = take_optional<T>(m_, id)) into = static_cast<Into>(std::move(*v));
    }
    template <class T, class Into>
    void list(std::string_view id, std::vector<Into>& into) {
        if (failed()) return;
        for (auto& v : m_.take_all(id)) {
            if (auto* value = std::get_if<T>(&v)) into.push_back(static_cast<Into>(std::move(*value)));
        }
    }
    void target(b::Target& into) {
        if (failed()) return;
        into.reference = take_optional<std::string>(m_, "reference");
        into.selector = take_optional<std::string>(m_, "selector");
    }
    void action_flags(b::ActionFlags& into) {
        if (failed()) return;
        optional<std::uint64_t>("index", into.index);
        required<std::uint64_t>("timeout_ms", into.timeout_ms);
        optional("snapshot", into.snapshot);
        flag("json", into.json);
    }
    template <class R>
    void nested(R& into, const std::function<std::expected<R, BrowserParseError>(BrowserMatches&)>& read) {
        if (failed()) return;
        auto r = read(m_);
        if (r) {
            into = std::move(*r);
        } else {
            error_ = r.error();
        }
    }

    template <class R>
    std::expected<R, BrowserParseError> finish(R record) {
        if (failed()) return Failure(*error_);
        return record;
    }

private:
    BrowserMatches& m_;
    std::optional<BrowserParseError> error_;
};

template <class Choice>
using Alternative =
    std::pair<std::string_view, std::function<std::expected<Choice, BrowserParseError>(BrowserMatches&)>>;

// Picks the alternative by the chosen subcommand's name and reads it from the
// subcommand's own matches.
template <class Choice, std::size_t N>
std::expected<Choice, BrowserParseError> read_choice(BrowserMatches& m,
                                                     const std::array<Alternative<Choice>, N>& table) {
    if (!m.subcommand || m.subcommand_name.empty())
        return Failure(BrowserParseError{BrowserParseErrorKind::MissingSubcommand,
                                         "a subcommand is required but one was not provided"});
    const std::string name = std::move(m.subcommand_name);
    auto sub = std::move(m.subcommand);
    m.subcommand_name.clear();
    for (const auto& [alt_name, read] : table) {
        if (alt_name == name) return read(*sub);
    }
    return Failure(
        BrowserParseError{BrowserParseErrorKind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized"});
}

template <class R, class Choice>
std::function<std::expected<Choice, BrowserParseError>(BrowserMatches&)> alt(
    std::function<void(FieldReader&, R&)> fields) {
    return [fields](BrowserMatches& m) -> std::expected<Choice, BrowserParseError> {
        FieldReader r(m);
        R record{};
        fields(r, record);
        auto done = r.finish(std::move(record));
        if (!done) return Failure(done.error());
        return Choice(std::move(*done));
    };
}

template <class R>
void tab_and_json(FieldReader& r, R& c) {
    r.text("tab", c.tab);
    r.flag("json", c.json);
}

template <class R>
void element(FieldReader& r, R& c) {
    r.text("tab", c.tab);
    r.target(c.target);
    r.action_flags(c.flags);
}

std::expected<b::UserAgentCommand, BrowserParseError> read_ua(BrowserMatches& m) {
    using C = b::UserAgentCommand;
    static const std::array<Alternative<C>, 3> table = {{
        {"show", alt<b::ua::Show, C>([](FieldReader&, b::ua::Show&) {})},
        {"set", alt<b::ua::Set, C>([](FieldReader& r, b::ua::Set& c) {
             r.text("user_agent", c.user_agent);
             r.flag("reload", c.reload);
         })},
        {"reset", alt<b::ua::Reset, C>([](FieldReader& r, b::ua::Reset& c) { r.flag("reload", c.reload); })},
    }};
    return read_choice(m, table);
}

std::expected<b::CookiesCommand, BrowserParseError> read_cookies(BrowserMatches& m) {
    using C = b::CookiesCommand;
    static const std::array<Alternative<C>, 4> table = {{
        {"list", alt<b::cookies::List, C>([](FieldReader& r, b::cookies::List& c) {
             r.flag("visible", c.visible);
             r.flag("pretty", c.pretty);
         })},
        {"set", alt<b::cookies::Set, C>([](FieldReader& r, b::cookies::Set& c) {
             r.optional("url", c.url);
             r.text("name", c.name);
             r.text("value", c.value);
             r.optional("domain", c.domain);
             r.text("path", c.path);
             r.flag("secure", c.secure);
             r.flag("http_only", c.http_only);
             r.optional<std::int64_t>("expires_unix_ms", c.expires_unix_ms);
             r.optional("same_site", c.same_site);
             r.flag("json", c.json);
         })},
        {"delete", alt<b::cookies::Delete, C>([](FieldReader& r, b::cookies::Delete& c) {
             r.text("name", c.name);
             r.text("domain", c.domain);
             r.text("path", c.path);
             r.flag("json", c.json);
         })},
        {"clear", alt<b::cookies::Clear, C>([](FieldReader& r, b::cookies::Clear& c) { r.flag("json", c.json); })},
    }};
    return read_choice(m, table);
}

std::expected<b::NetworkCommand, BrowserParseError> read_network(BrowserMatches& m) {
    using C = b::NetworkCommand;
    static const std::array<Alternative<C>, 5> table = {{
        {"enable", alt<b::network::Enable, C>([](FieldReader&, b::network::Enable&) {})},
        {"disable", alt<b::network::Disable, C>([](FieldReader&, b::network::Disable&) {})},
        {"list", alt<b::network::List, C>([](FieldReader& r, b::network::List& c) {
             r.optional("url", c.url);
             r.optional("method", c.method);
             r.optional("resource_type", c.resource_type);
             r.optional<std::uint64_t>("status", c.status);
             r.flag("failed", c.failed);
             r.optional<std::uint64_t>("limit", c.limit);
             r.flag("json", c.json);
         })},
        {"get", alt<b::network::Get, C>([](FieldReader& r, b::network::Get& c) {
             r.text("id", c.id);
             r.flag("json", c.json);
         })},
        {"clear", alt<b::network::Clear, C>([](FieldReader&, b::network::Clear&) {})},
    }};
    return read_choice(m, table);
}

using C = BrowserCommand;

const std::array<Alternative<C>, 32>& browser_table() {
    static const std::array<Alternative<C>, 32> table = {{
        {"open", alt<b::Open, C>([](FieldReader& r, b::Open& c) {
             r.text("url", c.url);
             r.optional("tab", c.tab);
             r.flag("json", c.json);
         })},
        {"tabs", alt<b::Tabs, C>([](FieldReader& r, b::Tabs& c) { r.flag("json", c.json); })},
        {"current", alt<b::Current, C>([](FieldReader& r, b::Current& c) { r.flag("json", c.json); })},
        {"activate", alt<b::Activate, C>(tab_and_json<b::Activate>)},
        {"close", alt<b::Close, C>(tab_and_json<b::Close>)},
        {"reload", alt<b::Reload, C>(tab_and_json<b::Reload>)},
        {"back", alt<b::Back, C>(tab_and_json<b::Back>)},
        {"forward", alt<b::Forward, C>(tab_and_json<b::Forward>)},
        {"ua", alt<b::UserAgentOptions, C>([](FieldReader& r, b::UserAgentOptions& c) {
             r.flag("json", c.json);
             r.flag("pretty", c.pretty);
             r.nested<b::UserAgentCommand>(c.command, read_ua);
         })},
        {"eval", alt<b::Eval, C>([](FieldReader& r, b::Eval& c) {
             r.text("tab", c.tab);
             r.text("js", c.js);
             r.flag("wait_navigation", c.wait_navigation);
             r.flag("complete", c.complete);
             r.required<std::uint64_t>("timeout_ms", c.timeout_ms);
             r.flag("json", c.json);
         })},
        {"query", alt<b::Query, C>([](FieldReader& r, b::Query& c) {
             r.text("tab", c.tab);
             r.text("selector", c.selector);
             r.flag("full", c.full);
             r.required<std::uint64_t>("max_text", c.max_text);
             r.flag("json", c.json);
         })},
        {"wait", alt<b::Wait, C>([](FieldReader& r, b::Wait& c) {
             r.text("tab", c.tab);
             r.flag("loaded", c.loaded);
             r.optional("exists", c.exists);
             r.optional("visible", c.visible);
             r.optional("hidden", c.hidden);
             r.optional("editable", c.editable);
             r.optional("js", c.js);
             r.required<std::uint64_t>("timeout_ms", c.timeout_ms);
             r.flag("json", c.json);
         })},
        {"wait-url", alt<b::WaitUrl, C>([](FieldReader& r, b::WaitUrl& c) {
             r.text("tab", c.tab);
             r.optional("url", c.url);
             r.optional("contains", c.contains);
             r.required<std::uint64_t>("timeout_ms", c.timeout_ms);
             r.flag("json", c.json);
         })},
        {"wait-navigation", alt<b::WaitNavigation, C>([](FieldReader& r, b::WaitNavigation& c) {
             r.text("tab", c.tab);
             r.optional("from_url", c.from_url);
             r.flag("complete", c.complete);
             r.required<std::uint64_t>("timeout_ms", c.timeout_ms);
             r.flag("json", c.json);
         })},
        {"snapshot", alt<b::Snapshot, C>([](FieldReader& r, b::Snapshot& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.optional("format", c.format);
             r.optional<std::uint64_t>("max_nodes", c.max_nodes);
             r.optional<std::uint64_t>("max_chars", c.max_chars);
             r.flag("since_last", c.since_last);
             r.flag("json", c.json);
         })},
        {"click", alt<b::Click, C>([](FieldReader& r, b::Click& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.text("button", c.button);
             r.required<std::uint64_t>("click_count", c.click_count);
             r.action_flags(c.flags);
             r.flag("wait_navigation", c.wait_navigation);
             r.flag("complete", c.complete);
         })},
        {"hover", alt<b::Hover, C>(element<b::Hover>)},
        {"drag", alt<b::Drag, C>([](FieldReader& r, b::Drag& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.optional("to_ref", c.to_ref);
             r.optional("to_css", c.to_css);
             r.action_flags(c.flags);
         })},
        {"type", alt<b::Type, C>([](FieldReader& r, b::Type& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.text("text", c.text);
             r.flag("clear", c.clear);
             r.action_flags(c.flags);
         })},
        {"fill", alt<b::Fill, C>([](FieldReader& r, b::Fill& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.text("text", c.text);
             r.action_flags(c.flags);
         })},
        {"select-option", alt<b::SelectOption, C>([](FieldReader& r, b::SelectOption& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.list<std::string>("options", c.options);
             r.list<std::uint64_t>("option_index", c.option_index);
             r.action_flags(c.flags);
         })},
        {"check", alt<b::Check, C>(element<b::Check>)},
        {"uncheck", alt<b::Uncheck, C>(element<b::Uncheck>)},
        {"set-input-files", alt<b::SetInputFiles, C>([](FieldReader& r, b::SetInputFiles& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.list<std::filesystem::path>("files", c.files);
             r.action_flags(c.flags);
         })},
        {"press", alt<b::Press, C>([](FieldReader& r, b::Press& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.text("key", c.key);
             r.action_flags(c.flags);
             r.flag("wait_navigation", c.wait_navigation);
             r.flag("complete", c.complete);
         })},
        {"scroll", alt<b::Scroll, C>([](FieldReader& r, b::Scroll& c) {
             r.text("tab", c.tab);
             r.required<double>("dx", c.dx);
             r.required<double>("dy", c.dy);
             r.flag("json", c.json);
         })},
        {"scroll-to", alt<b::ScrollTo, C>(element<b::ScrollTo>)},
        {"text", alt<b::Text, C>([](FieldReader& r, b::Text& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.optional<std::uint64_t>("max_chars", c.max_chars);
             r.flag("all", c.all);
             r.flag("json", c.json);
         })},
        {"console", alt<b::Console, C>([](FieldReader& r, b::Console& c) {
             r.text("tab", c.tab);
             r.optional<std::uint64_t>("since", c.since);
             r.list<std::string>("levels", c.levels);
             r.flag("clear", c.clear);
             r.flag("json", c.json);
         })},
        {"cookies", alt<b::CookiesOptions, C>([](FieldReader& r, b::CookiesOptions& c) {
             r.text("tab", c.tab);
             r.nested<b::CookiesCommand>(c.command, read_cookies);
         })},
        {"network", alt<b::NetworkOptions, C>([](FieldReader& r, b::NetworkOptions& c) {
             r.text("tab", c.tab);
             r.nested<b::NetworkCommand>(c.command, read_network);
         })},
        {"screenshot", alt<b::Screenshot, C>([](FieldReader& r, b::Screenshot& c) {
             r.text("tab", c.tab);
             r.target(c.target);
             r.flag("full_page", c.full_page);
             r.flag("annotate", c.annotate);
             r.optional("output", c.output);
             r.flag("json", c.json);
         })},
    }};
    return table;
}

}  // namespace

std::expected<BrowserCommand, BrowserParseError> read_browser_command(BrowserMatches& matches) {
    return read_choice(matches, browser_table());
}

}  // namespace orvane::control
