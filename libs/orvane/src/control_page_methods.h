#pragma once
// The control channel's mini-app page methods ("ovapp.page.") and the
// navigation operations behind "ovapp.nav." and "ovapp.page.back".
//
// Each method reads its parameter record, finds its app and page
// (control_page_lookups.h) and runs its one asynchronous step on a runtime
// built for that step (block_on_current_thread). The waits poll at most every
// 50 ms toward one deadline computed at their start; no lock is held across a
// sleep or an await.
//
// Threads: the thread serving the control request, never one that drives an
// async runtime (answered with kRuntimeThreadRefusal).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/result_records.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
}  // namespace orvane::ovapp

namespace orvane::host::control_pages {

namespace cr = control_runtime;
using PageAnswer = std::expected<cr::OvAppDevPageInfo, cr::MethodError>;

// The page family's handler: every "ovapp.page." name is answered.
cr::HandlerResult ovapp_page_method(std::string_view method, std::optional<control::JsonValue> params);

// Waits (at most 15 s by `clock`) until the page's onReady went out, then
// answers its record.
asio::awaitable<PageAnswer> wait_page_runtime_ready(std::shared_ptr<ovapp::OvApp> app,
                                                    std::shared_ptr<ovapp::PageInstance> page,
                                                    std::optional<std::string> name, cr::StepClock clock);

// The page wait for state "ready" of the app's page at `path` within
// `timeout`: {"state", "selector", "page"} or the wait's text.
asio::awaitable<std::expected<control::JsonValue, cr::MethodError>> wait_page_ready(std::string appid, std::string path,
                                                                                cr::StepDuration timeout,
                                                                                cr::StepClock clock);

// "ovapp.nav.to", "ovapp.nav.redirect", "ovapp.nav.switch_tab", "ovapp.nav.relaunch".
asio::awaitable<PageAnswer> navigate_ovapp_page(std::optional<std::string> appid, std::string page,
                                                std::optional<control::JsonValue> query, cr::PageNavKind kind,
                                                cr::StepClock clock);
// "ovapp.nav.back" and "ovapp.page.back".
asio::awaitable<PageAnswer> navigate_ovapp_back(std::optional<std::string> appid, std::uint32_t delta,
                                                cr::StepClock clock);

// The runner services' navigation members: the operations above, each run
// on a runtime of its own on the calling thread.
PageAnswer navigate_for_router(cr::PageNavKind kind, const cr::ovapp_args::PageNavArgs& args);
PageAnswer navigate_back_for_router(std::optional<std::string> appid, std::uint32_t delta);

}  // namespace orvane::host::control_pages
