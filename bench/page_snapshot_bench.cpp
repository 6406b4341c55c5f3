// The page script's snapshot of a generated page of 2,000 and 5,000 elements, beside
// its anchor in the same run: a bare evaluation that only counts the page's
// elements (the cost of one evaluation round trip plus a trivial walk).
// Both run in one browser-profile web view on a real headless browser; the
// snapshot is taken with limits above the page's size, so it covers all of it.
// On the same page: a trusted-input fill of one of its fields and a trusted
// click on one of its buttons, beside the same steps sent one at a time with
// the fixed pause they had, one evaluation round trip, and the bare browser of
// bare_browser.h running the same DevTools steps on the same page (the
// element's box from one evaluation, the mouse press and release, then for the
// fill the select-all evaluation and Input.insertText), with nothing of our
// stack on its path.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <orvane/browser/page_script.h>
#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/input.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include <nlohmann/json.hpp>

#include "bare_browser.h"
#include "generated_page.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

using namespace orvane::webview;
namespace browser = orvane::browser;

// The browser, its web view and the loaded page, kept for the whole program.
struct Page {
    char folder[32] = "/tmp/page-bench-XXXXXX";
    std::shared_ptr<ChromiumEngine> engine;
    std::shared_ptr<WebViewSession> view;
    int elements = 0;

    Page() {
        if (!chromium_available() || ::mkdtemp(folder) == nullptr) return;
        ChromiumEngineOptions options;
        options.profile_root = std::filesystem::path(folder) / "profiles";
        engine = std::make_shared<ChromiumEngine>(options);
        install_webview_engine(engine);
        install_webview_native_view_host(std::make_shared<HeadlessNativeViewHost>(800, 600));
        WebViewTimeLimits limits;
        limits.create_deadline = std::chrono::seconds(120);
        limits.command_reply = std::chrono::seconds(60);
        set_webview_time_limits(limits);
        auto pending = WebViewBuilder::browser("bench:page#1").create();
        auto created = wait_webview_ready(pending);
        if (!created) return;
        view = *created;
    }

    // Loads the generated page of `count` elements unless it is the one shown.
    bool load(int count) {
        if (!view) return false;
        if (count == elements) return true;
        elements = 0;
        // Marks the shown document, so that the wait below is for the new one.
        (void)evaluate_script_blocking(view->address(), "window.__benchShown = true");
        if (!view->load_html({bench::generated_page(count), "https://bench.test/", std::nullopt})) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            auto ready = evaluate_script_blocking(view->address(), "!window.__benchShown && document.readyState === 'complete' && !!document.querySelector('main')");
            if (ready && *ready == true) break;
        }
        // Installs the script, so that the measured calls take the short form.
        call("metrics", "{}");
        elements = count;
        return true;
    }
    ~Page() {
        if (engine) engine->shutdown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The answer text of one call (the install form when the page has no script yet).
    std::string call(const std::string& op, const std::string& args) {
        auto text = answer(browser::page_call_expression(op, args).value());
        if (browser::read_page_answer(text).missing) text = answer(browser::page_install_expression(1, op, args).value());
        return text;
    }

private:
    std::string answer(const std::string& expression) {
        auto value = evaluate_script_blocking(view->address(), browser::page_answer_expression(expression));
        return value && value->is_string() ? value->get<std::string>() : std::string();
    }
};

// One web view: the page of the other size is loaded in its place.
Page* page(int elements) {
    static Page p;
    return p.load(elements) ? &p : nullptr;
}

// The argument is the page's element count.
void BM_Snapshot(benchmark::State& state) {
    auto* p = page(static_cast<int>(state.range(0)));
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    const std::string args = R"({"max_nodes":100000,"max_chars":100000000})";
    double nodes = 0;
    for (auto _ : state) {
        auto answer = browser::read_page_answer(p->call("snapshot", args));
        if (!answer.ok) {
            state.SkipWithError("snapshot failed");
            return;
        }
        nodes = nlohmann::json::parse(answer.json)["node_count"].get<double>();
    }
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_Snapshot)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CountElementsAnchor(benchmark::State& state) {
    auto* p = page(static_cast<int>(state.range(0)));
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    double elements = 0;
    for (auto _ : state) {
        auto count = evaluate_script_blocking(p->view->address(), "document.getElementsByTagName('*').length");
        if (!count) {
            state.SkipWithError("evaluation failed");
            return;
        }
        elements = count->get<double>();
    }
    state.counters["elements"] = elements;
}
BENCHMARK(BM_CountElementsAnchor)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

constexpr const char* kFilledField = "input[name=\"f0\"]";
constexpr const char* kClickedButton = "section button";

// Runs `input(view, text)` once a round on the 2,000-element page, each round
// with a new text.
template <class Input>
void input_rounds(benchmark::State& state, Input input) {
    auto* p = page(2000);
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    asio::io_context io;
    int round = 0;
    for (auto _ : state) {
        auto done = asio::co_spawn(io, input(p->view->address(), "text " + std::to_string(++round)), asio::use_future);
        io.restart();
        io.run();
        if (auto filled = done.get(); !filled) {
            state.SkipWithError(to_string(filled.error()).c_str());
            return;
        }
    }
}

// Scrolling check, click, select-all and the text inserted, as a mini-app
// page's fill runs them.
void BM_TrustedFill(benchmark::State& state) {
    input_rounds(state, [](WebViewAddress view, std::string text) {
        return fill(std::move(view), kFilledField, std::nullopt, std::move(text), false);
    });
}
BENCHMARK(BM_TrustedFill)->Unit(benchmark::kMillisecond);

// The same fill as the steps ran one at a time before: query, press, release,
// a fixed 32 ms pause, select-all, insert.
asio::awaitable<InputResult> stepwise_fill(WebViewAddress view, std::string text) {
    auto box = co_await query_input_element_box(view, kFilledField, std::nullopt);
    if (!box) co_return std::unexpected(box.error());
    auto pressed = co_await dispatch_mouse_event(view, "mousePressed", box->center_x, box->center_y, "left", 1, 1);
    if (!pressed) co_return pressed;
    auto released = co_await dispatch_mouse_event(view, "mouseReleased", box->center_x, box->center_y, "left", 0, 1);
    if (!released) co_return released;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(32));
    co_await pause.async_wait(asio::use_awaitable);
    if (!co_await async_evaluate_script(view, "document.execCommand('selectAll')"))
        co_return std::unexpected(WebViewInputError{WebViewInputError::Kind::Platform, "select-all failed", {}});
    nlohmann::ordered_json params;
    params["text"] = std::move(text);
    co_return co_await run_input_devtools_method(std::move(view), "Input.insertText", std::move(params));
}

void BM_StepwiseFillAnchor(benchmark::State& state) { input_rounds(state, stepwise_fill); }
BENCHMARK(BM_StepwiseFillAnchor)->Unit(benchmark::kMillisecond);

// A click on the first section's button: the scrolling check, then the press and release.
void BM_TrustedClick(benchmark::State& state) {
    input_rounds(state, [](WebViewAddress view, std::string) { return click(std::move(view), kClickedButton, std::nullopt, false); });
}
BENCHMARK(BM_TrustedClick)->Unit(benchmark::kMillisecond);

// The bare browser showing the 2,000-element page; null when a step failed.
bench::BareBrowser* bare_page() {
    static bench::BareBrowser* shown = [] () -> bench::BareBrowser* {
        auto* bare = bench::bare_browser();
        if (!bare) return nullptr;
        auto tree = bare->call("Page.getFrameTree", nlohmann::json::object());
        if (!tree || !tree->contains("result")) return nullptr;
        const std::string frame = (*tree)["result"]["frameTree"]["frame"]["id"];
        auto set = bare->call("Page.setDocumentContent", {{"frameId", frame}, {"html", bench::generated_page(2000)}});
        return set && set->contains("result") ? bare : nullptr;
    }();
    return shown;
}

// The element's centre from one evaluation, as the page reports it.
std::optional<std::pair<double, double>> bare_centre(bench::BareBrowser& bare, const std::string& selector) {
    const std::string expression = "(() => { const r = document.querySelector(" + nlohmann::json(selector).dump() +
                                   ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    auto box = bare.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (!box || !box->contains("result")) return std::nullopt;
    const auto& value = (*box)["result"]["result"]["value"];
    if (!value.is_array() || value.size() != 2) return std::nullopt;
    return std::pair{value[0].get<double>(), value[1].get<double>()};
}

// Press and release sent at once, both answers awaited.
bool bare_click_at(bench::BareBrowser& bare, std::pair<double, double> at) {
    nlohmann::json press = {{"type", "mousePressed"}, {"x", at.first}, {"y", at.second}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}};
    nlohmann::json release = press;
    release["type"] = "mouseReleased";
    release["buttons"] = 0;
    const auto pressed = bare.send("Input.dispatchMouseEvent", press);
    const auto released = bare.send("Input.dispatchMouseEvent", release);
    return pressed && released && bare.answer(*pressed) && bare.answer(*released);
}

void BM_BareFillAnchor(benchmark::State& state) {
    auto* bare = bare_page();
    if (!bare) return state.SkipWithError("the bare browser did not show the page");
    int round = 0;
    for (auto _ : state) {
        const auto at = bare_centre(*bare, kFilledField);
        if (!at || !bare_click_at(*bare, *at) ||
            !bare->call("Runtime.evaluate", {{"expression", "document.execCommand('selectAll')"}}) ||
            !bare->call("Input.insertText", {{"text", "text " + std::to_string(++round)}}))
            return state.SkipWithError("a bare step failed");
    }
}
BENCHMARK(BM_BareFillAnchor)->Unit(benchmark::kMillisecond);

void BM_BareClickAnchor(benchmark::State& state) {
    auto* bare = bare_page();
    if (!bare) return state.SkipWithError("the bare browser did not show the page");
    for (auto _ : state) {
        const auto at = bare_centre(*bare, kClickedButton);
        if (!at || !bare_click_at(*bare, *at)) return state.SkipWithError("a bare step failed");
    }
}
BENCHMARK(BM_BareClickAnchor)->Unit(benchmark::kMillisecond);

void BM_EvaluateRoundTripAnchor(benchmark::State& state) {
    auto* p = page(2000);
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    for (auto _ : state) {
        if (!evaluate_script_blocking(p->view->address(), "1")) {
            state.SkipWithError("evaluation failed");
            return;
        }
    }
}
BENCHMARK(BM_EvaluateRoundTripAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
