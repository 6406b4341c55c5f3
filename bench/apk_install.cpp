// The APK install path, each against a bare anchor in the same iteration:
// - BM_ReadApk: read_apk of an APK of 4000 entries and a manifest, against a
//   bare walk of the same file's headers with the archive library's seekable
//   zip reader; "ratio" is read_apk's time over the walk's.
// - BM_AirkanUpload: a script's install() of a 64 MiB APK on a fake airkan TV
//   on loopback (code "1234", the code check, the multipart upload), against
//   a bare libcurl POST of the same file with its Content-Length to the same
//   server; "ratio_to_curl" is the install's time over libcurl's.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <vesk/runtime.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/temp_dir.h>

#include "ostrel/tv/apk.h"
#include "ostrel/tv/bridge/device.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/install.h"
#include "ostrel/tv/bridge/state.h"
#include "ostrel/tv/crypto.h"

namespace {

namespace fs = std::filesystem;
namespace bridge = ostrel::tv::bridge;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kUploadBytes = 64u * 1024 * 1024;
// A string_view made from a literal stops at the first zero byte, so size() is 1 here although the
// literal holds 8 bytes. Code that needs the manifest must take 8 bytes through data(), as
// make_apk does.
constexpr std::string_view kManifest =
    "\x03\0\x08\0\x08\0\0\0";  // a tree header alone: the reader's cost is in the archive

// The archives made for this run (64 MiB and more), removed when the run ends.
fs::path bench_dir() {
    // The folder is made on the first call, shared by all later ones and removed when static
    // objects are destroyed at exit. make_apk writes here and BenchServices resolves the script's
    // paths here.
    static const ostrel::testing::TempDir dir;
    return dir.path();
}

// An APK of `entries` small entries and a manifest, or one stored entry of `filler` bytes.
fs::path make_apk(const std::string& name, std::size_t entries, std::size_t filler) {
    // The manifest is added in either case; `entries` and `filler` then add to it independently,
    // and 0 leaves that part out. A second call with the same name overwrites the file.
    const fs::path path = bench_dir() / name;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Without compression the file is slightly larger than its contents, so a 64 MiB filler really
    // means an upload of that size.
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_filename(a, path.c_str());
    const auto add = [&](const std::string& entry, const std::string& content) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, entry.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, since the header carries it and
        // libarchive limits the entry's data to it.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    };
    add("AndroidManifest.xml", std::string(kManifest.data(), 8));
    // The index modulo 4 spreads the entries over four ABI folders: entry 5 becomes
    // lib/abi1/lib5.so, 256 bytes of value 5. BM_ReadApk checks for exactly these four.
    for (std::size_t i = 0; i < entries; ++i)
        add(fmt::format("lib/abi{}/lib{}.so", i % 4, i), std::string(256, static_cast<char>(i)));
    if (filler > 0) {
        std::string block(filler, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        add("assets/blob", block);
    }
    // Closing writes the zip's central directory, which the seekable reader depends on, so the
    // path is usable only after this.
    archive_write_close(a);
    archive_write_free(a);
    return path;
}

// The anchor walk: every header of the archive, nothing read.
bool bare_walk(const fs::path& path) {
    // A failed open skips the loop, and an archive without entries also returns false, so an empty
    // walk cannot pass as an anchor. archive_read_free closes the file as well, on success and
    // failure alike.
    archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    bool ok = archive_read_open_filename(a, path.c_str(), 8192) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    std::size_t count = 0;
    while (ok && archive_read_next_header(a, &entry) == ARCHIVE_OK) ++count;
    archive_read_free(a);
    return ok && count > 0;
}

void BM_ReadApk(benchmark::State& state) {
    const auto apk = make_apk("large.apk", 4000, 0);
    double walk_seconds = 0, read_seconds = 0;
    for (auto _ : state) {
        const auto before = Clock::now();
        if (!bare_walk(apk)) {
            state.SkipWithError("the bare walk failed");
            break;
        }
        // This one reading of the clock ends the walk and starts read_apk, so the check of the
        // walk's result falls into the walk's time.
        const auto start = Clock::now();
        auto info = ostrel::tv::read_apk(apk);
        const auto end = Clock::now();
        // The four ABIs come from the folder names make_apk wrote, so the count shows that the
        // entries were really looked at. The check runs after the clock has stopped.
        if (!info || info->native_abis.size() != 4) {
            state.SkipWithError("read_apk failed");
            break;
        }
        walk_seconds += std::chrono::duration<double>(start - before).count();
        read_seconds += std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // If the first iteration broke off, no walk time was added and the division is skipped.
    if (walk_seconds > 0) state.counters["ratio"] = read_seconds / walk_seconds;
}
BENCHMARK(BM_ReadApk)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- the upload ------------------------------------------------------------------

std::string tv_key_b64() {
    // With a null `der`, i2d_PUBKEY allocates the buffer itself and returns its length, so the
    // buffer must go back through OPENSSL_free. The private half is discarded: the fake TV answers
    // from fixed replies and never decrypts anything.
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(pkey, &der);
    std::string out = ostrel::tv::encode_b64(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return out;
}

// The length is taken from the body, so an empty one gives a valid reply with Content-Length 0,
// and {"data_status":200} gives 19.
std::string reply(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
}

class BenchServices final : public bridge::TvBridgeServices {
public:
    // Any path is taken as relative to the bench folder, whatever the context. The script's
    // 'upload.apk' is therefore the file BM_AirkanUpload made under that name.
    std::expected<bridge::ScopedFile, vesk::Error> resolve_app_file(const vesk::Context&,
                                                                    std::string_view path) const override {
        return bridge::ScopedFile{bench_dir(), std::string(path)};
    }
};

// libcurl treats a return value smaller than the bytes it offered as a write error, so the full
// count is returned though nothing is kept.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
// An element size of 1 makes fread return bytes, the unit libcurl expects. At the end of the file
// it returns 0, which tells libcurl that the body is finished.
std::size_t from_file(char* out, std::size_t size, std::size_t count, void* file) {
    return std::fread(out, 1, size * count, static_cast<FILE*>(file));
}

// The anchor: libcurl POSTs the file with its length.
bool curl_post(const std::string& url, const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    CURL* easy = curl_easy_init();
    // A header name with nothing after the colon removes the header. Otherwise libcurl may send
    // "Expect: 100-continue" for a body this large and wait for an interim answer, which would add
    // to the anchor's time.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The star bypasses proxies for every host, so proxy settings in the environment cannot
    // redirect the loopback request.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &from_file);
    curl_easy_setopt(easy, CURLOPT_READDATA, file);
    // No POSTFIELDS is set, so the body comes from the read callback, and this size becomes the
    // Content-Length. The option is variadic, so the cast to curl_off_t is required.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fs::file_size(path)));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode code = curl_easy_perform(easy);
    // libcurl does not copy the header list, so it may be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    std::fclose(file);
    // This covers the transfer only; an HTTP error status would still be CURLE_OK.
    return code == CURLE_OK;
}

void BM_AirkanUpload(benchmark::State& state) {
    const auto apk = make_apk("upload.apk", 0, kUploadBytes);
    ostrel::testing::LoopbackHttpServer control(
        [](const std::string& head) {
            // Two fixed answers are enough: one for targets containing "isAlive" and one for every
            // other request.
            const auto target = ostrel::testing::parse_request_head(head).target;
            if (target.find("isAlive") != std::string::npos) return reply(R"({"data":{"version":16777493}})");
            return reply(R"({"code":60000,"resp_data":{"tv_id":"t"}})");
        },
        ostrel::testing::LoopbackServerOptions{"127.0.0.5"});
    ostrel::testing::LoopbackHttpServer install(
        [](const std::string& request) {
            // The request also contains the uploaded body, so only the part up to and including
            // the blank line is parsed.
            const auto target = ostrel::testing::parse_request_head(request.substr(0, request.find("\r\n\r\n") + 4)).target;
            // The session must equal the code the script submits, 1234. Other targets, the
            // anchor's "/bare" among them, get an empty 200.
            if (target.find("session=1234") != std::string::npos && target.find("query=") != std::string::npos)
                return reply(R"({"data_status":200})");
            return reply("");
        },
        ostrel::testing::LoopbackServerOptions{"127.0.0.5", 0, true});

    // The pairing record is stored under the loopback address that both servers use and that the
    // device is opened with below; the three must agree for the client to find it.
    auto store = std::make_shared<ostrel::tv::MemoryPairingStore>();
    ostrel::tv::PairingRecord record;
    record.device_id = "airkan-bench";
    record.tv_pubkey_b64 = tv_key_b64();
    record.serial_num = 200;
    (void)store->put(ostrel::tv::Ipv4{{127, 0, 0, 5}}, record);
    auto config = bridge::bridge_client_config(store);
    // The ports are known only once the servers are running, so both are started before the client
    // is configured.
    config.control_port = control.port();
    config.install_port = install.port();
    auto client = ostrel::tv::Client::create(std::move(config));
    auto runtime = vesk::Runtime::create();
    if (!client || !runtime) {
        state.SkipWithError("no client or runtime");
        return;
    }
    auto context = (*runtime)->new_context();
    // The || chain also fixes the order: the global is set before register_tv_api runs, and a
    // failure at any step skips the rest.
    if (!context || !context->set_global("ov", context->new_object()) || !bridge::register_tv_api(*context)) {
        state.SkipWithError("no script context");
        return;
    }
    bridge::install_tv_bridge_services(std::make_shared<BenchServices>());
    auto device = std::make_shared<bridge::TvDevice>();
    device->transport = (*client)->tv(ostrel::tv::Ipv4{{127, 0, 0, 5}});
    auto object = bridge::make_tv_device_object(device, *context);
    if (!object || !context->set_global("dev", *object)) {
        state.SkipWithError("no TvDevice object");
        return;
    }

    double curl_seconds = 0, install_seconds = 0;
    for (auto _ : state) {
        const auto before_curl = Clock::now();
        // The anchor goes to the same server with the same file, and finishes before the install's
        // clock starts.
        if (!curl_post(install.origin() + "/bare", apk)) {
            state.SkipWithError("the bare POST failed");
            break;
        }
        // The script first resets `done`, or the previous iteration's 'ok' would satisfy run_until
        // at once. It then submits the code when a 'code' event arrives and waits for the result.
        // Success stores 'ok' and a rejection stores its message, so both end the wait.
        const auto start = Clock::now();
        (void)context->eval(
            "globalThis.done = undefined; (async () => { const d = dev.install('upload.apk');"
            "  for await (const e of d.events) if (e.kind === 'code') await d.submitCode('1234');"
            "  await d.result; })().then(() => { done = 'ok'; }, (e) => { done = e.message; });");
        (*runtime)->run_until([&] { return !context->global().get("done")->is_undefined(); }, std::chrono::minutes(5));
        const auto end = Clock::now();
        // After a five-minute timeout `done` is still undefined, which is not "ok" and so takes
        // the same error path as a rejection.
        auto done = context->global().get("done");
        if (!done || done->as_string().value_or("") != "ok") {
            state.SkipWithError(("the install failed: " + done->to_string().value_or("?")).c_str());
            break;
        }
        curl_seconds += std::chrono::duration<double>(start - before_curl).count();
        install_seconds += std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Counts the filler entry's 64 MiB per iteration, not the zip headers or the multipart
    // framing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
    if (curl_seconds > 0) state.counters["ratio_to_curl"] = install_seconds / curl_seconds;
    // A break out of the loop also arrives here, so the services are withdrawn and the context
    // released after a failed install too.
    bridge::install_tv_bridge_services(nullptr);
    context->release();
}
// The count is fixed at three, since every iteration sends the file twice, once by libcurl and
// once by the install.
BENCHMARK(BM_AirkanUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
