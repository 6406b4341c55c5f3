#pragma once
// Shared by the TV bridge's script tests: a runtime with one context that has
// `ov` and the TV API, script helpers, and TvDevice records of both transports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <vesk/runtime.h>

#include "ostrel/adb/device.h"
#include "ostrel/tv/bridge/device.h"

namespace ostrel::tv::bridge {

using namespace std::chrono_literals;

class TvScriptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().message;
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context) << context.error().message;
        context_ = *context;
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        auto registered = register_tv_api(context_);
        ASSERT_TRUE(registered) << registered.error().message;
    }

    void TearDown() override {
        context_.release();
        runtime_.reset();
    }

    void expose(std::string_view name, TvDevice device) {
        auto object = make_tv_device_object(std::make_shared<TvDevice>(std::move(device)), context_);
        ASSERT_TRUE(object) << object.error().message;
        ASSERT_TRUE(context_.set_global(name, *object));
    }

    std::string eval_string(std::string_view source) {
        auto value = context_.eval(source);
        if (!value) return "threw " + value.error().message;
        auto text = value->to_string();
        return text ? *text : "<no text>";
    }

    // "name|code|message" of what `statement` throws, or "no throw".
    std::string thrown_by(std::string_view statement) {
        return eval_string(
            fmt::format("(() => {{ try {{ {}; return 'no throw'; }} catch (e) {{ return e.name + '|' + "
                        "e.code + '|' + e.message; }} }})()",
                        statement));
    }

    // String(what the async body resolves to), or "rejected " + the error's message.
    std::string run_async(std::string_view body) {
        eval_string(
            fmt::format("globalThis.asyncResult = undefined; (async () => {{ {} }})().then("
                        "(v) => {{ asyncResult = String(v); }}, (e) => {{ asyncResult = 'rejected ' + e.message; }});",
                        body));
        runtime_->run_until([&] { return eval_string("typeof asyncResult") != "undefined"; }, 60s);
        return eval_string("String(asyncResult)");
    }

    static constexpr std::string_view kBufferHex =
        "if (!(b instanceof ArrayBuffer)) return 'not an ArrayBuffer';"
        "return Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');";

    std::unique_ptr<vesk::Runtime> runtime_;
    vesk::Context context_;
};

inline TvDevice airkan_device(std::shared_ptr<const Tv> link) {
    TvDevice device;
    device.endpoints.push_back({link->address(), "airkan", 6095});
    device.transport = std::move(link);
    device.id = "airkan:abc";
    device.name = "Living room";
    return device;
}

inline TvDevice adb_device(std::shared_ptr<adb::Device> handle) {
    TvDevice device;
    device.endpoints.push_back({Ipv4{{127, 0, 0, 1}}, "adb", handle->port()});
    device.transport = std::move(handle);
    return device;
}

}  // namespace ostrel::tv::bridge
