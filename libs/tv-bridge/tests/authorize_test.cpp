// The pairing dialogue and the authorisation behind `authorize()`: the
// dialogue's channels and endings, the PIN pairing with a fake airkan TV, and
// the key offer to a fake adbd whose user never answers.
#include "ostrel/tv/bridge/authorize.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "orvane/messaging/blocking_pool.h"
#include "ostrel/adb/key.h"
#include "ostrel/adb/testing/fake_adbd.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/tv/bridge/dialogue.h"
#include "ostrel/tv/bridge/pairing.h"
#include "ostrel/tv/crypto.h"
#include "fake_tv.h"
#include "script_fixture.h"

namespace ostrel::tv::bridge {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using fake_tv::http_reply;

// The tests' own PIN key: the product's value is a setting they never use.
constexpr std::string_view kTestPinKey = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// The fake wraps its public key under this PIN, so another six-digit code derives a different AES
// key. The pairing test types it with spaces around it to cover trimming.
constexpr std::string_view kPin = "482913";

// A TV key pair's public half, library Base64 of its DER.
std::string tv_public_key() {
    // The key is generated once, on the first call, and shared by the whole test run. Besides
    // saving RSA generations, this lets a test compare the stored key with the one that was
    // wrapped: a second call has to return the same text.
    static const std::string key = [] {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        unsigned char* der = nullptr;
        // Passing a null `der` makes OpenSSL allocate the buffer, which is why it is released with
        // OPENSSL_free once its bytes have been encoded.
        const int length = i2d_PUBKEY(pkey, &der);
        std::string out = encode_b64(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        EVP_PKEY_free(pkey);
        return out;
    }();
    return key;
}

// What the TV sends as "public_key": its key text enciphered under the AES key
// and vector derived from the PIN and the extra text, as written down for the
// TV side (seed repeated over 1000 of 1024 bytes, 10000 HMAC-SHA256 rounds).
std::string wrap_for_pin(std::string_view pin, std::string_view extra) {
    // PIN "482913" and extra "vca-7" give the 11-byte seed "482913vca-7". Byte 11 of the buffer is
    // '4' again, and byte 999 is '-' (999 % 11 = 9). The last 24 bytes stay zero but still go into
    // the first HMAC. The seed must not be empty, as its size is the divisor below.
    const std::string seed = std::string(pin) + std::string(extra);
    std::vector<std::uint8_t> t(1024, 0);
    for (std::size_t i = 0; i < 1000; ++i) t[i] = static_cast<std::uint8_t>(seed[i % seed.size()]);
    for (int round = 0; round < 10000; ++round) {
        unsigned char out[32];
        unsigned int length = 0;
        // The PIN key is the HMAC key and the buffer is the message. The digest goes to a separate
        // array because `t` is still being read during the call.
        HMAC(EVP_sha256(), kTestPinKey.data(), static_cast<int>(kTestPinKey.size()), t.data(), t.size(), out, &length);
        // From here on the message is the previous 32-byte digest: the first round hashes 1024
        // bytes, the other 9999 hash 32 bytes each.
        t.assign(out, out + length);
    }
    // The cipher takes the characters of this Base64 text, not the digest bytes. AES-128-CBC reads
    // 16 bytes from each pointer, so the key is characters 0 to 15 and the vector characters 22 to
    // 37 of the 44 that 32 bytes encode to.
    const std::string derived = encode_b64(t);
    const std::string plain = "airkandevicePublicKey=" + tv_public_key();
    // Block padding adds at most 16 bytes to the plain text, so 32 spare bytes are enough for both
    // the update and the final call.
    std::vector<unsigned char> cipher(plain.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(derived.data()),
                       reinterpret_cast<const unsigned char*>(derived.data() + 22));
    EVP_EncryptUpdate(ctx, cipher.data(), &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // The padded last block is written here, behind the `n1` bytes already produced. Leaving out
    // `n2` would cut that block off and the text could not be deciphered.
    EVP_EncryptFinal_ex(ctx, cipher.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    return encode_b64(std::span<const std::uint8_t>(cipher.data(), static_cast<std::size_t>(n1 + n2)));
}

// A fake TV-side airkan service: the pairing requests and the system information.
struct FakePairingTv {
    struct Script {
        // Used up as requests arrive: with 1, the first requestAuth gets 60006 and the second gets
        // a real answer.
        int pending_replies = 0;          // first requestAuth replies with 60006
        bool paired_ids_known = false;    // answer without public_key (already paired)
        // Takes effect only together with `paired_ids_known`, because answer() looks at that flag
        // first.
        bool fresh_ids_paired = false;    // also for "<id>-xxxx" ids
        // Goes into the reply and into the key derivation. The wrapping is done once in the
        // constructor, so changing this on a live fake would send an extra text that no longer
        // fits the wrapped key.
        std::string extra = "vca-7";      // verify_code_additional
        std::optional<std::size_t> huge_reply = std::nullopt;  // a requestAuth body of this size
    };

    // `wrapped` is computed from `script.extra`, which works because `script` is declared, and
    // therefore initialised, before it.
    explicit FakePairingTv(Script s)
        : script(std::move(s)),
          wrapped(wrap_for_pin(kPin, script.extra)),
          server([this](const std::string& head) { return answer(ostrel::testing::parse_request_head(head).target); },
                 LoopbackServerOptions{"127.0.0.5"}) {}

    std::string answer(const std::string& target) {
        // Held for the whole reply, since answering both records the target and uses up the
        // script, while a test may be reading or changing either from its own thread.
        std::lock_guard lock(mutex);
        // Recorded before any branch, so refused and unknown requests are counted by seen() as
        // well.
        targets.push_back(target);
        if (target.starts_with("/requestAuth")) {
            if (script.huge_reply) return http_reply(200, "OK", std::string(*script.huge_reply, ' '));
            if (script.pending_replies > 0) {
                --script.pending_replies;
                return http_reply(200, "OK", R"({"code":60006,"msg":"busy"})");
            }
            // Looks for a second dash after the 7 characters of "airkan-". An id like
            // "airkan-0123456789abcdef" has none and is an ordinary id;
            // "airkan-0123456789abcdef-1a2b" has one and counts as fresh.
            const bool fresh = target.find('-', target.find("airkan-") + 7) != std::string::npos;
            if (script.paired_ids_known && (!fresh || script.fresh_ids_paired))
                return http_reply(200, "OK", R"({"code":60000,"resp_data":{"tv_id":"tv-1"}})");
            // In the format string doubled braces come out as single JSON braces; only the two
            // "{}" are filled in, with the wrapped key and the extra text.
            return http_reply(200, "OK",
                              fmt::format(R"({{"code":60000,"resp_data":{{"public_key":"{}","verify_code_additional":"{}"}}}})",
                                          wrapped, script.extra));
        }
        if (target.starts_with("/cancelAuth")) return http_reply(200, "OK", R"({"code":60000})");
        // Success is returned whatever the request carries. The fake does not check the "magic" or
        // "encrypt" values, so tests look at the recorded target instead.
        if (target.starts_with("/completeAuth")) return http_reply(200, "OK", R"({"code":60000,"resp_data":{"tv_id":"tv-1"}})");
        if (target.starts_with("/controller?action=getsysteminfo"))
            return http_reply(200, "OK", R"({"status":0,"data":{"devicename":"Den","deviceid":"dev-9"}})");
        return http_reply(404, "Not Found", "");
    }

    // Returns copies made under the lock, so a caller can go through them while the server keeps
    // answering. The prefix has to start with the slash, as the targets do.
    std::vector<std::string> seen(std::string_view prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& t : targets)
            if (t.starts_with(prefix)) out.push_back(t);
        return out;
    }

    // Guards `script` and `targets`. `wrapped` needs no guard because it does not change after
    // construction.
    std::mutex mutex;
    Script script;
    std::string wrapped;
    std::vector<std::string> targets;
    // Declared last so that it starts after the members its handler uses and is destroyed before
    // them; otherwise a late request could reach a dead mutex or vector.
    LoopbackHttpServer server;
};

// Points the bridge at the fake's port and gives it the same PIN key that wrap_for_pin() uses,
// without which the right PIN would not unwrap the key. Two links made with one store share its
// pairings.
std::shared_ptr<const Tv> pairing_link(std::uint16_t port, std::shared_ptr<PairingStore> store) {
    auto config = bridge_client_config(std::move(store));
    config.control_port = port;
    config.keys.derivation_key = std::string(kTestPinKey);
    return Client::create(std::move(config)).value()->tv(fake_tv::kFakeTvAddress);
}

// Whether `done` holds within a minute (it is set on another thread).
bool eventually(const std::function<bool()>& done) {
    // The condition is called about once a millisecond on the test's thread, so it may do work
    // itself: several callers poll the runtime in it, which lets script-side tasks advance while
    // they wait.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

class AuthorizeTest : public TvScriptFixture {
protected:
    // Runs a dialogue flow of the test's own.
    void expose_dialogue(std::string_view name, DialogueFlow flow) {
        auto dialogue = start_dialogue(context_, "authorization", std::move(flow));
        // A failed ASSERT returns from this helper only. The test goes on without the global, so
        // its next script step fails too.
        ASSERT_TRUE(dialogue) << dialogue.error().message;
        ASSERT_TRUE(context_.set_global(name, *dialogue));
    }
};

TEST_F(AuthorizeTest, DialogueShapeCommandsAndTheFinishedState) {
    std::vector<DialogueCommand> taken;
    expose_dialogue("d", [&taken](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        io.emit_code_event("pin", false);
        // Takes exactly three commands and then returns, which finishes the dialogue. `taken` is
        // read by the test after `d.result` has settled, when the flow no longer writes to it.
        for (int i = 0; i < 3; ++i) {
            auto command = io.next_command();
            if (!command) return std::unexpected(command.error());
            taken.push_back(*command);
        }
        return {};
    });
    EXPECT_EQ(eval_string("Object.keys(d).join()"), "result,events,submitCode,resendCode,cancel");
    EXPECT_EQ(eval_string("[d.submitCode.length, d.resendCode.length, d.cancel.length].join()"), "1,0,0");
    EXPECT_EQ(thrown_by("d.submitCode()"), "TypeError|E_INVALID_ARG|1 arguments required, but 0 found");
    // Compares the 16 characters of "TypeError|E_TYPE" and leaves the message text open.
    EXPECT_EQ(thrown_by("d.submitCode(Symbol())").substr(0, 16), "TypeError|E_TYPE");
    // Two codes and a resend queued before the flow asks are taken in order, trimmed.
    EXPECT_EQ(run_async("await d.submitCode(' \\u00a0123456\\t'); await d.submitCode(123456); await d.resendCode(1);"
                        "const e = await d.events.next(); await d.result;"
                        "const after = await d.events.next(); return JSON.stringify([e, after.done]);"),
              R"([{"done":false,"value":{"kind":"code","code":"pin","retry":false}},true])");
    // The empty command is the resend. The number 123456 arrives as text, and the stray argument
    // to resendCode() leaves no trace.
    EXPECT_EQ(taken, (std::vector<DialogueCommand>{{"123456"}, {"123456"}, {}}));
    EXPECT_EQ(run_async("await d.submitCode('1');"), "rejected E_TV_INVALID_ARG: the authorization has finished");
    EXPECT_EQ(run_async("await d.resendCode();"), "rejected E_TV_INVALID_ARG: the authorization has finished");
    // Unlike the two code commands, cancelling a finished dialogue is no error: it resolves and
    // changes nothing.
    EXPECT_EQ(run_async("return await d.cancel();"), "undefined");
    EXPECT_EQ(run_async("return String((await d.events.next()).done);"), "true");
}

TEST_F(AuthorizeTest, CancelEndsAWaitingFlowAndTheFlowStops) {
    std::atomic<bool> started{false}, flow_saw_stop{false};
    expose_dialogue("d", [&](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        started = true;
        auto command = io.next_command();
        // The wait must end with an error and the cancelled mark set. The flow then returns
        // success, yet the script sees the cancellation: a cancel decides the result, whatever the
        // flow returns afterwards.
        flow_saw_stop = !command && io.cancelled();
        return {};
    });
    ASSERT_TRUE(eventually([&] {
        runtime_->poll();
        return started.load();
    }));
    EXPECT_EQ(run_async("await d.cancel(); await d.result;"), "rejected E_TV_CANCELLED: authorization cancelled");
    EXPECT_EQ(run_async("return String((await d.events.next()).done);"), "true");
    // The result may reject before the flow's thread has woken, so this waits rather than checking
    // once. It also keeps the captured locals alive until the flow has written to them.
    EXPECT_TRUE(eventually([&] { return flow_saw_stop.load(); }));

    // A cancel made before the flow's first step: nothing of the flow runs.
    std::atomic<bool> ran{false};
    auto early = start_dialogue(context_, "install", [&ran](const DialogueIo&) -> std::expected<void, vesk::Error> {
        ran = true;
        return {};
    });
    ASSERT_TRUE(early);
    ASSERT_TRUE(context_.set_global("early", *early));
    const auto outcome = run_async("early.cancel(); await early.result;");
    // Two endings are valid, because the flow may already have finished when the script's cancel
    // arrives. A resolved result is accepted only if the flow really ran.
    EXPECT_TRUE(outcome == "rejected E_TV_CANCELLED: install cancelled" || (outcome == "undefined" && ran)) << outcome;
}

TEST_F(AuthorizeTest, ReleasedFunctionsAbandonAWaitingFlowButNeverCancelIt) {
    // Only `result` is kept: the command functions go at once, and so does cancel.
    auto flow = [](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        auto command = io.next_command();
        // Passing on the error from next_command() is what puts "abandoned" into the result: with
        // the command functions gone, no command can arrive any more.
        if (!command) return std::unexpected(command.error());
        return {};
    };
    auto made = start_dialogue(context_, "install", flow);
    ASSERT_TRUE(made);
    ASSERT_TRUE(context_.set_global("keep", made->get("result").value()));
    // Drops the last C++ hold on the dialogue object; the collection that follows then releases
    // its functions now and not at some later moment. The promise survives through the global
    // `keep`.
    made = vesk::Value();
    runtime_->collect_garbage();
    EXPECT_EQ(run_async("await keep;"), "rejected E_TV_CANCELLED: abandoned");

    // A flow that needs no command finishes although every function was released.
    auto quiet = start_dialogue(context_, "authorization", [](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        // pause() gives true when the time has passed undisturbed. If releasing the functions
        // counted as a cancel, this would return the cancelled error and the result would reject.
        if (!io.pause(50ms)) return std::unexpected(io.cancelled_error());
        return {};
    });
    ASSERT_TRUE(quiet);
    ASSERT_TRUE(context_.set_global("quiet", quiet->get("result").value()));
    quiet = vesk::Value();
    runtime_->collect_garbage();
    EXPECT_EQ(run_async("return String(await quiet);"), "undefined");
}

TEST_F(AuthorizeTest, FlowsWaitingForCodesLeaveTheBlockingPoolFree) {
    // More waiting dialogues than the pool has threads: its other work still runs.
    std::atomic<int> waiting{0};
    for (int i = 0; i < 12; ++i) {
        auto made = start_dialogue(context_, "authorization", [&waiting](const DialogueIo& io) -> std::expected<void, vesk::Error> {
            ++waiting;
            auto command = io.next_command();
            --waiting;
            if (!command) return std::unexpected(command.error());
            return {};
        });
        ASSERT_TRUE(made);
        ASSERT_TRUE(context_.set_global(fmt::format("d{}", i), *made));
    }
    // All twelve must be waiting at the same moment before the job is posted; with fewer, a pool
    // thread could be free by chance and the test would prove nothing.
    ASSERT_TRUE(eventually([&] {
        runtime_->poll();
        return waiting.load() == 12;
    }));
    std::atomic<bool> ran{false};
    orvane::messaging::post_blocking([&ran] { ran = true; });
    // If the waiting flows occupied the pool's threads, this job would stay queued and the wait
    // would run out after a minute.
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(run_async(fmt::format("await d{0}.cancel(); await d{0}.result;", i)),
                  "rejected E_TV_CANCELLED: authorization cancelled");
    // The flows count down through a reference to `waiting`, so the test stays until the last one
    // has done so.
    EXPECT_TRUE(eventually([&] { return waiting.load() == 0; }));
}

TEST_F(AuthorizeTest, ReturnWaitsBehindANextThenClosesTheStream) {
    // Holds the flow back until the script has queued both next() and return(), so their order
    // does not depend on which thread is faster.
    std::atomic<bool> go{false};
    expose_dialogue("d", [&go](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        while (!go) std::this_thread::sleep_for(1ms);
        io.emit(nlohmann::ordered_json{{"kind", "progress"}});
        io.emit(nlohmann::ordered_json{{"kind", "late"}});
        return {};
    });
    eval_string("globalThis.order = []; d.events.next().then((r) => order.push('next:' + r.value.kind));"
                "d.events.return(7).then((r) => order.push('return:' + r.done + ':' + r.value));");
    runtime_->run_for(20ms);
    // Nothing may settle yet: next() has no event to give, and return() has to wait its turn
    // behind it.
    EXPECT_EQ(eval_string("order.join()"), "");
    go = true;
    // next() gets "progress", then return() closes the stream, so "late" is dropped and a further
    // next() is done. The 7 given to return() does not come back: its value is undefined.
    EXPECT_EQ(run_async("await d.result; const after = await d.events.next(); return order.join() + '|' + after.done;"),
              "next:progress,return:true:undefined|true");
}

TEST_F(AuthorizeTest, TeardownLeavesTheResultPendingAndStopsTheFlow) {
    std::atomic<bool> started{false}, stopped{false};
    expose_dialogue("d", [&](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        started = true;
        // The body is empty on purpose: pause() does the waiting and turns false once the flow is
        // told to stop.
        while (io.pause(5ms)) {
        }
        stopped = true;
        return {};
    });
    // Both handlers set the flag, so resolving and rejecting would each be noticed.
    eval_string("globalThis.settled = false; d.result.then(() => { settled = true; }, () => { settled = true; });");
    ASSERT_TRUE(eventually([&] {
        runtime_->poll();
        return started.load();
    }));
    bool closed = false;
    // Closing runs as a coroutine on the runtime's own loop, so the loop must be driven until the
    // completion handler has set `closed`.
    asio::co_spawn(runtime_->io(), vesk::close_tracked_tasks(context_), [&](std::exception_ptr) { closed = true; });
    ASSERT_TRUE(runtime_->run_until([&] { return closed; }, 60s));
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    // Gives a wrongly settled promise time to run its handlers before the flag is read.
    runtime_->run_for(20ms);
    EXPECT_EQ(eval_string("settled"), "false");
}

TEST_F(AuthorizeTest, TimeoutOptionIsBoundedAndReadAtOnce) {
    // The range is 1000 to 120000 ms: 5 and -3 are raised, 500000 is lowered, and 1500.9 loses its
    // fraction. A missing, infinite or NaN value gives the default of 30000 instead of a bound.
    const std::pair<std::optional<double>, std::int64_t> cases[] = {
        {std::nullopt, 30000}, {5, 1000}, {500000, 120000}, {1500.9, 1500}, {-3, 1000},
        {std::numeric_limits<double>::infinity(), 30000}, {std::nan(""), 30000}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(authorize_timeout(given).count(), expected);
    expose("dev", airkan_device(fake_tv::fake_tv_link(1)));
    // Bad options throw from the call itself rather than rejecting a promise, so the caller learns
    // of them before a dialogue exists.
    EXPECT_EQ(thrown_by("dev.authorize(5)"), "TypeError|E_TYPE|Not JS Object");
    EXPECT_EQ(thrown_by("dev.authorize({timeoutMs: 'x'})").substr(0, 31), "Error|E_ERROR|E_TV_INVALID_ARG:");
}

// ---- airkan --------------------------------------------------------------------

// Submits `codes` one per code event; gives the events seen and how `result` ended.
constexpr std::string_view kSubmitEach =
    "const d = dev.authorize(); const it = d.events[Symbol.asyncIterator](); const seen = [];"
    "d.result.catch(() => {});"
    "for (const code of codes) { const e = await it.next(); if (e.done) break;"
    "  seen.push(e.value.retry); await d.submitCode(code); }"
    "let end; try { await d.result; end = 'ok'; } catch (e) { end = e.message; }"
    "return JSON.stringify([seen, end, dev.authorized]);";

TEST_F(AuthorizeTest, AirkanPinPairingCountsWrongCodesUpToFour) {
    FakePairingTv tv({});
    auto store = std::make_shared<MemoryPairingStore>();
    expose("dev", airkan_device(pairing_link(tv.server.port(), store)));
    // Not six digits, or the wrong six: four wrong codes, then the PIN.
    ASSERT_TRUE(context_.eval("globalThis.codes = ['12345', '1234567', '48a913', '000000', ' 482913 '];"));
    // The first event has `retry` false, and each of the four wrong codes brings another with
    // `retry` true. The fifth code, trimmed, is the PIN.
    EXPECT_EQ(run_async(kSubmitEach), R"([[false,true,true,true,true],"ok",true])");
    EXPECT_EQ(tv.seen("/requestAuth").size(), 1u);  // the PIN on the TV stayed valid
    auto complete = tv.seen("/completeAuth");
    // One request in all: the malformed codes and the well-formed "000000" were turned down
    // without asking the TV to complete.
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_NE(complete[0].find("&magic="), std::string::npos);
    EXPECT_NE(complete[0].find("&tail=0&encrypt="), std::string::npos);

    auto stored = store->get(fake_tv::kFakeTvAddress).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->serial_num, 200u);
    // The stored record is put together from several replies: this id comes from completeAuth, the
    // device id below from the system information, and the public key from unwrapping the
    // requestAuth answer.
    EXPECT_EQ(stored->tv_id, "tv-1");
    EXPECT_EQ(stored->tv_device_id, "dev-9");
    EXPECT_EQ(stored->tv_pubkey_b64, tv_public_key());
    EXPECT_TRUE(stored->device_id.starts_with("airkan-"));
    EXPECT_EQ(tv.seen("/requestAuth")[0], "/requestAuth?device_id=" + stored->device_id);

    // Paired now: a new authorize asks under the stored id and ends without an event.
    {
        std::lock_guard lock(tv.mutex);
        // The same keyless answer means opposite things: with a stored pairing, as here, it
        // confirms it; with none, as in AirkanRequestReplies, it leads to a fresh id.
        tv.script.paired_ids_known = true;
    }
    expose("again", airkan_device(pairing_link(tv.server.port(), store)));
    EXPECT_EQ(run_async("await again.authorize().result; return String(again.authorized);"), "true");
}

TEST_F(AuthorizeTest, AirkanFifthWrongCodeEndsAndResendKeepsTheCount) {
    FakePairingTv tv({});
    auto store = std::make_shared<MemoryPairingStore>();
    expose("dev", airkan_device(pairing_link(tv.server.port(), store)));
    EXPECT_EQ(run_async("const d = dev.authorize(); const it = d.events[Symbol.asyncIterator](); const seen = [];"
                        "d.result.catch(() => {});"
                        "for (const code of ['1', '2', null, '3', '4', '5']) {"
                        "  const e = await it.next(); seen.push(e.value.retry);"
                        "  if (code === null) await d.resendCode(); else await d.submitCode(code); }"
                        "let end; try { await d.result; } catch (e) { end = e.message; }"
                        "return JSON.stringify([seen, end, dev.authorized]);"),
              R"([[false,true,true,false,true,true],"E_TV_WRONG_CODE: 5 wrong codes; start again",false])");
    // The opening request and the one made by the resend. The resend sets `retry` back to false
    // for the new PIN, but the count runs on: '1' and '2' before it, '3', '4' and '5' after it
    // make five.
    EXPECT_EQ(tv.seen("/requestAuth").size(), 2u);
    EXPECT_EQ(tv.seen("/cancelAuth").size(), 1u);
    EXPECT_TRUE(tv.seen("/completeAuth").empty());
    EXPECT_FALSE(store->get(fake_tv::kFakeTvAddress).value());
}

TEST_F(AuthorizeTest, AirkanRequestReplies) {
    {
        // 60006 once: withdrawn, then asked again.
        FakePairingTv tv({.pending_replies = 1});
        auto link = pairing_link(tv.server.port(), std::make_shared<MemoryPairingStore>());
        // The wait callback returns true at once, so the second attempt follows without a real
        // delay.
        auto pending = begin_pairing(link, [](std::chrono::milliseconds) { return true; });
        ASSERT_TRUE(pending) << pending.error().message;
        // Success may still hold nothing, so the inner value is checked too before it is
        // dereferenced.
        ASSERT_TRUE(*pending);
        EXPECT_EQ((*pending)->verify_code_additional, "vca-7");
        EXPECT_EQ(tv.seen("/requestAuth").size(), 2u);
        EXPECT_EQ(tv.seen("/cancelAuth").size(), 1u);
    }
    {
        // 60006 twice: refused.
        FakePairingTv tv({.pending_replies = 2});
        auto link = pairing_link(tv.server.port(), std::make_shared<MemoryPairingStore>());
        auto refused = begin_pairing(link, [](std::chrono::milliseconds) { return true; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, TvErrorKind::Rejected);
        EXPECT_EQ(refused.error().message, "requestAuth: TV returned code 60006: busy");
    }
    {
        // Nothing stored, yet the TV calls the id paired: a fresh id, refused as well.
        FakePairingTv tv({.paired_ids_known = true, .fresh_ids_paired = false});
        auto link = pairing_link(tv.server.port(), std::make_shared<MemoryPairingStore>());
        auto fresh = begin_pairing(link, [](std::chrono::milliseconds) { return true; });
        ASSERT_TRUE(fresh && *fresh);
        // The four hex digits after the second dash mark the fresh id, and that dash is what the
        // fake's answer() goes by.
        EXPECT_TRUE(std::regex_match((*fresh)->client_id, std::regex("airkan-[0-9a-f]{16}-[0-9a-f]{4}")))
            << (*fresh)->client_id;
        {
            std::lock_guard lock(tv.mutex);
            tv.script.fresh_ids_paired = true;
        }
        // The first begin_pairing() stored nothing, so the same link starts again without a
        // pairing and takes the same path; this time the fresh id is called paired as well.
        auto refused = begin_pairing(link, [](std::chrono::milliseconds) { return true; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "the TV reports a brand-new client id as already paired");
    }
    {
        // A reply past 4 MiB is not read to its end.
        FakePairingTv tv({.huge_reply = 4 * 1024 * 1024 + 1});
        expose("dev", airkan_device(pairing_link(tv.server.port(), std::make_shared<MemoryPairingStore>())));
        EXPECT_EQ(run_async("await dev.authorize().result;"), "rejected E_TV_PROTOCOL: requestAuth: reply too large");
    }
}

// ---- ADB -------------------------------------------------------------------------

// A clock that moves one second at every look.
struct SteppingClock {
    // Shared so that every copy of the clock advances one count. The job holding it is copied into
    // the flow, and separate counters would each start from zero.
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
    std::chrono::steady_clock::time_point operator()() const {
        // fetch_add() gives the value before the step, so successive looks read 0 s, 1 s, 2 s. A
        // 30 s limit thus runs out after some thirty looks instead of half a minute.
        return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds->fetch_add(1)));
    }
};

TEST_F(AuthorizeTest, AdbKeyOfferAndThePromptsAnswers) {
    const auto key = adb::RsaKey::generate().value();
    struct Case {
        adb::testing::FakeAdbd::PromptAnswer answer;
        std::string outcome;
    };
    const Case cases[] = {
        {adb::testing::FakeAdbd::PromptAnswer::Withhold,
         "rejected E_TV_UNAUTHORIZED: the device was not authorized within 30s (dialog dismissed or not answered)"},
        {adb::testing::FakeAdbd::PromptAnswer::Allow, "undefined"},
        {adb::testing::FakeAdbd::PromptAnswer::Close,
         "rejected E_TV_UNAUTHORIZED: the device closed the connection while authorizing"},
        {adb::testing::FakeAdbd::PromptAnswer::Other,
         "rejected E_TV_PROTOCOL: expected CNXN after authorization, got A_OKAY"},
    };
    for (const auto& c : cases) {
        adb::testing::FakeAdbd::Options options;
        options.prompt = c.answer;
        adb::testing::FakeAdbd fake(std::move(options));
        auto handle = adb_device_handle("127.0.0.1", fake.port(), key);
        auto authorized = std::make_shared<std::atomic<bool>>(false);
        AuthorizeJob job{handle, authorized, std::chrono::milliseconds(30000), SteppingClock{}};
        // The job is captured by value, so the flow holds its own references to the handle and the
        // flag, however long it runs.
        expose_dialogue("d", [job](const DialogueIo& io) { return run_authorization(job, io); });
        EXPECT_EQ(run_async("return String(await d.result);"), c.outcome);
        EXPECT_EQ(authorized->load(), c.outcome == "undefined");
        // The offer ends in a zero byte. It is added as a one-character string because the literal
        // "\0" would append nothing.
        EXPECT_EQ(fake.seen().offered_key, adb::public_key_line(key).value() + std::string(1, '\0'));
        if (c.answer == adb::testing::FakeAdbd::PromptAnswer::Allow) {
            // Connected now: a second authorisation sends nothing.
            const int connections = fake.seen().connections;
            // Uses the same job, and so the same handle, which is already connected. The unchanged
            // connection count below shows that the fake was not contacted again.
            expose_dialogue("again", [job](const DialogueIo& io) { return run_authorization(job, io); });
            EXPECT_EQ(run_async("return String(await again.result);"), "undefined");
            EXPECT_EQ(fake.seen().connections, connections);
        }
    }

    // The user never answers and the script cancels.
    adb::testing::FakeAdbd fake(adb::testing::FakeAdbd::Options{});
    auto wired = adb_device_handle("127.0.0.1", fake.port(), key);
    expose("wired", adb_device(wired));
    // This goes through the real clock, so a limit of two minutes leaves room to cancel first. The
    // empty catch keeps the later rejection from counting as unhandled.
    eval_string("globalThis.d = wired.authorize({timeoutMs: 120000}); d.result.catch(() => {});");
    // Waits until the fake has received the key, since only then is the prompt open and the next
    // call tests what it should.
    ASSERT_TRUE(eventually([&] {
        runtime_->poll();
        return !fake.seen().offered_key.empty();
    }));
    // The open prompt does not hold the device: another call gets its own answer.
    auto other = wired->connect(std::chrono::milliseconds(60000));
    ASSERT_FALSE(other);
    // The second caller is told it is unauthorised while the first is still waiting; it neither
    // inherits that wait nor ends it, as the cancel below still finds the dialogue open.
    EXPECT_EQ(other.error().kind, adb::AdbErrorKind::Unauthorized) << other.error().message;
    EXPECT_EQ(run_async("await d.cancel(); await d.result;"), "rejected E_TV_CANCELLED: authorization cancelled");
}

}  // namespace
}  // namespace ostrel::tv::bridge
