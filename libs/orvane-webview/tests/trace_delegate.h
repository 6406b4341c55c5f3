/*
 * Turns a web view's callbacks into two records under one mutex: text lines for navigation, page
 * and document events, and whole messages with the name of the thread that delivered each. The
 * fixture hands the delegate to the builder, sends engine records to that view and blocks until
 * the host replies, after which a test takes the trace and compares it. Messages may arrive on
 * another thread after that reply, so a test first waits on the condition variable for the number
 * it expects. Taking the trace or the messages empties that record but keeps the identity numbers,
 * which last as long as the delegate.
 */
#pragma once
// A delegate that writes what it hears as short lines, with navigation
// identities numbered in order of appearance (#1, #2, ...) so that traces can be
// compared as text, and keeps the web messages it receives; and a fixture with
// one web view that has it.
#include <orvane/webview/delegate.h>
#include <orvane/webview/engine.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pthread.h>

namespace orvane::webview::testing {

class TraceDelegate : public PageWebViewDelegate {
public:
    // Runs on the worker before a message is recorded (may block or throw).
    std::function<void(const WebMessage&)> before_message;

    void on_navigation_event(const NavigationEvent& event) override {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, NavigationEvent::Started>) {
                    // id() locks and unlocks mutex_ while the arguments are built, before add()
                    // locks it again. The mutex is not recursive, so holding it over both calls
                    // would deadlock.
                    add(fmt::format("started {} {}", e.url, id(e.identity)));
                } else if constexpr (std::is_same_v<E, NavigationEvent::Finished>) {
                    add(fmt::format("finished {} {}", e.url, id(e.identity)));
                } else if constexpr (std::is_same_v<E, NavigationEvent::Failed>) {
                    add(fmt::format("failed {} {} {}", e.message, e.url.value_or("-"), id(e.identity)));
                } else {
                    // This branch takes whichever alternative is left and reads its `reason`, so a
                    // new event type without that member stops the build here instead of being
                    // traced wrongly.
                    add(fmt::format("ended {} {}", e.reason == NavigationEndReason::Reset ? "reset" : "cancelled",
                                    id(e.identity)));
                }
            },
            event.event);
    }

    void on_page_info_changed(const PageInfoChanged& change) override {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, PageInfoChanged::Url>) {
                    add(fmt::format("url {}", c.url.value_or("-")));
                } else if constexpr (std::is_same_v<C, PageInfoChanged::Title>) {
                    add(fmt::format("title {}", c.title.value_or("-")));
                } else if constexpr (std::is_same_v<C, PageInfoChanged::History>) {
                    add(fmt::format("history {} {}", c.can_go_back, c.can_go_forward));
                } else {
                    // Only the size of the image is traced, so two icons of equal length give the
                    // same line.
                    add(c.png ? fmt::format("favicon {} bytes", c.png->size()) : std::string("favicon -"));
                }
            },
            change.change);
    }

    void on_document_committed(std::uint64_t, std::uint64_t generation, std::uint64_t identity) override {
        add(fmt::format("commit g{} {}", generation, id(identity)));
    }

    void on_trusted_document_committed(std::uint64_t, std::uint64_t generation, std::uint64_t identity,
                                       std::uint64_t token) override {
        add(fmt::format("trusted g{} {} t{}", generation, id(identity), token));
    }

    void on_renderer_terminated(std::uint64_t) override { add("terminated"); }

    void on_document_replaced(std::uint64_t, std::string_view url) override {
        add(fmt::format("replaced {}", url));
    }

    void on_web_message(const WebMessage& message) override {
        // Called with no lock held: while it blocks, the other methods stay usable, and if it
        // throws, the message is never recorded.
        if (before_message) before_message(message);
        // Zero-filled, so the name reads as empty if the lookup fails. Linux thread names take at
        // most 16 bytes with the terminator.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // Both lists grow under one lock, so equal indexes mean the same message until
            // take_messages() empties only one of them.
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            message_threads_.push_back(name);
        }
        changed_.notify_all();
    }

    // The lines written since the last call.
    std::vector<std::string> take_trace() {
        std::lock_guard lock(mutex_);
        // The numbering in ordinals_ is left alone, so an identity first seen as #1 is still #1 in
        // later traces.
        return std::exchange(trace_, {});
    }

    // The raw identity numbered `ordinal` (1-based).
    std::uint64_t identity(int ordinal) const {
        std::lock_guard lock(mutex_);
        for (const auto& [raw, n] : ordinals_)
            if (n == ordinal) return raw;
        // Zero means that no identity has been given that number yet.
        return 0;
    }

    std::vector<WebMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The messages received since the last call, taken.
    std::vector<WebMessage> take_messages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }
    std::vector<std::string> message_threads() const {
        std::lock_guard lock(mutex_);
        return message_threads_;
    }

    // Waits until at least `count` messages arrived; whether they did.
    bool wait_messages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // Counts the messages held now, not all that ever came: after take_messages() the count
        // starts from zero again. The condition is tested before sleeping, so a count already
        // reached returns at once.
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        trace_.push_back(std::move(line));
    }

    std::string id(std::uint64_t identity) {
        std::lock_guard lock(mutex_);
        // The size is read before the insertion, so the first identity gets 0 + 1 = 1. For a known
        // identity nothing is inserted and its old number is used.
        auto [it, added] = ordinals_.try_emplace(identity, static_cast<int>(ordinals_.size()) + 1);
        return fmt::format("#{}", it->second);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> trace_;
    std::map<std::uint64_t, int> ordinals_;
    std::vector<WebMessage> messages_;
    std::vector<std::string> message_threads_;
};

// One web view with a TraceDelegate and a navigation handler that records every
// request and cancels URLs containing "blocked".
class TracedViewTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        tag = unique_webtag();
        delegate = std::make_shared<TraceDelegate>();
        view = create_view(std::move(WebViewBuilder(tag).set_delegate(delegate).on_navigation(
            [this](const NavigationRequest& request) {
                std::lock_guard lock(requests_mutex_);
                requests_.push_back(request);
                return request.url.find("blocked") != std::string::npos;
            })));
        // A fatal failure here skips the test body but not TearDown, which is why that one tests
        // the pointer.
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        // The navigation handler captured `this`, so the view goes while the fixture's members
        // still exist. A test that destroys the view itself must reset `view` to avoid a second
        // call.
        if (view) destroy_webview(tag, view);
        WebViewTest::TearDown();
    }

    // Reports `record` as the engine would and gives the host's reply.
    EngineEventReply send(decltype(EngineEvent::record) record) {
        return RecordingEngine::inject_and_wait(tag, view->native_identity(), std::move(record));
    }

    std::vector<NavigationRequest> navigation_requests() {
        std::lock_guard lock(requests_mutex_);
        return requests_;
    }

    std::string tag;
    std::shared_ptr<TraceDelegate> delegate;
    std::shared_ptr<WebViewSession> view;

private:
    std::mutex requests_mutex_;
    std::vector<NavigationRequest> requests_;
};

}  // namespace orvane::webview::testing
