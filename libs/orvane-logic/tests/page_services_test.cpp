// The current page of an app and a page's PageSvc for the router members:
// a running app whose page-service requests the test answers as its logic
// worker would, or drops, or refuses.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app_script_fixture.h"
#include "navigation/page_services.h"
#include "orvane/ovapp/appservice/bootstrap.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"

namespace orvane::logic::navigation {
namespace {

namespace svc = ovapp::appservice;

// Takes every document the page loads.
class DocumentSink : public ovapp::PageWebView {
public:
    std::expected<void, ovapp::OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view) override {
        // Loads are counted under a lock, so the count can be read from a thread other than the
        // one that loads.
        std::lock_guard lock(mutex_);
        ++loads_;
        return {};
    }
    void close(std::string_view) override {}
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    // Mutable so that the const loads() can lock it.
    mutable std::mutex mutex_;
    int loads_ = 0;
};

// How answer_requests treats a rebuild request: registers the service and confirms, lets the
// reply's sender go unused, or sends back an error.
enum class Reply { Serve, Drop, Refuse };

class PageServices : public testing::AppScriptTest {
protected:
    PageServices() : AppScriptTest("app.page.services") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        start_script();
        // The page runtime has to be installed in the context before a test registers or unwraps a
        // page service there.
        ASSERT_TRUE(svc::install_page_runtime(context_));
        // Runs on the runtime's own io context, so requests are answered while a test drives the
        // runtime, as ensure() does. The loop has no end of its own.
        asio::co_spawn(runtime_->io(), answer_requests(), asio::detached);
    }

    // A page of the app in its page table with a ready web view.
    std::shared_ptr<ovapp::PageInstance> add_page(std::uint8_t teardown_state) {
        auto page = ovapp::create_page_instance(app_, "pages/home");
        ovapp::page_bind_webview(*page, view_);
        // Published up front so that a rebuild does not wait for a web view; a test that needs a
        // broken one publishes Failed over it.
        page->webview_ready.publish(ovapp::PageWebViewReadyChannel::State::Ready);
        {
            std::lock_guard lock(page->state_mutex);
            // The tests use 0 for a live page and 2 for one that was torn down and needs a
            // rebuild.
            page->state.teardown_state = teardown_state;
        }
        // Enters the table but not the stack: the page can be found by its id, yet it is not the
        // current page until a test pushes it.
        app_->lock_page_session()->page_table.emplace(page->instance_id, page);
        return page;
    }

    void register_service(const std::shared_ptr<ovapp::PageInstance>& page) {
        // The service carries the page's path and instance id; the tests compare the id to see
        // that they got the service of the right page.
        svc::PageService service({page->path, page->instance_id}, nullptr);
        // The parentheses make this an object expression; bare braces would be read as a block.
        // The `made` field marks the object, so a test can tell that it came from here.
        auto object = context_.eval("({ made: 'by the worker' })");
        ASSERT_TRUE(object);
        *service.page_object().borrow_mut() = *object;
        ASSERT_TRUE(svc::register_page_service(context_, service));
    }

    // The page-service requests answered on the worker by `reply_`.
    asio::awaitable<void> answer_requests() {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        for (;;) {
            // Empties the queue on each pass, then sleeps briefly below, so the coroutine yields
            // and the runtime can run other work between polls.
            while (auto next = receiver_.try_receive()) {
                auto* create = std::get_if<svc::CreatePage>(&next->body);
                if (!create) continue;
                // Counted before the reply is chosen, so dropped and refused requests count as
                // well.
                ++requests_;
                if (reply_ == Reply::Drop) continue;  // the reply's sender goes with the message
                if (reply_ == Reply::Refuse) {
                    (void)create->reply.send(
                        std::unexpected(svc::PageServiceError{svc::PageServiceError::Kind::Script, "no such page"}));
                    continue;
                }
                // The service is registered before the reply goes out, because the waiting side
                // may look it up as soon as it is woken. An id that matches no page is still
                // confirmed, but nothing is registered for it.
                if (auto page = ovapp::find_page_instance(*app_, create->page_instance_id.value_or("")))
                    register_service(page);
                (void)create->reply.send(svc::CreatePageReply());
            }
            tick.expires_after(std::chrono::milliseconds(2));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }

    // The page's service, or "err:<name>:<code>:<message>".
    std::optional<vesk::Value> ensure(const std::shared_ptr<ovapp::PageInstance>& page, std::string& failure) {
        // Two layers: the optional says whether the coroutine has finished, the result inside
        // whether it succeeded. That is why the error is read through one dereference and the
        // value through two.
        std::optional<vesk::Result<vesk::Value>> outcome;
        asio::co_spawn(runtime_->io(), ensure_page_service(context_, app_, page),
                       [&](std::exception_ptr, vesk::Result<vesk::Value> result) { outcome = std::move(result); });
        // Driving the runtime here also runs answer_requests, without which a rebuild would get no
        // reply.
        if (!runtime_->run_until([&] { return outcome.has_value(); }, ostrel::testing::kWaitLimit)) {
            failure = "never settled";
            return std::nullopt;
        }
        if (!*outcome) {
            failure = "err:" + (*outcome).error().name + ":" + (*outcome).error().code + ":" + (*outcome).error().message;
            return std::nullopt;
        }
        return **outcome;
    }

    std::shared_ptr<DocumentSink> view_ = std::make_shared<DocumentSink>();
    Reply reply_ = Reply::Serve;
    int requests_ = 0;
};

TEST_F(PageServices, TheCurrentPageIsTheTopOfTheStack) {
    // The stack is still empty, which is reported as a runtime error and not as an empty path.
    auto empty = ovapp::current_page_or_error(*app_);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ovapp::OvAppError::Kind::Runtime);
    EXPECT_EQ(empty.error().message, "No current page found");

    auto page = add_page(0);
    // add_page left the page in the table alone; this push is what makes it current.
    app_->lock_page_session()->page_stack.push_back(page->instance_id);
    auto current = ovapp::current_page_or_error(*app_);
    ASSERT_TRUE(current) << ovapp::to_string(current.error());
    EXPECT_EQ(*current, "pages/home");
}

TEST_F(PageServices, ALivePageGivesItsServiceWithoutARebuild) {
    auto page = add_page(0);
    register_service(page);
    std::string failure;
    auto object = ensure(page, failure);
    ASSERT_TRUE(object) << failure;
    EXPECT_TRUE(svc::is_page_service(context_, *object));
    auto service = context_.unwrap<svc::PageService>(*object);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->page().instance_id, page->instance_id);
    // No request and no load together show that the registered service was returned as it stood.
    EXPECT_EQ(requests_, 0);
    EXPECT_EQ(view_->loads(), 0);
}

TEST_F(PageServices, ATornDownPageIsRebuiltBeforeItsServiceIsGiven) {
    // No service is registered for this page, so the one returned below can come only from the
    // rebuild that answer_requests serves.
    auto page = add_page(2);
    std::string failure;
    auto object = ensure(page, failure);
    ASSERT_TRUE(object) << failure;
    auto service = context_.unwrap<svc::PageService>(*object);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->page().instance_id, page->instance_id);
    ASSERT_TRUE(service->object());
    // The marker shows that the object set by register_service came through, not just a service
    // with a matching id.
    EXPECT_EQ(service->object()->get("made")->as_string().value_or(""), "by the worker");
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(view_->loads(), 1) << "the rebuilt page's document is loaded again";
}

struct FailureCase {
    const char* name;
    Reply reply;
    std::uint8_t teardown_state;
    const char* expected;
};

TEST_F(PageServices, FailuresAreInternalErrorsWithTheirOwnTexts) {
    // The third case keeps Serve on purpose: a live page without a service is an error and does
    // not ask for a rebuild, so the willing worker changes nothing.
    const FailureCase cases[] = {
        {"a dropped rebuild", Reply::Drop, 2, "err:Error:E_INTERNAL:Page service rebuild was dropped"},
        {"a refused rebuild", Reply::Refuse, 2, "err:Error:E_INTERNAL:Failed to rebuild page service: no such page"},
        {"a live page without a service", Reply::Serve, 0, "err:Error:E_INTERNAL:PageInstance service not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply_ = c.reply;
        // A fresh page for each case, so no state or service is carried over from the one before.
        auto page = add_page(c.teardown_state);
        std::string failure;
        EXPECT_FALSE(ensure(page, failure));
        EXPECT_EQ(failure, c.expected);
    }

    // A web view that failed ends it first, with the view's own text.
    auto broken = add_page(2);
    // Replaces the Ready state that add_page published.
    broken->webview_ready.publish(ovapp::PageWebViewReadyChannel::State::Failed, "renderer gone");
    // The dropped and refused cases above were already counted, so the check compares against this
    // number instead of zero.
    const int before = requests_;
    std::string failure;
    EXPECT_FALSE(ensure(broken, failure));
    EXPECT_EQ(failure, "err:Error:E_INTERNAL:renderer gone");
    EXPECT_EQ(requests_, before) << "nothing is rebuilt for a page without a web view";

    // A context whose app is gone.
    auto live = add_page(0);
    // The page is live and has its service, a setup that succeeds in an active context, so the
    // failure below comes from the deactivation alone. This part stays last because the context is
    // not activated again.
    register_service(live);
    auto runtime_context = svc::runtime_context_from_js_context(context_);
    ASSERT_TRUE(runtime_context);
    svc::deactivate_runtime_context(*runtime_context);
    EXPECT_FALSE(ensure(live, failure));
    EXPECT_EQ(failure, "err:Error:E_INTERNAL:OvApp runtime context is inactive for app.page.services");
}

}  // namespace
}  // namespace orvane::logic::navigation
