// A host object whose last owner is a pool task: the script values it keeps
// are released on the runtime's thread, never on the pool's.
#include <atomic>
#include <ostrel/testing/eventually.h>
#include <future>
#include <thread>

#include <asio/post.hpp>

#include "support.h"

namespace vesk::testing {
namespace {

// Records the thread it is destroyed on: where its script object was freed.
struct FreeProbe {
    std::atomic<std::thread::id>* freed_on;
    ~FreeProbe() { freed_on->store(std::this_thread::get_id()); }
};

// Keeps a script value, as host objects that hold callbacks do.
struct ValueKeeper {
    Value kept;
    void gc_mark(const GcMarker& mark) const { mark(kept); }
};

class LateReleaseTest : public RuntimeTest {
protected:
    // A ValueKeeper in a context of its own holding a FreeProbe of the fixture's
    // context; the ValueKeeper's context is released and only `holder` owns it.
    std::shared_ptr<ValueKeeper> keeper_of_probe() {
        HostClass<FreeProbe> probe_shape;
        probe_shape.name = "FreeProbe";
        EXPECT_TRUE(context_.register_class(std::move(probe_shape)));
        auto probe = context_.wrap(std::make_shared<FreeProbe>(&freed_on_));
        EXPECT_TRUE(probe);
        if (!probe) return nullptr;

        auto context = runtime_->new_context();
        EXPECT_TRUE(context);
        if (!context) return nullptr;
        HostClass<ValueKeeper> keeper_shape;
        keeper_shape.name = "ValueKeeper";
        keeper_shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<ValueKeeper>> {
            return std::make_shared<ValueKeeper>(ValueKeeper{call.arg(0)});
        };
        EXPECT_TRUE(context->register_class(std::move(keeper_shape)));
        EXPECT_TRUE(context->set_global("probe", *probe));
        probe = Value();
        auto instance = context->eval("(() => { const keeper = new ValueKeeper(probe); delete globalThis.probe; return keeper; })()");
        EXPECT_TRUE(instance);
        if (!instance) return nullptr;
        auto keeper = context->unwrap<ValueKeeper>(*instance);
        instance = Value();
        context->release();
        runtime_->collect_garbage();
        return keeper;
    }

    // Hands `keeper` to a pool task that drops it; waits until it did.
    void drop_on_pool(std::shared_ptr<ValueKeeper> keeper) {
        auto pool = HostExecutor::build("vesk-late", 1);
        ASSERT_TRUE(pool) << to_string(pool.error());
        std::promise<void> dropped;
        asio::post((*pool)->executor(), [keeper = std::move(keeper), &dropped]() mutable {
            keeper.reset();
            dropped.set_value();
        });
        ASSERT_EQ(dropped.get_future().wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
        (*pool)->shutdown();
    }

    std::atomic<std::thread::id> freed_on_{};
};

TEST_F(LateReleaseTest, APoolTaskDroppingTheLastOwnerPostsTheReleaseBack) {
    auto keeper = keeper_of_probe();
    ASSERT_TRUE(keeper);
    drop_on_pool(std::move(keeper));
    // Nothing was freed on the pool; the loop frees it.
    EXPECT_EQ(freed_on_.load(), std::thread::id());
    runtime_->run_until([&] { return freed_on_.load() != std::thread::id(); }, ostrel::testing::kWaitLimit);
    EXPECT_EQ(freed_on_.load(), std::this_thread::get_id());
}

TEST_F(LateReleaseTest, AReleaseStillQueuedAtTeardownIsMadeByTheTeardown) {
    auto keeper = keeper_of_probe();
    ASSERT_TRUE(keeper);
    drop_on_pool(std::move(keeper));
    EXPECT_EQ(freed_on_.load(), std::thread::id());
    context_.release();
    runtime_.reset();
    EXPECT_EQ(freed_on_.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vesk::testing
