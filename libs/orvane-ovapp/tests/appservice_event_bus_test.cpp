// The per-context event bus: subscription ids, removal by id, by callback and
// by dropped handles, and delivery.
#include <orvane/ovapp/appservice/event_bus.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

class EventBusTest : public LogicContextFixture {
protected:
    // A new script function that appends `label` and its argument to `calls`.
    vesk::Value recorder(const std::string& label) {
        return eval("globalThis.calls = globalThis.calls || []; (payload) => { calls.push('" + label +
                    "' + ':' + JSON.stringify(payload)); }");
    }

    std::uint64_t subscribe(const std::string& name, vesk::Value callback) {
        auto id = event_bus_subscribe(context, name, std::move(callback));
        EXPECT_TRUE(id) << (id ? "" : id.error().message);
        return id.value_or(~0ull);
    }

    // Delivers an app-scope event and runs the loop until delivery finished.
    void dispatch(const std::string& name, const json& payload) { dispatch_text(name, payload.dump()); }
    void dispatch_text(const std::string& name, std::string payload_json) {
        bool done = false;
        asio::co_spawn(runtime->io(), dispatch_app_bus_event(context, 0, std::nullopt, name, std::move(payload_json)),
                       [&done](std::exception_ptr) { done = true; });
        ASSERT_TRUE(runtime->run_until([&] { return done; }, kPatience));
    }

    std::vector<std::string> app_scope_names() {
        std::vector<std::string> names;
        for (const auto& l : event_bus_registry(context).bus->listeners(std::nullopt)) names.push_back(l.event_name);
        return names;
    }
};

TEST_F(EventBusTest, IdsCountFromZeroPerContext) {
    EXPECT_EQ(subscribe("a", recorder("1")), 0u);
    EXPECT_EQ(subscribe("b", recorder("2")), 1u);
    EXPECT_EQ(subscribe("a", recorder("3")), 2u);
}

TEST_F(EventBusTest, NamesAreTakenAsGiven) {
    auto blank = event_bus_subscribe(context, "  ", recorder("x"));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().code, "E_INTERNAL");
    EXPECT_EQ(blank.error().message, "event_name is required");

    subscribe(" a", recorder("spaced"));
    dispatch("a", 1);
    EXPECT_EQ(read("calls"), json::array()) << "\" a\" does not match \"a\"";
    dispatch(" a", 2);
    EXPECT_EQ(read("calls"), json::parse(R"(["spaced:2"])"));
}

TEST_F(EventBusTest, RemovalById) {
    auto callback = recorder("same");
    const auto first = subscribe("tick", callback);
    const auto second = subscribe("tick", callback);
    subscribe("other", recorder("other"));
    EXPECT_NE(first, second);
    EXPECT_EQ(event_bus_unsubscribe(context, "tick", first), 1u);
    dispatch("tick", 0);
    EXPECT_EQ(read("calls"), json::parse(R"(["same:0"])"));
    EXPECT_EQ(event_bus_unsubscribe(context, "tick", second), 0u);
    EXPECT_EQ(event_bus_unsubscribe(context, "", 5), 0u);

    // Removing the last listener removes the scope's entry; a new subscription brings it back.
    EXPECT_EQ(event_bus_unsubscribe(context, "other", 2), 0u);
    EXPECT_FALSE(event_bus_registry(context).bus->has_scope(std::nullopt));
    subscribe("again", recorder("again"));
    EXPECT_TRUE(event_bus_registry(context).bus->has_scope(std::nullopt));
}

TEST_F(EventBusTest, RemovalByCallback) {
    auto kept = recorder("kept");
    auto removed = recorder("removed");
    subscribe("menu", kept);
    subscribe("first", recorder("first"));
    subscribe("menu", removed);
    subscribe("last", recorder("last"));

    event_bus_off(context, "menu", removed);
    EXPECT_EQ(app_scope_names(), (std::vector<std::string>{"menu", "first", "last"}));
    event_bus_off(context, "menu", std::nullopt);
    EXPECT_EQ(app_scope_names(), (std::vector<std::string>{"first", "last"}));
    event_bus_off(context, " ", std::nullopt);
    EXPECT_EQ(app_scope_names().size(), 2u);
}

TEST_F(EventBusTest, DroppedSubscriptionRemovesItsListener) {
    auto bus = event_bus_registry(context).bus;
    const auto id = subscribe("click", recorder("click"));
    subscribe("click", recorder("stays"));
    {
        auto subscription = make_event_subscription("click", bus, id);
    }
    dispatch("click", 1);
    EXPECT_EQ(read("calls"), json::parse(R"(["stays:1"])"));

    // Once the bus is gone a drop does nothing.
    auto orphan = make_event_subscription("click", std::make_shared<EventBus>(), 0);
    (void)orphan;
}

TEST_F(EventBusTest, ListenerRemovingItselfDoesNotStopTheDelivery) {
    eval("globalThis.calls = []");
    auto self_removing = eval(R"(
        (payload) => { calls.push('first'); globalThis.unsubscribeFirst(); })");
    const auto first = subscribe("evt", self_removing);
    subscribe("evt", recorder("second"));
    auto unsubscribe = context.new_function("unsubscribeFirst", 0, [this, first](const vesk::CallInfo& call)
                                                                       -> vesk::Result<vesk::Value> {
        event_bus_unsubscribe(context, "evt", first);
        return call.context.undefined();
    });
    ASSERT_TRUE(context.set_global("unsubscribeFirst", unsubscribe));
    dispatch("evt", json{{"k", 1}});
    EXPECT_EQ(read("calls"), json::parse(R"(["first","second:{\"k\":1}"])"));
    dispatch("evt", 2);
    EXPECT_EQ(read("calls").size(), 3u) << "the first listener is gone";
}

TEST_F(EventBusTest, PayloadKeysReachTheLogicInTheirWrittenOrder) {
    subscribe("UpdateFailed", recorder("seen"));
    dispatch_text("UpdateFailed", R"({"version":"1.1.0","channel":"release","minRuntime":null,"error":"x"})");
    EXPECT_EQ(read("calls"), json::array({R"(seen:{"version":"1.1.0","channel":"release","minRuntime":null,"error":"x"})"}));
}

TEST_F(EventBusTest, ListenersRunInTurnAndShareOnePayload) {
    LogCapture log;
    eval(R"(
        globalThis.calls = [];
        globalThis.seen = [];
        globalThis.slow = async (payload) => {
            calls.push('slow-start');
            await new Promise((resolve) => setTimeout(resolve, 1));
            payload.touched = true;
            calls.push('slow-end');
        };
        globalThis.fails = () => { calls.push('fails'); throw new Error('listener failed'); };
        globalThis.after = (payload) => { seen.push(payload); calls.push('after:' + JSON.stringify(payload)); };
    )");
    subscribe("KeyDown", eval("slow"));
    subscribe("KeyUp", recorder("up"));
    subscribe("KeyDown", eval("fails"));
    subscribe("KeyDown", eval("after"));
    dispatch("KeyDown", json{{"key", "a"}});
    EXPECT_EQ(read("calls"), json::parse(R"(["slow-start","slow-end","fails","after:{\"key\":\"a\",\"touched\":true}"])"));
    EXPECT_EQ(log.count("Dispatching KeyDown scope=App handlers=4", "app.test"), 1u)
        << "the count is the whole scope's, every name";

    // A payload that is not JSON, or none, reaches the listeners as undefined.
    eval("calls = []");
    dispatch_text("KeyUp", "{not json");
    dispatch_text("KeyUp", "");
    EXPECT_EQ(read("calls"), json::parse(R"(["up:undefined","up:undefined"])"));

    EXPECT_EQ(event_scope_text(std::nullopt), "App");
    EXPECT_EQ(event_scope_text(std::string("p\"1")), R"(PageInstance("p\"1"))");
}

TEST_F(EventBusTest, ACopyIsTakenBeforeTheFirstListenerRuns) {
    eval("globalThis.calls = []");
    std::uint64_t later = 0;
    auto remove_later = context.new_function("removeLater", 0, [this, &later](const vesk::CallInfo& call)
                                                                   -> vesk::Result<vesk::Value> {
        event_bus_unsubscribe(context, "evt", later);
        (void)event_bus_subscribe(context, "evt", *context.eval("(p) => calls.push('added')"));
        return call.context.undefined();
    });
    ASSERT_TRUE(context.set_global("removeLater", remove_later));
    subscribe("evt", eval("() => { calls.push('first'); removeLater(); }"));
    later = subscribe("evt", recorder("later"));
    dispatch("evt", 1);
    EXPECT_EQ(read("calls"), json::parse(R"(["first","later:1"])"));
    dispatch("evt", 2);
    EXPECT_EQ(read("calls"), json::parse(R"(["first","later:1","first","added"])"));

    // Ids are never reused: 0 to 3 were given (1 is gone), so the next is 4.
    EXPECT_EQ(subscribe("evt", recorder("x")), 4u);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
