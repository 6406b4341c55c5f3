#pragma once
// The page layer's part of MiniApps (mini_apps.h): what the host hands it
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
#include "orvane/base/set_once_members.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/page/page_session_hooks.h"

namespace orvane::ovapp::detail {

// page_host.cpp: no override of the isolated page-service wait.
inline constexpr std::chrono::milliseconds::rep kDefaultServiceWait = -1;
// webview_budget.cpp: no override of the page web-view budget.
inline constexpr std::size_t kNoBudgetOverride = 0;

// What the window host and the session layer hand the page layer: the page
// web-view factory, the URL handler and the browser tab hooks (host_surfaces.cpp),
// the session's page hooks (instance_records.cpp), each replaced by the next,
// and the surface context provider (page_document.cpp), set once. One lock
// for all, held only to copy a pointer.
struct PageInstalled : base::SetOnceMembers<PageInstalled> {
    std::shared_ptr<PageWebViewFactory> webview_factory;
    std::shared_ptr<UrlHandler> url_handler;
    std::shared_ptr<const BrowserTabHooks> browser_tab_hooks;
    std::shared_ptr<PageSessionHooks> page_session_hooks;
    std::shared_ptr<const SurfaceContextProvider> surface_context_provider;
};

struct PageState {
    // host_surfaces.cpp: the surface hook, filled by the window host.
    base::HookSlot<SurfaceHost> surface_host;
    PageInstalled installed;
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
