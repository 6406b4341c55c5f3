// Stopping one evaluation by its own token: set from another thread it ends a
// runaway script; outside its scope, or before it is set, scripts run on.
#include <atomic>
#include <memory>
#include <thread>

#include "vesk/runtime.h"

#include "support.h"

namespace vesk::testing {
namespace {

TEST(CancelScope, ATokenSetFromAnotherThreadEndsOnlyTheScriptInItsScope) {
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().message;
    auto context = (*runtime)->new_context();
    ASSERT_TRUE(context);
    auto token = std::make_shared<std::atomic<bool>>(false);
    {
        Runtime::CancelScope scope(**runtime, token);
        // Not set yet: the scope changes nothing.
        auto plain = context->eval("2 + 2");
        ASSERT_TRUE(plain) << plain.error().message;
        EXPECT_EQ(plain->as_number(), 4);

        std::jthread canceller([token] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            token->store(true);
        });
        // Uncatchable: the script's own catch does not keep it going.
        auto runaway = context->eval("for (;;) { try { for (;;) {} } catch (e) {} }");
        ASSERT_FALSE(runaway) << "the loop ended on its own";
        EXPECT_NE(runaway.error().message.find("interrupted"), std::string::npos) << runaway.error().message;
    }
    // The set token outlives its scope and stops nothing after it.
    auto after = context->eval("6 * 7");
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->as_number(), 42);
    context->release();
}

}  // namespace
}  // namespace vesk::testing
