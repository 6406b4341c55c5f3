#pragma once
// Shared helpers of the script runtime host tests: a fake mini-app instance and
// a logic context on the test thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/logic_worker.h>
#include <orvane/ovapp/appservice/page_port.h>
#include <orvane/ovapp/appservice/state_sync.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/common/watched.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>

#include "test_support.h"

namespace orvane::ovapp::appservice::testing {

using namespace std::chrono_literals;

using test::kPatience;
using test::LogCapture;

inline std::uint64_t next_session_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter++;
}

struct RecordedBatch {
    PageRef page;
    nlohmann::json ops;
    std::chrono::steady_clock::time_point at;
};

// A page as its logic reaches it, recording every record sent to it. Its
// session work is binding 1 without a route until a test changes it; it is
// ready and view-ready.
class RecordingPagePort final : public PagePort {
public:
    struct Sent {
        std::uint8_t kind = 0;
        std::optional<bridge::SessionWorkId> binding;
        nlohmann::json record;  // the members as one object
        std::chrono::steady_clock::time_point at;
    };

    RecordingPagePort(std::string app_id, PageRef page) : app_id_(std::move(app_id)), page_(std::move(page)) {}

    const std::string& instance_id() const override { return page_.instance_id; }
    const std::string& app_id() const override { return app_id_; }
    const std::string& path() const override { return page_.path; }
    PatchScope patch_scope() const override {
        std::lock_guard lock(mutex_);
        return PatchScope{binding_, std::nullopt};
    }
    bool session_ready() const override { return session_ready_.load(); }
    bool departed() const override { return departed_.load(); }
    std::optional<bool> view_ready() const override { return view_ready_.load(); }
    void mark_view_ready() override { view_ready_ = true; }
    std::unique_lock<std::mutex> lock_outbound() override { return std::unique_lock(outbound_); }
    std::expected<void, OvAppError> send_record(std::optional<bridge::SessionWorkId> binding,
                                                const std::optional<bridge::BridgeRoute>&, std::uint8_t kind,
                                                std::vector<std::pair<std::string, std::string>> members) override {
        std::function<void(const Sent&)> observer;
        Sent sent{kind, binding, nlohmann::json::object(), std::chrono::steady_clock::now()};
        {
            std::lock_guard lock(mutex_);
            if (failure_) return std::unexpected(*failure_);
            for (auto& [name, text] : members) sent.record[name] = nlohmann::json::parse(text);
            sent_.push_back(sent);
            observer = observer_;
        }
        if (observer) observer(sent);
        return {};
    }
    void push_script(std::string script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }

    void set_binding(std::optional<bridge::SessionWorkId> binding) {
        std::lock_guard lock(mutex_);
        binding_ = binding;
    }
    void set_session_ready(bool ready) { session_ready_ = ready; }
    void set_view_ready(bool ready) { view_ready_ = ready; }
    void set_departed(bool departed) { departed_ = departed; }
    void fail_with(std::optional<OvAppError> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    // Sees each record after it was recorded (on the sending thread).
    void observe(std::function<void(const Sent&)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    std::string app_id_;
    PageRef page_;
    mutable std::mutex mutex_;
    std::mutex outbound_;
    std::optional<bridge::SessionWorkId> binding_ = 1;
    std::atomic<bool> session_ready_{true};
    std::atomic<bool> view_ready_{true};
    std::atomic<bool> departed_{false};
    std::optional<OvAppError> failure_;
    std::function<void(const Sent&)> observer_;
    std::vector<Sent> sent_;
    std::vector<std::string> scripts_;
};

class FakeInstance : public LogicInstance {
public:
    FakeInstance(std::string app_id, ServiceSender sender = {}, bool logic = true, OvAppKind kind = OvAppKind::Regular)
        : app_id_(std::move(app_id)), sender_(std::move(sender)), logic_(logic), kind_(kind) {}

    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return session_id_; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return logic_; }
    bool session_terminated() const override { return terminated_.load(); }
    ServiceSender service_sender() const override { return sender_; }

    // One port per page instance id (a recording one unless a test set
    // another); none for a disposed page.
    std::shared_ptr<PagePort> page_port(const PageRef& page) const override {
        std::lock_guard lock(mutex_);
        if (disposed_pages_.contains(page.instance_id)) return nullptr;
        auto& port = ports_[page.instance_id];
        if (!port) port = std::make_shared<RecordingPagePort>(app_id_, page);
        return port;
    }
    void set_page_port(const std::string& instance_id, std::shared_ptr<PagePort> port) {
        std::lock_guard lock(mutex_);
        ports_[instance_id] = std::move(port);
    }
    // The recording port of a page instance id (made on first use).
    std::shared_ptr<RecordingPagePort> port(const std::string& instance_id, const std::string& path = "") {
        return std::dynamic_pointer_cast<RecordingPagePort>(page_port(PageRef{path, instance_id}));
    }

    asio::awaitable<void> await_session_terminated() override { co_await terminated_signal_.wait_true(); }
    LogicSource logic_source() const override {
        std::lock_guard lock(mutex_);
        return source_;
    }
    bool has_page_instance(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        return !disposed_pages_.contains(std::string(id));
    }
    std::vector<std::string> page_stack() const override {
        std::lock_guard lock(mutex_);
        return stack_;
    }
    void lower_worker_starts() override { ++removals_; }
    std::vector<std::string> page_paths() const override {
        std::lock_guard lock(mutex_);
        return page_paths_;
    }
    void logic_failed(std::string report) override {
        std::lock_guard lock(mutex_);
        logic_failure_ = std::move(report);
    }
    void set_page_paths(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        page_paths_ = std::move(paths);
    }
    std::optional<std::string> logic_failure() const {
        std::lock_guard lock(mutex_);
        return logic_failure_;
    }

    void terminate() {
        terminated_ = true;
        terminated_signal_.set(true);
    }
    void set_logic_source(LogicSource source) {
        std::lock_guard lock(mutex_);
        source_ = std::move(source);
    }
    void dispose_page(std::string id) {
        std::lock_guard lock(mutex_);
        disposed_pages_.insert(std::move(id));
    }
    void set_page_stack(std::vector<std::string> ids) {
        std::lock_guard lock(mutex_);
        stack_ = std::move(ids);
    }
    // How often a RemoveContext for this instance was handled.
    int removals() const { return removals_.load(); }

    // The state patches sent to every page so far, in order.
    std::vector<RecordedBatch> batches() const {
        std::vector<RecordedBatch> out;
        std::lock_guard lock(mutex_);
        for (const auto& [id, any] : ports_) {
            auto port = std::dynamic_pointer_cast<RecordingPagePort>(any);
            if (!port) continue;
            for (const auto& sent : port->sent()) {
                if (sent.kind == kKindStatePatch) out.push_back({PageRef{port->path(), id}, sent.record["ops"], sent.at});
            }
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        return out;
    }

private:
    std::string app_id_;
    std::uint64_t session_id_ = next_session_id();
    ServiceSender sender_;
    bool logic_;
    OvAppKind kind_;
    std::atomic<bool> terminated_{false};
    WatchedFlag terminated_signal_{false};
    std::atomic<int> removals_{0};
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<PagePort>> ports_;
    LogicSource source_;
    std::set<std::string> disposed_pages_;
    std::vector<std::string> stack_;
    std::vector<std::string> page_paths_;
    std::optional<std::string> logic_failure_;
};

// Runs `task` on the runtime's loop (on the test thread) until it ends; false
// when it did not end in time.
inline bool run_task(vesk::Runtime& runtime, asio::awaitable<void> task,
                     std::chrono::milliseconds timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(runtime.io(), std::move(task), [done](std::exception_ptr) { *done = true; });
    return runtime.run_until([&] { return *done; }, timeout);
}

// A script worker on the test thread: its runtime and its worker record, and
// the handling of one message at a time.
class LogicWorkerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created) << vesk::to_string(created.error());
        runtime = std::move(*created);
        worker.runtime = runtime.get();
    }

    void TearDown() override {
        if (worker.logic_context) {
            run_task(*runtime, teardown_logic_context(worker.logic_context));
            worker.logic_context.release();
        }
        runtime.reset();
    }

    // Handles `message` as the worker's receive loop would; false when it did
    // not end in time.
    bool handle(ServiceMessage message) {
        return run_task(*runtime, handle_service_message(worker, std::move(message)));
    }

    // An instance whose logic entry is `entry` in `dir`.
    static std::shared_ptr<FakeInstance> instance_with_logic(std::string app_id, const std::filesystem::path& dir,
                                                             std::optional<std::string> entry) {
        auto instance = std::make_shared<FakeInstance>(std::move(app_id));
        LogicSource source;
        source.entry = std::move(entry);
        source.bundle_dir = dir;
        instance->set_logic_source(std::move(source));
        return instance;
    }

    // Evaluates `source` in the worker's current context; its JSON value.
    nlohmann::json read(std::string_view source) {
        auto value = worker.logic_context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        if (!value || value->is_undefined()) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }

    std::unique_ptr<vesk::Runtime> runtime;
    LogicWorker worker;
};

inline asio::awaitable<void> bind_state(PageService service, bridge::SessionWorkId binding) {
    auto guard = co_await service.bridge_state()->mutex.lock();
    if (guard) apply_bind_state(service.bridge_state()->state, binding);
}

// A runtime on the test thread with one prepared logic context.
class LogicContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created) << vesk::to_string(created.error());
        runtime = std::move(*created);
        instance = std::make_shared<FakeInstance>("app.test");
        auto prepared = build_logic_context(*runtime, instance, 0);
        ASSERT_TRUE(prepared) << vesk::to_string(prepared.error());
        context = std::move(*prepared);
    }

    void TearDown() override {
        // An answering observer holds its page's service, which holds the port:
        // left in place, the cycle kept the page's unanswered patches and their
        // script callbacks past the runtime.
        for (const auto& port : answering_) port->observe(nullptr);
        context.release();
        runtime.reset();
    }

    // Evaluates `source`; fails the test on a throw.
    vesk::Value eval(std::string_view source) {
        auto value = context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        runtime->run_pending_jobs();
        return value ? *value : vesk::Value();
    }

    // The message of what `source` throws, or "" when it does not throw.
    std::string thrown(std::string_view source) {
        auto value = context.eval(source);
        runtime->run_pending_jobs();
        return value ? std::string() : value.error().message;
    }

    nlohmann::json read(std::string_view source) {
        auto value = eval(source);
        if (value.is_undefined()) return nullptr;
        auto converted = value.to_json();
        EXPECT_TRUE(converted);
        return converted ? *converted : nlohmann::json();
    }

    // A copy of the page service of `id` (the test fails without one).
    PageService page_service(const std::string& id) {
        auto found = lookup_page_service(context, id);
        EXPECT_TRUE(found && *found) << "no page service " << id;
        return found && *found ? **found : PageService(PageRef{}, nullptr);
    }

    // Applies Bind of `binding` to the page's state, as the page bridge does.
    void bind_page(const std::string& id, bridge::SessionWorkId binding) {
        auto service = page_service(id);
        EXPECT_TRUE(run_task(*runtime, bind_state(service, binding)));
    }

    // Answers every patch that asks for it with "state.ack" of its revision.
    void acknowledge_patches(const std::string& id) {
        auto service = page_service(id);
        auto port = instance->port(id);
        ASSERT_TRUE(port);
        answering_.push_back(port);
        port->observe([this, service](const RecordingPagePort::Sent& sent) {
            if (sent.kind != kKindStatePatch || !sent.record.contains("ack")) return;
            asio::co_spawn(runtime->io(), apply_state_ack(service, sent.binding, sent.record["rev"].get<std::uint64_t>()),
                           asio::detached);
        });
    }

    // Runs the loop until `expression` is truthy; false on time-out.
    bool run_until_true(const std::string& expression, std::chrono::milliseconds timeout =
                                                           std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
        return runtime->run_until(
            [&] {
                auto value = context.eval(expression);
                return value && value->as_bool().value_or(false);
            },
            timeout);
    }

    std::unique_ptr<vesk::Runtime> runtime;
    std::shared_ptr<FakeInstance> instance;
    vesk::Context context;

private:
    std::vector<std::shared_ptr<RecordingPagePort>> answering_;
};

}  // namespace orvane::ovapp::appservice::testing
