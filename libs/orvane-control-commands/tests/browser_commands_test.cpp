// The `browser` command end to end through the entry, against a fake host:
// what goes out for each command line, and what each recorded answer prints.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "orvane/control/browser_commands.h"
#include "orvane/control/browser_output.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::control {
namespace {

using Args = std::vector<std::string>;
using ostrel::testing::TempDir;
using test_support::Outcome;

// Gives the exact line a request puts on the wire, closing line feed included. `params` is pasted
// in as JSON text, so a comparison pins member order and number form as well as values: 10.0 and
// 10 would differ.
std::string request_line(std::string_view method, std::string_view params) {
    return R"({"type":"request","id":"1","method":")" + std::string(method) + R"(","params":)" + std::string(params) +
           "}\n";
}

class BrowserCommands : public ::testing::Test {
protected:
    // Cleared before the test because a value inherited from the shell would let guarded commands
    // through without their flag, and cleared again afterwards so that a value set in one test
    // does not reach the next.
    void SetUp() override { ::unsetenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE"); }
    void TearDown() override { ::unsetenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE"); }

    Outcome run(Args args) {
        args.insert(args.begin(), {"ostrel", "--cli", "browser"});
        return test_support::run_captured(host.data_dir(), std::move(args));
    }
    // Runs with a recorded result and gives the outcome.
    Outcome answered(const std::string& result_json, Args args) {
        // Queued before the run, so that the answer is waiting when the command's request arrives.
        host.reply_result(result_json);
        return run(std::move(args));
    }

    // Has to stand before `host`, whose initializer reads its path.
    TempDir dir;
    test_support::FakeHost host{dir.path()};
};

TEST_F(BrowserCommands, EachCommandLineSendsExactlyOneRequest) {
    // Pasted into the expected JSON as it is, so the tests need a working directory whose path has
    // no characters that a URL or JSON would escape.
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        Args args;
        std::string method;
        // Defaults are spelled out: tab `current`, 5000 ms, 4096 for max_text. An unset value may
        // be null or left out, depending on the command: `wait-url` sends "url":null, a bare
        // `snapshot` just the tab. Plain options come before indexed ones whatever their order on
        // the command line, so index 2, "a", index 0 goes out as "a", 2, 0. `network list --status
        // 404` sends no status, as the filter works on the answer. Upload paths are joined to the
        // working directory with their ".." kept.
        std::string params;
    } cases[] = {
        // Tabs and navigation; `open` normalises what was typed.
        {{"open", "example.com/docs"}, "browser.open", R"({"url":"https://example.com/docs","tab_id":null})"},
        {{"open", "localhost:3000", "--tab", "t1"}, "browser.open", R"({"url":"http://localhost:3000","tab_id":"t1"})"},
        {{"open", "192.168.1.5:8080/x"}, "browser.open", R"({"url":"http://192.168.1.5:8080/x","tab_id":null})"},
        {{"open", "[::1]:8080"}, "browser.open", R"({"url":"http://[::1]:8080","tab_id":null})"},
        {{"open", "8.8.8.8"}, "browser.open", R"({"url":"https://8.8.8.8","tab_id":null})"},
        {{"open", "me@10.1.2.3:81"}, "browser.open", R"({"url":"http://me@10.1.2.3:81","tab_id":null})"},
        {{"open", "localhost@example.com"}, "browser.open", R"({"url":"https://localhost@example.com","tab_id":null})"},
        {{"open", "example.com/localhost"}, "browser.open", R"({"url":"https://example.com/localhost","tab_id":null})"},
        {{"open", "172.32.0.1"}, "browser.open", R"({"url":"https://172.32.0.1","tab_id":null})"},
        {{"open", "HTTPS://Example.com"}, "browser.open", R"({"url":"HTTPS://Example.com","tab_id":null})"},
        {{"open", "View-Source:x.org"}, "browser.open", R"({"url":"View-Source:x.org","tab_id":null})"},
        {{"open", "1http://x"}, "browser.open", R"({"url":"https://1http://x","tab_id":null})"},
        {{"open", "  "}, "browser.open", R"({"url":"","tab_id":null})"},
        {{"open", "./no such/a#b/../c.html"},
         "browser.open",
         R"({"url":"file://)" + cwd + R"(/no%20such/c.html","tab_id":null})"},
        {{"open", "/"}, "browser.open", R"({"url":"file:///","tab_id":null})"},
        {{"tabs"}, "browser.tabs", "null"},
        {{"current", "--json"}, "browser.current", "null"},
        {{"activate"}, "browser.activate", R"({"tab_id":"current"})"},
        {{"close", "--allow-destructive", "--tab", "t2"}, "browser.close", R"({"tab_id":"t2"})"},
        {{"--allow-destructive", "close"}, "browser.close", R"({"tab_id":"current"})"},
        {{"reload", "--tab=t3"}, "browser.reload", R"({"tab_id":"t3"})"},
        {{"back"}, "browser.back", R"({"tab_id":"current"})"},
        {{"forward"}, "browser.forward", R"({"tab_id":"current"})"},
        // User agent: a value that begins with a hyphen is the value.
        {{"ua", "show"}, "browser.ua.show", "{}"},
        {{"ua", "--pretty", "set", "-Mozilla/5.0 (X11)", "--reload"},
         "browser.ua.set",
         R"j({"user_agent":"-Mozilla/5.0 (X11)","reload":true})j"},
        {{"ua", "reset"}, "browser.ua.reset", R"({"reload":false})"},
        // Scripts, queries and waits, with their defaults.
        {{"eval", "--js", "1+1"},
         "browser.eval",
         R"({"tab_id":"current","js":"1+1","wait_navigation":false,"complete":false,"timeout_ms":5000})"},
        {{"query", "--css", "h1", "--full"},
         "browser.query",
         R"({"tab_id":"current","selector":"h1","full":true,"max_text":4096})"},
        {{"wait", "--exists", ".x"},
         "browser.wait",
         R"({"tab_id":"current","condition":{"kind":"selector_exists","selector":".x"},"timeout_ms":5000})"},
        {{"wait", "--hidden=-x"},
         "browser.wait",
         R"({"tab_id":"current","condition":{"kind":"selector_hidden","selector":"-x"},"timeout_ms":5000})"},
        {{"wait", "--loaded", "--timeout-ms", "0"},
         "browser.wait",
         R"({"tab_id":"current","condition":{"kind":"loaded"},"timeout_ms":0})"},
        {{"wait", "--js", "ready()"},
         "browser.wait",
         R"j({"tab_id":"current","condition":{"kind":"js_true","js":"ready()"},"timeout_ms":5000})j"},
        {{"wait-url", "--contains", "/done"},
         "browser.wait_url",
         R"({"tab_id":"current","url":null,"contains":"/done","timeout_ms":5000})"},
        {{"wait-navigation", "--from-url", "u", "--complete"},
         "browser.wait_navigation",
         R"({"tab_id":"current","from_url":"u","complete":true,"timeout_ms":5000})"},
        // Page reads.
        {{"snapshot", "--css", "main", "--format", "text", "--max-nodes", "10", "--since-last"},
         "browser.snapshot",
         R"({"selector":"main","tab_id":"current","format":"text","max_nodes":10,"since":"last"})"},
        {{"snapshot"}, "browser.snapshot", R"({"tab_id":"current"})"},
        {{"text", "--ref", "e4", "--max-chars", "100", "--all"},
         "browser.text",
         R"({"ref":"e4","tab_id":"current","all":true,"max_chars":100})"},
        {{"console", "--level", "error", "--level", "warn", "--since", "3"},
         "browser.console.list",
         R"({"tab_id":"current","since":3,"levels":["error","warn"]})"},
        {{"console"}, "browser.console.list", R"({"tab_id":"current","since":null,"levels":[]})"},
        {{"console", "--clear"}, "browser.console.clear", R"({"tab_id":"current"})"},
        {{"screenshot", "--css", "x", "--json"},
         "browser.screenshot",
         R"({"selector":"x","tab_id":"current","full_page":false,"annotate":false})"},
        // Element actions: target, index only beside a selector, flags, then the action's own members.
        {{"click", "--css", "button", "--index", "2", "--snapshot", "diff", "--click-count", "2", "--button", "right"},
         "browser.click",
         R"({"selector":"button","index":2,"tab_id":"current","timeout_ms":5000,"snapshot":"diff","button":"right","click_count":2,"wait_navigation":false,"complete":false})"},
        {{"click", "--ref", "e3", "--index", "2", "--wait-navigation"},
         "browser.click",
         R"({"ref":"e3","tab_id":"current","timeout_ms":5000,"button":"left","click_count":1,"wait_navigation":true,"complete":false})"},
        {{"hover", "--ref", "e1", "--timeout-ms", "0", "--tab", "t"},
         "browser.hover",
         R"({"ref":"e1","tab_id":"t","timeout_ms":0})"},
        {{"drag", "--css", "a", "--to-ref", "e9"},
         "browser.drag",
         R"({"selector":"a","tab_id":"current","timeout_ms":5000,"to":{"ref":"e9"}})"},
        {{"type", "--ref", "e1", "--text", "-5", "--clear"},
         "browser.type",
         R"({"ref":"e1","tab_id":"current","timeout_ms":5000,"text":"-5","clear":true})"},
        {{"fill", "--css", "input", "--text", "hi"},
         "browser.fill",
         R"({"selector":"input","tab_id":"current","timeout_ms":5000,"text":"hi"})"},
        {{"select-option", "--css", "s", "--option-index", "2", "--option", "a", "--option-index", "0"},
         "browser.select_option",
         R"({"selector":"s","tab_id":"current","timeout_ms":5000,"options":["a",{"index":2},{"index":0}]})"},
        {{"check", "--css", "c", "--snapshot", "full"},
         "browser.check",
         R"({"selector":"c","tab_id":"current","timeout_ms":5000,"snapshot":"full"})"},
        {{"uncheck", "--ref", "e2"}, "browser.uncheck", R"({"ref":"e2","tab_id":"current","timeout_ms":5000})"},
        {{"set-input-files", "--css", "f", "a.txt", "/abs/b.txt", "../c.txt"},
         "browser.set_input_files",
         R"({"selector":"f","tab_id":"current","timeout_ms":5000,"files":[")" + cwd + R"(/a.txt","/abs/b.txt",")" +
             cwd + R"(/../c.txt"]})"},
        {{"set-input-files", "--css", "f"},
         "browser.set_input_files",
         R"({"selector":"f","tab_id":"current","timeout_ms":5000,"files":[]})"},
        {{"press", "--key", "Enter"},
         "browser.press",
         R"({"tab_id":"current","timeout_ms":5000,"key":"Enter","wait_navigation":false,"complete":false})"},
        {{"scroll", "--dy", "-400", "--dx", "10"}, "browser.scroll", R"({"tab_id":"current","dx":10.0,"dy":-400.0})"},
        {{"scroll", "--dx", "NaN"}, "browser.scroll", R"({"tab_id":"current","dx":null,"dy":0.0})"},
        {{"scroll-to", "--css", "#end"},
         "browser.scroll_to",
         R"({"selector":"#end","tab_id":"current","timeout_ms":5000})"},
        // Cookies: --tab on either side of the subcommand's name.
        {{"cookies", "--tab", "t", "list", "--visible"}, "browser.cookies.list", R"({"tab_id":"t","visible":true})"},
        {{"cookies", "list", "--tab", "t"}, "browser.cookies.list", R"({"tab_id":"t","visible":false})"},
        {{"cookies", "set", "--name", "n", "--value", "v", "--same-site", "LAX", "--expires-unix-ms=-5"},
         "browser.cookies.set",
         R"({"tab_id":"current","cookie":{"name":"n","value":"v","url":"","domain":null,"path":"/","secure":false,"http_only":false,"expires_unix_ms":-5,"same_site":"lax"}})"},
        {{"cookies", "delete", "--allow-destructive", "--name", "n", "--domain", "d"},
         "browser.cookies.delete",
         R"({"tab_id":"current","name":"n","domain":"d","path":"/"})"},
        {{"cookies", "clear", "--allow-destructive"}, "browser.cookies.clear", R"({"tab_id":"current"})"},
        // Network capture: list and get both read the list.
        {{"network", "enable", "--tab", "t"}, "browser.network.enable", R"({"tab_id":"t"})"},
        {{"network", "disable"}, "browser.network.disable", R"({"tab_id":"current"})"},
        {{"network", "clear"}, "browser.network.clear", R"({"tab_id":"current"})"},
        {{"network", "--tab", "t", "list", "--status", "404"}, "browser.network.list", R"({"tab_id":"t"})"},
        {{"network", "get", "--id", "r1"}, "browser.network.list", R"({"tab_id":"current"})"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        host.reply_result("null");
        const auto o = run(c.args);
        // Rules out a parser refusal and nothing more: a printer may still turn the null answer
        // down, as `open` does when no tab_id comes back.
        EXPECT_NE(o.code, 2) << c.args[0] << ": " << o.err;
        const auto requests = host.requests();
        // The total has to grow by exactly one per case, so a command that sends nothing or sends
        // twice fails at its own row. It is an ASSERT because back() below needs a request to
        // exist.
        ASSERT_EQ(requests.size(), ++sent) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(requests.back(), request_line(c.method, c.params)) << c.args[0];
    }
}

TEST_F(BrowserCommands, ParserRefusalsSendNothingAndExitTwo) {
    // Rows that differ by little mark the limits: 4294967296 is 2^32, one more than 32 unsigned
    // bits hold, and 70000 is above 65535. --tab on both sides of `list` counts as given twice.
    // --pretty goes before `show`, not after it. Enumerated values such as "DIFF" are matched with
    // their case, unlike the same-site value "LAX", which is accepted and sent in lower case.
    const struct {
        Args args;
        std::string message;  // expected in standard error
    } cases[] = {
        {{"--allow-destructive"}, "Error: (usage): a subcommand is required but one was not provided\n"},
        {{"bogus"}, "Error: (usage): the subcommand 'bogus' wasn't recognized\n"},
        {{"--allow-destructive", "bogus"}, "the subcommand 'bogus' wasn't recognized"},
        {{"open"}, "Error: (usage): the following required argument was not provided: url\n"},
        {{"eval"}, "the following required argument was not provided: js"},
        {{"cookies", "delete", "--name", "n"}, "the following required argument was not provided: domain"},
        {{"network", "get"}, "the following required argument was not provided: id"},
        {{"type", "--css", "x"}, "the following required argument was not provided: text"},
        {{"press"}, "the following required argument was not provided: key"},
        {{"click"}, "one of '--ref <REFERENCE>' or '--css <SELECTOR>' is required"},
        {{"click", "--ref", "e1", "--css", "a"}, "cannot be used with"},
        {{"press", "--ref", "e1", "--css", "a", "--key", "k"}, "cannot be used with"},
        {{"select-option", "--css", "s"}, "one of '--option <OPTIONS>' or '--option-index <OPTION_INDEX>' is required"},
        {{"ua", "--json", "--pretty", "show"}, "cannot be used with"},
        {{"ua", "show", "--pretty"}, "The following argument was not expected: --pretty"},
        {{"network", "list", "--status", "70000"}, "invalid value '70000' for '--status <STATUS>'"},
        {{"network", "list", "--status", "-1"}, "--status"},
        {{"click", "--css", "a", "--click-count", "-1"}, "--click-count"},
        {{"click", "--css", "a", "--index", "-1"}, "--index"},
        {{"snapshot", "--max-nodes", "4294967296"}, "invalid value '4294967296'"},
        {{"snapshot", "--format", "xml"}, "[possible values: text, json, both]"},
        {{"click", "--css", "a", "--snapshot", "DIFF"}, "[possible values: diff, full]"},
        {{"eval", "--js", "1", "--timeout-ms", "5s"}, "invalid value '5s' for '--timeout-ms <TIMEOUT_MS>'"},
        {{"scroll", "--dx", "0x10"}, "invalid value '0x10' for '--dx <DX>'"},
        {{"tabs", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
        {{"cookies", "--tab", "a", "list", "--tab", "b"}, "cannot be used multiple times"},
        {{"console", "--clear", "--since", "3"}, "cannot be used with"},
        {{"console", "--level", "warn", "--clear"}, "cannot be used with"},
        {{"screenshot", "--annotate", "--full-page"}, "cannot be used with"},
        {{"drag", "--css", "a", "--to-ref", "e1", "--to-css", "b"}, "cannot be used with"},
        {{"tabs", "close"}, "close"},
        // A value that begins with "-" is attached with "=" where the argument does not take one as it stands.
        {{"click", "--css", "-x"}, "a value is required for '--css <SELECTOR>' but none was supplied"},
        {{"cookies", "set", "--name", "n", "--value", "v", "--expires-unix-ms", "-5"},
         "a value is required for '--expires-unix-ms <EXPIRES_UNIX_MS>' but none was supplied"},
        {{"cookies", "list", "--tab", "-t"}, "a value is required for '--tab <TAB>'"},
    };
    for (const auto& c : cases) {
        const auto o = run(c.args);
        EXPECT_EQ(o.code, 2) << c.args[0] << ": " << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args[0] << ": " << o.err;
        // Whatever its wording, a parser refusal begins with this same prefix.
        EXPECT_EQ(o.err.rfind("Error: (usage): ", 0), 0u) << o.err;
    }
    // Groups without their subcommand show their help, as a refusal.
    for (const Args& args : {Args{}, Args{"ua"}, Args{"cookies", "--tab", "t"}, Args{"network"}}) {
        // An empty command line prints help, while a lone --allow-destructive gets the one-line "a
        // subcommand is required" error of the table above. An option of the group itself, like
        // --tab for `cookies`, does not stop the help.
        const auto o = run(args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("SUBCOMMAND"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(host.requests().empty());

    // Help asked for goes to standard output with the fixed texts.
    const auto o = run({"click", "--help"});
    // Unlike the help shown for an incomplete group, help that was asked for is a success.
    EXPECT_EQ(o.code, 0);
    for (const char* text :
         {"Click an element (waits until it is visible, enabled, stable, and not covered)", "--timeout-ms TIMEOUT_MS",
          "Element ref from `browser snapshot` (e.g. e12)", "--allow-destructive"}) {
        EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    }
}

TEST_F(BrowserCommands, DestructiveCommandsNeedAnAcknowledgement) {
    const std::string guard =
        "Error: destructive command needs --allow-destructive (or OVDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)\n";
    for (const Args& args :
         {Args{"close"}, Args{"cookies", "clear"}, Args{"cookies", "delete", "--name", "n", "--domain", "d"}}) {
        // Values that do not count as consent: unset, empty, blank, "0", and "false" in any mix of
        // case with white space around it.
        for (const char* env : {static_cast<const char*>(nullptr), "", "  ", "0", " FaLsE\t"}) {
            // The null entry comes first and leaves the variable alone, so it relies on the
            // unsetting in SetUp and at the end of the outer loop.
            if (env) ::setenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE", env, 1);
            const auto o = run(args);
            EXPECT_EQ(o.code, 6) << args[0] << " with " << (env ? env : "(unset)");
            EXPECT_EQ(o.err, guard);
        }
        ::unsetenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE");
    }
    EXPECT_TRUE(host.requests().empty()) << "never connects";

    // Any text outside the refused values counts as consent, even "no".
    for (const char* env : {"1", "yes", "no"}) {
        ::setenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE", env, 1);
        EXPECT_EQ(answered("null", {"close"}).code, 0) << env;
    }
    ::unsetenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE");
    // Not guarded.
    EXPECT_EQ(answered("null", {"network", "clear"}).code, 0);
    EXPECT_EQ(answered("null", {"console", "--clear"}).code, 0);
    EXPECT_EQ(answered("null", {"cookies", "set", "--name", "n", "--value", "v"}).code, 0);
    // Three runs of `close` from the loop and the three unguarded commands make six.
    EXPECT_EQ(host.requests().size(), 6u);
}

TEST_F(BrowserCommands, ChecksTheGrammarCannotExpress) {
    // These get through the parser and are turned down by the command, so the exit code is 10 and
    // the message has no "(usage)". `drag` is split between the two: a missing destination is
    // caught here, while two destinations are already a parser refusal.
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"wait"}, "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js"},
        {{"wait", "--loaded", "--exists", "a"},
         "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js"},
        {{"wait-url"}, "pass exactly one of --url or --contains"},
        {{"wait-url", "--url", "a", "--contains", "b"}, "pass exactly one of --url or --contains"},
        {{"drag", "--css", "a"}, "pass exactly one of --to-ref or --to-css"},
    };
    for (const auto& c : cases) {
        const auto o = run(c.args);
        EXPECT_EQ(o.code, 10) << c.args[0];
        EXPECT_EQ(o.err, "Error: " + c.error + "\n");
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(host.requests().empty());
}

// Recorded answers and what a person sees.
TEST_F(BrowserCommands, PrintersForAPerson) {
    // In the tabs table a title of 28 characters fits as it is; one of 29 is cut to its first 25
    // and "..." so that it fills 28 again. Blank text counts as missing: the URL " " gives way to
    // the path, and a blank title prints "-". So does the negative session id.
    const struct {
        Args args;
        // An empty answer with --json depends on the command: null prints as [] for `tabs`, {} for
        // `activate` and null for `current`. Values of the wrong type are passed over and do not
        // fail the command: 1.5 as elapsed_ms gives plain "ok", and a numeric level prints as
        // nothing.
        std::string result;
        // A click prints nothing unless a snapshot came back. There, an unchanged diff prints "#
        // no changes" and its text "x" is dropped, whereas a real diff is printed ahead of the
        // page text. `network enable` names the tab as it was asked for, "current", and not the
        // "resolved" one from the answer. `console` without an entries list prints nothing, not
        // even the dropped count.
        std::string out;
    } cases[] = {
        {{"tabs"}, "null", "No browser tabs.\n"},
        {{"tabs", "--json"}, "null", "[]\n"},
        {{"tabs"}, R"({"tabs":1})", "{\"tabs\":1}\n"},
        {{"tabs"},
         R"([{"tab_id":"t-1","session_id":7,"title":"exactly twenty-eight chars..","current_url":"https://a.example/"},)"
         R"({"tab_id":"t-2","session_id":-1,"title":"twenty-nine characters long!!","current_url":" ","path":"/p"},)"
         R"({"title":"   "}])",
         "TAB ID                                SESSION   TITLE                         URL\n"
         "t-1                                   7         exactly twenty-eight chars..  https://a.example/\n"
         "t-2                                   -         twenty-nine characters lo...  /p\n"
         "-                                     -         -                             -\n"},
        {{"current"}, R"({"tab_id":"t-1","current_url":"","path":"/home"})", "t-1  /home\n"},
        {{"current", "--json"}, "null", "null\n"},
        {{"open", "x.org"}, R"({"tab_id":"t-9"})", "t-9\n"},
        {{"ua", "show"},
         R"({"configured":null,"effective":null})",
         "configured: platform default\neffective: unavailable (no open browser tab)\n"},
        {{"ua", "show"}, R"({"configured":"UA/1","effective":"UA/1"})", "configured: UA/1\neffective: UA/1\n"},
        {{"ua", "set", "UA/2"}, R"({"configured":"UA/2"})", ""},
        {{"ua", "--pretty", "reset"}, R"({"configured":null})", "{\n  \"configured\": null\n}\n"},
        {{"eval", "--js", "1"}, "null", "null\n"},
        {{"query", "--css", "a", "--json"}, R"({"n":1})", "{\"n\":1}\n"},
        {{"activate"}, R"({"ok":true})", ""},
        {{"activate", "--json"}, "null", "{}\n"},
        {{"wait", "--loaded"}, R"({"elapsed_ms":12,"current_url":"https://x/"})", "ok in 12ms: https://x/\n"},
        {{"wait", "--loaded"}, R"({"elapsed_ms":0})", "ok in 0ms\n"},
        {{"wait", "--loaded"}, R"({"elapsed_ms":1.5})", "ok\n"},
        {{"click", "--css", "a"}, R"({"clicked":true})", ""},
        {{"click", "--css", "a"},
         R"({"snapshot":{"navigated":true,"diff":{"unchanged":true,"text":"x"},"text":"- button \"Go\" [e1]"}})",
         "# navigated to \n# no changes\n- button \"Go\" [e1]\n"},
        {{"hover", "--css", "a", "--json"}, "null", "{}\n"},
        {{"snapshot"}, R"({"diff":{"text":"+ link"},"text":"page"})", "+ link\npage\n"},
        {{"snapshot", "--format", "both"}, R"({"diff":null,"text":"page"})", "page\n"},
        {{"snapshot", "--format", "json"}, R"({"text":"page"})", "{\"text\":\"page\"}\n"},
        {{"text"}, R"({"markdown":"# Title\n\tbody"})", "# Title\n\tbody\n"},
        {{"text"}, "{}", "\n"},
        {{"console"}, R"({"entries":[],"dropped":3})", "No console entries.\n(3 older entries were dropped)\n"},
        {{"console"},
         R"({"entries":[{"seq":4,"level":"warn","text":"careful"},{"level":5}]})",
         "[4] warn: careful\n[0] : \n"},
        {{"console"}, R"({"dropped":3})", ""},
        {{"cookies", "list"}, "null", "[]\n"},
        {{"cookies", "list", "--pretty"}, R"([{"name":"a"}])", "[\n  {\n    \"name\": \"a\"\n  }\n]\n"},
        {{"network", "enable"}, R"({"tab_id":"resolved"})", "network capture enabled for current\n"},
        {{"network", "--tab", "t7", "clear"}, "null", "network capture cleared for t7\n"},
    };
    for (const auto& c : cases) {
        const auto o = answered(c.result, c.args);
        EXPECT_EQ(o.code, 0) << c.args[0] << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args[0] << " with " << c.result;
    }
}

TEST_F(BrowserCommands, PrinterRefusalsLeaveNoPartialOutput) {
    // The printers check before they write. In the second `ua show` row `configured` is fine and
    // only `effective` is wrong, yet the "configured: platform default" line must not appear.
    const struct {
        Args args;
        std::string result;
        std::string error;
    } cases[] = {
        {{"current"}, "null", "no current browser tab"},
        {{"current"}, R"({"current_url":"x"})", "no current browser tab"},
        {{"open", "x.org"}, R"({"id":"t"})", "browser.open response did not include tab_id"},
        {{"ua", "show"}, R"({"effective":"UA"})", "browser user-agent response had invalid configured state"},
        {{"ua", "show"},
         R"({"configured":null,"effective":3})",
         "browser user-agent response had invalid effective state"},
        {{"network", "get", "--id", "nope"},
         R"({"entries":[{"request_id":"r1"}]})",
         "no captured request with id nope"},
    };
    for (const auto& c : cases) {
        const auto o = answered(c.result, c.args);
        EXPECT_EQ(o.code, 10) << c.args[0];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + c.error + "\n");
    }
    // The host's own refusal keeps the exit code of its kind.
    host.reply(R"({"type":"response","id":"1","error":{"code":"unsupported","message":"no browser here"}})"
               "\n");
    // The kind "unsupported" has exit code 7, apart from the 10 of answers that the printers
    // refuse.
    const auto o = run({"tabs"});
    EXPECT_EQ(o.code, 7);
    EXPECT_EQ(o.err, "Error: browser.tabs failed (unsupported): no browser here\n");
}

TEST_F(BrowserCommands, NetworkRequestTableAndFilters) {
    // Each row has its own edge. r1 runs from 10 to 10.25 seconds, 250 ms, and its ten base64
    // characters hold two full groups of four, 2 x 3 = 6 bytes, shown as ~6B. r2 ends before it
    // starts, so its time is "-", and "héllo" is 6 bytes because é takes two. r3 sits just under
    // status 400. The last row repeats the id r1 with almost nothing set.
    const std::string entries =
        R"({"entries":[)"
        R"({"request_id":"r1","method":"GET","status":404,"failed":"net::ERR","resource_type":"XHR","url":"https://a/1","started":10,"finished":10.25,"response_body":{"kind":"base64","base64":"AAAAAAAAAA"}},)"
        R"({"request_id":"r2","method":"post","failed":"net::ERR_ABORTED","url":"https://a/2","started":5,"finished":4,"response_body":{"kind":"text","text":"héllo"}},)"
        R"({"request_id":"r3","method":"GET","status":399,"url":"https://b/3","response_body":{"kind":"skipped"}},)"
        R"({"request_id":"r4","method":"GET","status":500,"url":"https://a/4"},)"
        R"({"request_id":"r1","method":"GET","url":"https://a/dup"}],"dropped":2})";
    auto o = answered(entries, {"network", "list"});
    EXPECT_EQ(o.code, 0) << o.err;
    // A status wins over a failure text, so r1 shows 404 although `failed` is set, and r2, which
    // has no status, shows FAIL. A row with neither shows "-".
    EXPECT_EQ(o.out,
              "ID       METHOD  STATUS TYPE            MS      BODY  URL\n"
              "r1       GET     404    XHR            250       ~6B  https://a/1\n"
              "r2       post    FAIL   -                -        6B  https://a/2\n"
              "r3       GET     399    -                -   skipped  https://b/3\n"
              "r4       GET     500    -                -         -  https://a/4\n"
              "r1       GET     -      -                -         -  https://a/dup\n"
              "\n5 request(s), 2 dropped (buffer full)\n");

    // --failed keeps a failure text or an error status: 404 and 500 stay, 399 goes. The method is
    // compared without regard to case, and the type "xh" is enough to find "XHR". --limit keeps
    // the last entries and not the first, and it comes after the other filters: r1, r2, r4 with a
    // limit of 2 leaves r2, r4. A limit of 0 keeps nothing; it does not mean unlimited.
    const struct {
        Args filters;
        std::vector<std::string> kept;
    } cases[] = {
        {{"--failed"}, {"r1", "r2", "r4"}},
        {{"--url", "https://a/"}, {"r1", "r2", "r4", "r1"}},
        {{"--method", "POST"}, {"r2"}},
        {{"--type", "xh"}, {"r1"}},
        {{"--status", "399"}, {"r3"}},
        {{"--limit", "2"}, {"r4", "r1"}},
        {{"--limit", "0"}, {}},
        {{"--failed", "--limit", "2"}, {"r2", "r4"}},
    };
    for (const auto& c : cases) {
        Args args{"network", "list", "--json"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        o = answered(entries, args);
        ASSERT_EQ(o.code, 0) << o.err;
        const auto printed = Json::parse(o.out);
        std::vector<std::string> ids;
        for (const auto& e : printed.at("entries")) ids.push_back(e.at("request_id").get<std::string>());
        EXPECT_EQ(ids, c.kept) << c.filters[0];
        // The count comes from the host's buffer, so filtering leaves it alone.
        EXPECT_EQ(printed.at("dropped"), 2);
    }
    o = answered(R"({"entries":[]})", {"network", "list"});
    // With no dropped count in the answer, the closing line leaves that part out.
    EXPECT_EQ(o.out, "ID       METHOD  STATUS TYPE            MS      BODY  URL\n\n0 request(s)\n");

    o = answered(entries, {"network", "get", "--id", "r1", "--json"});
    EXPECT_EQ(Json::parse(o.out).at("url"), "https://a/1") << "the first of two with the same id";
    o = answered(R"({"entries":[{"request_id":"r9","a":1}]})", {"network", "get", "--id", "r9"});
    // `get` prints indented JSON for a person, with the members in the order the host sent them.
    EXPECT_EQ(o.out, "{\n  \"request_id\": \"r9\",\n  \"a\": 1\n}\n");
}

TEST_F(BrowserCommands, PageTextCannotReachTheTerminalAsControlCodes) {
    // ESC, CR, BEL and a C1 control (U+009B) are dropped; tab and line feed stay.
    const auto o1 = answered(
        R"([{"tab_id":"t\u001b]0;x\u0007","title":"Bad\u001b[2J\rTitle\u009b","current_url":"u\r"}])", {"tabs"});
    // Just the control characters go; the printable rest of a sequence, such as "]0;x" or "[2J",
    // stays as plain text. The columns still line up, since the padding is counted on what is
    // left.
    EXPECT_EQ(o1.out,
              "TAB ID                                SESSION   TITLE                         URL\n"
              "t]0;x                                 -         Bad[2JTitle                   u\n");
    const auto o2 =
        answered(R"({"entries":[{"seq":1,"level":"log\u001b","text":"evil\u001b[31m\rred\tok\nnext"}]})", {"console"});
    EXPECT_EQ(o2.out, "[1] log: evil[31mred\tok\nnext\n");
    const auto o3 = answered(R"({"markdown":"a\u001b[1mb\r\n"})", {"text"});
    EXPECT_EQ(o3.out, "a[1mb\n\n");
    const auto o4 = answered(R"({"configured":"U\u001bA","effective":null})", {"ua", "show"});
    EXPECT_EQ(o4.out, "configured: UA\neffective: unavailable (no open browser tab)\n");
    // The host's error message too.
    host.reply(R"({"type":"response","id":"1","error":{"code":"failed","message":"x\u001b[8my"}})"
               "\n");
    const auto o5 = run({"tabs"});
    EXPECT_EQ(o5.err, "Error: browser.tabs failed (failed): x[8my\n");
    // JSON output is escaped already and stays as the host sent it.
    const auto o6 = answered(R"({"markdown":"\u001b"})", {"text", "--json"});
    EXPECT_EQ(o6.out, "{\"markdown\":\"\\u001b\"}\n");
    // DEL, the C1 controls and the bidirectional controls, which JSON may carry
    // unescaped, are escaped too.
    const auto o7 = answered(R"({"markdown":"a\u007fb\u009bc\u202ed\u2066e\u061cf\u00a0"})", {"text", "--json"});
    // The escapes stand for the same characters, so a JSON reader gets the value unchanged. U+00A0
    // stays as its two bytes C2 A0: it is the first character past the C1 range.
    EXPECT_EQ(o7.out, "{\"markdown\":\"a\\u007fb\\u009bc\\u202ed\\u2066e\\u061cf\xc2\xa0\"}\n");
}

TEST(PrintableText, KeepsTabAndLineFeedOnly) {
    // C2 80 and C2 9F are the two ends of the C1 range and are dropped; C2 A0, the next character
    // after it, is kept. CR, ESC, DEL and 01 go as well.
    EXPECT_EQ(printable_text("a\r\nb\x1b[31mc\td\x7f\xc2\x80\xc2\x9f\xc2\xa0\x01"), "a\nb[31mc\td\xc2\xa0");
    EXPECT_EQ(printable_text("héllo ✓"), "héllo ✓");
    // The length 3 is given because the zero byte would otherwise end the string after "a".
    EXPECT_EQ(printable_text(std::string("a\0b", 3)), "ab");
    // Bidirectional controls (U+202E, U+2066, U+200F, U+061C) would reorder the line.
    EXPECT_EQ(printable_text("a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\x8f" "d\xd8\x9c" "e\xe2\x80\xad"), "abcde");
}

// Runs each test in the temporary folder as its working directory.
class BrowserInWorkingDirectory : public BrowserCommands {
protected:
    // The base class still has to clear the environment variable, so its SetUp is called and not
    // just replaced.
    void SetUp() override {
        BrowserCommands::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // Leaves the temporary folder before `dir` is destroyed and the folder with it.
        std::filesystem::current_path(previous);
        BrowserCommands::TearDown();
    }
    std::filesystem::path previous;
};
using BrowserScreenshots = BrowserInWorkingDirectory;

TEST_F(BrowserInWorkingDirectory, AWorkingDirectoryThatIsGoneStopsFilesAndLeavesOpenToTheWeb) {
    const auto gone = dir / "gone";
    std::filesystem::create_directory(gone);
    // On Linux a process may stay in a folder that has been removed; asking for the working
    // directory then fails with ENOENT, error 2, which is the text expected below.
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);

    auto o = run({"set-input-files", "--css", "f", "/abs/a.txt"});
    EXPECT_EQ(o.code, 10);
    EXPECT_EQ(o.err, "Error: No such file or directory (os error 2)\n");
    EXPECT_TRUE(host.requests().empty()) << "read before anything is sent, even for absolute paths";

    // A relative path has nothing to be joined onto: the text goes out as a web address.
    host.reply_result("null");
    // With a working directory the same argument would become a file URL, as in the table of
    // request cases.
    o = run({"open", "./page.html", "--json"});
    ASSERT_EQ(host.requests().size(), 1u) << o.err;
    EXPECT_EQ(host.requests().back(), request_line("browser.open", R"({"url":"https://./page.html","tab_id":null})"));
}

TEST_F(BrowserScreenshots, FileNameMarksAndStdout) {
    // The member alone, without outer braces, so that other members can be added per case.
    // "iVBORw==" decodes to the four bytes 89 50 4E 47.
    const std::string image = R"("image":{"mime":"image/png","encoding":"base64","data":"iVBORw=="})";
    auto o = answered("{" + image + R"(,"tab_id":"tab 1"})", {"screenshot"});
    ASSERT_EQ(o.code, 0) << o.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / ".orvane" / "screenshots"))
        names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    // The default name begins with the tab id from the answer, passed through the file name rules:
    // "tab 1" becomes "tab-1".
    EXPECT_TRUE(names[0].starts_with("tab-1-") && names[0].ends_with(".png")) << names[0];

    // The marks cover the gaps: a height that is text counts as 0, a missing name leaves out the
    // quotes, and a missing box prints zeros. Control characters are dropped from the ref, the
    // role and the name.
    o = answered(
        "{" + image +
            R"(,"marks":[{"ref":"e1","role":"button","name":"Say \"hi\"","box":{"x":10.5,"y":11.5,"width":3,"height":"4"}},)"
            R"({"ref":"e2","role":"link","box":{"x":1,"y":2,"width":3,"height":4}},)"
            R"({"ref":"e3\u001b","role":"b\rox","name":"x\u009b\u001b[2Jy"}],"clipped":true})",
        {"screenshot", "--annotate", "-o", "-"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, std::string("\x89PNG", 4)) << "only the image on standard output";
    // Marks and the clipping note go to standard error because standard output carries the image.
    // Halves round to the even neighbour: 10.5 gives 10 and 11.5 gives 12.
    EXPECT_EQ(o.err,
              "e1 button \"Say \\\"hi\\\"\" @ 10,12 3x0\n"
              "e2 link @ 1,2 3x4\n"
              "e3 box \"x[2Jy\" @ 0,0 0x0\n"
              "element is larger than the viewport; the capture is cut at its edges\n");
    o = answered(R"({"tab_id":"t"})", {"screenshot", "--output", "x.png"});
    EXPECT_EQ(o.code, 10);
    // The message names the request that was sent, so it says browser.screenshot where the app
    // command says app.screenshot.
    EXPECT_EQ(o.err, "Error: browser.screenshot response missing image.data\n");
}

// The reading of records, fed matches that the grammar would never produce.
TEST(BrowserRecords, MissingPiecesAreParseErrors) {
    BrowserMatches none;
    auto r = read_browser_command(none);
    // ASSERT and not EXPECT, because error() must not be called on a result that holds a value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BrowserParseErrorKind::MissingSubcommand);
    EXPECT_EQ(r.error().message, "a subcommand is required but one was not provided");

    BrowserMatches unknown;
    // Subcommand names are matched with their case, so "Tabs" is not `tabs`.
    unknown.choose("Tabs", {});
    r = read_browser_command(unknown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the subcommand 'Tabs' wasn't recognized");

    BrowserMatches eval;
    // Everything `eval` needs is here except timeout_ms. The reader fills in no default of its
    // own: the 5000 ms has to be in the matches already. The message uses the internal name with
    // its underscore, not the option as typed.
    BrowserMatches eval_args;
    eval_args.add("tab", std::string("current"));
    eval_args.add("js", std::string("1"));
    eval_args.add("wait_navigation", false);
    eval_args.add("complete", false);
    eval.choose("eval", std::move(eval_args));
    r = read_browser_command(eval);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BrowserParseErrorKind::MissingRequiredArgument);
    EXPECT_EQ(r.error().message, "the following required argument was not provided: timeout_ms");

    BrowserMatches cookies;
    BrowserMatches cookies_args;
    // The group's own tab is present but no nested subcommand was chosen, so the error has to come
    // from the second level.
    cookies_args.add("tab", std::string("t"));
    cookies.choose("cookies", std::move(cookies_args));
    r = read_browser_command(cookies);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a subcommand is required but one was not provided") << "after tab was taken";

    BrowserMatches ok;
    BrowserMatches ok_args;
    // `tabs` needs nothing beyond this flag, which makes it the smallest record that reads
    // successfully.
    ok_args.add("json", false);
    ok.choose("tabs", std::move(ok_args));
    r = read_browser_command(ok);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<browser::Tabs>(*r));
}

TEST(BrowserOutput, ActionParamsOrderAndHomeDirectory) {
    browser::ActionFlags flags;
    // Must not show up in the result: an index goes with a selector, and this target is a ref.
    flags.index = 3;
    // The last argument is merged in at the end: its tab_id "x" replaces "t" but keeps the place
    // that member already had, ahead of timeout_ms, and the new `k` goes to the back.
    const auto with_ref = action_params("t", target_params("e1", std::nullopt), flags, Json{{"tab_id", "x"}, {"k", 1}});
    EXPECT_EQ(with_ref.dump(), R"({"ref":"e1","tab_id":"x","timeout_ms":5000,"k":1})");

    // The walk goes on behind the entry found.
    const auto entries = Json::parse(R"([{"request_id":"a","n":1},{"request_id":7},{"request_id":"a","n":2}])");
    // Passed by address and carried from call to call. The second search therefore starts behind
    // the first match, passes over the entry whose id is the number 7, and finds n = 2; the third
    // has nothing left and gives null.
    std::size_t position = 0;
    // Points into `entries`, so the list has to outlive the pointer.
    const Json* first = find_entry_by_request_id(entries, &position, "a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->at("n"), 1);
    const Json* second = find_entry_by_request_id(entries, &position, "a");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->at("n"), 2);
    EXPECT_EQ(find_entry_by_request_id(entries, &position, "a"), nullptr);

    const char* saved_home = std::getenv("HOME");
    // Copied, since the pointer from getenv may no longer be good once the environment is changed
    // below.
    const std::string home = saved_home ? saved_home : "";
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::setenv("HOMEDRIVE", "C:", 1);
    ::setenv("HOMEPATH", "\\Users\\me", 1);
    // With HOME and USERPROFILE both unset, the drive and the path are joined as plain text.
    EXPECT_EQ(home_dir(), std::filesystem::path("C:\\Users\\me"));
    ::unsetenv("HOMEPATH");
    // The drive alone is not enough; both halves are needed.
    EXPECT_EQ(home_dir(), std::nullopt);
    ::unsetenv("HOMEDRIVE");
    ::setenv("HOME", "", 1);
    // A HOME that is set but empty still counts as set and gives an empty path, not a missing one.
    EXPECT_EQ(home_dir(), std::filesystem::path(""));
    if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace orvane::control
