// Browser documents: when a bridge message of an internal browser page becomes
// a host call, revocation of a document's binding, and the resource scope of a
// mini-app caller.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "instance_test_support.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/browser_authority.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "bridge/process_state.h"
#include "common/process_state.h"
#include "orvane/ovapp/mini_apps.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

namespace {

// The fixture's binding and the defaults of frame() share these two texts, so a frame built
// without further arguments matches the document.
constexpr const char* kSession = "doc-session";
constexpr const char* kSecret = "doc-secret";

// Registered just so that a topic has an audience to check. An open would destroy the channel
// handle on return.
class NoChannel final : public HostChannelHandler {
public:
    void open(HostCall, std::unique_ptr<HostChannelHandle>, std::optional<std::string>) override {}
};

// `members` is pasted in unescaped and must be one or more JSON members without the outer braces.
// Passing another session or secret makes a frame that is well formed but belongs to a different
// binding.
std::string frame(std::string_view members, std::string_view session = kSession, std::string_view secret = kSecret) {
    return fmt::format(R"({{"v":3,{},"sessionId":"{}","secret":"{}"}})", members, session, secret);
}
// The cap is "host" whatever the method, so a method such as page.refresh gets a cap that differs
// from its prefix.
std::string request(std::string_view method) {
    return frame(fmt::format(R"("kind":"req","id":"1","method":"{}","cap":"host")", method));
}

// Sets up a document for which promotion succeeds, so that a test can break one part and see that
// part's refusal. The members are public because the table's lambdas reach them through a
// BrowserAuthority reference, which protected access would not allow from a test's derived class.
class BrowserAuthority : public ::testing::Test {
public:
    void SetUp() override {
        // Later checks compare against this installed handle; another PlatformHandle, even an
        // equal one, does not count as current.
        platform_ = install_platform_handle(std::make_shared<PlatformHandle>());
        // The two binding types take their texts in opposite order: ControlDocumentBinding has the
        // secret first, BridgeBinding the session. Both are strings, so a swap would compile.
        identity_ = std::make_shared<const ControlDocumentBinding>(ControlDocumentBinding{kSecret, kSession});
        document_.bound_protocol = BridgeBinding(kSession, kSecret);
        document_.document_session_id = "s-1";
        document_.work = std::make_shared<int>(1);
        // Any value but zero would do: revocation resets the sequence to 0, and a refusal has to
        // leave the 7 alone.
        document_.sequence = 7;
        // One route for each audience. Both have a null last member, as these tests stop at
        // promotion and do not dispatch the call.
        const HostMethodRegistration routes[] = {
            {"downloads", "list", HostRouteMode::Call, BridgeRouteAudience::BrowserControlOnly, nullptr},
            {"navigation", "navigateTo", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, nullptr},
        };
        for (const auto& route : routes) register_host_route(route);
        // The channels mirror the routes, one for each audience, so that ch.open can be refused by
        // its topic as a request is by its method.
        register_host_channel("pages", "feed", BridgeRouteAudience::AppSessionOnly,
                                          std::make_shared<NoChannel>());
        register_host_channel("browser", "feed", BridgeRouteAudience::BrowserControlOnly,
                                          std::make_shared<NoChannel>());
    }
    std::expected<PromotedBrowserMessage, OvAppError> promote(std::string_view raw) {
        return promote_browser_message(document_, platform_, raw, identity_, reply_);
    }

    // Its own platform handle, routes and read hook, going after the rest;
    // emplaced again for a fresh one.
    std::optional<MiniApps> mini_apps_{std::in_place};
    std::shared_ptr<const PlatformHandle> platform_;
    std::shared_ptr<const ControlDocumentBinding> identity_;
    BrowserDocumentState document_;
    // An opaque token: the tests compare the pointer to see that promotion hands on the same reply
    // object.
    std::shared_ptr<void> reply_ = std::make_shared<int>(42);
};

// Each case changes one thing in a working fixture, or sends one unsuitable frame, and names the
// exact refusal.
TEST_F(BrowserAuthority, EachCheckOfPromotionRefusesItsCase) {
    using K = OvAppError::Kind;
    // Shared by two cases: the platform is checked before the frame is read and again afterwards,
    // with the same answer.
    const std::string no_authority = "browser caller promotion requires the live native host authority";
    // `arrange` runs after SetUp and before the frame is promoted. An empty `message` means that
    // the text comes from the JSON reader, of which just the prefix is compared.
    struct Case {
        const char* name;
        std::function<void(BrowserAuthority&)> arrange;
        std::string raw;
        K kind;
        std::string message;
    };
    const Case cases[] = {
        {"platform not current before reading",
         [](BrowserAuthority& t) { t.platform_ = std::make_shared<PlatformHandle>(); }, request("host.downloads.list"),
         K::UnsupportedOperation, no_authority},
        {"no bound protocol", [](BrowserAuthority& t) { t.document_.bound_protocol.reset(); },
         request("host.downloads.list"), K::Bridge, "required V3 protocol is not bound"},
        {"bound protocol of another binding",
         [](BrowserAuthority& t) { t.document_.bound_protocol = BridgeBinding(kSession, "other-secret"); },
         request("host.downloads.list"), K::Bridge, "browser document binding is not current"},
        {"no work handle", [](BrowserAuthority& t) { t.document_.work.reset(); }, request("host.downloads.list"),
         K::Bridge, "browser document binding is not current"},
        {"reader error", [](BrowserAuthority&) {}, "{\"v\":3,", K::Bridge, ""},
        {"message of another binding", [](BrowserAuthority&) {},
         frame(R"("kind":"req","id":"1","method":"host.downloads.list","cap":"host")", kSession, "stolen"), K::Bridge,
         "browser document work was revoked"},
        {"message without a binding", [](BrowserAuthority&) {},
         R"({"v":3,"kind":"req","id":"1","method":"host.downloads.list","cap":"host"})", K::Bridge,
         "browser document work was revoked"},
        {"platform replaced while reading",
         [](BrowserAuthority&) {
             // The hook runs while the frame is being read, after the first platform check has
             // passed. It is set under the mutex that guards it.
             const orvane::ovapp::detail::BridgeStateRef state;
             std::lock_guard lock(state->browser_read.mutex);
             state->browser_read.hook = [] {
                 std::shared_ptr<const PlatformHandle> replaced;  // released after the lock
                 {
                     // The current handle is taken out under the platform lock, and the inner
                     // block ends before the new handle is installed. The fixture's platform_
                     // keeps the old handle alive, so the refusal comes from its no longer being
                     // current and not from its having expired.
                     const orvane::ovapp::detail::CommonStateRef common;
                     std::lock_guard held(common->platform_mutex);
                     replaced.swap(common->platform);
                 }
                 install_platform_handle(std::make_shared<PlatformHandle>());
             };
         },
         request("host.downloads.list"), K::UnsupportedOperation, no_authority},
        {"request to a route of pages only", [](BrowserAuthority&) {}, request("host.navigation.navigateTo"), K::Bridge,
         "route audience rejected browser caller"},
        {"notification to a route of pages only", [](BrowserAuthority&) {},
         frame(R"("kind":"notify","method":"host.navigation.navigateTo","cap":"host")"), K::Bridge,
         "route audience rejected browser caller"},
        {"channel of pages only", [](BrowserAuthority&) {},
         frame(R"("kind":"ch.open","id":"c1","topic":"host.pages.feed","cap":"host")"), K::Bridge,
         "route audience rejected browser caller"},
    };
    // The fixture is built anew for each case. Otherwise a read hook or a replaced platform from
    // one case would still act in the next; a new MiniApps also needs the routes and channels
    // registered again, which SetUp does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mini_apps_.emplace();
        SetUp();
        c.arrange(*this);
        // Taken after `arrange`, as one case removes the bound protocol itself and must find it
        // still absent afterwards.
        const bool was_bound = document_.bound_protocol.has_value();
        const auto result = promote(c.raw);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        if (c.message.empty())
            EXPECT_TRUE(result.error().message.starts_with("Invalid JSON: ")) << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.message);
        // A refusal changes nothing of the document.
        EXPECT_EQ(document_.bound_protocol.has_value(), was_bound);
        // A refused message must neither end the session nor use up a sequence number.
        EXPECT_EQ(document_.document_session_id, "s-1");
        EXPECT_EQ(document_.sequence, 7u);
    }
}

// Promotion refuses a route or channel registered for another audience, but not one it does not
// know: an unknown host method, a method outside host, an unknown topic and a cancel all pass and
// become calls of the document.
TEST_F(BrowserAuthority, AdmittedMessagesBecomeCallsOfTheDocument) {
    for (const auto& raw : {request("host.downloads.list"), request("host.no.such"), request("page.refresh"),
                            frame(R"("kind":"ch.open","id":"c1","topic":"host.browser.feed","cap":"host")"),
                            frame(R"("kind":"ch.open","id":"c2","topic":"host.no.channel","cap":"host")"),
                            frame(R"("kind":"cancel","id":"1")")}) {
        SCOPED_TRACE(raw);
        auto promoted = promote(raw);
        ASSERT_TRUE(promoted.has_value()) << to_string(promoted.error());
        const auto* caller = std::get_if<BrowserDocumentCaller>(&promoted->caller);
        ASSERT_NE(caller, nullptr);
        // Compares pointers: the caller holds the very identity object given to promotion, not an
        // equal copy.
        EXPECT_EQ(caller->authority, identity_);
        EXPECT_EQ(promoted->reply, reply_);
    }
    auto promoted = promote(request("host.downloads.list"));
    ASSERT_TRUE(promoted);
    ASSERT_TRUE(std::holds_alternative<ReqMsg>(promoted->message));
    EXPECT_EQ(std::get<ReqMsg>(promoted->message).method, "host.downloads.list");
}

// The near misses differ by the case of the last letter, by one missing character at the end, and
// by session and secret swapped. Each must fail, so neither a prefix nor a match of one half is
// enough.
TEST_F(BrowserAuthority, BindingsAreComparedWholeAndBuiltOnlyFromNonEmptyTexts) {
    const BridgeBinding binding(kSession, kSecret);
    EXPECT_TRUE(control_binding_matches(binding, kSession, kSecret));
    EXPECT_FALSE(control_binding_matches(binding, kSession, "doc-secreT"));
    EXPECT_FALSE(control_binding_matches(binding, "doc-sessio", kSecret));
    EXPECT_FALSE(control_binding_matches(binding, kSecret, kSession));
    // The secret is the first member, so this line has an empty secret and the next one an empty
    // session.
    EXPECT_FALSE(native_control_document_binding(ControlDocumentBinding{"", kSession}).has_value());
    EXPECT_EQ(native_control_document_binding(ControlDocumentBinding{kSecret, ""}).error().message,
              "native-generated control document binding must be valid");

    // Only the installed handle is current; an empty pointer and a handle that was not installed
    // are not.
    EXPECT_TRUE(is_current_platform(platform_));
    EXPECT_FALSE(is_current_platform({}));
    EXPECT_FALSE(is_current_platform(std::make_shared<const PlatformHandle>()));
    // platform_ still owns the handle, so the weak pointer has not expired. The check below fails
    // because the new MiniApps has no platform installed yet.
    std::weak_ptr<const PlatformHandle> old = platform_;
    mini_apps_.emplace();
    EXPECT_FALSE(is_current_platform(old));  // before start-up
}

// Follows one waiting view call through two revocations that must be ignored and two that match,
// of which the second must do nothing.
TEST_F(BrowserAuthority, RevocationEndsTheBindingAndCancelsViewCallsOnce) {
    // The page name and the number 3 identify the binding of the call; the callback below has to
    // cancel with the same pair, or the call would stay pending.
    auto [call_id, reply] = register_view_call("browser-page", 3);
    int revocations = 0;
    // Revocation calls this with its reason, which ends up as the message of the cancelled call's
    // error. The counter shows how often it ran.
    document_.pending_view_calls = [&, id = call_id](std::string_view reason) {
        ++revocations;
        cancel_view_calls_of_binding("browser-page", 3, reason);
        (void)id;
    };

    // A revocation under another platform or for another identity changes nothing.
    revoke_browser_document(document_, std::make_shared<const PlatformHandle>(), *identity_);
    // The session is right and the secret is not, so the identity as a whole does not match.
    revoke_browser_document(document_, platform_, ControlDocumentBinding{"other", kSession});
    EXPECT_TRUE(document_.bound_protocol.has_value());
    EXPECT_EQ(revocations, 0);

    // The first call clears the bound protocol, session id and sequence; the second finds nothing
    // bound, so the count stays at 1.
    revoke_browser_document(document_, platform_, *identity_);
    revoke_browser_document(document_, platform_, *identity_);
    EXPECT_EQ(revocations, 1);
    EXPECT_FALSE(document_.bound_protocol.has_value());
    EXPECT_FALSE(document_.document_session_id.has_value());
    EXPECT_EQ(document_.sequence, 0u);
    // Two layers: the outer value says that a reply has arrived, the inner one holds a result or
    // an error. Here a reply must be present and be an error.
    auto answer = reply.try_receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), (ViewCallError{"BRIDGE_CANCELED", "Browser document revoked"}));

    // The revoked document's messages are refused.
    EXPECT_EQ(promote(request("host.downloads.list")).error().message, "required V3 protocol is not bound");
}

// Creates a real app from a bundle on disk, so that paths resolve as they do for a running app and
// its session state can be changed by the test.
class ResourceScope : public orvane::ovapp::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        const auto bundle = root() / "bundle";
        write_file(bundle / "ovapp.json", R"({"appId": "app.s", "appName": "S", "version": "1.0.0",
                    "pages": [{"name": "a", "path": "pages/a"}]})");
        // Makes the app id resolve to the directory just written, so this must come before
        // create_regular_ovapp.
        set_app_source_override_value("app.s", AppSourceOverride::dev_path(bundle));
        auto [sender, receiver] = appservice::service_channel();
        // Held for the whole test so that the sender given to the worker pool keeps a live
        // receiving end.
        receiver_ = std::make_unique<appservice::ServiceReceiver>(std::move(receiver));
        pool_ = std::make_shared<WorkerPoolHandle>(WorkerPoolHandle{std::move(sender), appservice::WorkerRegistry::create()});
        auto created = create_regular_ovapp("app.s", platform_, pool_, false, io_.get_executor());
        ASSERT_TRUE(created);
        app_ = *created;
        // The app gets its own pointer only after creation. This must not keep it alive: the last
        // check of the test drops app_ and expects the scope to be gone.
        app_->bind_self(app_);
    }
    asio::io_context io_;
    std::unique_ptr<appservice::ServiceReceiver> receiver_;
    std::shared_ptr<WorkerPoolHandle> pool_;
    // Declared last and so destroyed first, before the pool, the receiver and the io_context it
    // was created with.
    std::shared_ptr<OvApp> app_;
};

TEST_F(ResourceScope, ResolvesOnlyForTheLiveSessionOfTheCaller) {
    // Made once and used throughout, so the results below change with the app's state and not with
    // the caller. It does not keep the app alive either.
    const auto caller = host_call_context_for_app(app_);
    const std::string gone = "ovapp resource scope is no longer live";
    // Two different refusals: `gone` when there is no app to resolve against, `moved` when the app
    // exists but its session is not the caller's or is not in a usable state.
    const std::string moved = "ovapp resource scope no longer matches its native session";

    app_->set_session_state(SessionState::Opened);
    auto resolved = check_resource_scope(caller, "ov://userdata/notes.txt");
    ASSERT_TRUE(resolved.has_value()) << to_string(resolved.error());
    // The scope check adds no path rules of its own: for a live session it gives the same path as
    // resolving directly.
    EXPECT_EQ(*resolved, resolve_api_path(*app_, "ov://userdata/notes.txt").value());
    // The path's own refusals pass through.
    EXPECT_EQ(check_resource_scope(caller, "").error(), resolve_api_path(*app_, "").error());

    // These three states refuse although app and session number still match; Opened above and
    // Opening below are accepted.
    for (auto state : {SessionState::Closed, SessionState::Closing, SessionState::Restarting}) {
        app_->set_session_state(state);
        EXPECT_EQ(check_resource_scope(caller, "ov://userdata/a").error().message, moved);
    }
    // Also returns the app to an accepted state, so the two mismatches that follow are due to the
    // changed field alone.
    app_->set_session_state(SessionState::Opening);
    EXPECT_TRUE(check_resource_scope(caller, "ov://userdata/a"));

    // Works on a copy: the session number is one too high while the app id stays right. The next
    // copy does the reverse, giving the right session under another app id.
    auto other_session = std::get<AppCaller>(caller);
    other_session.session += 1;
    EXPECT_EQ(check_resource_scope(other_session, "ov://userdata/a").error().message, moved);
    auto other_app = std::get<AppCaller>(caller);
    other_app.app_id = std::make_shared<const std::string>("app.other");
    EXPECT_EQ(check_resource_scope(other_app, "ov://userdata/a").error().message, moved);

    // A browser document has no app behind it, so it gets the same answer as an app that has been
    // destroyed.
    EXPECT_EQ(check_resource_scope(BrowserDocumentCaller{}, "ov://userdata/a").error().message, gone);
    // Drops the last owner; the caller from the top of the test now points to nothing.
    app_.reset();
    EXPECT_EQ(check_resource_scope(caller, "ov://userdata/a").error().message, gone);
}

}  // namespace
