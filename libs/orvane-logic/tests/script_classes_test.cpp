// The script classes: registration, constructors scripts may not call,
// receiver checks and the listeners of surfaces and message ports.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "orvane/logic/script_classes.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using message_port::JSMessagePort;
using surface::JSSurface;

class ScriptClassesTest : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        ASSERT_TRUE(register_script_classes(context_));
        // The hidden classes, reachable for the tests.
        ASSERT_TRUE(context_.set_global("Surface", lookup_class_record<JSSurface>(context_)->constructor));
        ASSERT_TRUE(context_.set_global("Port", lookup_class_record<JSMessagePort>(context_)->constructor));
        ASSERT_TRUE(context_.set_global("File", lookup_class_record<fs::JSOvFile>(context_)->constructor));
    }
    std::string eval(const std::string& source) { return text_of(source); }
    template <typename T>
    void expose(const char* name, std::shared_ptr<T> record) {
        ASSERT_TRUE(context_.set_global(name, *context_.wrap(std::move(record))));
    }
};

constexpr const char* kCatch = "; 'no error' } catch (e) { JSON.stringify([e.name, e.code, e.message, e.data]) }";

TEST_F(ScriptClassesTest, OnlyTwoClassesAreGlobalAndAgainChangesNothing) {
    EXPECT_EQ(eval("['JSSurface', 'JSMessagePort', 'JSVideoContext', 'OvFile', 'JSUpdateManager']"
                   ".map((n) => typeof globalThis[n]).join()"),
              "undefined,undefined,function,undefined,function");
    EXPECT_TRUE(register_script_classes(context_));
    EXPECT_EQ(eval("typeof OvFile"), "undefined");
}

TEST_F(ScriptClassesTest, ConstructorsScriptsMayNotCall) {
    const std::pair<std::string, std::string> cases[] = {
        {"Surface", R"js(["Error","E_ILLEGAL_CONSTRUCTOR","Surface cannot be directly constructed",null])js"},
        {"Port", R"js(["Error","E_ILLEGAL_CONSTRUCTOR","MessagePort cannot be directly constructed",null])js"},
        {"File", R"js(["Error","E_ILLEGAL_CONSTRUCTOR","Use ov.fs.file(path)",null])js"},
        {"JSVideoContext",
         R"js(["Error","E_INVALID_ARG","Invalid parameter",{"bizCode":1002,"detail":"Use ov.createVideoContext()"}])js"},
        {"JSUpdateManager", R"js(["Error","E_ILLEGAL_CONSTRUCTOR","Invalid parameter",)js"
                            R"js({"bizCode":1002,"detail":"UpdateManager cannot be directly constructed"}])js"},
    };
    for (const auto& [name, error] : cases) EXPECT_EQ(eval("try { new " + name + "()" + kCatch), error) << name;
}

TEST_F(ScriptClassesTest, ReceiverChecks) {
    auto surface = std::make_shared<JSSurface>();
    expose("surface", surface);
    expose("port", std::make_shared<JSMessagePort>());
    const std::pair<std::string, std::string> cases[] = {
        {"Surface.prototype.onClose.call({}, () => {})",
         R"js(["TypeError","E_TYPE","Not instance of orvane_logic::surface::JSSurface",null])js"},
        {"Surface.prototype.onClose.call(port, () => {})",
         R"js(["TypeError","E_TYPE","Not instance of orvane_logic::surface::JSSurface",null])js"},
        {"Port.prototype.postMessage.call(surface, 1)",
         R"js(["TypeError","E_TYPE","Not instance of orvane_logic::message_port::JSMessagePort",null])js"},
        {"Port.prototype.onMessage.call(7, () => {})",
         R"js(["TypeError","E_TYPE","Not instance of orvane_logic::message_port::JSMessagePort",null])js"},
        {"Surface.prototype.onClose.call(Object.create(Surface.prototype), () => {})",
         R"js(["Error","E_INTERNAL","Failed to borrow for type orvane_logic::surface::JSSurface",null])js"},
        {"surface.onClose(5)", R"js(["TypeError","E_NOT_FUNCTION","Not JS Function",null])js"},
    };
    for (const auto& [call, error] : cases) EXPECT_EQ(eval("try { " + call + kCatch), error) << call;

    ASSERT_TRUE(surface->borrow.try_exclusive());
    EXPECT_EQ(eval("try { surface.onClose(() => {})" + std::string(kCatch)),
              R"js(["Error","E_INTERNAL","Failed to borrow for type orvane_logic::surface::JSSurface",null])js");
    surface->borrow.release_exclusive();
    EXPECT_EQ(surface->emitter->count("close"), 0u);
}

TEST_F(ScriptClassesTest, CloseListenersAndTheirUnsubscribe) {
    auto record = std::make_shared<JSSurface>();
    expose("surface", record);
    EXPECT_EQ(eval("globalThis.seen = []; globalThis.f = (r) => seen.push('f:' + r);"
                   "globalThis.off = surface.onClose(f); surface.onClose((r) => seen.push('g:' + r));"
                   "surface.onClose(f); [typeof off, off.length].join()"),
              "function,0");
    ASSERT_EQ(record->emitter->count("close"), 3u);
    const auto surface = context_.global().get("surface").value();
    const vesk::Value reason[] = {context_.string("user")};
    ASSERT_TRUE(surface_emitter_emit(context_, surface, "close", reason));
    EXPECT_EQ(eval("seen.join()"), "f:user,g:user,f:user");

    EXPECT_EQ(eval("[off(), off()].join()"), ",") << "both calls succeed";
    EXPECT_EQ(record->emitter->count("close"), 1u) << "both entries of f went with one call";

    const auto other = context_.eval("({})").value();
    EXPECT_EQ(surface_emitter_add(context_, other, "close", context_.global().get("f").value()).error().message,
              "Not instance of orvane_logic::surface::JSSurface");
}

TEST_F(ScriptClassesTest, PortsDeliverToTheirPeer) {
    auto a = std::make_shared<JSMessagePort>();
    auto b = std::make_shared<JSMessagePort>();
    a->peer = b;
    b->peer = a;
    expose("a", a);
    expose("b", b);
    EXPECT_EQ(eval("globalThis.got = []; globalThis.off = b.onMessage((d) => got.push(JSON.stringify(d)));"
                   "[a.postMessage({n: 1}), a.postMessage('two')].join() + '|' + got.join()"),
              R"js(,|{"n":1},"two")js");
    EXPECT_EQ(eval("off(); a.postMessage(3); got.length"), "2");

    b.reset();  // the peer is gone: nothing happens
    context_.global().set("b", context_.undefined());
    EXPECT_EQ(eval("String(a.postMessage(4))"), "undefined");
}

TEST_F(ScriptClassesTest, MakersFindTheirClassOnlyAfterRegistration) {
    auto context = runtime_->new_context();
    ASSERT_TRUE(context);
    const auto missing = lookup_class_record<fs::JSOvFile>(*context);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "E_INVALID_STATE");
    EXPECT_EQ(missing.error().message, "JS Class orvane_logic::fs::JSOvFile is not registered");
    EXPECT_EQ(instance_from_value<fs::JSOvFile>(*context, context->new_object()).error().message,
              "Not instance of orvane_logic::fs::JSOvFile");
    context->release();
}

}  // namespace
}  // namespace orvane::logic
