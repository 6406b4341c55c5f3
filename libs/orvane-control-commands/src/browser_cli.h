#pragma once
// The `browser` tree on the parser: declared from the grammar data, with the
// checks the parser leaves to us, and read back into BrowserMatches.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/control/browser_commands.h"

namespace CLI {
class App;
}

namespace orvane::control {

struct BrowserParseOutcome {
    // Set when the command is ready to run.
    std::optional<BrowserCommand> command;
    bool allow_destructive = false;
    // Otherwise: a usage error with this message, or, when `help_of` is set,
    // that command's help as a refusal.
    std::string usage_message;
    CLI::App* help_of = nullptr;
};

class BrowserCli {
public:
    // Declares `--allow-destructive` and the 32 subcommands below `browser`;
    // the arguments and subcommands only of those `words` name.
    BrowserCli(CLI::App* browser, const std::vector<std::string>& words);
    ~BrowserCli();
    BrowserCli(const BrowserCli&) = delete;
    BrowserCli& operator=(const BrowserCli&) = delete;

    // Before parsing: values that begin with "-" where the grammar accepts
    // them are put in a form the parser cannot take for an option. `args[1]`
    // is "browser".
    void prepare(std::vector<std::string>& args);

    // After a successful parse that chose `browser`.
    BrowserParseOutcome finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::control
