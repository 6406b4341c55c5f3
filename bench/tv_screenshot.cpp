// A 4 MiB screenshot of a fake airkan TV on loopback, from the script's call
// to the ArrayBuffer in its hands (the capture request, the download, the one
// copy into the buffer, the hops to the blocking pool and back), beside a bare
// libcurl download of the same image into memory in the same iteration.
// `ratio_to_curl` is the screenshot's time over libcurl's; the iteration time
// is the screenshot's alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>
#include <vesk/runtime.h>

#include <ostrel/testing/loopback_http_server.h>

#include "ostrel/tv/bridge/device.h"
#include "ostrel/tv/bridge/state.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace bridge = ostrel::tv::bridge;

// The one size behind everything checked here: the Content-Length the fake TV announces, the
// length curl_download demands and the byteLength the script must report (4,194,304).
constexpr std::size_t kImageSize = 4u * 1024 * 1024;

// Built on the first call and shared by reference afterwards, so later requests pay nothing for
// generating it.
const std::string& image() {
    static const std::string bytes = [] {
        std::string out(kImageSize, '\0');
        // 131 is odd, so each run of 256 bytes holds every byte value once: i = 0, 1, 2 gives 0,
        // 131, 6 (262 & 0xff).
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 131) & 0xff);
        return out;
    }();
    return bytes;
}

// Created on first use and never deleted, so the server lasts until the process ends, with no
// destructor run at exit. One port answers both the control request and the image download.
ostrel::testing::LoopbackHttpServer& fake_tv() {
    static auto* server = [] {
        // The benchmark builds its Ipv4 from the same four numbers; change both together or the
        // client will not reach this server.
        ostrel::testing::LoopbackServerOptions options{"127.0.0.5"};
        options.streamed = [](const std::string& head, const ostrel::testing::SendBytes& send) {
            // Only the control prefix is tested. Any other target falls through to the image, so
            // the path in `url` is not compared with anything.
            if (ostrel::testing::parse_request_head(head).target.starts_with("/controller?")) {
                const std::string body = R"({"status":0,"data":{"code":0,"url":"/shot.png"}})";
                send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(),
                                 body));
                return;
            }
            // The head goes out on its own so that the 4 MiB image need not be formatted into a
            // second string. A failed send ends the answer.
            if (!send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", kImageSize)))
                return;
            send(image());
        };
        return new ostrel::testing::LoopbackHttpServer([](const std::string&) { return std::string(); }, options);
    }();
    return *server;
}

// libcurl takes any return value other than size * count as a write error and aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The anchor: libcurl's easy interface appending what arrives to a string.
bool curl_download(const std::string& url) {
    // Starts empty with nothing reserved, so the string's growth is part of the time the
    // screenshot is compared with.
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The "*" turns proxies off for every host, so a proxy set in the environment cannot come
    // between libcurl and the loopback server.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return code == CURLE_OK && body.size() == kImageSize;
}

// Sets up one runtime, context and device, then runs a bare download and a screenshot in each
// iteration, so both meet the same machine conditions. Any failure marks the benchmark as skipped
// with a message.
void BM_TvScreenshot(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    auto context = (*runtime)->new_context();
    // The conditions run left to right, so the `ov` global is in place before the TV API is
    // registered.
    if (!context || !context->set_global("ov", context->new_object()) || !bridge::register_tv_api(*context)) {
        state.SkipWithError("no script context");
        return;
    }
    auto config = bridge::bridge_client_config(std::make_shared<ostrel::tv::MemoryPairingStore>());
    // The loopback server's port is known only at run time, and it must be set before `config` is
    // moved into the client.
    config.control_port = fake_tv().port();
    auto client = ostrel::tv::Client::create(std::move(config));
    if (!client) {
        state.SkipWithError(client.error().message.c_str());
        return;
    }
    auto device = std::make_shared<bridge::TvDevice>();
    device->transport = (*client)->tv(ostrel::tv::Ipv4{{127, 0, 0, 5}});
    auto object = bridge::make_tv_device_object(device, *context);
    if (!object || !context->set_global("dev", *object)) {
        state.SkipWithError("no TvDevice object");
        return;
    }
    const std::string image_url = fake_tv().origin() + "/shot.png";

    double curl_seconds = 0;
    double screenshot_seconds = 0;
    for (auto _ : state) {
        const auto before_curl = Clock::now();
        if (!curl_download(image_url)) {
            state.SkipWithError("the bare download failed");
            break;
        }
        // This instant ends libcurl's interval and begins the screenshot's. The script first
        // resets `size` to undefined, then either outcome defines it: the byte length on success,
        // a message on rejection. The wait therefore ends on both, or after one minute.
        const auto start = Clock::now();
        (void)context->eval(
            "globalThis.size = undefined; dev.screenshot().then((b) => { size = b.byteLength; }, "
            "(e) => { size = String(e.message); });");
        (*runtime)->run_until([&] { return !context->global().get("size")->is_undefined(); }, std::chrono::minutes(1));
        const auto end = Clock::now();
        auto size = context->global().get("size");
        // Only the exact byte count passes; the check comes after `end`, so it is not timed.
        if (!size || size->as_number() != static_cast<double>(kImageSize)) {
            state.SkipWithError("the screenshot failed");
            break;
        }
        const double shot = std::chrono::duration<double>(end - start).count();
        curl_seconds += std::chrono::duration<double>(start - before_curl).count();
        screenshot_seconds += shot;
        state.SetIterationTime(shot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
    // A ratio of sums, not a mean of ratios: screenshots of 3 and 5 ms beside downloads of 2 and 2
    // ms give 8 / 4 = 2. The sum stays 0 if no iteration completed, hence the guard.
    if (curl_seconds > 0) state.counters["ratio_to_curl"] = screenshot_seconds / curl_seconds;
    context->release();
}
// Manual time makes the benchmark use SetIterationTime; the loop's own clock would count the bare
// download too.
BENCHMARK(BM_TvScreenshot)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
