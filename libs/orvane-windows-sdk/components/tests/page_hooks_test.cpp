// The first-frame hook reveals the main window; the page web-view hook answers
// once, at once or when the web view is ready, or with nothing.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <orvane/windows/components/page_hooks.h>

#include <thread>

namespace orvane::windows::components {
namespace hook_tests {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// Plays a window host both without and with a usable main window: `window` is empty until the test
// sets it. Every window answers to the key "home".
class FakeWindowHost final : public FirstFrameWindowHost {
public:
    std::optional<ws::Hwnd> usable_main_window() override { return window; }
    std::optional<std::string> owner_key(ws::Hwnd) override { return std::string("home"); }
    void set_surface_visibility(std::string_view key, bool shown) override {
        std::lock_guard lock(mutex);
        // Key and flag go into one text, so a single comparison checks both.
        shown_keys.push_back(std::string(key) + (shown ? " shown" : " hidden"));
    }
    std::optional<ws::Hwnd> window;
    std::mutex mutex;
    std::vector<std::string> shown_keys;
};

using FirstFrameTest = ws::testing::WinsysTest;

// Calls the hook twice on one host. The single "home shown" at the end also proves that the first
// call, made with no window, touched no surface.
TEST_F(FirstFrameTest, RevealsTheUsableMainWindowOrOnlySetsTheFlag) {
    auto host = std::make_shared<FakeWindowHost>();
    on_first_frame(host);  // no usable window: nothing to show
    EXPECT_TRUE(first_frame_started());
    host->window = make_window(ws::Rect::from_xywh(10, 10, 300, 200), ws::WS_POPUP);
    // A second window gives the front and active checks below a competitor; alone, the main window
    // could pass them by default.
    const ws::Hwnd other = make_window(ws::Rect::from_xywh(0, 0, 50, 50));
    ASSERT_FALSE(ws::is_window_visible(*host->window));
    on_first_frame(host);
    // The window may be shown by a message handled later, so the test pumps this thread's messages
    // instead of expecting it on return.
    EXPECT_TRUE(ws::pump_until([&] { return ws::is_window_visible(*host->window); }, ostrel::testing::kWaitLimit));
    // Visibility can come before the rest of the reveal; draining the queue lets order and
    // activation settle before they are read.
    ws::pump_pending();
    EXPECT_EQ(ws::window_rect(*host->window), ws::Rect::from_xywh(10, 10, 300, 200));
    EXPECT_EQ(ws::top_level_windows().front(), *host->window);
    EXPECT_EQ(ws::active_window(), *host->window);
    EXPECT_NE(ws::active_window(), other);
    std::lock_guard lock(host->mutex);
    EXPECT_EQ(host->shown_keys, std::vector<std::string>{"home shown"});
}

// `ready` and `waiters` are guarded by the mutex. `webview` and `on_demand` are plain fields, set
// before the hook is called.
class FakePage final : public PageWebViewState {
public:
    std::optional<WebViewReadiness> readiness() override {
        std::lock_guard lock(mutex);
        return ready;
    }
    bool has_webview() override { return webview; }
    bool creates_on_demand() override { return on_demand; }
    void start_webview_creation() override { ++creations; }
    void on_readiness(std::function<void(WebViewReadiness)> done) override {
        // The test of `ready` and the storing of the callback share one lock, so a `become_ready`
        // on another thread cannot fall between them and leave a waiter that is never called.
        std::unique_lock lock(mutex);
        if (!ready) {
            waiters.push_back(std::move(done));
            return;
        }
        const WebViewReadiness r = *ready;
        // The callback runs without the lock, because it may ask `readiness()`, which takes the
        // same non-recursive mutex and would deadlock.
        lock.unlock();
        done(r);
    }
    // Publishes the readiness and takes the waiters in one locked step: a later `on_readiness`
    // sees the value and answers itself. The swap empties the list, so each stored callback runs
    // once, on the calling thread.
    void become_ready(WebViewReadiness r) {
        std::vector<std::function<void(WebViewReadiness)>> called;
        {
            std::lock_guard lock(mutex);
            ready = r;
            called.swap(waiters);
        }
        for (auto& done : called) done(r);
    }
    std::mutex mutex;
    std::vector<std::function<void(WebViewReadiness)>> waiters;
    std::optional<WebViewReadiness> ready;
    bool webview = false;
    bool on_demand = false;
    std::atomic<int> creations{0};
};

// Stands in for the process's pages. It knows one page under one instance number and runs spawned
// tasks on real threads, so answers can come from another thread than the test's.
class FakeSource final : public PageWebViewSource {
public:
    std::shared_ptr<PageWebViewState> find_page(std::string_view app_id, std::uint64_t instance,
                                                std::string_view webtag) override {
        {
            // Recorded before the instance is compared, so lookups that find nothing are listed
            // too.
            std::lock_guard lock(mutex);
            lookups.push_back(std::string(app_id) + " " + std::to_string(instance) + " " + std::string(webtag));
        }
        return instance == current_instance ? page.load() : nullptr;
    }
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(mutex);
        threads.emplace_back(std::move(task));
    }
    // Joins every spawned task, also those spawned by the tasks themselves.
    void join_all() {
        // Takes one thread at a time and joins it with the mutex released: a running task may call
        // `spawn` or `find_page`, which need it. The list is read again after each join, so a
        // thread added by the joined task is found in the next round.
        for (;;) {
            std::thread t;
            {
                std::lock_guard lock(mutex);
                if (threads.empty()) return;
                t = std::move(threads.back());
                threads.pop_back();
            }
            t.join();
        }
    }
    // Destroying a `std::thread` that is still joinable ends the process, so none may be left
    // over.
    ~FakeSource() override { join_all(); }
    // Atomic because a test replaces the page with null while spawned tasks may be looking it up.
    std::atomic<std::shared_ptr<FakePage>> page{std::make_shared<FakePage>()};
    std::uint64_t current_instance = 2;
    std::mutex mutex;
    std::vector<std::string> lookups;
    std::vector<std::thread> threads;
};

// Collects the answers as text. The callback holds a plain pointer to this object, so tasks that
// may still answer must be joined before it goes out of scope. `thread` keeps only the last
// caller.
struct Answers {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::thread::id thread;
    PageWebViewCallback callback() {
        return [this](std::optional<PageWebViewReady> r) {
            std::lock_guard lock(mutex);
            thread = std::this_thread::get_id();
            // No value gives "nothing"; a value gives the web tag and then "ready", or "error"
            // with its text.
            seen.push_back(!r ? "nothing" : r->webtag + (r->readiness.error ? " error " + *r->readiness.error : " ready"));
        };
    }
};

TEST(PageWebViewHook, AReadyWebViewAnswersAtOnceOnTheCallersThread) {
    auto source = std::make_shared<FakeSource>();
    source->page.load()->ready = WebViewReadiness{};
    source->page.load()->webview = true;
    Answers answers;
    when_page_webview_ready(source, "app:index#7#2", answers.callback());
    // Read straight after the call, with no join or wait, which holds only because the answer came
    // before the hook returned.
    EXPECT_EQ(answers.seen, std::vector<std::string>{"app:index#7#2 ready"});
    EXPECT_EQ(answers.thread, std::this_thread::get_id());
    // The app id is the part before the colon and the instance the number after the last '#':
    // "app:index#7#2" gives "app" and 2, not 7. The whole tag is still handed on.
    EXPECT_EQ(source->lookups, std::vector<std::string>{"app 2 app:index#7#2"});
}

TEST(PageWebViewHook, AnOnDemandPageIsCreatedAndAnErrorStillCountsAsReady) {
    auto source = std::make_shared<FakeSource>();
    auto page = source->page.load();
    page->on_demand = true;
    Answers answers;
    when_page_webview_ready(source, "app:index#7#2", answers.callback());
    // Creation was already started, once, when the hook returned, while the answer is still owed.
    EXPECT_EQ(page->creations, 1);
    EXPECT_TRUE(answers.seen.empty());
    page->become_ready(WebViewReadiness{"renderer failed"});
    // The answer may come from a spawned task, so the tasks are joined before `seen` is read.
    source->join_all();
    EXPECT_EQ(answers.seen, std::vector<std::string>{"app:index#7#2 error renderer failed"});
}

TEST(PageWebViewHook, AnotherSessionOrAPageGoneAnswersNothing) {
    auto source = std::make_shared<FakeSource>();
    Answers answers;
    when_page_webview_ready(source, "app:index#7", answers.callback());  // instance 7 is not the current 2
    when_page_webview_ready(source, "app:index", answers.callback());    // no instance counts as 0
    // This pointer keeps the page alive after the source drops it, so `become_ready` can still be
    // called below.
    auto page = source->page.load();
    when_page_webview_ready(source, "app:index#2", answers.callback());
    // Must come before `become_ready`: a lookup made once the web view is ready then finds no
    // page.
    source->page.store(nullptr);  // the page goes while its web view is made
    page->become_ready(WebViewReadiness{});
    source->join_all();
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"nothing", "nothing", "nothing"}));
    EXPECT_EQ(source->lookups[1], "app 0 app:index");
}

// The running host's way in: without a source every page answers nothing at
// once; the source installed at start-up serves every later call.
TEST(PageWebViewHook, TheInstalledSourceServesTheHostsCalls) {
    // The slot is the process's and takes one source for good.
    if (installed_page_webview_source()) GTEST_SKIP() << "a source was installed earlier in this process";
    Answers answers;
    with_page_webview("app:index#2", answers.callback());
    EXPECT_EQ(answers.seen, std::vector<std::string>{"nothing"});
    auto source = std::make_shared<FakeSource>();
    source->page.load()->ready = WebViewReadiness{};
    source->page.load()->webview = true;
    EXPECT_TRUE(install_page_webview_source(source));
    // The refused source's page has neither a web view nor readiness, so the "ready" answer below
    // can only come from the first source.
    EXPECT_FALSE(install_page_webview_source(std::make_shared<FakeSource>()));
    with_page_webview("app:index#2", answers.callback());
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"nothing", "app:index#2 ready"}));
}

}  // namespace hook_tests
}  // namespace orvane::windows::components
