// Trusted loads and document-bound messages: what the host itself does around
// the engine's commands and navigation events.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>

#include "trace_delegate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostrel/testing/eventually.h>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;
using Lines = std::vector<std::string>;
using Pending = PendingTrustedLoad;

constexpr std::uint64_t kToken = 42;

// A trusted load leaves state in two places: a reservation in the tag's navigation normalizer and
// a pending intent in the UI state. The tests set the first with reserve(), create the second with
// load_trusted() under the same token, and check that both are cleared together.
class TrustedLoads : public testing::TracedViewTest {
protected:
    // Overwrites whatever the slot held. The temporary lock lasts to the end of the statement, so
    // the assignment is covered by it.
    void reserve(std::uint64_t token = kToken) {
        find_navigation_normalizer(tag)->lock()->trusted_load = TrustedLoadSlot{TrustedLoadSlot::Reserved{token}};
    }
    TrustedLoadSlot slot() { return find_navigation_normalizer(tag)->lock()->trusted_load; }
    // Sends a trusted load of `url` and gives the engine's reply.
    UnitResult load_trusted(std::string url, std::uint64_t token = kToken) {
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        post_webview_command(view->command_queue(), view->ui_key(),
                             command::LoadTrustedData{"<p>trusted</p>", "ov://app/", std::move(url), token, std::move(tx)});
        // A missing reply becomes an error with its own text, so a timeout cannot be mistaken for
        // a refusal by the engine such as "recorded failure".
        auto reply = rx.receive_for(ostrel::testing::kWaitLimit);
        return reply ? *reply : std::unexpected(WebViewError::web_view("no reply"));
    }
    // The UI state is read on the UI thread. The identity is fetched first and captured by value.
    Pending::Intent intent() {
        const auto identity = view->native_identity();
        return on_ui([identity] { return find_webview_ui_state_by_identity(identity)->pending_trusted_load->get(); });
    }
};

TEST_F(TrustedLoads, AttachesToItsNavigationAndReportsTheTrustedCommit) {
    reserve();
    ASSERT_TRUE(load_trusted("https://App.test/Page/").has_value());
    // The intent keeps the URL as it was given. The start below still matches it, though it
    // differs in letter case, trailing slash and fragment.
    EXPECT_EQ(intent(), Pending::Intent(Pending::Awaiting{"https://App.test/Page/", kToken}));

    EXPECT_FALSE(send(EngineNavigationStarting{5, "https://app.test/page#top"}).cancel);
    EXPECT_EQ(intent(), Pending::Intent(Pending::Attached{"https://App.test/Page/", kToken, 5}));
    send(EngineNavigationStarting{5, "https://app.test/page"});  // a redirect: no second signal
    send(EngineContentLoading{5});
    EXPECT_EQ(intent(), Pending::Intent(Pending::Empty{}));
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
    // Two starts with id 5 give a single "started" line, and the trusted line follows the ordinary
    // commit with the same generation and identity.
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://app.test/page#top #1", "commit g1 #1",
                                             "trusted g1 #1 t42", "url -", "title -"}));
    const auto requests = navigation_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The redirect also passes through the navigation handler, and it is still marked as trusted
    // after the intent has attached.
    EXPECT_TRUE(requests[0].is_trusted && requests[1].is_trusted);
}

TEST_F(TrustedLoads, BindingToTheAlreadyCurrentDocumentCommitsAtOnce) {
    send(EngineNavigationStarting{5, "https://app.test/"});
    send(EngineContentLoading{5});
    // Discards the lines of the ordinary commit. The numbering stays, so #1 below is still that
    // first navigation.
    delegate->take_trace();
    reserve();
    ASSERT_TRUE(load_trusted("https://app.test/").has_value());
    // Id 5 is already the committed document, so the trusted commit comes at this start, with no
    // content-loading record and with the generation still 1.
    send(EngineNavigationStarting{5, "https://app.test/"});
    EXPECT_EQ(delegate->take_trace(), (Lines{"trusted g1 #1 t42"}));
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
}

TEST_F(TrustedLoads, AnotherNavigationOrAFailedLoadReleasesTheIntentAndReservation) {
    reserve();
    ASSERT_TRUE(load_trusted("https://app.test/").has_value());
    // The intent awaits app.test, so a start for another URL clears it and the reservation,
    // without any trusted line.
    send(EngineNavigationStarting{6, "https://elsewhere.test/"});
    EXPECT_EQ(intent(), Pending::Intent(Pending::Empty{}));
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://elsewhere.test/ #1"}));

    reserve(43);
    // Now the engine refuses the command itself: no navigation starts, and the failure alone must
    // clear both places.
    engine->set_rule(WebViewCommandKind::LoadTrustedData, {RecordingEngine::Action::Fail});
    EXPECT_EQ(load_trusted("https://app.test/", 43).error().text, "recorded failure");
    EXPECT_EQ(intent(), Pending::Intent(Pending::Empty{}));
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
}

TEST_F(TrustedLoads, ANewLoadCancelsTheReservationOfTheOneItReplaces) {
    reserve(7);
    ASSERT_TRUE(load_trusted("https://one.test/", 7).has_value());
    // Token 8 was never reserved. The empty slot therefore shows that reservation 7 was cancelled,
    // while the intent already belongs to the second load.
    ASSERT_TRUE(load_trusted("https://two.test/", 8).has_value());
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
    EXPECT_EQ(intent(), Pending::Intent(Pending::Awaiting{"https://two.test/", 8}));
}

TEST_F(TrustedLoads, UnreservedLoadIsNotBoundAndProcessExitEndsAPendingOne) {
    ASSERT_TRUE(load_trusted("https://app.test/").has_value());
    send(EngineNavigationStarting{5, "https://app.test/"});
    EXPECT_EQ(intent(), Pending::Intent(Pending::Empty{}));  // binding refused: released
    send(EngineContentLoading{5});
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://app.test/ #1", "commit g1 #1", "url -", "title -"}));

    // Reserved this time, so that the slot check at the end has something to find cleared.
    reserve();
    ASSERT_TRUE(load_trusted("https://app.test/next").has_value());
    // The load is still awaiting its navigation here, as no start was sent for it.
    send(EngineProcessFailed{EngineProcessFailure::RenderProcessExited});
    EXPECT_EQ(intent(), Pending::Intent(Pending::Empty{}));
    EXPECT_TRUE(std::holds_alternative<TrustedLoadSlot::None>(slot().slot));
}

// The list has no lock of its own, so the test reads it on the UI thread.
struct RecordingTarget : DocumentMessageTarget {
    std::vector<std::string> delivered;
    UnitResult deliver(std::string_view message, EngineController&) override {
        delivered.emplace_back(message);
        return {};
    }
};

TEST_F(TrustedLoads, DocumentBoundMessagesReachOnlyTheirOwnDocument) {
    send(EngineNavigationStarting{1, "https://a.test/"});
    send(EngineContentLoading{1});
    auto target = std::make_shared<RecordingTarget>();
    const auto post = [&](std::uint64_t generation, std::string message) {
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        post_webview_command(view->command_queue(), view->ui_key(),
                             command::PostDocumentMessage{std::move(message), target, generation, std::move(tx)});
        // value() throws if no reply came in time, which fails the test instead of passing for a
        // refusal.
        return rx.receive_for(ostrel::testing::kWaitLimit).value();
    };
    EXPECT_TRUE(post(1, "current").has_value());
    // Only generation 1 exists so far. A generation still to come is refused with the same error
    // as one that has passed.
    EXPECT_EQ(post(2, "future").error().text, "document-bound message target is no longer current");
    // The start alone is enough: generation 1 stops being current before any content of the next
    // document loads.
    send(EngineNavigationStarting{2, "https://b.test/"});  // the document of generation 1 goes
    EXPECT_EQ(post(1, "stale").error().text, "document-bound message target is no longer current");
    EXPECT_EQ(on_ui([&] { return target->delivered; }), std::vector<std::string>{"current"});
    // The accepted message went to its target directly, so the engine saw no command for it.
    EXPECT_EQ(engine->command_count(tag, WebViewCommandKind::PostDocumentMessage), 0u);
}

}  // namespace
}  // namespace orvane::webview
