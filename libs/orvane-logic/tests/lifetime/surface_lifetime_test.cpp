// Script contexts that hold linked surface handles, their message ports,
// listeners that close cycles through the handles, close and visibility
// watchers and pending handle promises end without leaving anything behind.
// A binary of its own, so that the AddressSanitizer run, whose leak check at
// exit is what proves the cycles were freed, can take it without the rest of
// the library's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <vesk/vesk.h>

#include "orvane/logic/script_classes.h"
#include "orvane/logic/surface_close.h"
#include "surface/linked_handles.h"

namespace orvane::logic::surface {
namespace {

// Cycles: listeners that capture the handles, the page object and the posted
// message; a pending show and close (no app behind them) left to the loop.
constexpr std::string_view kHoldEverything = R"(
    const page = p.surface;
    h.onMessage((m) => { h.last = m; m.back = h; });
    page.onMessage((m) => { page.last = m; });
    const off = h.onClose(() => p);
    page.onClose((e) => { p.closedWith = e.reason; p.opener = h; });
    h.onShow(() => page);
    page.onHide(() => h);
    page.postMessage(p);
    h.postMessage({page, h});
    h.show().catch(() => {});
    h.close().catch(() => {});
    off();
    0)";

TEST(SurfaceLifetime, ThousandContextsWithLinkedHandlesEndCleanly) {
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    std::vector<std::weak_ptr<JSSurface>> records;
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        auto context = (*runtime)->new_context();
        ASSERT_TRUE(context);
        ASSERT_TRUE(register_script_classes(*context));
        const std::string id = "surface-lifetime-" + std::to_string(i);
        ids.push_back(id);
        {
            auto page_object = context->new_object();
            auto handles = make_linked_surface_handles(*context, nullptr, id, page_object);
            ASSERT_TRUE(handles) << handles.error().message;
            watch_surface_close(*context, new_close_waiter(id), *handles, page_object);
            follow_reported_visibility(*context, handles->page, id);
            ASSERT_TRUE(label_surface_handle(*context, handles->opener, "page", "float", std::nullopt, "k"));
            records.push_back(context->unwrap<JSSurface>(handles->opener));
            records.push_back(context->unwrap<JSSurface>(handles->page));
            ASSERT_TRUE(context->set_global("h", handles->opener));
            ASSERT_TRUE(context->set_global("p", page_object));
        }
        auto held = context->eval(kHoldEverything);
        ASSERT_TRUE(held) << held.error().message;
        // A report the context may not live to see.
        report_surface_visibility(id, false);
        // Every other surface closes while its context lives: the watcher
        // ends both handles and takes the page's `surface` away.
        if (i % 2 == 0) {
            ASSERT_TRUE(notify_surface_closed(id, "surface_failed"));
            const bool ended = (*runtime)->run_until(
                [&] {
                    auto closed = context->eval("p.closedWith === 'failed' && !('surface' in p) && !h.alive");
                    return closed && closed->as_bool().value_or(false);
                },
                std::chrono::seconds(30));
            ASSERT_TRUE(ended);
        }
        context->release();
        (void)(*runtime)->poll();
    }
    // What the loop still had queued for the ended contexts.
    (void)(*runtime)->poll();
    for (const auto& record : records) EXPECT_TRUE(record.expired());
    // The contexts took their waiters with them.
    for (const auto& id : ids) EXPECT_FALSE(notify_surface_closed(id, "user")) << id;
}

}  // namespace
}  // namespace orvane::logic::surface
