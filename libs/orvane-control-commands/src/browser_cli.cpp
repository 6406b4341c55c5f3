// The parser is only asked to split the words: which command, which option,
// which value. The grammar's rules (value kinds, choices, one occurrence,
// conflicts, requiredness, defaults) are checked here from the data, so that
// they read the same for every command.
#include "browser_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>

#include "command_grammar.h"
#include "orvane/base/text.h"

namespace orvane::control {

// Walks the whole text by hand: one optional sign, then inf, infinity or nan in any case, or
// digits with an optional point and exponent. "5.", ".5" and "+1e-3" pass; "0x10", " 1" and "1e"
// do not.
bool is_decimal_float(std::string_view t) {
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    for (std::string_view word : {"inf", "infinity", "nan"}) {
        if (base::equals_ignore_ascii_case(t, word)) return true;
    }
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    while (digit(i)) ++i, ++int_digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++frac_digits;
    }
    // At least one digit is needed on either side of the point, which refuses "", "." and "e5".
    if (int_digits + frac_digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    // Anything left over, as in "1.5px", makes the text no number.
    return i == t.size();
}

namespace {

// Stands in for a hyphen-led positional value while the parser runs.
constexpr std::string_view kBrowserHyphenPlaceholder =
    "\x1f"
    "browser-hyphen-value"
    "\x1f";

// Ties a grammar entry to the parser's option for it, so that the results can be read back after
// parsing. The option belongs to its CLI::App, which has to outlive this record.
struct DeclaredArg {
    ArgDecl decl;
    CLI::Option* option = nullptr;
    bool inherited = false;  // a global argument of an ancestor, declared here too
};

// One level of the command tree, kept beside the parser's own tree. prepare() walks it by name
// before parsing and MatchReader walks it by what was parsed.
struct DeclaredCommand {
    CommandDecl decl;  // its subcommands are in `subs`
    CLI::App* app = nullptr;
    std::vector<DeclaredArg> args;
    std::vector<DeclaredCommand> subs;
};

// The parser tells positionals from options by the name's form: a bare placeholder is a
// positional, while "-x,--name" declares both spellings of one option.
std::string option_names(const ArgDecl& a) {
    if (a.positional) return a.placeholder();
    return a.short_name.empty() ? a.flag() : "-" + a.short_name + "," + a.flag();
}

// Declares the argument loosely on purpose: nothing is marked required or typed here, so a breach
// of those rules reaches MatchReader::check, which words it.
CLI::Option* declare(CLI::App* app, const ArgDecl& a) {
    if (a.kind == ValueKind::Switch) return app->add_flag(option_names(a), a.help);
    auto* option = app->add_option(option_names(a), a.help);
    // Keeps every value of a repeated option. With a policy that keeps one or throws, check()
    // could not count the repeats itself.
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (a.positional && a.repeatable) {
        // Zero values are allowed too, so a missing positional is left for check() to report.
        option->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
    } else {
        // One value per occurrence: the word after it is not swallowed as a second value.
        option->expected(1)->allow_extra_args(false);
    }
    if (!a.positional) option->type_name(a.placeholder());
    // Only the help text uses this; the default itself is put into the matches by check().
    if (a.has_default) option->default_str(a.default_value);
    return option;
}

// Declares a command and, recursively, everything below it, filling `out` in step with the
// parser's tree. `decl` is taken by value because its subcommands are moved out one by one.
void declare_command(CLI::App* parent, CommandDecl decl, const std::vector<ArgDecl>& inherited, DeclaredCommand& out) {
    out.app = parent->add_subcommand(decl.name, decl.help);
    for (const auto& a : inherited) out.args.push_back({a, declare(out.app, a), true});
    // Starts from the inherited globals and adds this command's own, so a global reaches every
    // depth below the command that declares it.
    std::vector<ArgDecl> passed = inherited;
    for (auto& a : decl.args) {
        out.args.push_back({a, declare(out.app, a), false});
        if (a.global) passed.push_back(a);
    }
    for (auto& sub : decl.subcommands) {
        out.subs.emplace_back();
        declare_command(out.app, std::move(sub), passed, out.subs.back());
    }
    // One subcommand at most: a second command word is not taken as another command.
    if (!decl.subcommands.empty()) out.app->require_subcommand(0, 1);
    // The moved-from entries are dropped only after the emptiness test above, which still needs
    // their number.
    decl.subcommands.clear();
    out.decl = std::move(decl);
}

// The wording for a value that convert() refuses. The ranges have to match the limits there.
std::string kind_range(ValueKind kind) {
    switch (kind) {
        case ValueKind::U16:
            return "an integer from 0 to 65535";
        case ValueKind::U32:
            return "an integer from 0 to 4294967295";
        case ValueKind::U64:
        case ValueKind::Size:
            return "an integer from 0 to 18446744073709551615";
        case ValueKind::I64:
            return "an integer from -9223372036854775808 to 9223372036854775807";
        case ValueKind::Float:
            return "a number";
        default:
            return "a value";
    }
}

// Gives the typed value of a text, or none when the text does not fit the kind. check() calls it
// twice, first to validate and then to fill the matches.
std::optional<MatchValue> convert(const ArgDecl& a, const std::string& text) {
    auto unsigned_up_to = [&](std::uint64_t max) -> std::optional<MatchValue> {
        std::uint64_t v = 0;
        const auto* end = text.data() + text.size();
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
        auto [ptr, ec] = std::from_chars(text.data(), end, v);
        // Three refusals in one: no digits or more than 64 bits (ec), trailing text as in "12px"
        // (ptr), and above the kind's limit, as 70000 is for U16.
        if (ec != std::errc() || ptr != end || v > max) return std::nullopt;
        return MatchValue(v);
    };
    switch (a.kind) {
        case ValueKind::Text:
            // Text has to be valid UTF-8; a path is passed on without that test, since file names
            // may hold other bytes.
            if (!base::is_valid_utf8(text)) return std::nullopt;
            return MatchValue(text);
        case ValueKind::Path:
            return MatchValue(std::filesystem::path(text));
        case ValueKind::Switch:
            return MatchValue(true);
        case ValueKind::U16:
            return unsigned_up_to(std::numeric_limits<std::uint16_t>::max());
        case ValueKind::U32:
            return unsigned_up_to(std::numeric_limits<std::uint32_t>::max());
        case ValueKind::U64:
        case ValueKind::Size:
            return unsigned_up_to(std::numeric_limits<std::uint64_t>::max());
        case ValueKind::I64: {
            std::int64_t v = 0;
            std::string_view t = text;
            // from_chars takes a leading "-" but no "+", so "+5" needs its sign removed first.
            if (t.starts_with('+')) t.remove_prefix(1);
            if (t.empty() || t.front() == '+') return std::nullopt;
            auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
            return MatchValue(v);
        }
        case ValueKind::Float:
            // strtod alone would also take hexadecimal numbers, leading spaces and a valid prefix
            // of a longer text, so the form is checked before it runs.
            if (!is_decimal_float(text)) return std::nullopt;
            return MatchValue(std::strtod(text.c_str(), nullptr));
    }
    return std::nullopt;
}

// What the line gave for one argument. A switch has a count but no raw texts.
struct ArgValues {
    std::size_t count = 0;
    std::vector<std::string> raw;
};

// Reads the parser's results level by level, from the outermost command inwards, and stops at the
// first refusal. Use it only after the parser has run, as it relies on parsed(), count() and
// results().
class MatchReader {
public:
    explicit MatchReader(std::optional<std::string> hyphen_value) : hyphen_value_(std::move(hyphen_value)) {}

    // Checks one chosen level and everything chosen below it, and fills
    // `out`. Values of a global argument given below are counted where it is
    // declared. Gives the first refusal's message.
    std::optional<std::string> read(const DeclaredCommand& level, BrowserMatches& out, CLI::App** help_of) {
        const DeclaredCommand* chosen = nullptr;
        for (const auto& sub : level.subs) {
            if (sub.app->parsed()) chosen = &sub;
        }
        // The chosen commands below this level, outermost first. A global argument can have been
        // given at any of them.
        std::vector<const DeclaredCommand*> chain;
        for (const auto* c = chosen; c;) {
            chain.push_back(c);
            const DeclaredCommand* next = nullptr;
            for (const auto& sub : c->subs) {
                if (sub.app->parsed()) next = &sub;
            }
            c = next;
        }

        std::vector<std::pair<const ArgDecl*, ArgValues>> values;
        for (const auto& a : level.args) {
            if (a.inherited) continue;
            ArgValues v = collect(a);
            for (const auto* c : chain) {
                for (const auto& inner : c->args) {
                    // An id given once before the subcommand and once after it adds up to 2 here,
                    // so the repeat rule sees both. The inherited copies are skipped at their own
                    // level, which keeps them from being counted twice.
                    if (inner.inherited && inner.decl.id == a.decl.id) {
                        const ArgValues more = collect(inner);
                        v.count += more.count;
                        v.raw.insert(v.raw.end(), more.raw.begin(), more.raw.end());
                    }
                }
            }
            values.emplace_back(&a.decl, std::move(v));
        }
        // This level is checked before the one below, so its refusal wins when both have one.
        if (auto refused = check(values, out)) return refused;

        if (!level.decl.name.empty() && !level.subs.empty() && !chosen) {
            if (level.decl.name != "browser") {
                *help_of = level.app;
                // The empty string still counts as a refusal; with help_of set, finish() shows
                // that command's help in place of a message.
                return std::string();
            }
            return std::nullopt;  // the reading of the records words it
        }
        if (!chosen) return std::nullopt;
        BrowserMatches sub;
        if (auto refused = read(*chosen, sub, help_of)) return refused;
        // The child joins the matches only once it has passed all of its own checks.
        out.choose(chosen->decl.name, std::move(sub));
        return std::nullopt;
    }

private:
    ArgValues collect(const DeclaredArg& a) const {
        ArgValues v;
        v.count = a.option->count();
        if (a.decl.kind != ValueKind::Switch) {
            v.raw = a.option->results();
            // Puts the real word back where prepare() left the placeholder, before any check or
            // message can see it.
            if (a.decl.positional && a.decl.hyphen_value && hyphen_value_) {
                for (auto& r : v.raw) {
                    if (r == kBrowserHyphenPlaceholder) r = *hyphen_value_;
                }
            }
            // One occurrence can carry several values, as a repeatable positional does, so the
            // larger number is the one that counts.
            v.count = std::max(v.count, v.raw.size());
        }
        return v;
    }

    // Three passes in a fixed order: each value by itself, then the relations between arguments,
    // then filling `out`. Nothing is added to `out` unless the first two passes accept everything.
    static std::optional<std::string> check(const std::vector<std::pair<const ArgDecl*, ArgValues>>& values,
                                            BrowserMatches& out) {
        // Looks only at what was typed on this level. A default does not count as given, so it
        // can't cause a conflict or satisfy required_unless.
        auto given = [&](std::string_view id) {
            for (const auto& [decl, v] : values) {
                if (decl->id == id) return v.count > 0;
            }
            return false;
        };
        auto display_of = [&](std::string_view id) {
            for (const auto& [decl, v] : values) {
                if (decl->id == id) return decl->display();
            }
            return std::string(id);
        };
        for (const auto& [decl, v] : values) {
            const ArgDecl& a = *decl;
            if (v.count > 1 && !a.repeatable) return "the argument '" + a.display() + "' cannot be used multiple times";
            for (const auto& text : v.raw) {
                if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), text) == a.choices.end()) {
                    std::string list;
                    for (const auto& c : a.choices) list += (list.empty() ? "" : ", ") + c;
                    return "invalid value '" + base::lossy_utf8(text) + "' for '" + a.display() +
                           "' [possible values: " + list + "]";
                }
                if (!convert(a, text))
                    return "invalid value '" + base::lossy_utf8(text) + "' for '" + a.display() + "': expected " +
                           kind_range(a.kind);
            }
        }
        for (const auto& [decl, v] : values) {
            const ArgDecl& a = *decl;
            for (const auto& other : a.conflicts_with) {
                if (v.count > 0 && given(other))
                    return "the argument '" + a.display() + "' cannot be used with '" + display_of(other) + "'";
            }
            if (v.count == 0 && !a.required_unless.empty() && !given(a.required_unless))
                return "one of '" + a.display() + "' or '" + display_of(a.required_unless) + "' is required";
            if (v.count == 0 && a.required) return "the following required argument was not provided: " + a.id;
        }
        for (const auto& [decl, v] : values) {
            const ArgDecl& a = *decl;
            if (a.kind == ValueKind::Switch) {
                // A switch always gets an entry, false when absent, so readers need not tell
                // "missing" from "off".
                out.add(a.id, MatchValue(v.count > 0));
            } else if (!v.raw.empty()) {
                // The first pass has converted this same text already, so the optional holds a
                // value here.
                for (const auto& text : v.raw) out.add(a.id, *convert(a, text));
            } else if (a.has_default) {
                // A default skips the first pass; the grammar has to supply text that its own kind
                // accepts.
                out.add(a.id, *convert(a, a.default_value));
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> hyphen_value_;
};

}  // namespace

// Carries what prepare() finds over the parser's run to finish(): the word it hid and the first
// refusal.
struct BrowserCli::Impl {
    DeclaredCommand browser;
    std::optional<std::string> hyphen_value;
    std::string refused;  // the first refusal prepare() found
};

// Builds the command tree under `browser`. The calls then go in order: prepare() on the words, the
// parser's run, finish().
BrowserCli::BrowserCli(CLI::App* browser, const std::vector<std::string>& words) : impl_(std::make_unique<Impl>()) {
    auto& root = impl_->browser;
    root.app = browser;
    root.decl.name = "browser";
    const ArgDecl allow = allow_destructive_arg();
    // Must stay the first entry, because finish() reads args.front() as this flag.
    root.args.push_back({allow, declare(browser, allow), false});
    auto subs = browser_subcommands();
    root.subs.reserve(subs.size());
    for (auto& sub : subs) {
        root.subs.emplace_back();
        // Only a command named on the line can be chosen; the others need no
        // more than their name and help for the listing.
        if (std::find(words.begin(), words.end(), sub.name) == words.end()) {
            root.subs.back().app = browser->add_subcommand(sub.name, sub.help);
            root.subs.back().decl.name = std::move(sub.name);
            continue;
        }
        // Passing the flag as inherited lets it be written after the subcommand as well as before
        // it.
        declare_command(browser, std::move(sub), {allow}, root.subs.back());
    }
    // Unknown words after `browser` are worded by finish(); set after the
    // subcommands were added, so that they do not inherit it.
    browser->allow_extras();
    // Zero is allowed so that a missing subcommand comes to finish() instead of being refused by
    // the parser.
    browser->require_subcommand(0, 1);
}

BrowserCli::~BrowserCli() = default;

// Rewrites the words that the parser would misread because they begin with "-". It follows the
// subcommand names to know which arguments apply at each point, and it edits `args` in place, so
// it has to run before parsing.
void BrowserCli::prepare(std::vector<std::string>& args) {
    const DeclaredCommand* level = &impl_->browser;
    bool positional_taken = false;
    auto find_arg = [&](std::string_view word) -> const ArgDecl* {
        for (const auto& a : level->args) {
            if (a.decl.positional) continue;
            if (word == a.decl.flag() || (!a.decl.short_name.empty() && word == "-" + a.decl.short_name))
                return &a.decl;
        }
        return nullptr;
    };
    // The first two words are left alone, and nothing after "--" is touched.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        const DeclaredCommand* sub = nullptr;
        for (const auto& s : level->subs) {
            if (s.decl.name == word) sub = &s;
        }
        if (sub) {
            level = sub;
            // Each command has its own positionals, so the search for a first one starts afresh.
            positional_taken = false;
            continue;
        }
        if (const ArgDecl* a = find_arg(word)) {
            // A switch takes no value, and an option that is the last word has none to look at.
            if (a->kind == ValueKind::Switch || i + 1 >= args.size()) continue;
            const std::string& next = args[i + 1];
            if (a->hyphen_value && next.starts_with("-")) {
                // Joins the pair into one word, so "--name" followed by "-5" becomes "--name=-5"
                // and the parser can't read "-5" as an option. The erase then removes the word
                // that was joined.
                args[i] += "=" + next;
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            } else if (next.starts_with("-") && next != "-") {
                // The parser would take an unknown "-x" as the value; here it
                // is an option, and such a value has to be attached with "=".
                if (impl_->refused.empty())
                    impl_->refused = "a value is required for '" + a->display() + "' but none was supplied";
            } else {
                ++i;  // its value
            }
            continue;
        }
        // Help keeps working even where a hyphen-led value would be accepted.
        if (word == "-h" || word == "--help") continue;
        if (positional_taken) continue;
        const DeclaredArg* positional = nullptr;
        for (const auto& a : level->args) {
            if (a.decl.positional && a.decl.hyphen_value) positional = &a;
        }
        if (!positional) continue;
        // Only the first free word of a command can be hidden this way. Once a value is taken,
        // later words with a hyphen are left to the parser as options.
        if (word.starts_with("-")) {
            positional_taken = true;
            impl_->hyphen_value = word;
            args[i] = std::string(kBrowserHyphenPlaceholder);
        } else if (!word.starts_with("-")) {
            positional_taken = true;
        }
    }
}

// Turns the parser's state into one outcome. The order sets which problem is reported: prepare()'s
// refusal, then unexpected words, then the grammar's rules, then the reading of the command.
BrowserParseOutcome BrowserCli::finish() {
    BrowserParseOutcome outcome;
    if (!impl_->refused.empty()) {
        outcome.usage_message = impl_->refused;
        return outcome;
    }
    if (const auto extras = impl_->browser.app->remaining(); !extras.empty()) {
        const bool chosen = !impl_->browser.app->get_subcommands().empty();
        // With no subcommand chosen, a plain word such as "foo" must have been meant as one;
        // "--foo", or a stray word after a chosen subcommand, is an unexpected argument.
        if (!chosen && !extras.front().starts_with("-")) {
            outcome.usage_message = "the subcommand '" + base::lossy_utf8(extras.front()) + "' wasn't recognized";
        } else {
            outcome.usage_message = "The following argument was not expected: " + base::lossy_utf8(extras.front());
        }
        return outcome;
    }
    BrowserMatches matches;
    MatchReader reader(impl_->hyphen_value);
    CLI::App* help_of = nullptr;
    if (auto refused = reader.read(impl_->browser, matches, &help_of)) {
        // help_of decides between the two kinds of refusal, as the message is empty when it is
        // set.
        if (help_of) {
            outcome.help_of = help_of;
        } else {
            outcome.usage_message = std::move(*refused);
        }
        return outcome;
    }
    // Takes the flag out of the matches, as it belongs to the outcome and not to a single command.
    for (auto& v : matches.take_all("allow_destructive")) {
        if (const bool* b = std::get_if<bool>(&v)) outcome.allow_destructive = outcome.allow_destructive || *b;
    }
    if (!matches.subcommand) {
        outcome.usage_message = "a subcommand is required but one was not provided";
        // A bare `browser` also gets its help; with the destructive flag given, only the message
        // is set.
        if (impl_->browser.args.front().option->count() == 0) outcome.help_of = impl_->browser.app;
        return outcome;
    }
    // The matches fit the grammar by now, but building the command can still refuse them with a
    // message of its own.
    auto command = read_browser_command(matches);
    if (!command) {
        outcome.usage_message = std::move(command.error().message);
        return outcome;
    }
    outcome.command = std::move(*command);
    return outcome;
}

}  // namespace orvane::control
