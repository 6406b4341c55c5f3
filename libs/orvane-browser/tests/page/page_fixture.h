#pragma once
// The page script on a real headless browser: fixture pages from
// tests/page/data served over loopback HTTP into browser-profile web views
// (which carry the page console recorder), and calls made the way page
// automation makes them: the short call, the install form when the page has
// no instance, the answer read and its document and console entries recorded
// for the tab.
#include "orvane/webview/testing/chromium_fixture.h"

#include <orvane/browser/page_registries.h>
#include <orvane/browser/page_script.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/source_dir.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace orvane::browser::page_testing {

using namespace orvane::webview::testing;
using Ordered = nlohmann::ordered_json;

inline std::filesystem::path page_data_dir() { return ostrel::testing::source_dir() / "libs/orvane-browser/tests/page/data"; }

inline std::string read_data_file(const std::string& name) {
    std::ifstream in(page_data_dir() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Serves the data folder's files by name; anything else is 404.
inline std::string serve_data(const std::string& head) {
    auto target = ostrel::testing::parse_request_head(head).target;
    auto name = target.substr(1, target.find_first_of("?#") == std::string::npos ? std::string::npos
                                                                                  : target.find_first_of("?#") - 1);
    const bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.-") == std::string::npos &&
                       name.find("..") == std::string::npos;
    std::string body = plain ? read_data_file(name) : std::string();
    if (!plain || body.empty()) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const char* type = name.ends_with(".html") ? "text/html; charset=utf-8" : "application/octet-stream";
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

class PageScriptTest : public ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        if (::testing::Test::IsSkipped()) return;
        server = std::make_unique<ostrel::testing::LoopbackHttpServer>(serve_data);
        view = create(webview::WebViewBuilder::browser(unique_webtag("tab")));
        ASSERT_TRUE(view);
        new_tab();
    }

    // Starts the tab's page-automation records afresh (refs from e1 again).
    void new_tab() {
        static int tabs = 0;
        if (!tab.empty()) {
            remove_document_refs(tab);
            remove_console_capture(tab);
        }
        tab = "page-test-" + std::to_string(++tabs);
    }

    // `text` with the test server's origin written as "http://origin".
    std::string without_origin(std::string text) const {
        const auto origin = server->origin();
        for (auto at = text.find(origin); at != std::string::npos; at = text.find(origin, at))
            text.replace(at, origin.size(), "http://origin");
        return text;
    }
    void TearDown() override {
        if (!tab.empty()) {
            remove_document_refs(tab);
            remove_console_capture(tab);
        }
        ChromiumTest::TearDown();
        server.reset();
    }

    std::string url(const std::string& path) const { return server->origin() + "/" + path; }

    void open(const std::string& path) { load(view, url(path)); }

    // One call the way page automation makes it.
    PageAnswer call(const std::string& op, const Ordered& args = Ordered::object()) {
        const auto args_text = args.dump();
        auto answer = evaluate(page_call_expression(op, args_text).value());
        if (answer.missing) answer = evaluate(page_install_expression(claim_ref_start(tab), op, args_text).value());
        if (!answer.error && answer.refs_issued) record_page_document(tab, answer.generation, *answer.refs_issued);
        if (answer.error && !answer.generation.empty()) reword_stale_ref(tab, answer.generation, *answer.error);
        append_console_entries(tab, answer.console, answer.console_url, 0);
        return answer;
    }

    // The answer's members, in the page's order.
    static Ordered fields(const PageAnswer& answer) { return Ordered::parse(answer.json); }

    // A call that must succeed; its members.
    Ordered ok(const std::string& op, const Ordered& args = Ordered::object()) {
        auto answer = call(op, args);
        EXPECT_TRUE(answer.ok) << op << " " << args.dump() << ": " << answer.json;
        return fields(answer);
    }

    // A call that must fail; its error.
    BrowserActionError failure(const std::string& op, const Ordered& args) {
        auto answer = call(op, args);
        EXPECT_FALSE(answer.ok) << op << " " << args.dump() << ": " << answer.json;
        return answer.error.value_or(BrowserActionError{});
    }

    nlohmann::json js(const std::string& script) {
        auto v = eval(view, script);
        EXPECT_TRUE(v.has_value()) << script;
        return v ? *v : nlohmann::json();
    }

    std::unique_ptr<ostrel::testing::LoopbackHttpServer> server;
    std::shared_ptr<webview::WebViewSession> view;
    std::string tab;

    // One expression evaluated and read as the page script's answer, recording nothing.
    PageAnswer evaluate(const std::string& expression) {
        auto value = eval(view, page_answer_expression(expression));
        EXPECT_TRUE(value.has_value()) << (value ? "" : webview::to_string(value.error()));
        if (!value || !value->is_string()) return read_page_answer("");
        return read_page_answer(value->get<std::string>());
    }
};

}  // namespace orvane::browser::page_testing
