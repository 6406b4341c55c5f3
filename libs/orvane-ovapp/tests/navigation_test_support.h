#pragma once
// For the navigation tests: waiting on a condition, calling a route of the
// page bridge's navigation and device tables as a page, and the page stack.
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <ostrel/testing/eventually.h>

#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/page_navigation.h"

namespace orvane::ovapp::test {

// Polls a predicate until it holds or the patience passes; its last answer.
using ostrel::testing::eventually;

// Calls route `ns`.`method` as the page `page_id` (none: from logic) and waits
// for its answer: the JSON text, or the error.
inline std::expected<std::string, OvAppError> call_page_route(const std::shared_ptr<OvApp>& app, std::string_view ns,
                                                              std::string_view method,
                                                              std::optional<std::string> params,
                                                              std::optional<std::string> page_id = std::nullopt,
                                                              bridge::CancelReceiver cancel = nullptr) {
    auto route = page_bridge_route_method(ns, method);
    if (!route) return std::unexpected(OvAppError::runtime("no such route"));
    auto answer = std::make_shared<std::promise<std::expected<HostResponse, OvAppError>>>();
    auto future = answer->get_future();
    if (!cancel) cancel = std::make_shared<bridge::Signal>();
    route->call(bridge::HostCall{bridge::host_call_context_for_app(app), std::move(page_id), app}, std::move(params),
                cancel, [answer](std::expected<HostResponse, OvAppError> r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return std::unexpected(OvAppError::runtime("no answer"));
    auto result = future.get();
    if (!result) return std::unexpected(result.error());
    return std::get<std::string>(*result);
}

// The answer's text, or "error: " and the error's.
inline std::string text_of(const std::expected<std::string, OvAppError>& answer) {
    return answer ? *answer : "error: " + to_string(answer.error());
}

// The paths of the app's page stack, bottom first.
inline std::vector<std::string> stack_paths(const OvApp& app) {
    std::vector<std::string> out;
    for (const auto& id : page_instance_stack_snapshot(app))
        if (auto page = find_page_instance(app, id)) out.push_back(page->path);
    return out;
}

}  // namespace orvane::ovapp::test
