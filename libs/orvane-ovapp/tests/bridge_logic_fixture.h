#pragma once
// One page of a test mini-app with its logic on a worker of the test thread,
// and the page's bridge endpoint recording what reaches the page. Messages
// the endpoint hands to the logic wait in `to_logic_` until pump() (when the
// fixture queues them; otherwise the page has no logic sink).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appservice_test_support.h"
#include "bridge_test_support.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {

class PageLogicFixture : public LogicWorkerFixture {
protected:
    // Loads `logic` as the app's logic, creates the page's service and binds
    // a first document.
    void open_page(std::string app_id, std::string path, std::string instance_id, std::string_view logic,
                   bool queue_logic) {
        path_ = std::move(path);
        instance_id_ = std::move(instance_id);
        std::ofstream(dir_.path() / "logic.js", std::ios::binary) << logic;
        instance_ = instance_with_logic(app_id, dir_.path(), "logic.js");
        ASSERT_TRUE(handle(CreateContext{instance_}));
        poster_ = std::make_shared<test::TextPoster>();
        bridge::LogicSink sink;
        if (queue_logic) {
            sink = [this](bridge::LogicBridgeMessage message) -> std::expected<void, OvAppError> {
                to_logic_.push_back(std::move(message));
                return {};
            };
        }
        endpoint_ = bridge::PageBridgeEndpoint::create({{instance_id_, app_id, path_}, {}, poster_, sink, {}});
        port_ = bridge::make_endpoint_page_port(endpoint_);
        instance_->set_page_port(instance_id_, port_);
        auto [reply, answer] = messaging::oneshot<CreatePageReply>();
        ASSERT_TRUE(handle(CreatePage{instance_, path_, instance_id_, std::move(reply)}));
        auto created = answer.try_receive();
        ASSERT_TRUE(created);
        ASSERT_TRUE(*created) << to_string(created->error());
        binding_ = endpoint_->begin_session_work(bridge::BrowserDocumentCaller{})->id;
        send(bridge::logic::Bind{binding_});
    }

    void send(bridge::LogicBridgeMessage message) {
        ASSERT_TRUE(handle(BridgeMessage{instance_, PageRef{path_, instance_id_},
                                         bridge::logic_bridge_task(endpoint_, std::move(message))}));
    }
    void pump() {
        auto messages = std::move(to_logic_);
        to_logic_.clear();
        for (auto& message : messages) send(std::move(message));
    }
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
        return runtime->run_until(done, patience);
    }
    void idle() { runtime->run_for(std::chrono::milliseconds(30)); }

    // The frames of one kind the page received, as JSON.
    std::vector<nlohmann::json> frames(std::string_view kind) const {
        std::vector<nlohmann::json> out;
        for (const auto& text : poster_->frames) {
            auto frame = nlohmann::json::parse(text);
            if (frame["kind"] == kind) out.push_back(std::move(frame));
        }
        return out;
    }
    void request(const std::string& id, std::string method, std::optional<std::string> params = std::nullopt,
                 std::optional<bridge::SessionWorkId> binding = std::nullopt) {
        const auto from = binding.value_or(binding_);
        auto reg = bridge::register_pending_request(endpoint_->pending_requests(), id, from);
        auto cancel = reg->cancel();
        send(bridge::logic::Request{from, id, std::move(method), std::move(params), std::move(reg), std::move(cancel),
                                    std::nullopt});
    }

    ostrel::testing::TempDir dir_;
    std::string path_;
    std::string instance_id_;
    std::shared_ptr<FakeInstance> instance_;
    std::shared_ptr<test::TextPoster> poster_;
    std::vector<bridge::LogicBridgeMessage> to_logic_;
    std::shared_ptr<bridge::PageBridgeEndpoint> endpoint_;
    std::shared_ptr<PagePort> port_;
    bridge::SessionWorkId binding_ = 0;
};

}  // namespace orvane::ovapp::appservice::testing
