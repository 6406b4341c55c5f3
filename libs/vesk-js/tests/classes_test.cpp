/*
 * Checks how C++ objects are offered to scripts as classes, and how long both halves of such an
 * object live. A test describes a class, registers it in a context, then looks at one object from
 * both sides: scripts call it, and C++ unwraps it to read the native state. Later tests defer
 * registration until first use. The last ones force garbage collections and compare weak pointers
 * or live object counts, since native objects may hold script values that refer back to them.
 */
#include "support.h"

namespace vesk::testing {
namespace {

struct Counter {
    std::string label;
    int count = 0;
};

// Carries nothing; it gives the tests a second native type, to unwrap a Counter wrongly and to
// register separately.
struct Other {};

class HostClassTest : public RuntimeTest {
protected:
    // An assertion that fails in here returns from this helper only; the calling test goes on.
    void register_counter() {
        HostClass<Counter> shape;
        shape.name = "Counter";
        shape.length = 1;
        shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Counter>> {
            // Takes strings only, without conversion: new Counter(5) is refused instead of getting
            // the label "5".
            auto label = call.arg(0).as_string();
            if (!label) return std::unexpected(type_error("Counter: label must be a string"));
            return std::make_shared<Counter>(Counter{*label});
        };
        shape.methods.push_back({"increment", 0, [](const CallInfo& call) -> Result<Value> {
                                    auto self = call.this_object<Counter>();
                                    // Empty when the receiver is not a Counter, as when a script
                                    // borrows the method with call({}).
                                    if (!self) return std::unexpected(type_error("Illegal invocation"));
                                    // Returns the count after the step, so the first call on a new
                                    // object gives 1.
                                    return call.context.number(++self->count);
                                }});
        auto ctor = context_.register_class(std::move(shape));
        ASSERT_TRUE(ctor) << ctor.error().message;
    }
};

TEST_F(HostClassTest, ConstructCallAndUnwrap) {
    register_counter();
    // The closing expression is what eval returns; c itself stays visible to the later scripts in
    // this test.
    Value counter = eval("const c = new Counter('clicks'); c.increment(); c.increment(); c");
    auto native = context_.unwrap<Counter>(counter);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->label, "clicks");
    EXPECT_EQ(native->count, 2);
    // A wrong native type and a plain script object both give null, not an error.
    EXPECT_EQ(context_.unwrap<Other>(counter), nullptr);
    EXPECT_EQ(context_.unwrap<Counter>(eval("({})")), nullptr);

    EXPECT_EQ(eval_string("[c instanceof Counter, c.constructor === Counter, typeof Counter.prototype.increment].join()"),
              "true,true,function");
    // Without new the constructor must throw and not build an object.
    EXPECT_EQ(eval_string("try { Counter('x') } catch (e) { e instanceof TypeError }"), "true");
    EXPECT_EQ(eval_string("try { new Counter(5) } catch (e) { e.message }"), "Counter: label must be a string");
    EXPECT_EQ(eval_string("try { Counter.prototype.increment.call({}) } catch (e) { e.message }"), "Illegal invocation");
}

// Read-only accessors after the methods, a constructor that always refuses,
// and a method behind the argument-count check.
TEST_F(HostClassTest, GettersArityAndRefusingConstructor) {
    HostClass<Counter> shape;
    shape.name = "Tally";
    shape.construct = [](const CallInfo&) -> Result<std::shared_ptr<Counter>> {
        Error refused = host_error("E_REFUSED", "tallies come from the host");
        // Changes only the name, so scripts catch a TypeError that still carries the host's code.
        refused.name = "TypeError";
        return std::unexpected(std::move(refused));
    };
    // The first 1 is the length scripts read; the second is the number of arguments the wrapper
    // demands before the body runs. More are let through.
    shape.methods.push_back({"add", 1, with_arity_check(1, [](const CallInfo& call) -> Result<Value> {
                                 auto self = call.this_object<Counter>();
                                 if (!self) return std::unexpected(type_error("Illegal invocation"));
                                 // An argument that is not a number adds 0, which is why the
                                 // explicit undefined below leaves the total at 5.
                                 self->count += static_cast<int>(call.arg(0).as_number().value_or(0));
                                 return call.context.number(self->count);
                             })});
    shape.getters.push_back({"label", [](const CallInfo& call) -> Result<Value> {
                                 auto self = call.this_object<Counter>();
                                 if (!self) return std::unexpected(type_error("not a tally"));
                                 return call.context.string(self->label);
                             }});
    ASSERT_TRUE(context_.register_class(std::move(shape)));
    // Wrapping does not go through construct, so the host can make tallies although scripts
    // cannot.
    auto wrapped = context_.wrap(std::make_shared<Counter>(Counter{"votes"}));
    ASSERT_TRUE(wrapped);
    ASSERT_TRUE(context_.set_global("t", *wrapped));

    // With no setter, the assignment is ignored without an error and the label stays "votes". The
    // calls then add 2, and 3 more to make 5.
    EXPECT_EQ(eval_string("t.label = 'other'; [t.label, t.add(2), t.add(3, 'extra')].join()"), "votes,2,5");
    EXPECT_EQ(eval_string("JSON.stringify(Object.getOwnPropertyNames(Tally.prototype))"),
              R"(["add","label","constructor"])");
    // The missing setter is undefined, which join() prints as nothing, hence the two commas in a
    // row.
    EXPECT_EQ(eval_string("const d = Object.getOwnPropertyDescriptor(Tally.prototype, 'label');"
                          "[typeof d.get, d.set, d.enumerable].join()"),
              "function,,false");
    EXPECT_EQ(eval_string("try { Object.getOwnPropertyDescriptor(Tally.prototype, 'label').get.call({}) }"
                          " catch (e) { e.message }"),
              "not a tally");
    EXPECT_EQ(eval_string("try { new Tally() } catch (e) { [e instanceof TypeError, e.code, e.message].join('|') }"),
              "true|E_REFUSED|tallies come from the host");
    // The error's data holds the expected and actual counts, so scripts need not parse the
    // message.
    EXPECT_EQ(eval_string("try { t.add() } catch (e) {"
                          " [e instanceof TypeError, e.code, e.message, JSON.stringify(e.data)].join('|') }"),
              R"(true|E_INVALID_ARG|1 arguments required, but 0 found|{"expected":1,"got":0})");
    // An explicit undefined counts as an argument.
    EXPECT_EQ(eval_string("t.add(undefined)"), "5");
    EXPECT_EQ(eval_string("Tally.prototype.add.length"), "1");
}

TEST_F(HostClassTest, ScriptSubclassesAndExtensions) {
    register_counter();
    // The derived constructor reaches the native one through super(label), and fields set on
    // either side of the class stay on the same script object.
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
    // Both calls inside twice() land on the one native Counter behind the derived object.
    EXPECT_EQ(native->count, 2);
    EXPECT_EQ(eval_string("[p instanceof Page, p instanceof Counter, p.data.n, p.extra()].join()"),
              "true,true,1,extended");
}

TEST_F(HostClassTest, WrapAndRegistrationErrors) {
    // No class is registered for Counter yet, so there is no prototype to give the object.
    auto unregistered = context_.wrap(std::make_shared<Counter>());
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().code, "E_INVALID_ARG");

    register_counter();
    auto shared = std::make_shared<Counter>(Counter{"native"});
    // The script object shares ownership of the Counter and does not copy it, so the script's
    // increment shows in shared->count.
    auto wrapped = context_.wrap(shared);
    ASSERT_TRUE(wrapped);
    ASSERT_TRUE(context_.set_global("fromHost", *wrapped));
    EXPECT_EQ(eval_string("fromHost.increment(); fromHost instanceof Counter"), "true");
    EXPECT_EQ(shared->count, 1);

    // A repeated registration keeps the first class and publishes nothing new.
    auto again = context_.register_class(HostClass<Counter>{.name = "Counter2"});
    ASSERT_TRUE(again);
    ASSERT_TRUE(context_.set_global("again", *again));
    // The constructor handed back is the first one; the new name was never made a global.
    EXPECT_EQ(eval_string("again === Counter"), "true");
    EXPECT_EQ(eval_string("typeof Counter2"), "undefined");

    // Kept out of the globals and given no construct function: C++ may publish the constructor by
    // hand, but new on it still throws.
    auto hidden = context_.register_class(HostClass<Other>{.name = "Sealed", .global = false});
    ASSERT_TRUE(hidden);
    EXPECT_EQ(eval_string("typeof Sealed"), "undefined");
    ASSERT_TRUE(context_.set_global("Sealed", *hidden));
    EXPECT_EQ(eval_string("try { new Sealed() } catch (e) { e.message }"), "Illegal constructor");
}

// A host object may keep the script object it is made for (a page service
// handing its page object back to scripts), as long as it drops it itself.
struct Keeper {
    // A strong reference back to the script object that owns this one. The two keep each other
    // alive until the host clears it.
    Value self;
    bool saw_host_object_early = false;
};

TEST_F(HostClassTest, TheConstructorSeesTheObjectItCreates) {
    HostClass<Keeper> shape;
    shape.name = "Keeper";
    shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Keeper>> {
        if (!call.this_value.is_object()) return std::unexpected(type_error("no object"));
        auto keeper = std::make_shared<Keeper>();
        // The native half is attached only after construct returns, so asking for it here must
        // give null.
        keeper->saw_host_object_early = call.this_object<Keeper>() != nullptr;
        // Already the final script object, a Sub when a derived class is being constructed, and
        // not a placeholder.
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
    // Following the kept value back gives the same native object, not a second one.
    EXPECT_EQ(context_.unwrap<Keeper>(keeper->self), keeper);

    // Watches the object without holding it, so it expires as soon as the last owner goes.
    std::weak_ptr<Keeper> weak = keeper;
    keeper->self = Value();  // the host side lets go of its object
    // Each remaining handle has to go: this share, the value from eval, and the two globals. One
    // left behind would keep the object alive through the collection.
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
        // The share is moved in, so the script object becomes the only owner; leaving the block
        // drops the last handle to it.
        auto wrapped = context_.wrap(std::move(shared));
        ASSERT_TRUE(wrapped);
    }
    JS_RunGC(runtime_->js_runtime());
    EXPECT_TRUE(weak.expired());
}

// Classes put off until first needed: each case starts from a fresh
// context whose Counter class (global or not) is deferred, does one thing,
// and reads what it left.
int g_counter_makes = 0;

Result<void> make_counter(const Context& context) {
    // Counted on entry, before anything can fail, so the tests see each run of the maker.
    ++g_counter_makes;
    HostClass<Counter> shape{.name = "Counter"};
    shape.methods.push_back({"increment", 0, [](const CallInfo& call) -> Result<Value> {
                                 auto self = call.this_object<Counter>();
                                 if (!self) return std::unexpected(type_error("Illegal invocation"));
                                 return call.context.number(++self->count);
                             }});
    auto registered = context.register_class(std::move(shape));
    if (!registered) return std::unexpected(std::move(registered.error()));
    return {};
}

// A maker that always fails; it also shows whether a second deferral has replaced the first.
Result<void> refuse_counter(const Context&) { return std::unexpected(host_error("E_REFUSED", "no counters here")); }

TEST_F(HostClassTest, AClassOnFirstUseIsMadeOnceByWhateverFirstNeedsIt) {
    struct Case {
        const char* what;
        const char* global;
        // Run before the class is needed from C++; may be empty.
        const char* script;
        const char* script_result;
        // Tells whether the script alone caused the class to be made; 0 leaves that to the wrap
        // that follows.
        int makes_after_script;
        // What the global holds once a host object was wrapped.
        const char* global_after_wrap;
    };
    // A plain write to the deferred global makes the class once, and yet the written 5 is what
    // remains. Redefining the property makes nothing, and when the wrap later makes the class it
    // must leave the script's own value in place.
    const Case cases[] = {
        // The maker's own registration decides whether it is a global then.
        {"with no global, a wrap makes it", "", "typeof Counter", "undefined", 0, "function"},
        {"the global is listed but not made", "Counter", "Object.keys(globalThis).includes('Counter')", "true", 0,
         "function"},
        {"reading the global makes it", "Counter", "[typeof Counter, Counter === Counter, Counter.name].join()",
         "function,true,Counter", 1, "function"},
        {"a write before any read wins", "Counter",
         "Counter = 5; const d = Object.getOwnPropertyDescriptor(globalThis, 'Counter');"
         "[Counter, d.writable, d.enumerable, d.configurable].join()",
         "5,true,true,true", 1, "number"},
        {"a global the script replaced stays", "Counter",
         "Object.defineProperty(globalThis, 'Counter', { value: 'mine', configurable: true }); Counter", "mine", 0,
         "string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old context goes first, because a class made in one case would already be present in
        // the next.
        context_.release();
        auto fresh = runtime_->new_context();
        ASSERT_TRUE(fresh);
        context_ = *fresh;
        g_counter_makes = 0;
        ASSERT_TRUE(context_.register_class_on_first_use<Counter>(c.global, make_counter));
        // A second deferral of the same class changes nothing.
        ASSERT_TRUE(context_.register_class_on_first_use<Counter>(c.global, refuse_counter));
        // Deferring alone runs no maker, not even for a class listed as a global.
        EXPECT_EQ(g_counter_makes, 0);
        EXPECT_EQ(eval_string(c.script), c.script_result);
        EXPECT_EQ(g_counter_makes, c.makes_after_script);

        auto shared = std::make_shared<Counter>(Counter{"host"});
        auto wrapped = context_.wrap(shared);
        ASSERT_TRUE(wrapped) << wrapped.error().message;
        ASSERT_TRUE(context_.set_global("fromHost", *wrapped));
        // Works in the rows where the global is now a number or a string, so objects do not find
        // their class through the global name.
        EXPECT_EQ(eval_string("fromHost.increment()"), "1");
        EXPECT_EQ(shared->count, 1);
        EXPECT_TRUE(context_.class_record<Counter>().has_value());
        EXPECT_EQ(eval_string("typeof Counter"), c.global_after_wrap);
        // Exactly one run in total, whether the script or the wrap came first.
        EXPECT_EQ(g_counter_makes, 1);
    }
}

TEST_F(HostClassTest, AClassOnFirstUseGivesWayToARegistrationAndReportsItsMakersFailure) {
    g_counter_makes = 0;
    ASSERT_TRUE(context_.register_class_on_first_use<Counter>("Counter", make_counter));
    // An outright registration replaces the pending one. This shape has no methods, so a missing
    // increment proves that the deferred maker was not used.
    ASSERT_TRUE(context_.register_class(HostClass<Counter>{.name = "Counter"}));
    EXPECT_EQ(eval_string("typeof Counter.prototype.increment"), "undefined");
    EXPECT_TRUE(context_.wrap(std::make_shared<Counter>()));
    EXPECT_EQ(g_counter_makes, 0);

    ASSERT_TRUE(context_.register_class_on_first_use<Other>("Refused", refuse_counter));
    // Reading the global runs the maker, and its error is thrown into the script with code and
    // message intact.
    EXPECT_EQ(eval_string("try { Refused } catch (e) { [e.code, e.message].join('|') }"), "E_REFUSED|no counters here");
    auto wrapped = context_.wrap(std::make_shared<Other>());
    ASSERT_FALSE(wrapped);
    // The wrap reports a class that is not registered, not the maker's own code, and no record is
    // left behind.
    EXPECT_EQ(wrapped.error().code, "E_INVALID_ARG");
    EXPECT_FALSE(context_.class_record<Other>().has_value());
}

}  // namespace
// Keeps a script callback that closes over its own instance, and reports it.
struct Listener {
    Value callback;
    // Must report each value the object keeps. Otherwise the collector cannot see the link from
    // the native object to its callback, and a cycle through it is never freed.
    void gc_mark(const GcMarker& mark) const { mark(callback); }
};

class TracedClassTest : public RuntimeTest {
protected:
    void register_listener() {
        HostClass<Listener> shape;
        shape.name = "Listener";
        shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Listener>> {
            // Keeps whatever is passed, without checking that it can be called.
            return std::make_shared<Listener>(Listener{call.arg(0)});
        };
        ASSERT_TRUE(context_.register_class(std::move(shape)));
    }
};

TEST_F(TracedClassTest, CyclesThroughKeptValuesAreCollected) {
    register_listener();
    // Clears leftovers of the set-up first, so that the baseline holds live objects only.
    runtime_->collect_garbage();
    const auto baseline = runtime_->live_object_count();
    // Each round makes a cycle: the listener keeps the callback, the callback closes over l, and l
    // is the listener. Reference counts alone would never free these 200.
    eval("for (let i = 0; i < 200; ++i) { let l; l = new Listener(() => l); }");
    // A kept instance and its callback survive a collection.
    eval("globalThis.kept = (() => { let l; l = new Listener(() => l); return l; })();");
    runtime_->collect_garbage();
    // The callback returns its own listener, so an object as the result shows that both halves of
    // the cycle survived.
    EXPECT_EQ(context_.unwrap<Listener>(eval("kept"))->callback.call()->is_object(), true);
    eval("delete globalThis.kept;");
    runtime_->collect_garbage();
    // An exact match: one leaked cycle out of the 200, or the deleted kept one, would raise the
    // count.
    EXPECT_EQ(runtime_->live_object_count(), baseline);
}

TEST_F(TracedClassTest, ValuesOfSharedHostObjectsStayRoots) {
    register_listener();
    auto callback = eval("(() => ({ alive: true }))");
    auto shared = std::make_shared<Listener>(Listener{callback});
    // Drops the test's own handle, so the callback is held by the Listener alone.
    callback = Value();
    {
        auto wrapped = context_.wrap(shared);
        ASSERT_TRUE(wrapped);
        ASSERT_TRUE(context_.set_global("wrapped", *wrapped));
    }
    // The script object can now be collected, while shared keeps the native half and so must keep
    // its callback too.
    eval("delete globalThis.wrapped;");
    runtime_->collect_garbage();
    // C++ still owns the record: its callback was not collected under it.
    auto result = shared->callback.call();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("alive")->as_bool(), true);
}

// Takes a share of itself while it is being marked, as another thread
// locking a weak pointer in the middle of a collection would.
struct SharingListener : std::enable_shared_from_this<SharingListener> {
    Value callback;
    // Mutable because gc_mark is const. Once filled, it makes the object own a share of itself.
    mutable std::shared_ptr<const SharingListener> taken;
    void gc_mark(const GcMarker& mark) const {
        mark(callback);
        // Only the first marking takes a share, so the use count changes in the middle of a
        // collection and then stays put.
        if (!taken) taken = shared_from_this();
    }
};

TEST_F(TracedClassTest, ASharePickedUpDuringACollectionKeepsTheCountsWhole) {
    HostClass<SharingListener> shape;
    shape.name = "SharingListener";
    shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<SharingListener>> {
        auto listener = std::make_shared<SharingListener>();
        listener->callback = call.arg(0);
        return listener;
    };
    ASSERT_TRUE(context_.register_class(std::move(shape)));
    eval("globalThis.kept = new SharingListener(() => ({ alive: true }));");
    // The script object is the only owner as this collection begins; marking adds the second share
    // while it runs.
    runtime_->collect_garbage();
    auto listener = context_.unwrap<SharingListener>(eval("kept"));
    ASSERT_TRUE(listener);
    // Without a stable answer the second pass skips the callback and its
    // count ends one short: the next collection frees it under its owner.
    runtime_->collect_garbage();
    runtime_->collect_garbage();
    auto result = listener->callback.call();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("alive")->as_bool(), true);
    // Breaks the object's hold on itself; with the share still in place its use count would never
    // reach zero.
    listener->taken.reset();
}

TEST_F(TracedClassTest, HostObjectsGoWithTheirContext) {
    register_listener();
    runtime_->collect_garbage();
    const auto baseline = runtime_->live_object_count();
    auto context = runtime_->new_context();
    ASSERT_TRUE(context);
    HostClass<Listener> shape;
    shape.name = "Listener";
    shape.construct = [](const CallInfo& call) -> Result<std::shared_ptr<Listener>> {
        return std::make_shared<Listener>(Listener{call.arg(0)});
    };
    // The new context gets its own registration; the one in the fixture's context does not serve
    // it.
    ASSERT_TRUE(context->register_class(std::move(shape)));
    // Script keeps its instance (and so its context) alive past the release.
    Value held = *context->eval("globalThis.l = new Listener(() => globalThis.l); l");
    // The temporary share from unwrap ends with this statement, leaving the script object as the
    // owner.
    std::weak_ptr<Listener> weak = context->unwrap<Listener>(held);
    ASSERT_FALSE(weak.expired());
    EXPECT_FALSE(context->store().closed());
    context->release();
    // Checked before any collection: the release itself must drop native objects, even though held
    // still refers to the script half.
    EXPECT_TRUE(weak.expired());
    // The last handle into the released context. Without this step its objects would still be
    // counted against the baseline.
    held = Value();
    runtime_->collect_garbage();
    EXPECT_EQ(runtime_->live_object_count(), baseline);
}

}  // namespace vesk::testing
