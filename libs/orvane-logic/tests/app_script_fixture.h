#pragma once
// A running mini-app with a logic context bound to it and `ov` installed, and
// a way to await a script expression's promise.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "english_app_fixture.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "vesk/vesk.h"

namespace orvane::logic::testing {

class AppScriptTest : public EnglishAppTest {
protected:
    using EnglishAppTest::EnglishAppTest;
    void TearDown() override {
        context_.release();
        runtime_.reset();
        EnglishAppTest::TearDown();
    }

    // A logic context bound to the app, with `ov` installed.
    void start_script() {
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime);
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
        ovapp::appservice::install_runtime_context(context_, app_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        auto installed = install_ov_api(context_);
        ASSERT_TRUE(installed) << installed.error().message;
    }

    // "ok:<String(value)>" of the awaited `expression`, or for a rejection
    // "err:<name>:<bizCode>:<detail>" (a business error), else
    // "err:<name>:<code>:<message>", else "err:<name>:<message>".
    std::string settle(const std::string& expression) {
        auto started = context_.eval(
            "globalThis.__out = undefined; (async () => { try { __out = 'ok:' + String(await (" + expression +
            ")); } catch (e) { __out = 'err:' + e.name + ':' + (e.data && e.data.bizCode !== undefined ? "
            "e.data.bizCode + ':' + e.data.detail : (e.code ? e.code + ':' : '') + e.message); } })(); 0");
        if (!started) return "threw: " + started.error().message;
        const bool done = runtime_->run_until(
            [&] {
                auto out = context_.global().get("__out");
                return out && !out->is_undefined();
            },
            std::chrono::seconds(30));
        if (!done) return "never settled";
        auto out = context_.global().get("__out");
        return out ? out->as_string().value_or("?") : "?";
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    vesk::Context context_;
};

}  // namespace orvane::logic::testing
