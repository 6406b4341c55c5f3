/*
 * Tests the script-facing crypto object against published vectors and against the errors scripts
 * should see. Nearly every case is a piece of script run by run_async, which gives back the
 * settled value as text, or "rejected" with the error's name and message, so results and failures
 * are compared in the same way. Bytes cross between C++ and script as hex, through helpers that
 * the fixture defines once for each context. The subtle operations settle their promises from the
 * event loop, so the loop has to run before a result can be seen.
 */
#include <fmt/format.h>
#include <ostrel/testing/eventually.h>

#include "support.h"

namespace vesk::testing {
namespace {

// Adds the crypto module and three script helpers to the runtime fixture.
class CryptoTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"crypto"});
        // The helpers are put on globalThis so that scripts evaluated later can reach them.
        // padStart keeps two digits for each byte, so 10 becomes "0a". fromHex needs at least one
        // pair of digits: on empty text match() returns null and the map call throws, so callers
        // handle empty data themselves.
        eval("globalThis.hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');"
             "globalThis.fromHex = (text) => new Uint8Array(text.match(/../g).map((h) => parseInt(h, 16)));"
             "globalThis.utf8 = (text) => new TextEncoder().encode(text);");
    }
};

// The lower-case "sha-256" row also checks that algorithm names are matched without regard to
// case.
TEST_F(CryptoTest, DigestKnownAnswers) {
    struct Case {
        const char* algorithm;
        const char* input;
        const char* digest;
    };
    // FIPS 180 examples.
    const Case cases[] = {
        {"SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha-256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA-512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        // The algorithm is passed as an object with a name here, while the calls further down pass
        // a plain string, so both forms are covered.
        EXPECT_EQ(run_async(fmt::format("return hex(await crypto.subtle.digest({{name: '{}'}}, utf8('{}')));",
                                        c.algorithm, c.input)),
                  c.digest)
            << c.algorithm << " " << c.input;
    }
    // Views see only their window; a DataView works too.
    EXPECT_EQ(run_async("const b = utf8('xabcx'); return hex(await crypto.subtle.digest('SHA-1', new DataView(b.buffer, 1, 3)));"),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(run_async("return crypto.subtle.digest('MD5', utf8('x'));"), "rejected NotSupportedError: Unrecognized algorithm name");
    // A string is not a buffer, and is refused instead of being encoded. Only the first 17
    // characters are compared, "rejected " plus eight of the error's name, which leaves the
    // message free to change.
    EXPECT_EQ(run_async("return crypto.subtle.digest('SHA-256', 'text');").substr(0, 17), "rejected TypeErro");
}

// The promise settles from a task of the worker's loop, not inside the call
// nor from the job queue alone.
TEST_F(CryptoTest, PromisesSettleOnTheLoop) {
    // The flag is set from the then handler, so it shows when the promise settled without the test
    // waiting on it.
    eval("globalThis.settled = false; crypto.subtle.digest('SHA-256', new Uint8Array(1)).then(() => { settled = true; });");
    // Drains the promise jobs without running the loop. If the digest had settled inside the call,
    // the handler would run here and the next check would fail.
    runtime_->run_pending_jobs();
    EXPECT_EQ(eval_string("settled"), "false");
    // The limit only bounds the wait; the check after it decides the result.
    runtime_->run_until([&] { return eval_string("settled") == "true"; }, ostrel::testing::kWaitLimit);
    EXPECT_EQ(eval_string("settled"), "true");
    // A context released with a settlement still queued is harmless.
    eval("crypto.subtle.digest('SHA-256', new Uint8Array(1)).then(() => { throw new Error('late'); });");
    context_.release();
    // The loop runs on after the release, so that a settlement still queued gets its turn with the
    // context gone.
    runtime_->run_for(std::chrono::milliseconds(20));
}

// The key lengths cover both relations to the hash's block: SHA-256 works in 64-byte blocks, so
// the 64-byte key fills one exactly, while the 32-byte key is shorter and gets padded.
TEST_F(CryptoTest, HmacKnownAnswers) {
    struct Case {
        const char* hash;
        int key_bytes;
        const char* message;
        const char* mac;
    };
    // NIST's HMAC examples (keys 00 01 02 ...).
    const Case cases[] = {
        {"SHA-256", 64, "Sample message for keylen=blocklen", "8bb9a1db9806f20df7f77b82138c7914d174d59e13dc4d0169c9057b133e1d62"},
        {"SHA-256", 32, "Sample message for keylen<blocklen", "a28cf43130ee696a98f14a37678b56bcfcbdd9e5cf69717fecf5480f0ebdf790"},
        {"SHA-1", 20, "Sample message for keylen<blocklen", "4c99ff0cb1b31bd33f8431dbaf4d17fcd356a807"},
    };
    for (const auto& c : cases) {
        // The key bytes are their own indexes, as the vectors require. The message goes in three
        // times because fmt fills the placeholders in order: to sign, to verify, and to verify
        // with '!' added, which must answer false and not reject.
        auto body = fmt::format(
            "const raw = new Uint8Array({}).map((_, i) => i);"
            "const key = await crypto.subtle.importKey('raw', raw, {{name: 'HMAC', hash: '{}'}}, false, ['sign', 'verify']);"
            "const mac = await crypto.subtle.sign('HMAC', key, utf8('{}'));"
            "const good = await crypto.subtle.verify('HMAC', key, mac, utf8('{}'));"
            "const bad = await crypto.subtle.verify('HMAC', key, mac, utf8('{}!'));"
            "return [hex(mac), good, bad].join(' ');",
            c.key_bytes, c.hash, c.message, c.message, c.message);
        // Three results are joined into one text, so a single comparison covers the MAC, the good
        // check and the bad one.
        EXPECT_EQ(run_async(body), fmt::format("{} true false", c.mac)) << c.hash;
    }
}

TEST_F(CryptoTest, AesGcmKnownAnswer) {
    // Test case 4 of McGrew and Viega's GCM paper.
    eval("globalThis.gcm = {"
         "key: fromHex('feffe9928665731c6d6a8f9467308308'), iv: fromHex('cafebabefacedbaddecaf888'),"
         "aad: fromHex('feedfacedeadbeeffeedfacedeadbeefabaddad2'),"
         "plain: fromHex('d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39'),"
         "cipher: '42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091'"
         "  + '5bc94fbc3221a5db94fae95ae7121a47' };");
    // encrypt returns the ciphertext with the 16-byte tag appended, so the 60 bytes of plain text
    // give 76 bytes. That is why the expected cipher is written as two joined parts.
    EXPECT_EQ(run_async("const key = await crypto.subtle.importKey('raw', gcm.key, 'AES-GCM', false, ['encrypt', 'decrypt']);"
                        "const out = await crypto.subtle.encrypt({name: 'AES-GCM', iv: gcm.iv, additionalData: gcm.aad}, key, gcm.plain);"
                        "const back = await crypto.subtle.decrypt({name: 'AES-GCM', iv: gcm.iv, additionalData: gcm.aad}, key, out);"
                        "return hex(out) === gcm.cipher && hex(back) === hex(gcm.plain);"),
              "true");
    // A changed tag or changed data fails as the standard says.
    EXPECT_EQ(run_async("const key = await crypto.subtle.importKey('raw', gcm.key, 'AES-GCM', false, ['decrypt']);"
                        "const bad = fromHex(gcm.cipher); bad[bad.length - 1] ^= 1;"
                        "return crypto.subtle.decrypt({name: 'AES-GCM', iv: gcm.iv, additionalData: gcm.aad}, key, bad);"),
              "rejected OperationError: The operation failed for an operation-specific reason");
    // The key was imported for decrypt only. Usages belong to the key and are checked at each
    // operation, whatever its bytes could do.
    EXPECT_EQ(run_async("const key = await crypto.subtle.importKey('raw', gcm.key, 'AES-GCM', false, ['decrypt']);"
                        "return crypto.subtle.encrypt({name: 'AES-GCM', iv: gcm.iv}, key, gcm.plain);"),
              "rejected InvalidAccessError: The key does not allow 'encrypt'");
    // 15 bytes are 120 bits, one byte short of the smallest AES key.
    EXPECT_EQ(run_async("return crypto.subtle.importKey('raw', new Uint8Array(15), 'AES-GCM', false, ['encrypt']);"),
              "rejected DataError: AES keys must be 128, 192 or 256 bits long");
}

// A signature that does not hold is an answer, false, and not an error; only a key of the wrong
// length rejects, and it does so at import. Checks on the signature's form therefore must not
// throw either.
TEST_F(CryptoTest, Ed25519Verify) {
    struct Case {
        const char* key;
        const char* message;
        const char* signature;
        const char* expected;
    };
    // RFC 8032 section 7.1, tests 1 and 2, and forged variants.
    const char* key1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const char* sig1 = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
    const char* key2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
    const char* sig2 = "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
    // A signature is 32 bytes of R followed by 32 bytes of S. Skipping 64 hex digits drops the
    // real R and keeps S, so only R is forged. The string must stay a named variable, as the table
    // keeps a pointer into it.
    const std::string small_order_r = "0100000000000000000000000000000000000000000000000000000000000000" + std::string(sig1).substr(64);
    // The key and signature of a false row differ from a true one in as little as possible: "73"
    // for "72" in the message, another R, or another S. The "00" row gives a signature of a single
    // byte, which must answer false like the rest.
    const Case cases[] = {
        {key1, "", sig1, "true"},
        {key2, "72", sig2, "true"},
        {key2, "73", sig2, "false"},
        {key1, "", small_order_r.c_str(), "false"},
        {key1, "", "00", "false"},
        // S + L: the same signature with a non-canonical S.
        {key1, "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
         "false"},
        // The identity and a small-order point import, as the web's import
        // does, and verify then answers false.
        {"0100000000000000000000000000000000000000000000000000000000000000", "", sig1, "false"},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "", sig1, "false"},
        // A y coordinate past the field prime is not canonical.
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "", sig1, "false"},
        // Only the length is checked at import.
        {"0100", "", sig1, "rejected DataError: Ed25519 public keys are 32 bytes long"},
    };
    for (const auto& c : cases) {
        // The message is passed twice: first as a condition, where an empty text is falsy and
        // leads to an empty array, and then as the hex to decode. This keeps fromHex away from
        // empty text.
        auto body = fmt::format(
            "const key = await crypto.subtle.importKey('raw', fromHex('{}'), 'Ed25519', true, ['verify']);"
            "const message = '{}' ? fromHex('{}') : new Uint8Array(0);"
            "return crypto.subtle.verify('Ed25519', key, fromHex('{}'), message);",
            c.key, c.message, c.message, c.signature);
        EXPECT_EQ(run_async(body), c.expected) << c.key << " " << c.signature;
    }
    // Sends the key through a JWK and back. The raw export must equal the bytes that went in, and
    // the key read from the JWK must still verify the first vector.
    EXPECT_EQ(run_async(fmt::format("const key = await crypto.subtle.importKey('raw', fromHex('{}'), 'Ed25519', true, ['verify']);"
                                    "const jwk = await crypto.subtle.exportKey('jwk', key);"
                                    "const again = await crypto.subtle.importKey('jwk', jwk, {{name: 'Ed25519'}}, false, ['verify']);"
                                    "return [jwk.kty, jwk.crv, hex(await crypto.subtle.exportKey('raw', key)) === '{}',"
                                    "  await crypto.subtle.verify('Ed25519', again, fromHex('{}'), new Uint8Array(0))].join();",
                                    key1, key1, sig1)),
              "OKP,Ed25519,true,true");
}

// The signature is r followed by s, 32 bytes each, which is the form Web Crypto uses in place of a
// DER structure.
TEST_F(CryptoTest, EcdsaP256Verify) {
    // RFC 6979 appendix A.2.5: P-256, SHA-256, message "sample".
    eval("globalThis.ec = {"
         "x: '60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6',"
         "y: '7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299',"
         "sig: fromHex('efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716'"
         "  + 'f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8') };");
    // The same point is imported twice, as 04 followed by x and y, 65 bytes in all, and as a JWK.
    // JWK coordinates use base64url, so b64 swaps '+' and '/' for '-' and '_' and drops the
    // padding: 32 bytes give 43 characters. Both keys must accept the signature. The raw one must
    // refuse it for a changed letter and for another hash, since the hash is chosen at verify and
    // not fixed in the key.
    EXPECT_EQ(run_async("const algorithm = {name: 'ECDSA', namedCurve: 'P-256'};"
                        "const raw = await crypto.subtle.importKey('raw', fromHex('04' + ec.x + ec.y), algorithm, true, ['verify']);"
                        "const b64 = (h) => btoa(String.fromCharCode(...fromHex(h))).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');"
                        "const jwk = await crypto.subtle.importKey('jwk', {kty: 'EC', crv: 'P-256', x: b64(ec.x), y: b64(ec.y)}, algorithm, false, ['verify']);"
                        "const params = {name: 'ECDSA', hash: 'SHA-256'};"
                        "return [await crypto.subtle.verify(params, raw, ec.sig, utf8('sample')),"
                        "  await crypto.subtle.verify(params, jwk, ec.sig, utf8('sample')),"
                        "  await crypto.subtle.verify(params, raw, ec.sig, utf8('sampLe')),"
                        "  await crypto.subtle.verify({name: 'ECDSA', hash: 'SHA-384'}, raw, ec.sig, utf8('sample')),"
                        "  raw.algorithm.namedCurve, raw.type].join();"),
              "true,true,false,false,P-256,public");
    // A point off the curve is refused.
    EXPECT_EQ(run_async("return crypto.subtle.importKey('raw', fromHex('04' + ec.x + ec.x), {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']);"),
              "rejected DataError: Invalid public key");
}

// First reads back every property of a good key, then goes through the refusals one at a time.
TEST_F(CryptoTest, KeysAreOpaqueAndChecked) {
    // The name given as 'hmac' comes back as 'HMAC'. The length is in bits, 6 bytes of 'secret'
    // making 48. Object.keys is empty because the properties are not the key's own enumerable
    // ones.
    EXPECT_EQ(run_async("const key = await crypto.subtle.importKey('raw', utf8('secret'), {name: 'hmac', hash: {name: 'SHA-512'}}, true, ['sign']);"
                        "const jwk = await crypto.subtle.exportKey('jwk', key);"
                        "return [key instanceof CryptoKey, key.type, key.extractable, key.algorithm.name, key.algorithm.hash.name,"
                        "  key.algorithm.length, key.usages.join('+'), Object.keys(key).length, jwk.kty, jwk.alg, jwk.k, jwk.ext].join();"),
              "true,secret,true,HMAC,SHA-512,48,sign,0,oct,HS512,c2VjcmV0,true");
    struct Case {
        const char* body;
        const char* expected;
    };
    // Some rows break two rules at once and so fix the order of the checks. RSA-PSS without a hash
    // also asks for the unsupported raw format, yet the missing hash is reported, so the algorithm
    // is normalized first. The AES key used to sign also lacks the 'sign' usage, yet the mismatch
    // of algorithm is reported, so that check comes before the one on usages.
    const Case cases[] = {
        {"const key = await crypto.subtle.importKey('raw', utf8('k'), {name: 'HMAC', hash: 'SHA-256'}, false, ['sign']);"
         "return crypto.subtle.exportKey('raw', key);",
         "rejected InvalidAccessError: key is not extractable"},
        {"const key = await crypto.subtle.importKey('raw', utf8('k'), {name: 'HMAC', hash: 'SHA-256'}, false, ['verify']);"
         "return crypto.subtle.sign('HMAC', key, utf8('x'));",
         "rejected InvalidAccessError: The key does not allow 'sign'"},
        {"return crypto.subtle.importKey('raw', utf8('k'), {name: 'HMAC', hash: 'SHA-256'}, false, ['encrypt']);",
         "rejected SyntaxError: Cannot create a key with the usage 'encrypt'"},
        {"return crypto.subtle.importKey('raw', utf8('k'), {name: 'HMAC', hash: 'SHA-256'}, false, []);",
         "rejected SyntaxError: Usages cannot be empty when creating a key."},
        {"return crypto.subtle.importKey('spki', utf8('k'), 'Ed25519', false, ['verify']);",
         "rejected DataError: Invalid spki key data"},
        {"return crypto.subtle.importKey('raw', utf8('k'), {name: 'RSA-PSS', hash: 'SHA-256'}, false, ['verify']);",
         "rejected NotSupportedError: The key format 'raw' is not supported for RSA-PSS"},
        {"return crypto.subtle.importKey('raw', utf8('k'), 'RSA-PSS', false, ['verify']);",
         "rejected TypeError: Failed to normalize algorithm: 'hash' is missing"},
        {"return crypto.subtle.importKey('jwk', {kty: 'oct', k: 'a2V5', alg: 'HS256', ext: false}, {name: 'HMAC', hash: 'SHA-256'}, true, ['sign']);",
         "rejected DataError: The JWK \"ext\" member forbids an extractable key"},
        {"return crypto.subtle.importKey('jwk', {kty: 'oct', k: 'a2V5', alg: 'HS384'}, {name: 'HMAC', hash: 'SHA-256'}, false, ['sign']);",
         "rejected DataError: The JWK \"alg\" does not match the hash"},
        {"const key = await crypto.subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false, ['encrypt']);"
         "return crypto.subtle.sign('HMAC', key, utf8('x'));",
         "rejected InvalidAccessError: The key is not of the requested algorithm"},
        {"return new CryptoKey();", "rejected TypeError: Illegal constructor"},
    };
    // The script is printed on failure, since the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(run_async(c.body), c.expected) << c.body;
}

TEST_F(CryptoTest, RandomValuesAndUuids) {
    // The call fills the array it is given and returns that same object, not a copy. All 16 words
    // being zero by chance has odds of one in 2 to the 512th, so the check does not fail at
    // random. 65536 bytes is the most that one call accepts.
    EXPECT_EQ(eval_string("const a = new Uint32Array(16); const r = crypto.getRandomValues(a);"
                          "[r === a, a.some((x) => x !== 0), crypto.getRandomValues(new Uint8Array(65536)).length].join()"),
              "true,true,65536");
    // One byte over the limit. The numeric code is checked along with the name, because
    // DOMException carries both. The script's value is that of the catch block, so no function or
    // return is needed.
    EXPECT_EQ(eval_string("try { crypto.getRandomValues(new Uint8Array(65537)) } catch (e) { `${e.name} ${e.code}` }"),
              "QuotaExceededError 22");
    // Only integer arrays can be filled; random bits in floating point elements would not be
    // evenly spread numbers and could be NaN.
    EXPECT_EQ(eval_string("try { crypto.getRandomValues(new Float64Array(2)) } catch (e) { e.name }"), "TypeMismatchError");
    // A set drops duplicates, so its size shows that all 50 are different. The pattern also fixes
    // the two marked digits: 4 for the version, and 8, 9, a or b for the variant.
    EXPECT_EQ(eval_string("const ids = new Set(Array.from({length: 50}, () => crypto.randomUUID()));"
                          "[ids.size, [...ids].every((id) => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id))].join()"),
              "50,true");
    EXPECT_EQ(eval_string("try { new Crypto() } catch (e) { e instanceof TypeError }"), "true");
    // The names must exist on the global object without being enumerable, so a script that lists
    // its globals finds none of them.
    EXPECT_EQ(eval_string("['crypto', 'Crypto', 'CryptoKey', 'SubtleCrypto'].filter((k) => Object.keys(globalThis).includes(k)).length"), "0");
}

}  // namespace
}  // namespace vesk::testing
