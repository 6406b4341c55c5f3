#pragma once
// Commands declared as data: a command's name, help text, arguments and
// subcommands, which the entry hands to the parser (command_line.cpp) and which
// also drive the checks the parser leaves to us (value kinds, choices, single
// occurrence, conflicts, requiredness).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::control {

enum class ValueKind : std::uint8_t {
    Text,
    Path,
    Switch,
    U64,
    U32,
    U16,
    I64,
    Size,  // unsigned, 64 bits wide
    Float,
};

struct ArgDecl {
    std::string id;  // the record field; the long option is spelled from it
    ValueKind kind = ValueKind::Text;
    std::string help;        // empty: none
    std::string long_name;   // empty: the id with "_" as "-"
    std::string short_name;  // one letter, or empty
    bool positional = false;
    bool required = false;
    bool repeatable = false;
    bool has_default = false;
    std::string default_value;
    std::vector<std::string> choices;
    std::vector<std::string> conflicts_with;  // ids of the same command
    std::string required_unless;              // an id of the same command
    bool global = false;                      // may also stand after a subcommand's name
    bool hyphen_value = false;                // a value may begin with "-"

    // "--timeout-ms", "<URL>" for a positional.
    std::string flag() const;
    // "--timeout-ms <TIMEOUT_MS>", "--json", "<URL>".
    std::string display() const;
    std::string placeholder() const;

    ArgDecl& with_help(std::string text) {
        help = std::move(text);
        return *this;
    }
    ArgDecl& named(std::string name) {
        long_name = std::move(name);
        return *this;
    }
    ArgDecl& short_option(std::string letter) {
        short_name = std::move(letter);
        return *this;
    }
    ArgDecl& as_positional() {
        positional = true;
        return *this;
    }
    ArgDecl& as_required() {
        required = true;
        return *this;
    }
    ArgDecl& as_repeatable() {
        repeatable = true;
        return *this;
    }
    ArgDecl& defaulting(std::string value) {
        has_default = true;
        default_value = std::move(value);
        return *this;
    }
    ArgDecl& one_of(std::vector<std::string> values) {
        choices = std::move(values);
        return *this;
    }
    ArgDecl& conflicts(std::string id) {
        conflicts_with.push_back(std::move(id));
        return *this;
    }
    ArgDecl& unless(std::string id) {
        required_unless = std::move(id);
        return *this;
    }
    ArgDecl& as_global() {
        global = true;
        return *this;
    }
    ArgDecl& hyphen_values() {
        hyphen_value = true;
        return *this;
    }
};

inline ArgDecl arg(std::string id, ValueKind kind = ValueKind::Text) {
    ArgDecl a;
    a.id = std::move(id);
    a.kind = kind;
    return a;
}

struct CommandDecl {
    std::string name;
    std::string help;
    std::vector<ArgDecl> args;
    std::vector<CommandDecl> subcommands;  // non-empty: one is required
};

// The 32 subcommands of `browser`, in order, each with its arguments.
std::vector<CommandDecl> browser_subcommands();

// A decimal number with an optional sign, fraction and exponent, or inf,
// infinity, nan in any case. The parser's own reading would also take "0x10".
bool is_decimal_float(std::string_view text);

// The switch the `browser` level owns; accepted after any browser subcommand.
ArgDecl allow_destructive_arg();

}  // namespace orvane::control
