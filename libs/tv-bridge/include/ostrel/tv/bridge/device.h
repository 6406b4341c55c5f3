#pragma once
// The TvDevice script class and `ov.ostrel.tv`: the native record behind each
// object, the class with its members and read-only properties, the `this`
// checks, the reading of member arguments, and the frame every member body
// runs in (a promise at once, the body as a tracked task of the context whose
// blocking work runs on the blocking pool, the outcome settling the promise
// on the script's worker).
//
// Threads: the script calls run on the worker thread that owns the context;
// bodies run on the blocking pool and touch only plain values and the shared
// transport.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/messaging/channel.h"
#include "ostrel/tv/address.h"
#include "ostrel/tv/bridge/screenshot.h"

namespace ostrel::tv::bridge {

// How the scan reached a TV.
struct TvEndpoint {
    Ipv4 ip;
    std::string transport;  // "adb" or "airkan"
    std::uint16_t port = 0;
    friend bool operator==(const TvEndpoint&, const TvEndpoint&) = default;
};

// The record behind one TvDevice object. Only `authorized` changes after the
// object is made; it is shared with the authorisation flow.
struct TvDevice {
    static constexpr std::string_view kHostTypeName = "ostrel_tv_bridge::TvDevice";

    TvTransport transport;
    std::vector<TvEndpoint> endpoints;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::shared_ptr<std::atomic<bool>> authorized = std::make_shared<std::atomic<bool>>(false);
    bool unresponsive = false;
};

// "airkan" or "adb".
std::string_view transport_text(const TvTransport& transport);

// Registers the TvDevice class (members key, apps, currentApp, launch,
// stopApp, install, uninstall, authorize, screenshot with lengths 1, 0, 0, 1,
// 1, 1, 1, 0, 0; then the getters authorized, endpoints, id, name,
// transport, unresponsive) unless the context has it, and defines
// `ov.ostrel.tv.scan` (namespaces made where missing). `new TvDevice()`
// throws TypeError E_ILLEGAL_CONSTRUCTOR "a TvDevice comes from
// ov.ostrel.tv.scan()". Errors: E_INTERNAL "No Class registry!" for a
// released context; E_INTERNAL "global 'ov' is not an object"; the
// runtime's errors of failing property writes.
vesk::Result<void> register_tv_api(const vesk::Context& context);

// A new TvDevice object owning `device`. Error (no code): "Failed to make
// Class Instance" when the class is not registered in `context`.
vesk::Result<vesk::Value> make_tv_device_object(std::shared_ptr<TvDevice> device, const vesk::Context& context);

// The record behind `this`. TypeError E_TYPE "Not JS Object" for a `this`
// that is not an object; "Not instance of ostrel_tv_bridge::TvDevice" for
// any other object.
vesk::Result<std::shared_ptr<const TvDevice>> tv_device_this(const vesk::CallInfo& call);

// The script value equal to `json` (JSON.parse of its compact text).
vesk::Result<vesk::Value> json_to_script_value(const nlohmann::json& json, const vesk::Context& context);
// The same keeping the order in which members were added; text that is not
// UTF-8 has its broken sequences replaced by U+FFFD.
vesk::Result<vesk::Value> json_to_script_value(const nlohmann::ordered_json& json, const vesk::Context& context);

// A package argument: text as it is; an object's `packageName` through
// String() (E_TV_INVALID_ARG "expected a package name or { packageName }"
// when it is missing, undefined or a symbol); anything else through
// String(value).
vesk::Result<std::string> read_package_arg(const vesk::Value& value);

// The screenshot's effective values from its options argument: absent,
// undefined or null gives 720 and 70; `maxWidth` is bounded to 64..3840 and
// `quality` to 1..100. TypeError E_TYPE "Not JS Object" for a value that is
// not an object; E_TV_INVALID_ARG with the reader's text for a record that
// cannot be read; the runtime's error for a value JSON cannot hold.
struct ScreenshotRequest {
    std::uint32_t max_width = 720;
    std::uint8_t quality = 70;
    friend bool operator==(const ScreenshotRequest&, const ScreenshotRequest&) = default;
};
vesk::Result<ScreenshotRequest> read_screenshot_request(const vesk::Value& options);

// An asynchronous iterator (`next`, `return`, `[Symbol.asyncIterator]`) over
// the JSON values of `receiver`: each `next()` gives a promise of {done:false,
// value} with the next value as a script value (null when it cannot be
// converted), in the order sent and none skipped; once every sender is gone
// and the values sent are delivered, {done: true, value: undefined}.
// `return()` drops the receiver (later values are discarded) and gives
// {done: true}. Calls are answered strictly in call order: a `return()` made
// while a `next()` waits is answered after it. A pending call is left pending
// when the context's tasks are closed.
vesk::Result<vesk::Value> json_event_stream(orvane::messaging::ChannelReceiver<nlohmann::ordered_json> receiver,
                                            const vesk::Context& context);

// What a member body gives: nothing (undefined), JSON, or the bytes of a file
// (an ArrayBuffer). JSON objects keep the order their members were added in.
struct TvBytes {
    std::string data;
};
using TvTaskOutput = std::variant<std::monostate, nlohmann::ordered_json, TvBytes>;
using TvTaskBody = std::move_only_function<std::expected<TvTaskOutput, vesk::Error>()>;

// Runs `body` on the blocking pool and gives its outcome as a script value
// of `context`. A body that throws or is dropped unrun gives E_TV_INTERNAL
// "tv task <name> panicked: <what>" / "tv task <name> was cancelled". When
// the awaiting task itself is cancelled (the context's teardown) it ends with
// asio's operation_aborted and nothing is settled.
asio::awaitable<vesk::Result<vesk::Value>> run_tv_task(vesk::Context context, std::string name, TvTaskBody body);

// A promise settled by run_tv_task's outcome, the task tracked by `context`
// (teardown cancels it and leaves the promise pending).
vesk::Result<vesk::Value> start_tv_task(const vesk::Context& context, std::string name, TvTaskBody body);

}  // namespace ostrel::tv::bridge
