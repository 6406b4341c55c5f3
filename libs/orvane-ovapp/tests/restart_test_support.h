#pragma once
// Fixtures of the restart tests: a session fixture whose manager owns the
// test's pool, with the test playing the workers; and the sample home
// mini-app (home_sample_support.h).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "home_sample_support.h"
#include "instance_test_support.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/restart.h"
#include "session_test_support.h"

namespace orvane::ovapp::test {

// The manifest addition of an app with logic.
inline constexpr std::string_view kLogic = R"(, "logic": true)";

// A session fixture whose manager builds instances with the test's pool (a
// restart builds its new instance through the manager), with the restart
// runner installed.
class PooledSessionFixture : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        ASSERT_TRUE(mini_apps_.end_running_apps(std::chrono::seconds(10)));
        manager_ = std::make_shared<OvApps>(platform_, pool_);
        install_ovapps_manager(manager_, &bridge::revoke_page_document);
        install_restart_runner(spawn_restart_transition);
    }

    void TearDown() override {
        install_restart_runner(nullptr);
        SessionFixture::TearDown();
    }

    // Plays the workers: acknowledges context removals (unless told not to,
    // which drops the acknowledgement) and answers page services as
    // `page_reply_` says (holding them while it is none); records the other
    // messages in `seen_` ("kind" or "event:reason").
    void pump() {
        for (;;) {
            auto next = receiver_.try_receive();
            if (!next) break;
            if (auto* remove = std::get_if<appservice::RemoveContext>(&next->body)) {
                if (ack_removals_) (void)remove->done.send(appservice::RemovalDone{});
                seen_.emplace_back("RemoveContext");
            } else if (auto* page = std::get_if<appservice::CreatePage>(&next->body)) {
                held_pages_.push_back(std::move(*page));
            } else if (const auto* event = std::get_if<appservice::AppServiceEvent>(&next->body)) {
                seen_.push_back(fmt::format("{}:{}", event->event, event->args.value("reason", std::string())));
            } else {
                seen_.emplace_back(next->kind_name());
            }
        }
        if (!page_reply_) return;
        for (auto& page : held_pages_) (void)page.reply.send(*page_reply_);
        held_pages_.clear();
    }

    // Pumps until `done` holds.
    bool pump_until(const std::function<bool()>& done) {
        return eventually([&] {
            pump();
            return done();
        });
    }

    bool ack_removals_ = true;
    std::optional<appservice::CreatePageReply> page_reply_ = appservice::CreatePageReply();
    std::vector<appservice::CreatePage> held_pages_;
    std::vector<std::string> seen_;
};

}  // namespace orvane::ovapp::test
