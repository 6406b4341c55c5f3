/*
 * Checks the banner queue and the layout, painting, hit testing and placing of its card, all
 * without a live window. The queue runs against two fakes: a presenter that records what it is
 * asked to show and a clock that runs due tasks only when advanced, so time-outs are exact and
 * need no waiting. Each accepted request yields a receiver; a test then finishes, replaces or
 * times out the banner, reads the outcome from that receiver and compares the queue's snapshot for
 * order. The window tests turn a showing into a layout, paint that layout and inspect single
 * pixels and rectangles.
 */
#include "orvane/platform/desktop_banner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "banner_window.h"

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;
using Kind = BannerEvent::Kind;

// Records presentations; the window half is tested on its own below.
class RecordingPresenter final : public BannerPresenter {
public:
    std::expected<void, PlatformError> present(BannerShowing showing) override {
        // The id is recorded before the failure check, so a failed attempt is listed too.
        shown.push_back(showing.request.id);
        if (fail_next) {
            // The failure is used up by one call, so the next presentation succeeds.
            fail_next = false;
            return std::unexpected(PlatformError::platform("no thread"));
        }
        return {};
    }
    void close_current() override { ++closes; }
    std::vector<std::string> shown;
    int closes = 0;
    bool fail_next = false;
};

// A clock that moves only when told; due tasks run in order of their time.
class FakeScheduler final : public BannerScheduler {
public:
    // Keys are absolute due times. Tasks due at the same moment run in the order they were added,
    // which a multimap guarantees for equal keys.
    void after(milliseconds delay, std::function<void()> task) override { tasks.emplace(now + delay, std::move(task)); }
    void advance(milliseconds by) {
        const auto until = now + by;
        while (!tasks.empty() && tasks.begin()->first <= until) {
            // The task leaves the map before it runs, so it may schedule others. The loop looks at
            // the first entry afresh each time, so a task added on the way and due by the end of
            // the advance runs as well.
            auto node = tasks.extract(tasks.begin());
            // Time stands at the task's own due time while it runs, so a delay it schedules counts
            // from there and not from the end of the advance.
            now = node.key();
            node.mapped()();
        }
        now = until;
    }
    milliseconds now{0};
    std::multimap<milliseconds, std::function<void()>> tasks;
};

// Without a time-out the queue's default rules apply, which is not the same as passing 0; the
// table in TimeOutsDefaultAndCap shows both.
DesktopBannerRequest banner(std::string id, std::vector<BannerAction> actions = {},
                            std::optional<std::uint64_t> timeout = std::nullopt) {
    DesktopBannerRequest r;
    r.id = std::move(id);
    r.title = "Title";
    r.actions = std::move(actions);
    r.timeout_ms = timeout;
    return r;
}

// A banner with an owner belongs to a mini-app and falls under the per-app limit and the time cap;
// a request without one is the host's own.
BannerOwner app(std::string id) { return BannerOwner{std::move(id), "Demo", std::nullopt}; }

const std::vector<BannerAction> kTwoActions{{"deny", "Deny", BannerActionKind::Default},
                                            {"allow", "Allow", BannerActionKind::Primary}};

struct QueueTest : ::testing::Test {
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
    // Declared after the two fakes because members are initialised in order of declaration and the
    // queue is built from both.
    BannerQueue queue{presenter, clock};

    // Uses EXPECT because the ASSERT macros only work in functions returning void. After a refusal
    // the caller gets an empty receiver and the test is already marked as failed.
    BannerReceiver show(const DesktopBannerRequest& r, std::optional<BannerOwner> owner = std::nullopt) {
        auto receiver = queue.request(r, std::move(owner));
        EXPECT_TRUE(receiver.has_value()) << (receiver ? "" : receiver.error().text);
        return receiver ? std::move(*receiver) : BannerReceiver(nullptr);
    }
};

// The first case breaks two rules at once and expects the title's message, which fixes the title
// check ahead of the action count.
TEST_F(QueueTest, RequestsAreCheckedInOrderAndCountCharactersNotBytes) {
    struct Case {
        DesktopBannerRequest request;
        std::string error;
    };
    auto with = [](auto edit) {
        DesktopBannerRequest r = banner("b", {});
        edit(r);
        return r;
    };
    // Each of these characters takes three bytes in UTF-8, so the id is 64 characters but 192
    // bytes long. It is accepted as it stands, and one more letter makes it 65 and refused.
    std::string cjk64;
    for (int i = 0; i < 64; ++i) cjk64 += "\u6a2a";
    const std::vector<Case> cases = {
        {with([](auto& r) { r.title.clear(); r.actions.assign(3, {"a", "A"}); }), "banner title must not be empty"},
        {with([](auto& r) { r.actions.assign(3, {"a", "A"}); }), "banner accepts at most two actions"},
        {with([](auto& r) { r.id.clear(); }), "banner id must be 1\u201364 characters"},
        {with([&](auto& r) { r.id = cjk64 + "x"; }), "banner id must be 1\u201364 characters"},
        {with([](auto& r) { r.actions = {{"", "A"}}; }), "banner action id and label must not be empty"},
        {with([](auto& r) { r.actions = {{"a", ""}}; }), "banner action id and label must not be empty"},
        {with([&](auto& r) { r.id = cjk64; }), ""},
    };
    for (const auto& c : cases) {
        auto got = queue.request(c.request, std::nullopt);
        if (c.error.empty()) {
            EXPECT_TRUE(got.has_value()) << c.request.id;
        } else {
            ASSERT_FALSE(got.has_value()) << c.error;
            EXPECT_EQ(got.error(), PlatformError::invalid_parameter(c.error));
        }
    }
    // Only the last case was valid, so the refused requests never reached the presenter.
    EXPECT_EQ(presenter->shown.size(), 1u);
}

TEST_F(QueueTest, OneVisibleHostBannersFirstThreePerAppAndReplacementById) {
    auto a1 = show(banner("a1", kTwoActions), app("demo"));
    auto a2 = show(banner("a2", kTwoActions), app("demo"));
    auto host1 = show(banner("host1", kTwoActions));
    auto a3 = show(banner("a3", kTwoActions), app("demo"));
    auto host2 = show(banner("host2", kTwoActions));
    // The first banner shown keeps its place even though host banners arrive later. Host banners
    // go ahead of the waiting app banners, and within each group the order of arrival holds.
    EXPECT_EQ(queue.snapshot(), (BannerQueue::Snapshot{"a1", {"host1", "host2", "a2", "a3"}}));

    // The fourth of one app is refused; another app and a reused id are not.
    auto fourth = queue.request(banner("a4"), app("demo"));
    // The visible banner counts towards the limit: a1 is showing and a2 and a3 are waiting, which
    // makes three.
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error(),
              PlatformError::platform("this ovapp already has 3 banners showing or waiting; dismiss one first"));
    auto other = show(banner("o1"), app("other"));
    // The app already has three banners, but a reused id takes the place of its old one, so the
    // count stays at three. The new banner joins at the back, behind o1.
    auto a2_again = show(banner("a2", {}), app("demo"));
    EXPECT_EQ(a2.try_take(), BannerEvent::replaced("a2"));
    EXPECT_EQ(queue.snapshot(), (BannerQueue::Snapshot{"a1", {"host1", "host2", "a3", "o1", "a2"}}));

    // Re-showing the visible id: the old waiter is told, the new one shows at once.
    const int closes = presenter->closes;
    auto a1_again = show(banner("a1", kTwoActions), app("demo"));
    EXPECT_EQ(a1.try_take(), BannerEvent::replaced("a1"));
    EXPECT_EQ(presenter->closes, closes + 1);
    // Nothing that was waiting got a turn in between: the replacement is presented directly after
    // the old showing is closed.
    EXPECT_EQ(presenter->shown, (std::vector<std::string>{"a1", "a1"}));

    // Finishing the visible one shows the next, and each waiter gets exactly its outcome.
    queue.finish("a1", BannerEvent::action("a1", "allow"));
    EXPECT_EQ(a1_again.try_take(), BannerEvent::action("a1", "allow"));
    EXPECT_EQ(presenter->shown.back(), "host1");
    queue.finish("a3", BannerEvent::dismissed("a3"));  // waiting: removed, not shown
    EXPECT_EQ(a3.try_take(), BannerEvent::dismissed("a3"));
    // Finishing an id the queue does not hold changes nothing, as the next snapshot shows.
    queue.finish("nobody", BannerEvent::dismissed("nobody"));
    EXPECT_EQ(queue.snapshot(), (BannerQueue::Snapshot{"host1", {"host2", "o1", "a2"}}));
    // One of these two is visible and the other waiting; neither has ended, so neither receiver
    // holds an outcome.
    EXPECT_FALSE(host1.try_take().has_value());
    EXPECT_FALSE(other.try_take().has_value());
    (void)host2;
    (void)a2_again;
}

// The rules in the table: an unset time-out means 5 s without actions and no limit with them, and
// 0 means no limit. An owner caps the result at 60 s, and that includes "no limit". Shorter
// values, such as 1500 ms, pass through unchanged.
TEST_F(QueueTest, TimeOutsDefaultAndCap) {
    struct Case {
        std::optional<std::uint64_t> timeout;
        bool actions, owner;
        std::optional<milliseconds> expected;
    };
    const Case cases[] = {
        {std::nullopt, false, false, milliseconds(5000)},  {std::nullopt, true, false, std::nullopt},
        {std::nullopt, true, true, milliseconds(60000)},   {0, false, false, std::nullopt},
        {0, false, true, milliseconds(60000)},             {90000, true, false, milliseconds(90000)},
        {90000, true, true, milliseconds(60000)},          {1500, true, true, milliseconds(1500)},
    };
    for (const auto& c : cases) {
        const auto r = banner("t", c.actions ? kTwoActions : std::vector<BannerAction>{}, c.timeout);
        EXPECT_EQ(banner_timeout(r, c.owner), c.expected) << c.timeout.value_or(-1) << c.actions << c.owner;
    }

    // On the clock: a mini-app banner with actions goes after 60 s; a host one stays.
    auto guest = show(banner("guest", kTwoActions), app("demo"));
    // One millisecond short of the cap nothing may happen; the next step lands exactly on 60000
    // ms.
    clock->advance(milliseconds(59999));
    EXPECT_FALSE(guest.try_take().has_value());
    clock->advance(milliseconds(1));
    EXPECT_EQ(guest.try_take(), BannerEvent::timeout("guest"));
    auto host = show(banner("host", kTwoActions));
    clock->advance(std::chrono::hours(1));
    EXPECT_FALSE(host.try_take().has_value());
    EXPECT_EQ(queue.snapshot().visible, "host");
}

// The first banner is due at 5000 ms; the second, shown at 3000 ms, is due at 8000 ms. When the
// first timer fires, the visible banner has the same id, so matching by id alone would end the new
// banner 3 s early.
TEST_F(QueueTest, ReplacedBannersOldTimerEndsNothing) {
    auto first = show(banner("same"));  // 5 s
    clock->advance(milliseconds(3000));
    auto second = show(banner("same"));
    EXPECT_EQ(first.try_take(), BannerEvent::replaced("same"));
    clock->advance(milliseconds(2000));  // the first banner's timer runs out
    EXPECT_FALSE(second.try_take().has_value());
    EXPECT_EQ(queue.snapshot().visible, "same");
    // This brings the clock to 8000 ms, the second banner's own due time.
    clock->advance(milliseconds(3000));
    EXPECT_EQ(second.try_take(), BannerEvent::timeout("same"));
    EXPECT_EQ(queue.snapshot(), BannerQueue::Snapshot{});
}

TEST_F(QueueTest, AFailedPresentationFailsOnlyThatBannerAndDropsNoWaiter) {
    presenter->fail_next = true;
    auto broken = show(banner("broken", kTwoActions));
    // The waiter gets the queue's own message; the presenter's "no thread" is not passed on.
    EXPECT_EQ(broken.try_take(), BannerEvent::failed(PlatformError::platform("failed to present banner")));
    EXPECT_EQ(queue.snapshot(), BannerQueue::Snapshot{});
    EXPECT_TRUE(clock->tasks.empty());

    // A waiter whose queue goes away hears it instead of blocking.
    std::optional<BannerReceiver> orphan;
    {
        // No scheduler is needed, because a host banner with actions has no time-out and so sets
        // no timer.
        BannerQueue short_lived(std::make_shared<RecordingPresenter>(), nullptr);
        auto r = short_lived.request(banner("x", kTwoActions), std::nullopt);
        ASSERT_TRUE(r.has_value());
        // The receiver is moved out of the block so that it outlives the queue, which is destroyed
        // at the closing brace.
        orphan = std::move(*r);
    }
    EXPECT_EQ(await_banner_choice(*orphan), BannerEvent::failed(PlatformError::platform("banner waiter dropped")));
}

// ---- the window's layout and bitmap --------------------------------------------

BannerShowing showing(std::vector<BannerAction> actions, BannerBackground background = {}) {
    BannerShowing s;
    s.request = banner("w", std::move(actions));
    s.request.body = "A body long enough to need the second of its two lines when it wraps inside the card";
    s.request.background = background;
    s.owner = app("demo");
    return s;
}

// The bitmap is the 328 px card plus a 26 px margin on each side for the shadow: 328 + 52 = 380,
// and twice that at scale 2.
TEST(BannerWindowTest, BitmapIs380WideAtDpi96And760AtDpi192) {
    for (const auto& [scale, width] : {std::pair{1.0, 380}, std::pair{2.0, 760}}) {
        const auto s = showing(kTwoActions);
        const auto layout = banner::layout_banner(s, scale);
        const auto image = banner::paint_banner(s, layout, banner::palette_for({}, false), std::nullopt, {}, {});
        // The bitmap goes through PNG and back, so the width checked below is that of a decoded
        // picture and not just a field of the layout.
        auto png = ostrel::winsys::encode_png(image);
        ASSERT_TRUE(png.has_value());
        auto decoded = ostrel::winsys::decode_image(*png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(layout.card.width(), int(328 * scale));
        EXPECT_EQ(layout.height, layout.card.height() + 2 * int(26 * scale));
        // The last action is the rightmost, ending 12 px in from the card.
        ASSERT_EQ(layout.buttons.size(), 2u);
        EXPECT_LT(layout.buttons[0].right, layout.buttons[1].left);
        EXPECT_EQ(layout.buttons[1].right, layout.card.right - int(12 * scale));
        // A banner with actions is answered through its buttons, so the layout gives it no close
        // button.
        EXPECT_FALSE(layout.close.has_value());
        // Card pixels are opaque; the corner outside the shadow is clear.
        const auto centre = image.at(layout.card.left + layout.card.width() / 2, layout.card.top + 2);
        EXPECT_EQ(ostrel::winsys::pixel_a(centre), 255);
        // The whole pixel must be zero, colour included, not only its alpha.
        EXPECT_EQ(image.at(0, 0), 0u);
    }
}

TEST(BannerWindowTest, CloseButtonOnlyWithoutActionsAndHitTesting) {
    const auto plain = banner::layout_banner(showing({}), 1.0);
    ASSERT_TRUE(plain.close.has_value());
    EXPECT_EQ(plain.close->right, plain.card.right - 8);
    EXPECT_EQ(plain.close->width(), 20);
    using T = banner::Target;
    EXPECT_EQ(banner::hit_test(plain, {plain.close->left, plain.close->top}), (T{T::Kind::Close, 0}));
    // The right edge itself is already outside, so the point one step to the left would be the
    // last one to hit.
    EXPECT_EQ(banner::hit_test(plain, {plain.close->right, plain.close->top}), T{});  // half-open
    const auto two = banner::layout_banner(showing(kTwoActions), 1.0);
    // The target carries the index of the button within the request's actions, so 1 is "allow".
    EXPECT_EQ(banner::hit_test(two, {two.buttons[1].left + 1, two.buttons[1].top + 1}), (T{T::Kind::Action, 1}));
}

TEST(BannerWindowTest, PalettesAndAFullyTransparentCustomCard) {
    EXPECT_EQ(banner::palette_for({BannerBackground::Kind::System}, true).card, ostrel::winsys::Color::rgb(0x2C2C2E));
    EXPECT_EQ(banner::palette_for({BannerBackground::Kind::System}, false).card, ostrel::winsys::Color::rgb(0xF9F9FB));
    // A custom card colour picks its own text colour: this yellow counts as light and gets the
    // dark text, although the dark-mode flag is false as well.
    const auto yellow = banner::palette_for({BannerBackground::Kind::Custom, 255, 230, 0, 255}, false);
    EXPECT_TRUE(yellow.light);
    EXPECT_EQ(yellow.text, ostrel::winsys::Color::rgb(0x1C1C1E));

    // Alpha 0 makes the custom card fully transparent. The loop below takes the highest alpha over
    // the inside of the card, so a single painted pixel would fail the test.
    const auto s = showing(kTwoActions, {BannerBackground::Kind::Custom, 200, 20, 20, 0});
    const auto layout = banner::layout_banner(s, 1.0);
    const auto image = banner::paint_banner(s, layout, banner::palette_for(s.request.background, false), std::nullopt, {}, {});
    std::uint32_t card_alpha = 0;
    for (std::int32_t y = layout.card.top + 1; y < layout.card.bottom - 1; ++y)
        for (std::int32_t x = layout.card.left + 12; x < layout.card.right - 12; ++x)  // clear of the round corners
            card_alpha = std::max<std::uint32_t>(card_alpha, ostrel::winsys::pixel_a(image.at(x, y)));
    EXPECT_EQ(card_alpha, 0u);
    // The shadow below the card's edge remains.
    EXPECT_GT(ostrel::winsys::pixel_a(image.at(layout.card.left + 40, layout.card.bottom + 2)), 0);
}

// The checksum that PNG puts after each chunk, computed bit by bit. The mask 0 - (crc & 1) is all
// ones when the low bit is set and zero otherwise, so the polynomial is applied only in the first
// case.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(BannerWindowTest, AnIconWhoseHeaderIsOverTheCapIsNotDecoded) {
    // PNG stores its integers with the highest byte first.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // A PNG header claiming 16384 × 16384 (1 GiB of pixels), with no pixel data behind it.
    const std::string ihdr = "IHDR" + be32(16384) + be32(16384) + std::string("\x08\x06\x00\x00\x00", 5);
    // The chunk's length, 13, counts only its data (two 4-byte sizes and 5 more bytes), while the
    // checksum covers the chunk's type as well. The explicit string lengths keep the zero bytes,
    // which would otherwise end the literal.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
    const auto path = std::filesystem::path(::testing::TempDir()) / "huge-icon.png";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded.
    std::ofstream(path, std::ios::binary) << png;
    EXPECT_FALSE(banner::load_banner_icon(path, 36).has_value());
    // A file that does not exist gives the same empty result and no exception.
    EXPECT_FALSE(banner::load_banner_icon(path.string() + ".missing", 36).has_value());
}

TEST(BannerWindowTest, OriginFollowsTheHostsTopRightCorner) {
    const auto layout = banner::layout_banner(showing({}), 1.0);
    // The origin is the window's corner, which lies 26 px outside the card. With the card 16 px
    // inside the reference's corner, x is 1300 - 16 - 328 - 26 = 930 and y is 50 + 16 - 26 = 40.
    const auto origin = banner::banner_origin(layout, {100, 50, 1300, 850});
    EXPECT_EQ(origin.x + 26 + 328, 1300 - 16);
    EXPECT_EQ(origin.y + 26, 50 + 16);
    // Never left of the reference's left edge plus 8.
    EXPECT_EQ(banner::banner_origin(layout, {0, 0, 200, 200}).x + 26, 8);
}

}  // namespace
}  // namespace orvane::platform
