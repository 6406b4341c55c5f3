#pragma once
// The page layer's part of MiniApps (mini_apps.h): the slots the host fills
// for page hosting and the page layer's bookkeeping. Product code reaches each
// only through the functions of its own file, through a PageStateRef.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "core/process_state.h"
#include "orvane/base/hook_slot.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/page/page_session_hooks.h"

namespace orvane::ovapp::detail {

// page_host.cpp: no override of the isolated page-service wait.
inline constexpr std::chrono::milliseconds::rep kDefaultServiceWait = -1;
// webview_budget.cpp: no override of the page web-view budget.
inline constexpr std::size_t kNoBudgetOverride = 0;

struct PageState {
    // host_surfaces.cpp
    base::HookSlot<SurfaceHost> surface_host;
    base::HookSlot<PageWebViewFactory> webview_factory;
    base::HookSlot<UrlHandler> url_handler;
    base::HookSlot<const BrowserTabHooks> browser_tab_hooks;
    // instance_records.cpp
    base::HookSlot<PageSessionHooks> page_session_hooks;
    // page_document.cpp: set once.
    base::HookSlot<const SurfaceContextProvider> surface_context_provider;
    std::atomic<std::uint64_t> surface_context_revision{0};
    // page_disposal.cpp: the pages whose disposal is under way.
    struct {
        std::mutex mutex;
        std::set<std::string> ids;
    } disposals;
    std::atomic<std::chrono::milliseconds::rep> isolated_service_wait{kDefaultServiceWait};  // page_host.cpp
    std::atomic<std::size_t> webview_budget_override{kNoBudgetOverride};                     // webview_budget.cpp
};
using PageStateRef = StateRef<PageState>;

}  // namespace orvane::ovapp::detail
