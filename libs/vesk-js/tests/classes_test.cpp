#include "support.h"

namespace vesk::testing {
namespace {

struct Counter {
    std::string label;
    int count = 0;
};

struct Other {};

class HostClassTest : public RuntimeTest {
protected:
    void register_counter() {
        HostClass<Counter> shape;
        shape.name = "Counter";
        shape.length = 1;
        shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Counter>> {
            auto label = call.arg(0).as_string();
            if (!label) return std::unexpected(type_error("Counter: label must be a string"));
            return std::make_shared<Counter>(Counter{*label});
        };
        shape.methods.push_back({"increment", 0, [](const CallInfo& call) -> Result<Value> {
                                    auto self = call.this_object<Counter>();
                                    if (!self) return std::unexpected(type_error("Illegal invocation"));
                                    return call.context.number(++self->count);
                                }});
        auto ctor = context_.register_class(std::move(shape));
        ASSERT_TRUE(ctor) << ctor.error().message;
    }
};

TEST_F(HostClassTest, ConstructCallAndUnwrap) {
    register_counter();
    Value counter = eval("const c = new Counter('clicks'); c.increment(); c.increment(); c");
    auto native = context_.unwrap<Counter>(counter);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->label, "clicks");
    EXPECT_EQ(native->count, 2);
    EXPECT_EQ(context_.unwrap<Other>(counter), nullptr);
    EXPECT_EQ(context_.unwrap<Counter>(eval("({})")), nullptr);

    EXPECT_EQ(eval_string("[c instanceof Counter, c.constructor === Counter, typeof Counter.prototype.increment].join()"),
              "true,true,function");
    EXPECT_EQ(eval_string("try { Counter('x') } catch (e) { e instanceof TypeError }"), "true");
    EXPECT_EQ(eval_string("try { new Counter(5) } catch (e) { e.message }"), "Counter: label must be a string");
    EXPECT_EQ(eval_string("try { Counter.prototype.increment.call({}) } catch (e) { e.message }"), "Illegal invocation");
}

TEST_F(HostClassTest, ScriptSubclassesAndExtensions) {
    register_counter();
    Value page = eval(R"(
        class Page extends Counter {
            constructor(label) { super(label); this.data = { n: 1 }; }
            twice() { this.increment(); return this.increment(); }
        }
        const p = new Page('page');
        p.extra = () => 'extended';
        p.twice();
        p;
    )");
    auto native = context_.unwrap<Counter>(page);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->count, 2);
    EXPECT_EQ(eval_string("[p instanceof Page, p instanceof Counter, p.data.n, p.extra()].join()"),
              "true,true,1,extended");
}

TEST_F(HostClassTest, WrapAndRegistrationErrors) {
    auto unregistered = context_.wrap(std::make_shared<Counter>());
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().code, "E_INVALID_ARG");

    register_counter();
    auto shared = std::make_shared<Counter>(Counter{"native"});
    auto wrapped = context_.wrap(shared);
    ASSERT_TRUE(wrapped);
    ASSERT_TRUE(context_.set_global("fromHost", *wrapped));
    EXPECT_EQ(eval_string("fromHost.increment(); fromHost instanceof Counter"), "true");
    EXPECT_EQ(shared->count, 1);

    auto again = context_.register_class(HostClass<Counter>{.name = "Counter2"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "E_INVALID_ARG");

    ASSERT_TRUE(context_.register_class(HostClass<Other>{.name = "Sealed"}));
    EXPECT_EQ(eval_string("try { new Sealed() } catch (e) { e.message }"), "Illegal constructor");
}

// A host object may keep the script object it is made for (a page service
// handing its page object back to scripts), as long as it drops it itself.
struct Keeper {
    Value self;
    bool saw_host_object_early = false;
};

TEST_F(HostClassTest, TheConstructorSeesTheObjectItCreates) {
    HostClass<Keeper> shape;
    shape.name = "Keeper";
    shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Keeper>> {
        if (!call.this_value.is_object()) return std::unexpected(type_error("no object"));
        auto keeper = std::make_shared<Keeper>();
        keeper->saw_host_object_early = call.this_object<Keeper>() != nullptr;
        keeper->self = call.this_value;
        return keeper;
    };
    ASSERT_TRUE(context_.register_class(std::move(shape)));

    Value made = eval("class Sub extends Keeper {}; globalThis.k = new Sub(); k");
    auto keeper = context_.unwrap<Keeper>(made);
    ASSERT_TRUE(keeper);
    EXPECT_FALSE(keeper->saw_host_object_early);
    ASSERT_TRUE(context_.set_global("kept", keeper->self));
    EXPECT_EQ(eval_string("[kept === k, kept instanceof Sub].join()"), "true,true");
    EXPECT_EQ(context_.unwrap<Keeper>(keeper->self), keeper);

    std::weak_ptr<Keeper> weak = keeper;
    keeper->self = Value();  // the host side lets go of its object
    keeper.reset();
    made = Value();
    eval("delete globalThis.k; delete globalThis.kept;");
    JS_RunGC(runtime_->js_runtime());
    EXPECT_TRUE(weak.expired());
}

TEST_F(HostClassTest, HostObjectsAreReleasedWithTheirScriptObjects) {
    register_counter();
    auto shared = std::make_shared<Counter>();
    std::weak_ptr<Counter> weak = shared;
    {
        auto wrapped = context_.wrap(std::move(shared));
        ASSERT_TRUE(wrapped);
    }
    JS_RunGC(runtime_->js_runtime());
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vesk::testing
