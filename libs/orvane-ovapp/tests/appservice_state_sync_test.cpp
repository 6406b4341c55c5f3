// A page's state kept in step with its logic, through the page's in-process
// bridge endpoint: the page's frames are admitted and dispatched by the host
// side, what reaches the logic is handled on a worker of the test thread, and
// the frames posted to the page are recorded. Also the two scripts pushed at
// the page's Ready.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appservice_test_support.h"
#include "bridge_test_support.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/bridge/ready_pushes.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_document.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;
namespace br = bridge;

constexpr std::string_view kSyncLogic = R"(
    __registerPage('pages/s', { data: { n: 1 } });
    // One batch straight to the native member: its callback's statuses and
    // its promise's outcome are recorded.
    globalThis.statuses = [];
    globalThis.outcomes = [];
    globalThis.submit = (ops, withCallback) => {
      const page = __ovGetPage('pid-s');
      const callback = withCallback ? (status) => { statuses.push(status); } : undefined;
      page._setData(ops, callback).then(() => { outcomes.push('resolved'); },
                                        (e) => { outcomes.push(e.code + ' ' + e.message); });
    };
)";

constexpr char kSyncPage[] = "pid-s";
constexpr std::string_view kSyncHello = R"({"v":2,"kind":"hello","nonce":"n1","role":"view","protocolsSupported":[2]})";

// Posts like the recording poster until told to fail.
class SwitchablePoster final : public br::PagePoster {
public:
    std::expected<void, OvAppError> post(const std::optional<br::BridgeRoute>&, std::string frame) override {
        if (failing) return std::unexpected(OvAppError::web_view("WebView not ready"));
        frames.push_back(std::move(frame));
        return {};
    }
    bool failing = false;
    std::vector<std::string> frames;
};

class StateSync : public LogicWorkerFixture {
protected:
    void SetUp() override {
        LogicWorkerFixture::SetUp();
        std::ofstream(dir_.path() / "logic.js", std::ios::binary) << kSyncLogic;
        instance_ = instance_with_logic("app.sync", dir_.path(), "logic.js");
        ASSERT_TRUE(handle(CreateContext{instance_}));
        app_ = construct_ovapp("app.sync", nullptr, nullptr, false, OvAppKind::Regular);
        poster_ = std::make_shared<SwitchablePoster>();
        // The host side hands what is meant for logic to this list; pump()
        // has the worker handle it.
        endpoint_ = br::PageBridgeEndpoint::create(
            {{kSyncPage, "app.sync", "pages/s"}, app_, poster_,
             [this](br::LogicBridgeMessage m) -> std::expected<void, OvAppError> {
                 to_logic_.push_back(std::move(m));
                 return {};
             },
             {}});
        port_ = br::make_endpoint_page_port(endpoint_);
        instance_->set_page_port(kSyncPage, port_);
        auto [reply, answer] = messaging::oneshot<CreatePageReply>();
        ASSERT_TRUE(handle(CreatePage{instance_, "pages/s", std::string(kSyncPage), std::move(reply)}));
        auto created = answer.try_receive();
        ASSERT_TRUE(created);
        ASSERT_TRUE(*created) << to_string(created->error());
    }

    // The page sends one frame: admitted and dispatched by the host side,
    // then whatever reached the logic is handled.
    void page_sends(std::string_view frame) {
        auto admitted = br::admit_inbound_frame(*endpoint_, frame);
        ASSERT_TRUE(admitted) << frame;
        ASSERT_TRUE(br::dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*admitted))) << frame;
        pump();
    }
    void pump() {
        for (auto& message : std::exchange(to_logic_, {})) logic_gets(std::move(message));
        idle();
    }
    void logic_gets(br::LogicBridgeMessage message) {
        ASSERT_TRUE(handle(BridgeMessage{instance_, PageRef{"pages/s", kSyncPage},
                                         br::logic_bridge_task(endpoint_, std::move(message))}));
    }
    void idle() { runtime->run_for(std::chrono::milliseconds(20)); }
    br::SessionWorkId binding() {
        std::lock_guard lock(endpoint_->session()->mutex);
        return endpoint_->session()->state->work->id;
    }
    std::vector<std::string> take_frames() { return std::exchange(poster_->frames, {}); }
    // Hands one batch to `_setData` and lets its task run.
    void submit(std::string_view ops, bool with_callback = true) {
        read(fmt::format("submit({}, {})", json(std::string(ops)).dump(), with_callback ? "true" : "false"));
        idle();
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<FakeInstance> instance_;
    std::shared_ptr<OvApp> app_;
    std::shared_ptr<SwitchablePoster> poster_;
    std::shared_ptr<br::PageBridgeEndpoint> endpoint_;
    std::shared_ptr<PagePort> port_;
    std::vector<br::LogicBridgeMessage> to_logic_;
};

TEST_F(StateSync, APatchIsAckedByThePage) {
    page_sends(kSyncHello);
    const auto hello = take_frames();  // helloAck, ready, then the state
    ASSERT_EQ(hello.size(), 3u);
    EXPECT_EQ(json::parse(hello[0])["kind"], "helloAck");
    EXPECT_EQ(json::parse(hello[1])["kind"], "ready");
    EXPECT_EQ(hello[2], R"({"v":2,"kind":"state.snapshot","rev":1,"state":{"n":1}})");
    EXPECT_EQ(port_->view_ready(), true);

    submit(R"([{"op":"replace","path":"/n","value":2}])");
    EXPECT_EQ(take_frames(), (std::vector<std::string>{
                                 R"({"v":2,"kind":"state.patch","baseRev":1,"rev":2,"ops":[{"op":"replace","path":"/n","value":2}],"ack":true})"}));
    EXPECT_EQ(read("outcomes"), json::parse(R"(["resolved"])")) << "the promise does not wait for the ack";
    EXPECT_EQ(read("statuses"), json::array());

    page_sends(R"({"v":2,"kind":"state.ack","rev":2})");
    EXPECT_EQ(read("statuses"), json::parse(R"(["acked"])"));
    page_sends(R"({"v":2,"kind":"state.ack","rev":2})");
    EXPECT_EQ(read("statuses"), json::parse(R"(["acked"])")) << "settled once";
    EXPECT_TRUE(take_frames().empty());
}

TEST_F(StateSync, ViewReadyFollowsTheDocument) {
    page_sends(kSyncHello);
    take_frames();
    ASSERT_EQ(port_->view_ready(), true);
    // The document ends (unload, renderer loss, eviction): not ready until the next one is.
    br::mark_page_unloaded(*endpoint_);
    EXPECT_EQ(port_->view_ready(), false);
    submit(R"([{"op":"replace","path":"/n","value":2}])");
    EXPECT_TRUE(take_frames().empty()) << "nothing goes to a document that is gone";
    // A new document's hello: ready again once its state went out.
    page_sends(kSyncHello);
    EXPECT_EQ(port_->view_ready(), true);
    // A new document's work replaces the old one before its ready: not ready meanwhile.
    endpoint_->begin_session_work(br::BrowserDocumentCaller{});
    EXPECT_EQ(port_->view_ready(), false);
}

TEST_F(StateSync, UnbindBeforeTheAckDropsTheBatch) {
    page_sends(kSyncHello);
    take_frames();
    const auto bound = binding();
    submit(R"([{"op":"add","path":"/m","value":true}])");
    ASSERT_EQ(take_frames().size(), 1u);

    logic_gets(br::logic::Unbind{bound});
    idle();
    EXPECT_EQ(read("statuses"), json::parse(R"(["dropped"])"));
    page_sends(R"({"v":2,"kind":"state.ack","rev":2})");
    EXPECT_EQ(read("statuses"), json::parse(R"(["dropped"])")) << "a late ack changes nothing";
    EXPECT_TRUE(take_frames().empty()) << "nothing is sent to the page";

    // Later batches of the unbound document are dropped before they are numbered.
    submit("[]");
    EXPECT_EQ(read("statuses"), json::parse(R"(["dropped","dropped"])"));
    EXPECT_TRUE(take_frames().empty());
}

TEST_F(StateSync, BatchOutcomes) {
    page_sends(kSyncHello);
    take_frames();

    submit("[]", false);  // no callback: no ack asked, no status ever
    EXPECT_EQ(take_frames(), (std::vector<std::string>{R"({"v":2,"kind":"state.patch","baseRev":1,"rev":2,"ops":[]})"}));

    submit(R"([{"path":"/n"}])");  // refused, and its revision is used up
    EXPECT_EQ(read("outcomes[1]"), "E_INTERNAL missing field `op` at line 1 column 14");
    EXPECT_TRUE(take_frames().empty());

    submit(R"(["remove","/n"])");  // the array form of one operation is no operation list
    EXPECT_EQ(read("outcomes[2]"), "E_INTERNAL invalid type: string \"remove\", expected struct JsonPatchOp at line 1 column 9");

    submit(R"([["remove","/n"]])");
    EXPECT_EQ(take_frames(), (std::vector<std::string>{
                                 R"({"v":2,"kind":"state.patch","baseRev":4,"rev":5,"ops":[["remove","/n"]],"ack":true})"}));

    poster_->failing = true;  // the view is gone: the promise rejects, no status
    submit("[]");
    EXPECT_EQ(read("outcomes[4]"), "E_INTERNAL WebView error: WebView not ready");
    poster_->failing = false;
    EXPECT_EQ(read("statuses"), json::array());

    // An ack of another document leaves the entry; the right one settles it.
    logic_gets(br::logic::StateAck{binding() + 1, std::nullopt, 5});
    EXPECT_EQ(read("statuses"), json::array());
    page_sends(R"({"v":2,"kind":"state.ack","rev":5})");
    EXPECT_EQ(read("statuses"), json::parse(R"(["acked"])"));
}

TEST_F(StateSync, ABatchBeforeTheHelloIsDeferredToTheSnapshot) {
    // The document's work exists before its page speaks.
    const auto work = endpoint_->begin_session_work(br::BrowserDocumentCaller{});
    {
        std::lock_guard lock(endpoint_->session()->mutex);
        endpoint_->session()->state->ready = false;
    }
    logic_gets(br::logic::Bind{work->id});
    read("globalThis.flushed = null; const p = __ovGetPage('pid-s'); p.setData({ n: 5 });"
         "p.flush().then(() => { flushed = 'ok'; }, (e) => { flushed = e.message; });");
    idle();
    EXPECT_EQ(read("flushed"), "ok");
    EXPECT_TRUE(take_frames().empty());

    {
        std::lock_guard lock(endpoint_->session()->mutex);
        endpoint_->session()->state->ready = true;
    }
    logic_gets(br::logic::Ready{work->id, std::nullopt});
    idle();
    EXPECT_EQ(take_frames(), (std::vector<std::string>{R"({"v":2,"kind":"state.snapshot","rev":1,"state":{"n":5}})"}));
    logic_gets(br::logic::Ready{work->id, std::nullopt});
    idle();
    EXPECT_TRUE(take_frames().empty()) << "one snapshot per binding";
}

TEST_F(StateSync, SnapshotRequestsAnswerTheRevisionWithoutRaisingIt) {
    page_sends(kSyncHello);
    take_frames();
    for (const char* id : {"s1", "s2"}) {
        page_sends(fmt::format(R"({{"v":2,"kind":"req","id":"{}","method":"state.getSnapshot","cap":"state"}})", id));
    }
    EXPECT_EQ(take_frames(), (std::vector<std::string>{
                                 R"({"v":2,"kind":"res","id":"s1","ok":true,"result":{"rev":1,"state":{"n":1}}})",
                                 R"({"v":2,"kind":"res","id":"s2","ok":true,"result":{"rev":1,"state":{"n":1}}})"}));
}

TEST(ReadyPushes, Scripts) {
    EXPECT_EQ(br::display_language_script(4, "zh-CN"),
              R"(var f = window.__orvaneApplyDisplayLanguage; if (f) f("zh-CN", 4);)");
    EXPECT_EQ(br::display_language_script(1, "a\"b"), R"(var f = window.__orvaneApplyDisplayLanguage; if (f) f("a\"b", 1);)");
    const std::string context = R"({"sizeClass":"compact","width":400,"height":800,"canDock":false})";
    EXPECT_EQ(br::surface_context_script(context, 3),
              "var f = window.__orvaneApplySurfaceContext; if (f) f(" + context + ", 3);");
}

// The compact form the page script writes is read on a shorter way; texts
// close to it that the record reading refuses stay refused.
TEST(CheckPatchOps, TheWrittenFormPassesAndNearMissesAreRefused) {
    for (std::string_view ops : {R"([])", R"([{"op":"remove","path":"/n"}])",
                                 R"([{"op":"replace","path":"/n","value":{"a":[1,"\u00e9\"",null]}},{"op":"add","path":"/é","value":"x"}])"}) {
        EXPECT_TRUE(check_patch_ops(ops)) << ops;
    }
    for (std::string_view ops : {
             R"([{"op":"replace","path":"/n","value":}])",
             R"([{"op":"replace","path":"/n","value":1},])",
             R"([{"op":"replace","path":"/n"}]x)",
             R"([{"op":"replace","path":"/n"})",
             R"([{"op":1,"path":"/n"}])",
             R"([{"op":"add","path":"/n","value":1,"op":"x"}])",
             R"([{"op":"replace","path":"\ud800"}])",
             "[{\"op\":\"replace\",\"path\":\"\xED\xA0\x80\"}]",
             R"([{"op":"replace","path":"/n","value":"\q"}])",
             R"([{"op":"replace","path":"/n","value":"\u12"}])",
             "[{\"op\":\"add\",\"path\":\"/n\",\"value\":\"a\x01\"}]",
             R"([{"op":"add","path":"/n","value":"a)",
         }) {
        EXPECT_FALSE(check_patch_ops(ops)) << ops;
    }
}

TEST(ReadyPushes, SurfaceContextFirstThenTheLanguage) {
    const std::string context = R"({"sizeClass":"regular","width":1,"height":2,"canDock":true})";
    const bool provider_is_ours = install_surface_context_provider([context](std::string_view app) -> std::optional<std::string> {
        if (app == "app.surface") return context;
        return std::nullopt;
    });
    const auto [language, revision] = current_display_language_state();
    const std::string language_script = br::display_language_script(revision, language.effective);

    // No surface context for the app: only the language, and the sequence still advances.
    RecordingPagePort plain("app.plain", PageRef{"pages/p", "p1"});
    const auto before = next_surface_context_revision();
    br::push_ready_scripts(plain);
    EXPECT_EQ(plain.scripts(), (std::vector<std::string>{language_script}));
    EXPECT_EQ(next_surface_context_revision(), before + 2);

    if (!provider_is_ours) GTEST_SKIP() << "another provider was installed first in this process";
    RecordingPagePort surfaced("app.surface", PageRef{"pages/p", "p2"});
    br::push_ready_scripts(surfaced);
    EXPECT_EQ(surfaced.scripts(), (std::vector<std::string>{br::surface_context_script(context, before + 3), language_script}));
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
