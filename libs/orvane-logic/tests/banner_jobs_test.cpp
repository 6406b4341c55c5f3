// The banner members' jobs over the real banner order and a banner queue
// whose windows are only recorded.
#include <gtest/gtest.h>

#include <future>

#include "app/banner_jobs.h"

namespace orvane::logic {
namespace {

namespace pf = orvane::platform;

class NoWindows final : public pf::BannerPresenter {
public:
    std::expected<void, pf::PlatformError> present(pf::BannerShowing showing) override {
        std::lock_guard lock(mutex);
        shown.push_back(showing.request.id);
        return {};
    }
    void close_current() override {}
    std::mutex mutex;
    std::vector<std::string> shown;
};

pf::DesktopBannerRequest banner(std::string id) {
    pf::DesktopBannerRequest r;
    r.id = std::move(id);
    r.title = "Title";
    r.actions = {{"ok", "OK", pf::BannerActionKind::Primary}};
    return r;
}

struct BannerJobsTest : ::testing::Test {
    std::shared_ptr<NoWindows> windows = std::make_shared<NoWindows>();
    pf::BannerQueue queue{windows, nullptr};
    BannerOrder order;
};

TEST_F(BannerJobsTest, JobsReachTheQueueInTicketOrderWhateverOrderTheyStart) {
    const auto a = order.take_ticket(), b = order.take_ticket(), dismiss = order.take_ticket();
    auto b_job = std::async(std::launch::async, [&] { return run_banner_show_job({banner("b"), std::nullopt, b}, order, queue); });
    auto a_job = std::async(std::launch::async, [&] { return run_banner_show_job({banner("a"), std::nullopt, a}, order, queue); });
    // The dismiss of A, taken right after the shows, ends it once it is shown.
    run_banner_dismiss_job({"a", dismiss}, order, queue);
    EXPECT_EQ(a_job.get(), pf::BannerEvent::dismissed("a"));
    {
        std::lock_guard lock(windows->mutex);
        EXPECT_EQ(windows->shown, (std::vector<std::string>{"a", "b"}));
    }
    // B, still waiting for its answer, held up nobody.
    EXPECT_EQ(order.serving(), dismiss + 1);
    queue.finish("b", pf::BannerEvent::action("b", "ok"));
    EXPECT_EQ(b_job.get(), pf::BannerEvent::action("b", "ok"));
}

TEST_F(BannerJobsTest, ARefusedSubmissionReleasesItsTicketAtOnce) {
    const pf::BannerOwner owner{"demo", "Demo", std::nullopt};
    std::vector<std::future<pf::BannerEvent>> shown;
    for (const auto* id : {"1", "2", "3"}) {
        const auto t = order.take_ticket();
        shown.push_back(std::async(std::launch::async, [&, id, t] { return run_banner_show_job({banner(id), owner, t}, order, queue); }));
    }
    const auto fourth = order.take_ticket();
    const auto refused = run_banner_show_job({banner("4"), owner, fourth}, order, queue);
    EXPECT_EQ(refused.kind, pf::BannerEvent::Kind::Failed);
    EXPECT_EQ(refused.error.text, "this ovapp already has 3 banners showing or waiting; dismiss one first");
    EXPECT_EQ(order.serving(), fourth + 1);
    for (const auto* id : {"1", "2", "3"}) queue.finish(id, pf::BannerEvent::dismissed(id));
    for (auto& s : shown) EXPECT_EQ(s.get().kind, pf::BannerEvent::Kind::Dismissed);
}

}  // namespace
}  // namespace orvane::logic
