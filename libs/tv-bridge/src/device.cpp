#include "ostrel/tv/bridge/device.h"

#include <algorithm>
#include <deque>
#include <exception>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/blocking_pool.h"
#include "ostrel/adb/screen.h"
#include "ostrel/tv/bridge/apps.h"
#include "ostrel/tv/bridge/authorize.h"
#include "ostrel/tv/bridge/dialogue.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/install.h"
#include "ostrel/tv/bridge/keys.h"
#include "ostrel/tv/bridge/records.h"
#include "ostrel/tv/bridge/scan.h"
#include "ostrel/tv/bridge/state.h"
#include "ostrel/tv/bridge/transports.h"
#include "ostrel/tv/discovery.h"

namespace ostrel::tv::bridge {
namespace {

constexpr std::string_view kCodeType = "E_TYPE";

vesk::Error coded_type_error(std::string_view code, std::string message) {
    vesk::Error error = vesk::host_error(code, std::move(message));
    error.name = "TypeError";
    return error;
}

vesk::Error not_object_error() { return coded_type_error(kCodeType, "Not JS Object"); }

// An options argument read as a record: none for absent, undefined or null.
template <class T>
vesk::Result<std::optional<T>> read_options(const vesk::Value& value,
                                            orvane::json::Result<T> (*read)(orvane::json::Reader&)) {
    if (value.is_nullish()) return std::optional<T>();
    if (!value.is_object()) return std::unexpected(not_object_error());
    auto text = value.to_json_text();
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = read_json_record(*text, read, TvErrorKind::InvalidArg);
    if (!record) return std::unexpected(tv_api_error_from(kCodeInvalidArg, record.error().message));
    return std::optional<T>(std::move(*record));
}

// A body on the blocking pool; a throw becomes E_TV_INTERNAL here, on the
// pool thread, so nothing escapes into the pool.
template <class R>
asio::awaitable<std::expected<R, vesk::Error>> run_blocking(
    std::string name, std::move_only_function<std::expected<R, vesk::Error>()> body) {
    using Outcome = std::expected<R, vesk::Error>;
    std::move_only_function<Outcome()> guarded = [name, body = std::move(body)]() mutable -> Outcome {
        try {
            return body();
        } catch (const std::exception& e) {
            return std::unexpected(tv_api_error(kCodeInternal, fmt::format("tv task {} panicked: {}", name, e.what())));
        } catch (...) {
            return std::unexpected(tv_api_error(kCodeInternal, fmt::format("tv task {} panicked", name)));
        }
    };
    auto outcome = co_await orvane::messaging::on_blocking_pool<Outcome>(std::move(guarded));
    if (!outcome) {
        // The awaiting task was cancelled (the context is going): nothing may settle.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            throw asio::system_error(asio::error::operation_aborted);
        co_return std::unexpected(tv_api_error(kCodeInternal, fmt::format("tv task {} was cancelled", name)));
    }
    co_return std::move(*outcome);
}

vesk::Result<vesk::Value> to_script_value(TvTaskOutput output, const vesk::Context& context) {
    if (auto* json = std::get_if<nlohmann::ordered_json>(&output)) return json_to_script_value(*json, context);
    if (auto* bytes = std::get_if<TvBytes>(&output))
        return context.array_buffer(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data.data()), bytes->data.size()));
    return context.undefined();
}

asio::awaitable<void> settle_tv_task(vesk::Context context, std::string name, TvTaskBody body,
                                     vesk::PromiseCapability promise) {
    auto running = run_tv_task(context, std::move(name), std::move(body));
    auto outcome = co_await std::move(running);
    if (outcome)
        (void)promise.resolve(*outcome);
    else
        (void)promise.reject(outcome.error());
}

vesk::Result<vesk::Value> rejected_promise(const vesk::Context& context, const vesk::Error& error) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    (void)promise->reject(error);
    return promise->promise;
}

// ---- key ----------------------------------------------------------------------

// An array gives its elements as texts, any other value one text; String()
// converts each (a symbol is refused with its TypeError).
vesk::Result<std::vector<std::string>> read_key_names(const vesk::Value& value) {
    std::vector<std::string> names;
    if (!value.is_array()) {
        auto text = value.to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        names.push_back(std::move(*text));
        return names;
    }
    auto length = value.get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto element = value.get(i);
        if (!element) return std::unexpected(std::move(element.error()));
        auto text = element->to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        names.push_back(std::move(*text));
    }
    return names;
}

std::expected<TvTaskOutput, vesk::Error> press_keys(const TvTransport& transport,
                                                    const std::vector<std::string>& names) {
    // Every name is checked before the first key goes out.
    auto keys = parse_tv_keys(names);
    if (!keys) return std::unexpected(tv_error_to_api(std::move(keys.error())));
    for (TvKey key : *keys) {
        if (const auto* link = std::get_if<std::shared_ptr<const Tv>>(&transport)) {
            constexpr std::string_view kAction = "keyevent";
            auto body =
                controller_get(**link, kAction, action_path(fmt::format("{}&keycode={}", kAction, tv_key_name(key))));
            if (!body) return std::unexpected(tv_error_to_api(std::move(body.error())));
            auto head = read_envelope(kAction, *body, [](orvane::json::Reader& r) { return r.skip_value(); });
            if (!head) return std::unexpected(tv_error_to_api(std::move(head.error())));
            if (auto checked = check_envelope(kAction, *head, false); !checked)
                return std::unexpected(tv_error_to_api(std::move(checked.error())));
        } else {
            auto pressed = adb::press_key(*std::get<std::shared_ptr<adb::Device>>(transport), tv_key_android_code(key));
            if (!pressed) return std::unexpected(adb_error_to_api(std::move(pressed.error())));
        }
    }
    return TvTaskOutput{nlohmann::ordered_json(nullptr)};
}

// A body's outcome without a value: null on success.
std::expected<TvTaskOutput, vesk::Error> null_on_success(std::expected<void, vesk::Error> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return TvTaskOutput{nlohmann::ordered_json(nullptr)};
}

std::expected<TvTaskOutput, vesk::Error> json_output(std::expected<nlohmann::ordered_json, vesk::Error> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return TvTaskOutput{std::move(*done)};
}

// ---- members ------------------------------------------------------------------

vesk::Result<vesk::Value> member_key(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    auto names = read_key_names(call.arg(0));
    if (!names) return rejected_promise(call.context, names.error());
    return start_tv_task(call.context, "key", [transport = (*device)->transport, names = std::move(*names)]() {
        return press_keys(transport, names);
    });
}

vesk::Result<vesk::Value> member_apps(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    return start_tv_task(call.context, "apps",
                         [transport = (*device)->transport]() { return json_output(list_apps(transport)); });
}

vesk::Result<vesk::Value> member_current_app(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    return start_tv_task(call.context, "currentApp",
                         [transport = (*device)->transport]() { return json_output(current_app(transport)); });
}

vesk::Result<vesk::Value> member_launch(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    // The activity converts at once: a value String() refuses throws.
    std::optional<std::string> activity;
    if (const auto value = call.arg(1); !value.is_nullish()) {
        auto text = value.to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        activity = std::move(*text);
    }
    auto package = read_package_arg(call.arg(0));
    return start_tv_task(call.context, "launch",
                         [transport = (*device)->transport, package = std::move(package),
                          activity = std::move(activity)]() -> std::expected<TvTaskOutput, vesk::Error> {
                             if (!package) return std::unexpected(package.error());
                             return null_on_success(launch_app(transport, *package, activity));
                         });
}

vesk::Result<vesk::Value> member_stop_app(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    return start_tv_task(call.context, "stopApp",
                         [transport = (*device)->transport, package = read_package_arg(call.arg(0))]() {
                             return null_on_success(stop_app(transport, package));
                         });
}

vesk::Result<vesk::Value> member_uninstall(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    return start_tv_task(call.context, "uninstall",
                         [transport = (*device)->transport,
                          package = read_package_arg(call.arg(0))]() -> std::expected<TvTaskOutput, vesk::Error> {
                             if (!package) return std::unexpected(package.error());
                             return null_on_success(uninstall_app(transport, *package));
                         });
}

vesk::Result<vesk::Value> member_authorize(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    // Options are read now: a bad record throws.
    auto options = read_options(call.arg(0), &read_authorize_options);
    if (!options) return std::unexpected(std::move(options.error()));
    AuthorizeJob job;
    job.transport = (*device)->transport;
    job.authorized = (*device)->authorized;
    job.timeout = authorize_timeout(*options ? (*options)->timeout_ms : std::nullopt);
    return start_dialogue(call.context, "authorization",
                          [job = std::move(job)](const DialogueIo& io) { return run_authorization(job, io); });
}

vesk::Result<vesk::Value> member_install(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    auto apk = call.arg(0).to_string();
    if (!apk) {
        vesk::Error refused = vesk::host_error(kCodeType, apk.error().message);
        refused.name = "TypeError";
        return std::unexpected(std::move(refused));
    }
    return start_install(call.context, (*device)->transport, (*device)->authorized, std::move(*apk));
}

vesk::Result<vesk::Value> member_screenshot(const vesk::CallInfo& call) {
    auto device = tv_device_this(call);
    if (!device) return std::unexpected(std::move(device.error()));
    auto request = read_screenshot_request(call.arg(0));
    if (!request) return std::unexpected(std::move(request.error()));
    return start_tv_task(
        call.context, "screenshot",
        [transport = (*device)->transport, request = *request]() -> std::expected<TvTaskOutput, vesk::Error> {
            auto image = tv_screenshot(transport, request.max_width, request.quality);
            if (!image) return std::unexpected(std::move(image.error()));
            return TvBytes{std::move(*image)};
        });
}

// ---- getters ------------------------------------------------------------------

template <class F>
vesk::HostFunction getter(F read) {
    return [read](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto device = tv_device_this(call);
        if (!device) return std::unexpected(std::move(device.error()));
        return read(**device, call.context);
    };
}

vesk::Value optional_text(const std::optional<std::string>& text, const vesk::Context& context) {
    return text ? context.string(*text) : context.null();
}

// Key order as scripts see it: ip, transport, port.
nlohmann::ordered_json endpoints_json(const std::vector<TvEndpoint>& endpoints) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& e : endpoints) {
        out.push_back(nlohmann::ordered_json{{"ip", e.ip.to_string()}, {"transport", e.transport}, {"port", e.port}});
    }
    return out;
}

// ---- event streams --------------------------------------------------------------

struct EventStream {
    orvane::messaging::ChannelReceiver<nlohmann::ordered_json> receiver;
    // next() calls (false) and return() calls (true) not yet answered, oldest first.
    std::deque<std::pair<vesk::PromiseCapability, bool>> waiting;
    bool pumping = false;
    bool ended = false;
};

vesk::Value iterator_result(const vesk::Context& context, vesk::Value value, bool done) {
    auto result = context.new_object();
    (void)result.set("done", context.boolean(done));
    (void)result.set("value", std::move(value));
    return result;
}

// Answers the waiting calls one at a time in call order (a receiver serves one
// receive at once; a waiting next() holds the line until its event comes),
// until none waits.
asio::awaitable<void> pump_events(vesk::Context context, std::shared_ptr<EventStream> stream) {
    while (!stream->waiting.empty()) {
        if (stream->waiting.front().second) {
            // return(): the stream is dropped; later sends are discarded.
            stream->receiver = {};
            stream->ended = true;
            auto promise = std::move(stream->waiting.front().first);
            stream->waiting.pop_front();
            (void)promise.resolve(iterator_result(context, context.undefined(), true));
            continue;
        }
        orvane::messaging::RecvResult<nlohmann::ordered_json> got =
            std::unexpected(orvane::messaging::RecvError::Closed);
        if (!stream->ended) got = co_await orvane::messaging::async_receive(stream->receiver, asio::use_awaitable);
        if (!got && got.error() == orvane::messaging::RecvError::Cancelled) {
            stream->pumping = false;
            co_return;  // the context is going: its promises stay pending
        }
        auto promise = std::move(stream->waiting.front().first);
        stream->waiting.pop_front();
        if (!got) {
            stream->ended = true;
            (void)promise.resolve(iterator_result(context, context.undefined(), true));
            continue;
        }
        auto value = json_to_script_value(*got, context);
        (void)promise.resolve(iterator_result(context, value ? std::move(*value) : context.null(), false));
    }
    stream->pumping = false;
}

// A call of next() (false) or return() (true): a promise answered in turn.
vesk::Result<vesk::Value> queue_stream_call(const vesk::CallInfo& call, const std::shared_ptr<EventStream>& stream,
                                            bool closing) {
    auto promise = call.context.new_promise();
    if (!promise) return iterator_result(call.context, call.context.undefined(), true);
    stream->waiting.emplace_back(*promise, closing);
    if (!stream->pumping) {
        stream->pumping = true;
        if (!vesk::spawn_tracked(call.context, pump_events(call.context, stream))) stream->pumping = false;
    }
    return promise->promise;
}

// ---- scan ---------------------------------------------------------------------

asio::awaitable<void> settle_scan(vesk::Context context, std::chrono::milliseconds timeout, std::vector<Ipv4> hosts,
                                  vesk::PromiseCapability promise) {
    auto running = run_blocking<std::vector<TvDevice>>(
        "scan", [timeout, hosts = std::move(hosts)]() mutable { return run_scan(timeout, std::move(hosts)); });
    auto devices = co_await std::move(running);
    if (!devices) {
        (void)promise.reject(devices.error());
        co_return;
    }
    auto array = context.new_array();
    std::uint32_t index = 0;
    for (auto& device : *devices) {
        auto object = make_tv_device_object(std::make_shared<TvDevice>(std::move(device)), context);
        if (!object) {
            (void)promise.reject(object.error());
            co_return;
        }
        (void)array.set(index++, std::move(*object));
    }
    (void)promise.resolve(array);
}

vesk::Result<vesk::Value> scan(const vesk::CallInfo& call) {
    // Option failures reject the promise; nothing here throws.
    ScanOptions values;
    if (const auto argument = call.arg(0); !argument.is_nullish()) {
        auto text = argument.to_json_text();
        if (!text) return rejected_promise(call.context, text.error());
        auto record = read_json_record(*text, &read_scan_options, TvErrorKind::InvalidArg);
        if (!record)
            return rejected_promise(call.context, tv_api_error_from(kCodeInvalidArg, record.error().message));
        values = std::move(*record);
    }
    const auto timeout = scan_timeout(values.timeout_ms);
    auto hosts = check_scan_hosts(values.hosts.value_or(std::vector<std::string>{}));
    if (!hosts) return rejected_promise(call.context, hosts.error());
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto result = promise->promise;
    // A closing context drops the scan unrun; its promise stays pending.
    (void)vesk::spawn_tracked(call.context, settle_scan(call.context, timeout, std::move(*hosts), *promise));
    return result;
}

// The object under `name` of `parent`, made when missing or not an object.
vesk::Result<vesk::Value> ensure_object(const vesk::Context& context, const vesk::Value& parent,
                                        std::string_view name) {
    auto present = parent.get(name);
    if (!present) return std::unexpected(std::move(present.error()));
    if (present->is_object()) return std::move(*present);
    auto made = context.new_object();
    if (auto set = parent.set(name, made); !set) return std::unexpected(std::move(set.error()));
    return made;
}

}  // namespace

std::string_view transport_text(const TvTransport& transport) { return transport.index() == 0 ? "airkan" : "adb"; }

vesk::Result<std::shared_ptr<const TvDevice>> tv_device_this(const vesk::CallInfo& call) {
    if (!call.this_value.is_object()) return std::unexpected(not_object_error());
    auto device = call.context.unwrap<TvDevice>(call.this_value);
    if (!device)
        return std::unexpected(coded_type_error(kCodeType, fmt::format("Not instance of {}", TvDevice::kHostTypeName)));
    return std::shared_ptr<const TvDevice>(std::move(device));
}

vesk::Result<vesk::Value> json_to_script_value(const nlohmann::json& json, const vesk::Context& context) {
    std::string text;
    try {
        text = json.dump();
    } catch (const nlohmann::json::exception& e) {
        // Text that is not UTF-8 has no JSON form.
        return std::unexpected(vesk::host_error(vesk::kCodeInvalidData, e.what()));
    }
    return context.parse_json(text);
}

vesk::Result<vesk::Value> json_to_script_value(const nlohmann::ordered_json& json, const vesk::Context& context) {
    // Device output is not always UTF-8: broken sequences become U+FFFD.
    return context.parse_json(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

vesk::Result<std::string> read_package_arg(const vesk::Value& value) {
    if (auto text = value.as_string()) return std::move(*text);
    if (value.is_object()) {
        auto package = value.get("packageName");
        if (!package) return std::unexpected(std::move(package.error()));
        if (!package->is_undefined() && !package->is_symbol())
            if (auto text = package->to_string()) return std::move(*text);
        return std::unexpected(tv_api_error(kCodeInvalidArg, "expected a package name or { packageName }"));
    }
    return value.to_string();
}

vesk::Result<ScreenshotRequest> read_screenshot_request(const vesk::Value& options) {
    auto read = read_options(options, &read_screenshot_options);
    if (!read) return std::unexpected(std::move(read.error()));
    ScreenshotRequest request;
    if (*read && (*read)->max_width) request.max_width = std::clamp<std::uint32_t>(*(*read)->max_width, 64, 3840);
    if (*read && (*read)->quality) request.quality = std::clamp<std::uint8_t>(*(*read)->quality, 1, 100);
    return request;
}

asio::awaitable<vesk::Result<vesk::Value>> run_tv_task(vesk::Context context, std::string name, TvTaskBody body) {
    auto running = run_blocking<TvTaskOutput>(std::move(name), std::move(body));
    auto output = co_await std::move(running);
    if (!output) co_return std::unexpected(std::move(output.error()));
    co_return to_script_value(std::move(*output), context);
}

vesk::Result<vesk::Value> json_event_stream(orvane::messaging::ChannelReceiver<nlohmann::ordered_json> receiver,
                                            const vesk::Context& context) {
    auto stream = std::make_shared<EventStream>();
    stream->receiver = std::move(receiver);
    auto next = context.new_function("next", 0, [stream](const vesk::CallInfo& call) {
        return queue_stream_call(call, stream, false);
    });
    auto close = context.new_function("return", 0, [stream](const vesk::CallInfo& call) {
        return queue_stream_call(call, stream, true);
    });
    auto make = context.eval_static(
        "(next, close) => ({ next, return: close, [Symbol.asyncIterator]() { return this; } })",
        {.file_name = "<tv event stream>"});
    if (!make) return std::unexpected(std::move(make.error()));
    vesk::Value args[] = {next, close};
    return make->call(args);
}

vesk::Result<vesk::Value> start_tv_task(const vesk::Context& context, std::string name, TvTaskBody body) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto result = promise->promise;
    // A closing context drops the task unrun: its promise stays pending.
    (void)vesk::spawn_tracked(context, settle_tv_task(context, std::move(name), std::move(body), *promise));
    return result;
}

vesk::Result<vesk::Value> make_tv_device_object(std::shared_ptr<TvDevice> device, const vesk::Context& context) {
    auto object = context.wrap(std::move(device));
    if (!object) return std::unexpected(vesk::host_error("", "Failed to make Class Instance"));
    return object;
}

vesk::Result<void> register_tv_api(const vesk::Context& context) {
    if (!context.valid()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "No Class registry!"));
    if (!context.class_record<TvDevice>()) {
        vesk::HostClass<TvDevice> shape;
        shape.name = "TvDevice";
        shape.construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<TvDevice>> {
            return std::unexpected(
                coded_type_error("E_ILLEGAL_CONSTRUCTOR", "a TvDevice comes from ov.ostrel.tv.scan()"));
        };
        auto method = [](std::string name, int length, vesk::HostFunction function) {
            return vesk::HostMethod{std::move(name), length, vesk::with_arity_check(length, std::move(function))};
        };
        shape.methods.push_back(method("key", 1, &member_key));
        shape.methods.push_back(method("apps", 0, &member_apps));
        shape.methods.push_back(method("currentApp", 0, &member_current_app));
        shape.methods.push_back(method("launch", 1, &member_launch));
        shape.methods.push_back(method("stopApp", 1, &member_stop_app));
        shape.methods.push_back(method("install", 1, &member_install));
        shape.methods.push_back(method("uninstall", 1, &member_uninstall));
        shape.methods.push_back(method("authorize", 0, &member_authorize));
        shape.methods.push_back(method("screenshot", 0, &member_screenshot));
        shape.getters.push_back(
            {"authorized", getter([](const TvDevice& d, const vesk::Context& c) -> vesk::Result<vesk::Value> {
                 return c.boolean(d.authorized->load());
             })});
        shape.getters.push_back({"endpoints", getter([](const TvDevice& d, const vesk::Context& c) {
                                     return c.parse_json(endpoints_json(d.endpoints).dump());
                                 })});
        shape.getters.push_back(
            {"id", getter([](const TvDevice& d, const vesk::Context& c) -> vesk::Result<vesk::Value> {
                 return optional_text(d.id, c);
             })});
        shape.getters.push_back(
            {"name", getter([](const TvDevice& d, const vesk::Context& c) -> vesk::Result<vesk::Value> {
                 return optional_text(d.name, c);
             })});
        shape.getters.push_back(
            {"transport", getter([](const TvDevice& d, const vesk::Context& c) -> vesk::Result<vesk::Value> {
                 return c.string(transport_text(d.transport));
             })});
        shape.getters.push_back(
            {"unresponsive", getter([](const TvDevice& d, const vesk::Context& c) -> vesk::Result<vesk::Value> {
                 return c.boolean(d.unresponsive);
             })});
        if (auto registered = context.register_class(std::move(shape)); !registered)
            return std::unexpected(std::move(registered.error()));
    }
    auto ov = context.global().get("ov");
    if (!ov) return std::unexpected(std::move(ov.error()));
    if (!ov->is_object()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "global 'ov' is not an object"));
    auto ostrel = ensure_object(context, *ov, "ostrel");
    if (!ostrel) return std::unexpected(std::move(ostrel.error()));
    auto tv = ensure_object(context, *ostrel, "tv");
    if (!tv) return std::unexpected(std::move(tv.error()));
    return tv->set("scan", context.new_function("scan", 0, &scan));
}

}  // namespace ostrel::tv::bridge
