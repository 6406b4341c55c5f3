// The authorization surface's wait: which pages it may show, the callback the
// web-view host hands over, a surface the user dismissed, and the clean-up of
// the surface and the callback registration on every way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "cloud_fakes.h"
#include "host/authorization_surface.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/webview/url_callbacks.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::run_awaitable;
using testing::FakeClock;

// Written in lower case, while a test below hands over the callback with its host in capitals and
// still expects a match.
constexpr std::string_view kCallback = "orvane-auth://callback";

// A mini-app's surfaces as the wait sees them: `present(poll)` says whether
// the surface is shown at the n-th look after it opened.
struct Surfaces {
    // Ids are recorded in order, so comparing the two lists shows that each surface opened was
    // closed once, and no other.
    std::vector<std::string> opened, closed;
    std::optional<ApiError> open_error;
    std::function<bool(int poll)> present = [](int) { return true; };
    int polls = 0;

    // The three functions keep a pointer to this object, so it has to outlive the wait they are
    // handed to.
    AuthorizationSurfaces bind() {
        AuthorizationSurfaces s;
        s.open = [this](std::string id, std::string, double) -> asio::awaitable<CloudResult<void>> {
            // A refusal returns before the id is recorded, so opened stays empty and nothing
            // should be closed later.
            if (open_error) co_return std::unexpected(*open_error);
            opened.push_back(id);
            co_return CloudResult<void>{};
        };
        // Looks are counted from 1, and not before a surface is open, because the check of opened
        // comes first and skips the count.
        s.shows = [this](const std::string&) { return !opened.empty() && present(++polls); };
        s.close = [this](const std::string& id) { closed.push_back(id); };
        return s;
    }
};

TEST(AuthorizationSurface, OnlyHttpsOrLoopbackHttpPagesAreShownOutsideADevelopmentRun) {
    ::unsetenv("ORVANE_DEV_WS_URL");
    const std::string https = "a URL callback surface requires an absolute HTTPS URL";
    const std::pair<const char*, std::string> cases[] = {
        {"https://id.example/authorize", ""},
        {"HTTP://LOCALHOST.:8080/a", ""},
        {"http://[::1]/a", ""},
        {"http://127.3.4.5/a", ""},
        {"http://10.0.0.1/a", "a URL callback surface requires HTTPS or a loopback HTTP URL outside dev mode"},
        {"FILE:///etc/passwd", "a URL callback surface cannot load file URLs"},
        {"id.example/authorize", https},
        {"https:///no-host", https},
        {"ftp://id.example/", https},
    };
    for (const auto& [url, message] : cases) {
        auto checked = check_authorization_url(url);
        // An empty message marks a page that must be accepted.
        if (message.empty()) {
            EXPECT_TRUE(checked) << url << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked) << url;
            EXPECT_EQ(checked.error(), ApiError::make("E_INVALID_ARG", message)) << url;
        }
    }
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    EXPECT_TRUE(check_authorization_url("http://10.0.0.1/a")) << "a development run shows any http page";
    ::unsetenv("ORVANE_DEV_WS_URL");
}

TEST(AuthorizationSurface, TheCallbackEndsTheWaitAndTheSurfaceAndRegistrationGo) {
    Surfaces surfaces;
    surfaces.present = [](int poll) {
        // The page reaches the callback on the second look.
        if (poll == 2) {
            // A result of true means that the wait's registration took the URL. It is called from
            // inside a look, so the wait must cope with a callback that arrives while it is
            // checking the surface.
            EXPECT_TRUE(orvane::webview::intercept_url_callback("orvane-auth://CALLBACK?code=1&x=%20"));
        }
        // The surface stays shown throughout, so the wait can end through the callback alone and
        // not as a dismissal.
        return true;
    };
    auto clock = std::make_shared<FakeClock>();
    auto reached = run_awaitable(await_authorization_callback(surfaces.bind(), clock, "https://id.example/a",
                                                              std::string(kCallback), 0.7));
    ASSERT_TRUE(reached) << reached.error().message;
    // Matching ignores the case of the host, but the URL is returned as it came, with its capitals
    // and "%20", so the sign-in reads the parameters unchanged.
    EXPECT_EQ(*reached, "orvane-auth://CALLBACK?code=1&x=%20");
    ASSERT_EQ(surfaces.opened.size(), 1u);
    EXPECT_TRUE(std::regex_match(surfaces.opened[0], std::regex("cloud-auth-[0-9a-f]{32}"))) << surfaces.opened[0];
    EXPECT_EQ(surfaces.closed, surfaces.opened);
    // With the registration gone, a late callback is no longer claimed.
    EXPECT_FALSE(orvane::webview::intercept_url_callback("orvane-auth://callback?code=2")) << "unregistered";
}

TEST(AuthorizationSurface, ASurfaceGoneForHalfASecondIsADismissal) {
    const ApiError dismissed = ApiError::make("E_ABORT", "Authorization surface dismissed before completing.");
    // Missing from 50 to 450 ms, back at 500 ms, missing again from 550 ms: the
    // second gap counts afresh and ends the wait at 1050 ms.
    Surfaces flicker;
    // With a look every 50 ms, look 1 is at 0 ms and look 11 at 500 ms. Look 12 at 550 ms starts
    // the second gap, and 500 ms later the wait ends at 1050 ms. Had the first gap gone on
    // counting from 50 ms, it would have ended at 550 ms.
    flicker.present = [](int poll) { return poll == 1 || poll == 11; };
    auto clock = std::make_shared<FakeClock>();
    const auto started = clock->now();
    auto ended = run_awaitable(await_authorization_callback(flicker.bind(), clock, "https://id.example/a",
                                                            std::string(kCallback), 0.7));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), dismissed);
    EXPECT_EQ(clock->now() - started, 1050ms);
    EXPECT_EQ(flicker.closed, flicker.opened);

    // A surface that could not be opened leaves nothing registered and closes nothing.
    Surfaces refused;
    refused.open_error = ApiError::make("E_INVALID_ARG", "a manual URL callback surface requires closeButton");
    auto failed = run_awaitable(await_authorization_callback(refused.bind(), clock, "https://id.example/a",
                                                             std::string(kCallback), 0.7));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), *refused.open_error);
    EXPECT_TRUE(refused.closed.empty());
    EXPECT_FALSE(orvane::webview::intercept_url_callback("orvane-auth://callback?code=3"));

    // The temporary lives until the end of this whole statement, and run_awaitable finishes within
    // it, so the pointer kept by its functions stays valid.
    auto bad = run_awaitable(await_authorization_callback(Surfaces().bind(), clock, "https://id.example/a",
                                                          "no scheme here", 0.7));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid callback URL \"no scheme here\"': must be an absolute URL with a scheme");
}

TEST(AuthorizationSurface, ADroppedWaitClosesTheSurfaceAndUnregisters) {
    Surfaces surfaces;
    auto abort = std::make_shared<AbortSignal>();
    // The signal fires from inside the third look, when the surface is open and the callback
    // registered, so there is something to clean up.
    surfaces.present = [&abort](int poll) {
        if (poll == 3) abort->fire();  // the sign-in gives up while the page is shown
        return true;
    };
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must live until run_awaitable returns.
    auto race = [&]() -> asio::awaitable<std::size_t> {
        // Receives the wait's result and stays in this frame, so it is there for as long as the
        // wait may write to it.
        std::optional<CloudResult<std::string>> reached;
        auto waiting = orvane::ovapp::result_into(
            await_authorization_callback(surfaces.bind(), steady_cloud_clock(), "https://id.example/a",
                                         std::string(kCallback), 0.7),
            reached);
        co_return co_await orvane::ovapp::first_of(std::move(waiting), abort_fired(abort));
    };
    // The index counts from 0, so 1 is the abort signal, the second of the two.
    EXPECT_EQ(run_awaitable(race()), 1u);
    ASSERT_EQ(surfaces.opened.size(), 1u);
    // The wait lost the race and gave no result, so closing the surface must not depend on the
    // wait running to its normal end.
    EXPECT_EQ(surfaces.closed, surfaces.opened);
    EXPECT_FALSE(orvane::webview::intercept_url_callback("orvane-auth://callback?code=4"));
}

}  // namespace
}  // namespace ostrel::cloud
