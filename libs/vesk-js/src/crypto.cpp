// Native half of the crypto module over OpenSSL 3 (Ed25519 verification over
// libsodium, for its strict checks): random values, digests, and every
// crypto.subtle operation on the keys of crypto_key.cpp. An operation runs at
// once on the worker thread and settles its promise from a task posted to the
// worker's loop; the slow ones (RSA key generation, PBKDF2) run on the host
// executor and settle from the loop when done.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include "orvane/base/uuid.h"

#include "crypto_key.h"
#include "state.h"
#include "vesk/host_executor.h"

namespace vesk::detail {

namespace {

using crypto::Bytes;
using crypto::fail;
using crypto::Failure;
using crypto::Key;
using crypto::KeyData;
using crypto::Outcome;

// The deleters let each early return in the operations below release its OpenSSL context, so no
// failure path needs its own cleanup call.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
// Freeing the digest context also frees the EVP_PKEY_CTX that signature_context gets from it, so
// that inner pointer is never given an owner of its own.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// JS_NewArrayBufferCopy copies the bytes into the script heap, so the caller's vector or span may
// go as soon as this returns.
Value array_buffer(const Context& context, std::span<const std::uint8_t> bytes) {
    JSContext* ctx = context.js_context();
    return Value::adopt(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
}

// The context's own DOMException constructor, kept as the module installs:
// a script that replaces the global one does not change what we reject with.
struct RealmConstructors {
    Value dom_exception;
};

// Builds the exception a promise is rejected with. An error returned from here is a host-level
// one: settle_on_loop hands it to its own caller, so the call itself fails and no promise comes
// back.
Result<Value> dom_exception(const Context& context, const Failure& failure) {
    auto realm = context.store().get<RealmConstructors>();
    if (!realm) return std::unexpected(host_error(kCodeInternal, "the crypto module is not installed"));
    // The DOMException constructor takes the message first and the name second, the reverse of the
    // order in which fail() is given them.
    Value args[] = {context.string(failure.message), context.string(failure.name)};
    return realm->dom_exception.construct(args);
}

// Settles a new promise from the worker's loop with `outcome`. Every
// operation ends here: what OpenSSL queued on this thread's error queue for a
// failure goes, so no later caller on the thread reads it as its own.
Result<Value> settle_on_loop(const Context& context, Outcome<Value> outcome) {
    ERR_clear_error();
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    Value settle_with;
    // Kept apart from `outcome` because the value is moved out below, and the posted task then
    // needs to know whether to resolve or reject.
    const bool fulfilled = outcome.has_value();
    if (outcome) {
        settle_with = std::move(*outcome);
    } else {
        auto made = dom_exception(context, outcome.error());
        if (!made) return std::unexpected(std::move(made.error()));
        settle_with = std::move(*made);
    }
    // The promise is taken out before the capability moves into the posted task. Settling in a
    // later task means the script has the promise in hand before it is resolved or rejected, even
    // though the work is already done.
    Value promise = capability->promise;
    asio::post(context.runtime().io(), [capability = std::move(*capability), settle_with = std::move(settle_with),
                                        fulfilled]() {
        if (fulfilled) (void)capability.resolve(settle_with);
        else (void)capability.reject(settle_with);
    });
    return promise;
}

// --- work on the host executor ------------------------------------------------

// What a pool task hands back: bytes or keys, or the failure.
struct PoolResult {
    // Both members start as empty successes, and `is_keys` alone decides which one
    // finish_pool_wait reads. A task that fills `keys` without setting the flag would resolve with
    // an empty buffer.
    Outcome<Bytes> bytes = Bytes{};
    Outcome<std::vector<Key>> keys = std::vector<Key>{};
    bool is_keys = false;
};

// A promise waiting for pool work; it keeps the loop from running out of
// work meanwhile.
struct PoolWait {
    PromiseCapability capability;
    // While this guard exists io_context::run does not return for lack of work. Without it the
    // loop could end while the pool is still computing, with nothing left to settle the promise.
    asio::executor_work_guard<asio::io_context::executor_type> busy;
};
// The waits of a context, by number; they go with the context's store.
struct PoolWaits {
    std::unordered_map<std::uint64_t, PoolWait> waiting;
    // Numbers only go up and are not handed out again, so a result can't be matched to a wait
    // other than the one it was started for.
    std::uint64_t next = 1;
};

Result<Value> keys_value(const Context& context, std::vector<Key> keys);

// Runs on the worker's loop as the last step of settle_from_pool. The context may have gone while
// the pool worked, so each lookup that comes up empty drops the result quietly.
void finish_pool_wait(const std::weak_ptr<ContextState>& weak, std::uint64_t id, PoolResult result) {
    auto state = weak.lock();
    if (!state) return;
    Context context = Context::from(state->ctx);
    if (!context) return;
    auto waits = context.store().get<PoolWaits>();
    if (!waits) return;
    auto found = waits->waiting.find(id);
    if (found == waits->waiting.end()) return;
    // The capability is moved out and the entry erased before anything is settled. Erasing also
    // releases the work guard, and a second delivery with the same number would find nothing to
    // settle.
    PromiseCapability capability = std::move(found->second.capability);
    waits->waiting.erase(found);
    // Only a starting value: each branch below assigns the real outcome, either the script value
    // or the failure that becomes a DOMException.
    Outcome<Value> outcome = fail("OperationError", "");
    if (result.is_keys) {
        if (!result.keys) outcome = std::unexpected(std::move(result.keys.error()));
        else if (auto value = keys_value(context, std::move(*result.keys))) outcome = std::move(*value);
        else outcome = fail("OperationError", value.error().message);
    } else {
        if (!result.bytes) outcome = std::unexpected(std::move(result.bytes.error()));
        else outcome = array_buffer(context, *result.bytes);
    }
    if (outcome) {
        (void)capability.resolve(*outcome);
    } else if (auto error = dom_exception(context, outcome.error())) {
        (void)capability.reject(*error);
    }
}

// Runs `work` (plain C++ data only) on the host executor and settles the
// returned promise from the loop with what it gives.
Result<Value> settle_from_pool(const Context& context, std::move_only_function<PoolResult()> work) {
    // With no executor the promise is rejected like any other failed operation, rather than the
    // call throwing, so the script has one way to handle errors.
    auto executor = host_executor();
    if (!executor) return settle_on_loop(context, fail("OperationError", "no executor for host work is installed"));
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    Value promise = capability->promise;
    auto waits = context.store().get_or_emplace<PoolWaits>();
    const auto id = waits->next++;
    // The capability holds script values, which belong to the runtime's thread, so it stays in the
    // context's store. Only the number travels to the pool and back to find it again.
    waits->waiting.emplace(id, PoolWait{std::move(*capability), asio::make_work_guard(context.runtime().io())});
    // A weak reference, so that a slow task does not keep a closed context alive until it
    // finishes.
    std::weak_ptr<ContextState> weak = context.state().shared_from_this();
    const JSRuntime* rt = context.runtime().js_runtime();
    // This part runs on a pool thread and must not touch script values or the context. `work`
    // gives plain data, `rt` is only passed on to post_to_live_runtime, and everything that needs
    // the context waits for finish_pool_wait on the loop.
    asio::post(executor->executor(), [work = std::move(work), weak, id, rt]() mutable {
        PoolResult result = work();
        // OpenSSL's error queue belongs to the thread, and this thread is shared with other host
        // work, so it is cleared here as settle_on_loop does for the worker thread.
        ERR_clear_error();
        (void)post_to_live_runtime(rt, [weak, id, result = std::move(result)]() mutable {
            finish_pool_wait(weak, id, std::move(result));
        });
    });
    return promise;
}

// --- operations ---------------------------------------------------------------

Outcome<Bytes> digest(std::string_view name, std::span<const std::uint8_t> data) {
    const EVP_MD* md = crypto::digest_of(name);
    if (!md) return fail("NotSupportedError", "Unrecognized algorithm name");
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return fail("OperationError", "digest failed");
    // EVP_Digest reports how many bytes it wrote; the buffer is cut to that, 32 bytes for SHA-256
    // for example.
    out.resize(length);
    return out;
}

// Serves both signing and verifying. The hash comes from the key, since an HMAC key is tied to its
// hash when made, so the hash in the operation's parameters plays no part.
Outcome<Bytes> hmac(const KeyData& key, std::span<const std::uint8_t> data) {
    const EVP_MD* md = crypto::digest_of(key.hash);
    if (!md) return fail("NotSupportedError", "Unrecognized hash");
    // Sized for the largest digest OpenSSL has, then trimmed to the length HMAC reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(md, key.secret.data(), static_cast<int>(key.secret.size()), data.data(), data.size(), out.data(),
              &length))
        return fail("OperationError", "HMAC failed");
    out.resize(length);
    return out;
}

// sodium_init picks the implementations; only its first call does work, and
// it is safe from several threads.
bool sodium_ready() noexcept {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the result is kept. sodium_init gives 0 the first time, 1 when already done and a negative
    // number on failure, hence the test for at least 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// libsodium refuses small-order and non-canonical R and keys, and S >= L.
bool verify_ed25519(const KeyData& key, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) {
    const Bytes point = crypto::raw_public(key.pkey.get());
    // The libsodium call takes no lengths for the signature and the key: it reads 64 and 32 bytes
    // whatever it is given. This check keeps it within both buffers, and turns a signature of
    // another length into a plain "does not verify".
    if (signature.size() != crypto_sign_BYTES || point.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return sodium_ready() && crypto_sign_verify_detached(signature.data(), data.data(), data.size(), point.data()) == 0;
}

// The parameters a sign, verify, encrypt or derive reads, as the script
// normalised them.
struct Params {
    std::string name;
    std::string hash;
    // These are copies, not views of the script's buffers, so a Params can be moved into a pool
    // task and used there after the script has changed or dropped its own data.
    Bytes iv, additional, counter, label, salt, info;
    int tag_length = 128;
    double length = 0;
    double salt_length = 0;
    double iterations = 0;
    // Set only when the script passed a key as `public`. It is null otherwise, and subtleOperate
    // checks it before the key agreement uses it.
    Key peer;
};

// Reads every parameter that some algorithm could want, whichever one is in use. A member that is
// absent or of another type gives its default (empty text, empty bytes or the fallback number), so
// each operation must check the values it depends on.
Result<Params> read_params(const Context& context, const Value& object) {
    Params out;
    auto text = [&](const char* member) -> std::string {
        auto value = object.get(member);
        return value ? value->as_string().value_or("") : "";
    };
    auto number = [&](const char* member, double fallback) {
        auto value = object.get(member);
        return value ? value->as_number().value_or(fallback) : fallback;
    };
    auto bytes = [&](const char* member) {
        auto value = object.get(member);
        if (!value) return Bytes{};
        auto view = typed_array_bytes(context, *value);
        return Bytes(view.begin(), view.end());
    };
    out.name = text("name");
    out.hash = text("hash");
    out.iv = bytes("iv");
    out.additional = bytes("additionalData");
    out.counter = bytes("counter");
    out.label = bytes("label");
    out.salt = bytes("salt");
    out.info = bytes("info");
    // A missing tag length means 128 bits, the full GCM tag. aes_gcm does the check of which
    // lengths are allowed.
    out.tag_length = static_cast<int>(number("tagLength", 128));
    out.length = number("length", 0);
    out.salt_length = number("saltLength", 0);
    out.iterations = number("iterations", 0);
    if (auto peer = object.get("public")) out.peer = context.unwrap<KeyData>(*peer);
    return out;
}

// The DigestSign/DigestVerify context for an asymmetric signature.
Outcome<std::unique_ptr<EVP_MD_CTX, MdCtxFree>> signature_context(const KeyData& key, const Params& params,
                                                                  bool sign) {
    // ECDSA names its hash with each operation, while the RSA schemes use the one fixed in the
    // key. Ed25519 hashes internally, and OpenSSL refuses to start it unless the digest is null.
    const EVP_MD* md = nullptr;
    if (key.algorithm == "ECDSA") md = crypto::digest_of(params.hash);
    else if (key.algorithm != "Ed25519") md = crypto::digest_of(key.hash);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Filled in by the init call and owned by the digest context, so it is used to set the padding
    // but must not be freed.
    EVP_PKEY_CTX* pctx = nullptr;
    const int ok = sign ? EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.pkey.get())
                        : EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.pkey.get());
    if (!ctx || ok != 1) return fail("OperationError", "cannot start the signature");
    if (key.algorithm == "RSASSA-PKCS1-v1_5" && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return fail("OperationError", "cannot set the padding");
    // PSS uses the key's hash for the message and for the mask generation alike. The salt length
    // is set explicitly on signing and verifying, so both sides must give the same number.
    if (key.algorithm == "RSA-PSS") {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(params.salt_length)) != 1)
            return fail("OperationError", "The salt length is too long for the key");
    }
    return ctx;
}

// HMAC is handled on its own; the rest go through OpenSSL's one-shot DigestSign, which Ed25519
// requires because it can't be fed piece by piece.
Outcome<Bytes> sign(const KeyData& key, const Params& params, std::span<const std::uint8_t> data) {
    if (key.algorithm == "HMAC") return hmac(key, data);
    auto ctx = signature_context(key, params, true);
    if (!ctx) return std::unexpected(ctx.error());
    std::size_t length = 0;
    // With a null output OpenSSL only reports the largest size the signature can have. The second
    // call writes it and sets the true length.
    if (EVP_DigestSign(ctx->get(), nullptr, &length, data.data(), data.size()) != 1)
        return fail("OperationError", "Signing failed");
    Bytes out(length);
    if (EVP_DigestSign(ctx->get(), out.data(), &length, data.data(), data.size()) != 1)
        return fail("OperationError", "Signing failed");
    // A DER-encoded ECDSA signature varies in length with its numbers and may be shorter than the
    // size announced, so the spare bytes must go before it is parsed or returned.
    out.resize(length);
    if (key.algorithm != "ECDSA") return out;
    // The web's ECDSA signatures are r || s, each as wide as the field.
    const unsigned char* cursor = out.data();
    // d2i advances the pointer it is given, which is why it gets a separate cursor and not the
    // buffer's own pointer.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(out.size()));
    if (!sig) return fail("OperationError", "Signing failed");
    const auto size = crypto::field_bytes(key.curve);
    Bytes raw(2 * size);
    // BN_bn2binpad pads on the left with zeros. With a 32-byte field, an r that needs only 31
    // bytes still fills 32, so s always starts at offset 32 and the result is 64 bytes.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), static_cast<int>(size));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + size, static_cast<int>(size));
    ECDSA_SIG_free(sig);
    return raw;
}

// A signature that does not match gives false, and the promise resolves with it. An error is kept
// for a failure to run the check at all, which rejects the promise.
Outcome<bool> verify(const KeyData& key, const Params& params, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> data) {
    if (key.algorithm == "HMAC") {
        auto expected = hmac(key, data);
        if (!expected) return std::unexpected(expected.error());
        // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
        // both sides. It takes the same time wherever the first difference is, so timing does not
        // tell how much of a guess was right.
        return expected->size() == signature.size() &&
               CRYPTO_memcmp(expected->data(), signature.data(), signature.size()) == 0;
    }
    if (key.algorithm == "Ed25519") return verify_ed25519(key, signature, data);
    // Declared outside the ECDSA branch because `signature` is pointed at it there and is still
    // read by the final verify call.
    Bytes der;
    if (key.algorithm == "ECDSA") {
        // r || s to the DER OpenSSL wants; any other length is a bad signature.
        const auto size = crypto::field_bytes(key.curve);
        if (signature.size() != 2 * size) return false;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(size), nullptr);
        BIGNUM* s = BN_bin2bn(signature.data() + size, static_cast<int>(size), nullptr);
        // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On failure all three
        // are freed here, which is fine for null pointers too; after success freeing `sig` alone
        // frees the numbers.
        if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
            BN_free(r);
            BN_free(s);
            ECDSA_SIG_free(sig);
            return fail("OperationError", "out of memory");
        }
        unsigned char* encoded = nullptr;
        // Given a null pointer, i2d allocates the buffer itself, so it is copied into `der` and
        // released with OPENSSL_free.
        const int length = i2d_ECDSA_SIG(sig, &encoded);
        ECDSA_SIG_free(sig);
        if (length <= 0) return fail("OperationError", "cannot encode the signature");
        der.assign(encoded, encoded + length);
        OPENSSL_free(encoded);
        signature = der;
    }
    auto ctx = signature_context(key, params, false);
    if (!ctx) return std::unexpected(ctx.error());
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative number for a
    // malformed signature. Everything but 1 counts as not valid.
    return EVP_DigestVerify(ctx->get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// Picks the cipher from the key's size: 16 bytes is AES-128, 24 is AES-192, and any other size
// takes the 256-bit cipher, so callers must hold a key of 16, 24 or 32 bytes. A mode not named
// here means key wrap.
const EVP_CIPHER* aes_cipher(std::string_view mode, std::size_t key_bytes) {
    const auto bits = key_bytes * 8;
    if (mode == "AES-GCM") return bits == 128 ? EVP_aes_128_gcm() : bits == 192 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
    if (mode == "AES-CBC") return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    if (mode == "AES-CTR") return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    return bits == 128 ? EVP_aes_128_wrap() : bits == 192 ? EVP_aes_192_wrap() : EVP_aes_256_wrap();
}

// One pass of a cipher without a tag; false on any failure (a bad padding).
bool run_cipher(const EVP_CIPHER* cipher, const KeyData& key, std::span<const std::uint8_t> iv, bool encrypt,
                std::span<const std::uint8_t> in, Bytes& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    // Output is appended after what `out` already holds. aes_ctr relies on this to run two passes
    // into one buffer.
    const std::size_t start = out.size();
    // The room past the input covers what a pass can add: up to 16 bytes of CBC padding, or 8
    // bytes for a wrapped key. The buffer is then cut to the bytes really written.
    out.resize(start + in.size() + 2 * 16);
    int length = 0;
    int final_length = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.secret.data(), iv.empty() ? nullptr : iv.data(), encrypt) == 1 &&
        EVP_CipherUpdate(ctx.get(), out.data() + start, &length, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), out.data() + start + length, &final_length) == 1;
    // On failure the buffer goes back to its earlier length, so no partly decrypted bytes are left
    // for the caller.
    out.resize(ok ? start + static_cast<std::size_t>(length + final_length) : start);
    return ok;
}

// Encrypted data carries its tag at the end, as the web's API has it. Sealing 20 bytes with a
// 128-bit tag gives 36 bytes; opening those 36 takes the first 20 as the body and the last 16 as
// the tag.
Outcome<Bytes> aes_gcm(const KeyData& key, const Params& params, bool encrypt, std::span<const std::uint8_t> data) {
    if (params.iv.empty()) return fail("OperationError", "The iv must not be empty");
    const int tag_length = params.tag_length;
    // The lengths let through are 32, 64, 96, 104, 112, 120 and 128 bits, which are all whole
    // bytes, so the division below loses nothing.
    if (tag_length != 32 && tag_length != 64 && (tag_length < 96 || tag_length > 128 || tag_length % 8 != 0))
        return fail("OperationError", "The tag length is invalid");
    const auto tag = static_cast<std::size_t>(tag_length / 8);
    // Must come before `data.first` below, where subtracting the tag from a shorter length would
    // wrap to a huge size.
    if (!encrypt && data.size() < tag) return fail("OperationError", "The data is shorter than the tag");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail("OperationError", "out of memory");
    const auto body = encrypt ? data : data.first(data.size() - tag);
    Bytes out(body.size() + (encrypt ? tag : 0));
    int length = 0;
    // The setup takes two init calls because the IV length has to be set between them: the first
    // picks the cipher, and only the second gives the key and IV. The -1 keeps the direction
    // already chosen.
    bool ok = EVP_CipherInit_ex(ctx.get(), aes_cipher("AES-GCM", key.secret.size()), nullptr, nullptr, nullptr,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(params.iv.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.secret.data(), params.iv.data(), -1) == 1;
    // A null output tells OpenSSL that the input is additional data, authenticated but not
    // encrypted. It has to go in before the body.
    if (ok && !params.additional.empty())
        ok = EVP_CipherUpdate(ctx.get(), nullptr, &length, params.additional.data(),
                              static_cast<int>(params.additional.size())) == 1;
    if (ok) ok = EVP_CipherUpdate(ctx.get(), out.data(), &length, body.data(), static_cast<int>(body.size())) == 1;
    if (ok && !encrypt) {
        // A copy, because the control call takes a pointer to non-const data while the input is
        // read-only.
        Bytes expected(data.end() - static_cast<std::ptrdiff_t>(tag), data.end());
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag), expected.data()) == 1;
    }
    int final_length = 0;
    // When decrypting, this is where the tag is checked, against the one set just above. `out`
    // already holds plaintext by then, so it must not be returned unless this succeeds.
    if (ok) ok = EVP_CipherFinal_ex(ctx.get(), out.data() + length, &final_length) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag), out.data() + body.size()) == 1;
    if (!ok)
        return fail("OperationError", encrypt ? "Encryption failed" : "The operation failed for an operation-specific reason");
    return out;
}

// AES-CTR where only the counter block's rightmost `length` bits count: past
// their last value they wrap to zero, leaving the other bits alone.
Outcome<Bytes> aes_ctr(const KeyData& key, const Params& params, std::span<const std::uint8_t> data) {
    if (params.counter.size() != 16) return fail("OperationError", "The counter must be 16 bytes long");
    // OpenSSL counts in the whole 16-byte block, so a carry would run into the bits the caller set
    // aside as a nonce. The code therefore finds where the counter wraps and, if the data reaches
    // past it, runs two passes.
    const int bits = static_cast<int>(params.length);
    if (bits == 0 || bits > 128) return fail("OperationError", "The counter length must be from 1 to 128 bits");
    // Rounded up, since a partial last block uses up a counter value too: 40 bytes make 3 blocks.
    const std::size_t blocks = (data.size() + 15) / 16;
    // The counter's own bits as a number (up to 128 bits), and how many
    // blocks there are before it wraps.
    auto counter_bits = [&](const Bytes& block) {
        // Reads the block as one big-endian number, then masks it to the counter's own bits.
        // Shifting by 128 is undefined for this type, so the full-width mask is written out
        // separately.
        unsigned __int128 value = 0;
        for (auto byte : block) value = (value << 8) | byte;
        const unsigned __int128 mask = bits == 128 ? ~static_cast<unsigned __int128>(0)
                                                   : ((static_cast<unsigned __int128>(1) << bits) - 1);
        return std::pair{value & mask, mask};
    };
    auto [value, mask] = counter_bits(params.counter);
    // More blocks than counter values would use the same key stream twice. With 4 counter bits
    // there are 16 values, so 256 bytes pass and 257, which need 17 blocks, are refused.
    if (bits < 128 && static_cast<unsigned __int128>(blocks) > mask + 1)
        return fail("OperationError", "The data is too long for the counter length");
    const unsigned __int128 before_wrap = mask - value + 1;  // 0 stands for 2^128
    const EVP_CIPHER* cipher = aes_cipher("AES-CTR", key.secret.size());
    Bytes out;
    // The extra 32 bytes match the headroom run_cipher adds to each pass, so the second pass fits
    // without moving the buffer.
    out.reserve(data.size() + 32);
    // One pass is enough when the data ends at or before the wrap. It is also right for a 128-bit
    // counter, where OpenSSL's own wrap from all ones to zero is the one wanted.
    if (bits == 128 || before_wrap == 0 || static_cast<unsigned __int128>(blocks) <= before_wrap) {
        if (!run_cipher(cipher, key, params.counter, true, data, out)) return fail("OperationError", "AES-CTR failed");
        return out;
    }
    // An 8-bit counter at 254 has 2 blocks before the wrap, so 40 bytes split into 32 with the
    // given counter and 8 with the wrapped one. The product can't overflow here, because the wrap
    // comes before the end of the data.
    const auto first = static_cast<std::size_t>(before_wrap) * 16;
    if (!run_cipher(cipher, key, params.counter, true, data.first(first), out))
        return fail("OperationError", "AES-CTR failed");
    Bytes wrapped = params.counter;
    // Clears the counter's bits from the right end and leaves the rest. For 12 bits that is all of
    // byte 15 and the low four bits of byte 14.
    for (int bit = 0; bit < bits; ++bit) wrapped[15 - bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    if (!run_cipher(cipher, key, wrapped, true, data.subspan(first), out)) return fail("OperationError", "AES-CTR failed");
    return out;
}

// The key's hash serves for both the label and the mask generation. Both sides must agree on it
// and on the label, or decryption fails.
Outcome<Bytes> rsa_oaep(const KeyData& key, const Params& params, bool encrypt, std::span<const std::uint8_t> data) {
    const EVP_MD* md = crypto::digest_of(key.hash);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    bool ok = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1;
    if (ok && !params.label.empty()) {
        // OpenSSL takes over the label and later frees it itself, so it gets its own copy from
        // OPENSSL_memdup. The copy is freed here only when the call did not take it.
        void* label = OPENSSL_memdup(params.label.data(), params.label.size());
        ok = label && EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, static_cast<int>(params.label.size())) == 1;
        if (!ok) OPENSSL_free(label);
    }
    std::size_t length = 0;
    auto run = [&](unsigned char* out) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &length, data.data(), data.size())
                       : EVP_PKEY_decrypt(ctx.get(), out, &length, data.data(), data.size());
    };
    // A null output asks for the size. When decrypting, that is an upper bound, and the real call
    // sets `length` to the plaintext's size, so the buffer is trimmed afterwards.
    if (ok) ok = run(nullptr) == 1;
    Bytes out(length);
    if (ok) ok = run(out.data()) == 1;
    // Every cause gives the same message, so a failed decryption does not tell the script whether
    // the padding, the label or the length was at fault.
    if (!ok) return fail("OperationError", encrypt ? "Encryption failed" : "Decryption failed");
    out.resize(length);
    return out;
}

Outcome<Bytes> cipher(const KeyData& key, const Params& params, std::string_view operation,
                      std::span<const std::uint8_t> data) {
    // Any operation other than these two means decrypting, which covers decrypt and unwrapKey.
    // subtleOperate has already taken out sign, verify and deriveBits.
    const bool encrypt = operation == "encrypt" || operation == "wrapKey";
    if (key.algorithm == "AES-GCM") return aes_gcm(key, params, encrypt, data);
    // Counter mode gets no direction: encrypting and decrypting are the same XOR with the key
    // stream.
    if (key.algorithm == "AES-CTR") return aes_ctr(key, params, data);
    if (key.algorithm == "RSA-OAEP") return rsa_oaep(key, params, encrypt, data);
    Bytes out;
    if (key.algorithm == "AES-CBC") {
        if (params.iv.size() != 16) return fail("OperationError", "The iv must be 16 bytes long");
        if (!run_cipher(aes_cipher("AES-CBC", key.secret.size()), key, params.iv, encrypt, data, out))
            return fail("OperationError", encrypt ? "Encryption failed" : "Decryption failed");
        return out;
    }
    // AES-KW: whole 64-bit blocks, at least two of key data.
    if (data.size() % 8 != 0 || data.size() < (encrypt ? 16u : 24u))
        return fail("OperationError", "AES-KW takes whole 8-byte blocks, at least 16 bytes of key");
    // No IV is passed, so OpenSSL uses the standard initial value for key wrap. Wrapping adds 8
    // bytes, 16 becoming 24, and unwrapping checks that value and fails if the key or the data is
    // wrong.
    if (!run_cipher(aes_cipher("AES-KW", key.secret.size()), key, {}, encrypt, data, out))
        return fail("OperationError", encrypt ? "Wrapping failed" : "The wrapped key does not check");
    return out;
}

// The first `bits` bits of `secret` (all of it when `bits` is null).
Outcome<Bytes> truncate_bits(Bytes secret, std::optional<double> bits) {
    if (!bits) return secret;
    const auto wanted = static_cast<std::size_t>(*bits);
    // A 32-byte secret can give at most 256 bits. Without this check the resize below would grow
    // the secret and pad it with zeros.
    if (wanted > secret.size() * 8) return fail("OperationError", "The length is longer than the derived secret");
    secret.resize((wanted + 7) / 8);
    // Clears the unused low bits of the last byte. For 12 bits the secret is cut to 2 bytes and
    // the last is masked with 0xf0. When `wanted` is 0 the secret is empty, and the test keeps
    // back() from being called on it.
    if (wanted % 8 != 0) secret.back() &= static_cast<std::uint8_t>(0xff << (8 - wanted % 8));
    return secret;
}

// Shared by ECDH and X25519. OpenSSL refuses a peer key of another type or curve in
// derive_set_peer, so a mismatch ends as a failed agreement.
Outcome<Bytes> agree(const KeyData& key, const KeyData& peer, std::optional<double> bits) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.pkey.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return fail("OperationError", "Key agreement failed");
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return fail("OperationError", "Key agreement failed");
    secret.resize(length);
    // An all-zero X25519 secret means a small-order peer.
    if (key.algorithm == "X25519" && std::all_of(secret.begin(), secret.end(), [](auto b) { return b == 0; }))
        return fail("OperationError", "The peer's public key is of small order");
    return truncate_bits(std::move(secret), bits);
}

// HKDF's extract and expand over HMAC: an empty input key is as valid as
// any other, though OpenSSL's KDF refuses it.
Outcome<Bytes> hkdf(const KeyData& key, const Params& params, std::size_t bytes) {
    const EVP_MD* md = crypto::digest_of(params.hash);
    if (!md) return fail("NotSupportedError", "Unrecognized hash");
    const auto size = static_cast<std::size_t>(EVP_MD_get_size(md));
    // The block counter is a single byte that starts at 1, so there can be at most 255 blocks.
    // That is 8160 bytes with SHA-256.
    if (bytes > 255 * size) return fail("OperationError", "HKDF cannot give that many bits");
    // An absent salt is as long as the hash, all zeros.
    Bytes salt = params.salt.empty() ? Bytes(size, 0) : params.salt;
    Bytes prk(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Extract: the salt is the HMAC key and the input key is the message, not the other way round.
    // The result is the key for every block below.
    if (!HMAC(md, salt.data(), static_cast<int>(salt.size()), key.secret.data(), key.secret.size(), prk.data(), &length))
        return fail("OperationError", "HKDF failed");
    prk.resize(length);
    Bytes out;
    out.reserve(bytes + size);
    Bytes block;
    // Expand: each block is the HMAC of the previous block, the info and the counter byte. For 42
    // bytes with SHA-256 the loop makes two blocks, 64 bytes, and the result is cut to 42. Asking
    // for 0 bytes skips the loop and gives an empty result.
    for (unsigned counter = 1; out.size() < bytes; ++counter) {
        // `block` is empty on the first round, so the first input is only the info and the
        // counter.
        Bytes input = block;
        input.insert(input.end(), params.info.begin(), params.info.end());
        input.push_back(static_cast<std::uint8_t>(counter));
        block.resize(EVP_MAX_MD_SIZE);
        if (!HMAC(md, prk.data(), static_cast<int>(prk.size()), input.data(), input.size(), block.data(), &length))
            return fail("OperationError", "HKDF failed");
        block.resize(length);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(bytes);
    OPENSSL_cleanse(prk.data(), prk.size());
    return out;
}

// Called on a pool thread, so it takes the password as plain bytes and not as a key object or a
// script value. Asking for 0 bytes gives an empty result without calling OpenSSL.
Outcome<Bytes> pbkdf2(const Bytes& password, const Params& params, std::size_t bytes) {
    Bytes out(bytes);
    if (bytes > 0 &&
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          params.salt.data(), static_cast<int>(params.salt.size()), static_cast<int>(params.iterations),
                          crypto::digest_of(params.hash), static_cast<int>(bytes), out.data()) != 1)
        return fail("OperationError", "PBKDF2 failed");
    return out;
}

// --- values -------------------------------------------------------------------

Result<Value> keys_value(const Context& context, std::vector<Key> keys) {
    // A single secret key becomes a CryptoKey by itself, while a pair becomes an array in the
    // order given. The script tells the two apart by the shape of the value.
    if (keys.size() == 1) return context.wrap(std::move(keys.front()));
    Value pair = context.new_array();
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        auto wrapped = context.wrap(std::move(keys[i]));
        if (!wrapped) return std::unexpected(std::move(wrapped.error()));
        if (auto r = pair.set(i, std::move(*wrapped)); !r) return std::unexpected(std::move(r.error()));
    }
    return pair;
}

// Reads the array through its properties, so a getter or a conversion may run script and throw;
// that error goes back to the caller. A length that isn't a number counts as an empty list.
Result<std::vector<std::string>> string_list(const Value& array) {
    std::vector<std::string> out;
    auto length = array.get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto item = array.get(i);
        if (!item) return std::unexpected(std::move(item.error()));
        auto text = item->to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

// The key request of generateKey and importKey: params, extractable, usages
// (and, generating, the public key's usages).
Result<crypto::KeyRequest> key_request(const CallInfo& call, std::size_t params_at) {
    // `params_at` is where the parameters sit among the arguments, 0 for generating and 2 for
    // importing. Extractable and the usages must be the two arguments right after them.
    crypto::KeyRequest request;
    const Value& params = call.arg(params_at);
    auto text = [&](const char* member) -> std::string {
        auto value = params.get(member);
        return value ? value->as_string().value_or("") : "";
    };
    request.algorithm = text("name");
    request.hash = text("hash");
    request.curve = text("namedCurve");
    // Stays unset when the script gave no number, so that a missing length can be told from a
    // length of 0.
    if (auto length = params.get("length"); length && length->as_number()) request.length = length->as_number();
    if (auto modulus = params.get("modulusLength"); modulus) request.modulus_length = modulus->as_number().value_or(0);
    if (auto exponent = params.get("publicExponent"); exponent) {
        auto view = typed_array_bytes(call.context, *exponent);
        request.public_exponent.assign(view.begin(), view.end());
    }
    // A missing or non-boolean value leaves the key not extractable.
    request.extractable = call.arg(params_at + 1).as_bool().value_or(false);
    auto usages = string_list(call.arg(params_at + 2));
    if (!usages) return std::unexpected(std::move(usages.error()));
    request.usages = std::move(*usages);
    return request;
}

// Turns an operation's bytes into an ArrayBuffer and settles with it, or passes the failure on as
// a rejection. Errors of the operations therefore reach the script through the promise and are not
// thrown.
template <typename T>
Result<Value> settle_bytes(const Context& context, Outcome<T> outcome) {
    if (!outcome) return settle_on_loop(context, std::unexpected(std::move(outcome.error())));
    return settle_on_loop(context, array_buffer(context, *outcome));
}

// Gives the script what it needs to describe a key without handing over the secret itself.
Result<Value> crypto_key_info(const Context& context, const Value& key_value) {
    auto key = context.unwrap<KeyData>(key_value);
    if (!key) return std::unexpected(type_error("Illegal invocation"));
    Value info = context.new_array();
    Value usages = context.new_array();
    for (std::uint32_t i = 0; i < key->usages.size(); ++i)
        if (auto r = usages.set(i, context.string(key->usages[i])); !r) return std::unexpected(std::move(r.error()));
    // Symmetric keys may have no OpenSSL key at all, so the pointer is tested before its type is
    // asked for.
    const bool rsa = key->pkey && EVP_PKEY_is_a(key->pkey.get(), "RSA");
    // The script reads these by position, so the order is part of the interface: type,
    // extractable, algorithm, hash, curve, length in bits, usages, RSA modulus bits, RSA public
    // exponent. The length falls back to the secret's size, 256 for 32 bytes, and keys that aren't
    // RSA give 0 and an empty buffer in the last two.
    Value parts[] = {context.string(key->type),
                     context.boolean(key->extractable),
                     context.string(key->algorithm),
                     context.string(key->hash),
                     context.string(key->curve),
                     context.number(static_cast<double>(key->length_bits ? key->length_bits : key->secret.size() * 8)),
                     std::move(usages),
                     context.number(rsa ? static_cast<double>(crypto::rsa_modulus_bits(key->pkey.get())) : 0),
                     array_buffer(context, rsa ? crypto::rsa_public_exponent(key->pkey.get()) : Bytes{})};
    for (std::uint32_t i = 0; i < std::size(parts); ++i)
        if (auto r = info.set(i, std::move(parts[i])); !r) return std::unexpected(std::move(r.error()));
    return info;
}

bool is_rsa(std::string_view algorithm) {
    return algorithm == "RSASSA-PKCS1-v1_5" || algorithm == "RSA-PSS" || algorithm == "RSA-OAEP";
}

}  // namespace

// The exception module has to fill `internals` before this runs, because its DOMException is read
// here. The class must be registered before any key is wrapped, and the constructor stored before
// any operation can reject.
Result<void> install_crypto_module(const Context& context, const Value& internals) {
    auto registered = context.register_class<KeyData>({.name = "CryptoKey"});
    if (!registered) return std::unexpected(std::move(registered.error()));
    auto dom_exception = internals.get("DOMException");
    if (!dom_exception) return std::unexpected(std::move(dom_exception.error()));
    if (!dom_exception->is_function())
        return std::unexpected(host_error(kCodeInternal, "the crypto module needs the exception module's DOMException"));
    context.store().emplace<RealmConstructors>(RealmConstructors{std::move(*dom_exception)});

    // Captures by reference, which is fine because it is only called during the install. The
    // functions it registers capture nothing and take their context from each call.
    auto set = [&internals, &context](std::string_view name, int length, HostFunction function) {
        return internals.set(name, context.new_function(name, length, std::move(function)));
    };
    if (auto r = set("cryptoKeyInfo", 1,
                     [](const CallInfo& call) -> Result<Value> { return crypto_key_info(call.context, call.arg(0)); });
        !r)
        return r;
    // cryptoKeyClone(key): a new CryptoKey over the same native key.
    if (auto r = set("cryptoKeyClone", 1, [](const CallInfo& call) -> Result<Value> {
            // Wraps the same shared KeyData again, so both script objects refer to one native key
            // and no key material is copied.
            auto key = call.context.unwrap<KeyData>(call.arg(0));
            if (!key) return std::unexpected(type_error("Illegal invocation"));
            return call.context.wrap(std::move(key));
        });
        !r)
        return r;
    // cryptoRandomFill(view): fills an integer typed array the script checked.
    if (auto r = set("cryptoRandomFill", 1, [](const CallInfo& call) -> Result<Value> {
            auto bytes = typed_array_bytes(call.context, call.arg(0));
            // Writes straight into the memory behind the script's view and then returns that same
            // view. An empty view is left alone, without asking OpenSSL for anything.
            if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
                return std::unexpected(host_error(kCodeInternal, "the random source failed"));
            return call.arg(0);
        });
        !r)
        return r;
    if (auto r = set("cryptoRandomUUID", 0,
                     [](const CallInfo& call) -> Result<Value> { return call.context.string(orvane::base::uuid_v4()); });
        !r)
        return r;
    // subtleDigest(hashName, bytes)
    if (auto r = set("subtleDigest", 2, [](const CallInfo& call) -> Result<Value> {
            auto name = call.arg(0).as_string().value_or("");
            return settle_bytes(call.context, digest(name, typed_array_bytes(call.context, call.arg(1))));
        });
        !r)
        return r;
    // subtleGenerateKey(params, extractable, usages, publicUsages): a key, or
    // [publicKey, privateKey]. RSA pairs are made on the host executor.
    if (auto r = set("subtleGenerateKey", 4, [](const CallInfo& call) -> Result<Value> {
            // The arguments are read in full before any work starts, so an error in them is thrown
            // at once and no promise is made.
            auto request = key_request(call, 0);
            if (!request) return std::unexpected(std::move(request.error()));
            auto public_usages = string_list(call.arg(3));
            if (!public_usages) return std::unexpected(std::move(public_usages.error()));
            request->public_usages = std::move(*public_usages);
            if (is_rsa(request->algorithm)) {
                // The task owns its request and touches no script value, as settle_from_pool
                // requires. Searching for RSA primes can take long enough to hold up the loop; the
                // other key types are quick and are made right here.
                return settle_from_pool(call.context, [request = std::move(*request)]() {
                    PoolResult result;
                    result.is_keys = true;
                    result.keys = crypto::generate_key(request);
                    return result;
                });
            }
            auto keys = crypto::generate_key(*request);
            // Failing to make the key rejects the promise, while failing to wrap it in a script
            // object just below is a host error and is thrown.
            if (!keys) return settle_on_loop(call.context, std::unexpected(std::move(keys.error())));
            auto value = keys_value(call.context, std::move(*keys));
            if (!value) return std::unexpected(std::move(value.error()));
            return settle_on_loop(call.context, std::move(*value));
        });
        !r)
        return r;
    // subtleImportKey(format, keyData, params, extractable, usages, type)
    if (auto r = set("subtleImportKey", 6, [](const CallInfo& call) -> Result<Value> {
            auto request = key_request(call, 2);
            if (!request) return std::unexpected(std::move(request.error()));
            request->type = call.arg(5).as_string().value_or("");
            const auto format = call.arg(0).as_string().value_or("");
            std::optional<nlohmann::json> jwk;
            // Only a JWK arrives as an object. It is turned into JSON here so that import_key
            // needs no script value, and for the other formats import_key gets a null pointer and
            // works from the bytes.
            if (format == "jwk") {
                auto json = call.arg(1).to_json();
                if (!json) return settle_on_loop(call.context, fail("DataError", "Invalid JWK"));
                jwk = std::move(*json);
            }
            auto key = crypto::import_key(*request, format, typed_array_bytes(call.context, call.arg(1)),
                                          jwk ? &*jwk : nullptr);
            if (!key) return settle_on_loop(call.context, std::unexpected(std::move(key.error())));
            auto wrapped = call.context.wrap(std::move(*key));
            if (!wrapped) return std::unexpected(std::move(wrapped.error()));
            return settle_on_loop(call.context, std::move(*wrapped));
        });
        !r)
        return r;
    // subtleExportKey(format, key): the script checked the format and the key.
    if (auto r = set("subtleExportKey", 2, [](const CallInfo& call) -> Result<Value> {
            auto key = call.context.unwrap<KeyData>(call.arg(1));
            if (!key) return std::unexpected(type_error("parameter 2 is not of type 'CryptoKey'"));
            const auto format = call.arg(0).as_string().value_or("");
            nlohmann::json jwk;
            // For "jwk" the result is in the JSON argument and the returned bytes go unused; for
            // every other format it is the bytes that count.
            auto exported = crypto::export_key(*key, format, &jwk);
            if (!exported) return settle_on_loop(call.context, std::unexpected(std::move(exported.error())));
            if (format != "jwk") return settle_on_loop(call.context, array_buffer(call.context, *exported));
            auto value = call.context.from_json(jwk);
            if (!value) return std::unexpected(std::move(value.error()));
            return settle_on_loop(call.context, std::move(*value));
        });
        !r)
        return r;
    // subtleOperate(operation, params, key, data, extra): sign, verify (extra:
    // the signature), encrypt, decrypt, wrapKey, unwrapKey (AES-KW) and
    // deriveBits (data: the length in bits or null).
    return set("subtleOperate", 5, [](const CallInfo& call) -> Result<Value> {
        // One entry point for all operations on an existing key. A wrong argument is thrown at
        // once; once the work has started, its failures reject the promise.
        const auto operation = call.arg(0).as_string().value_or("");
        auto params = read_params(call.context, call.arg(1));
        if (!params) return std::unexpected(std::move(params.error()));
        auto key = call.context.unwrap<KeyData>(call.arg(2));
        if (!key) return std::unexpected(type_error("parameter is not of type 'CryptoKey'"));
        // A view of the script's own memory, used only by work that finishes within this call. For
        // deriveBits the same argument is a number or null, so the view is left unused there.
        const auto data = typed_array_bytes(call.context, call.arg(3));
        if (operation == "sign") return settle_bytes(call.context, sign(*key, *params, data));
        if (operation == "verify") {
            auto valid = verify(*key, *params, typed_array_bytes(call.context, call.arg(4)), data);
            if (!valid) return settle_on_loop(call.context, std::unexpected(std::move(valid.error())));
            return settle_on_loop(call.context, call.context.boolean(*valid));
        }
        if (operation != "deriveBits") return settle_bytes(call.context, cipher(*key, *params, operation, data));
        const std::optional<double> bits = call.arg(3).as_number();
        if (key->algorithm == "ECDH" || key->algorithm == "X25519") {
            // Tested before the dereference below, since read_params leaves the peer null when
            // `public` was missing or was not a CryptoKey.
            if (!params->peer) return std::unexpected(type_error("'public' is not a CryptoKey"));
            return settle_bytes(call.context, agree(*key, *params->peer, bits));
        }
        // Whole bytes only: 256 bits give 32, and a fraction of a byte is dropped. A null length
        // counts as 0 here, while the key agreement above takes it to mean the whole secret.
        const auto bytes = static_cast<std::size_t>(bits.value_or(0) / 8);
        if (key->algorithm == "HKDF") return settle_bytes(call.context, hkdf(*key, *params, bytes));
        // PBKDF2 takes as long as its iterations ask: off the runtime's thread.
        return settle_from_pool(call.context, [password = key->secret, params = std::move(*params), bytes]() {
            PoolResult result;
            // Works on the copied password and the moved parameters, so the key object may be
            // collected while this is still running.
            result.bytes = pbkdf2(password, params, bytes);
            return result;
        });
    });
}

}  // namespace vesk::detail
