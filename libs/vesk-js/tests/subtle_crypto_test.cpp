// crypto.subtle against the published test vectors of each algorithm, round
// trips through every key format, and the standard's errors.
#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/err.h>

#include "support.h"
#include "vesk/engine.h"
#include "vesk/host_executor.h"

namespace vesk::testing {
namespace {

// Runs short async JavaScript bodies against crypto.subtle and compares the string form of each
// result with an expected one. The fixture puts helper functions on globalThis, a test may add
// constants and helpers of its own with eval, and run_cases then passes the rows of a table to
// run_async one after another. Rejections are compared too: the settled helper turns them into
// text such as "rejected OperationError". Since the globals outlive a single body, they must be
// set before the rows that use them run, and a row that replaces one has to put it back.
struct SubtleCase {
    // Serves only as the label of a failed comparison; it has no effect on what runs.
    const char* name;
    // Written as the inside of an async function: it uses await and return at its top level, and
    // its const names are its own, so the next row can declare key again.
    const char* body;
    // The result in string form. Rows with several results join them with commas, so a length of
    // 48 and a true comparison read "48,true", and a lone boolean reads "true".
    const char* expected;
};

// With an engine and executor of its own: RSA key generation and PBKDF2 run
// on the host executor.
class SubtleCryptoTest : public RuntimeTest {
protected:
    // The order matters: engine, executor, base fixture, feature, helper script. A failed
    // ASSERT_TRUE returns from here at once, and GoogleTest then skips the test body, so no row
    // runs without an executor.
    void SetUp() override {
        // Made before the base class's SetUp, so that it already exists while the base prepares
        // what the scripts run in.
        engine_ = std::make_unique<Engine>();
        auto executor = HostExecutor::build("crypto-test", 2);
        // The message is built only when the assertion fails, so error() is read only when the
        // result really holds an error and no executor.
        ASSERT_TRUE(executor) << to_string(executor.error());
        ASSERT_TRUE(install_host_executor(*executor));
        RuntimeTest::SetUp();
        // Has to come before the helper script, which reads crypto.subtle while it is evaluated
        // rather than later from inside a function.
        enable({"crypto"});
        // hex pads each byte to two digits, so 11 gives "0b" and equal bytes give equal text; it
        // takes an ArrayBuffer or a typed array. fromHex reads digits in pairs, and the empty
        // string gives an empty array because the null from match becomes []. settled resolves in
        // both cases: a value passes through, while an error becomes its name, with a suffix when
        // it is no DOMException. That suffix separates the TypeErrors of argument conversion from
        // the errors the algorithms raise.
        eval("globalThis.hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');"
             "globalThis.fromHex = (text) => new Uint8Array((text.match(/../g) || []).map((h) => parseInt(h, 16)));"
             "globalThis.utf8 = (text) => new TextEncoder().encode(text);"
             "globalThis.subtle = crypto.subtle;"
             "globalThis.settled = (p) => p.then((v) => v, (e) => 'rejected ' + e.name + (e instanceof DOMException ? '' : ' (not a DOMException)'));");
    }
    // Undoes SetUp in reverse: the base fixture lets go of its state while the engine still
    // exists, and only then is the engine destroyed. Swapping the two would leave the base
    // cleaning up after its engine is gone.
    void TearDown() override {
        RuntimeTest::TearDown();
        engine_.reset();
    }
    // Takes a view of the caller's table without copying it, which is enough because the rows are
    // string literals and the array lives until the call returns.
    void run_cases(std::span<const SubtleCase> cases) {
        // EXPECT_EQ does not stop the loop, so one wrong row still lets the later ones run and
        // report. The rows run in table order in the same global environment.
        for (const auto& c : cases) EXPECT_EQ(run_async(c.body), c.expected) << c.name;
    }
    // Owned by the fixture from SetUp to TearDown, so each test has an engine of its own; TearDown
    // resets it by hand because the base class's TearDown must run first.
    std::unique_ptr<Engine> engine_;
};

// The plain text is two whole AES blocks, 32 bytes. CBC always pads, so it adds a full third block
// and the output is 48 bytes long. The published vector has no padding block, which is why that
// row compares only the first 32 bytes with it and checks the rest by decrypting.
TEST_F(SubtleCryptoTest, AesModesKnownAnswers) {
    // NIST SP 800-38A F.2.1 (CBC) and F.5.1 (CTR), AES-128; RFC 3394 4.1 (KW).
    eval("globalThis.nist = { key: fromHex('2b7e151628aed2a6abf7158809cf4f3c'),"
         "  plain: fromHex('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51') };");
    // The CTR row encrypts with a 64-bit counter and decrypts with a 128-bit one. That works
    // because adding 1 to ...fcfdfeff gives ...fcfdff00, which carries nothing out of the low 64
    // bits, so both widths make the same key stream. A 1-bit counter has two values and so covers
    // two blocks, or 32 bytes; the row with 33 bytes needs a third block, which would use a
    // counter value again, and is refused.
    const SubtleCase cases[] = {
        {"CBC",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CBC', false, ['encrypt', 'decrypt']);"
         "const iv = fromHex('000102030405060708090a0b0c0d0e0f');"
         "const out = await subtle.encrypt({name: 'AES-CBC', iv}, key, nist.plain);"
         "const back = await subtle.decrypt({name: 'AES-CBC', iv}, key, out);"
         "return [hex(out.slice(0, 32)), out.byteLength, hex(back) === hex(nist.plain)].join();",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2,48,true"},
        {"CBC with a damaged padding",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CBC', false, ['decrypt']);"
         "return settled(subtle.decrypt({name: 'AES-CBC', iv: new Uint8Array(16)}, key, new Uint8Array(16)));",
         "rejected OperationError"},
        {"CBC with a short iv",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CBC', false, ['encrypt']);"
         "return settled(subtle.encrypt({name: 'AES-CBC', iv: new Uint8Array(8)}, key, nist.plain));",
         "rejected OperationError"},
        {"CTR",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CTR', false, ['encrypt', 'decrypt']);"
         "const counter = fromHex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff');"
         "const out = await subtle.encrypt({name: 'AES-CTR', counter, length: 64}, key, nist.plain);"
         "const back = await subtle.decrypt({name: 'AES-CTR', counter, length: 128}, key, out);"
         "return [hex(out), hex(back) === hex(nist.plain)].join();",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff,true"},
        // With an 8-bit counter the second block's counter wraps to ...fe00
        // instead of carrying into ...ff00.
        {"CTR counter wraps within its bits",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CTR', false, ['encrypt']);"
         "const both = await subtle.encrypt({name: 'AES-CTR', counter: fromHex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'), length: 8}, key, nist.plain);"
         "const second = await subtle.encrypt({name: 'AES-CTR', counter: fromHex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfe00'), length: 8}, key, nist.plain.slice(16));"
         "const carried = await subtle.encrypt({name: 'AES-CTR', counter: fromHex('f0f1f2f3f4f5f6f7f8f9fafbfcfdff00'), length: 8}, key, nist.plain.slice(16));"
         "return [hex(both.slice(0, 16)), hex(both.slice(16)) === hex(second), hex(both.slice(16)) === hex(carried)].join();",
         "874d6191b620e3261bef6864990db6ce,true,false"},
        {"CTR past its counter",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CTR', false, ['encrypt']);"
         "return settled(subtle.encrypt({name: 'AES-CTR', counter: new Uint8Array(16), length: 1}, key, new Uint8Array(33)));",
         "rejected OperationError"},
        {"CTR length zero",
         "const key = await subtle.importKey('raw', nist.key, 'AES-CTR', false, ['encrypt']);"
         "return settled(subtle.encrypt({name: 'AES-CTR', counter: new Uint8Array(16), length: 0}, key, nist.plain));",
         "rejected OperationError"},
        {"KW",
         "const kek = await subtle.importKey('raw', fromHex('000102030405060708090a0b0c0d0e0f'), 'AES-KW', false, ['wrapKey', 'unwrapKey']);"
         "const key = await subtle.importKey('raw', fromHex('00112233445566778899aabbccddeeff'), 'AES-GCM', true, ['encrypt']);"
         "const wrapped = await subtle.wrapKey('raw', key, kek, 'AES-KW');"
         "const back = await subtle.unwrapKey('raw', wrapped, kek, 'AES-KW', 'AES-GCM', true, ['encrypt']);"
         "return [hex(wrapped), hex(await subtle.exportKey('raw', back)), back.algorithm.name].join();",
         "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5,00112233445566778899aabbccddeeff,AES-GCM"},
        {"KW with a wrong key",
         "const kek = await subtle.importKey('raw', new Uint8Array(16), 'AES-KW', false, ['unwrapKey']);"
         "return settled(subtle.unwrapKey('raw', fromHex('1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5'), kek, 'AES-KW', 'AES-GCM', true, ['encrypt']));",
         "rejected OperationError"},
        {"KW cannot encrypt",
         "const kek = await subtle.importKey('raw', new Uint8Array(16), 'AES-KW', false, ['wrapKey']);"
         "return settled(subtle.encrypt('AES-KW', kek, new Uint8Array(16)));",
         "rejected NotSupportedError"},
        {"generated AES keys",
         "const keys = await Promise.all([128, 192, 256].map((length) => subtle.generateKey({name: 'AES-GCM', length}, true, ['encrypt'])));"
         "const raw = await Promise.all(keys.map((k) => subtle.exportKey('raw', k)));"
         "return raw.map((r, i) => r.byteLength + ':' + keys[i].algorithm.length).join();",
         "16:128,24:192,32:256"},
        {"generated AES length", "return settled(subtle.generateKey({name: 'AES-CBC', length: 100}, true, ['encrypt']));",
         "rejected OperationError"},
    };
    // In the AES-KW rows a 16-byte key wraps to 24 bytes, because the scheme adds an 8-byte check
    // value. Unwrapping with another key makes that check fail, hence OperationError. Encrypting
    // with AES-KW fails earlier, with NotSupportedError: the algorithm has no encrypt operation at
    // all, so the key's missing usage, which would give InvalidAccessError, is never reached.
    run_cases(cases);
}

// Lengths passed to deriveBits count bits: 160 is the 20 bytes of a SHA-1 digest, and 336 is 42
// bytes, more than one SHA-256 block, so the HKDF rows also cover the joining and cutting of
// several output blocks.
TEST_F(SubtleCryptoTest, KeyDerivationKnownAnswers) {
    // HKDF can give at most 255 blocks, which is 255 * 32 = 8160 bytes with SHA-256. The row that
    // goes past it asks for 256 * 256 * 8 bits, or 65536 bytes. A null length is an error here
    // because HKDF has no natural output size, unlike the curve agreements, where null means the
    // whole shared secret.
    const SubtleCase cases[] = {
        // RFC 6070 (PBKDF2 with HMAC-SHA1) and its SHA-256 counterpart.
        {"PBKDF2 SHA-1, 1 iteration",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'PBKDF2', salt: utf8('salt'), iterations: 1, hash: 'SHA-1'}, key, 160));",
         "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"PBKDF2 SHA-1, 4096 iterations",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'PBKDF2', salt: utf8('salt'), iterations: 4096, hash: 'SHA-1'}, key, 160));",
         "4b007901b765489abead49d926f721d065a429c1"},
        {"PBKDF2 SHA-256",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'PBKDF2', salt: utf8('salt'), iterations: 1, hash: 'SHA-256'}, key, 256));",
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"PBKDF2 zero iterations",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveBits']);"
         "return settled(subtle.deriveBits({name: 'PBKDF2', salt: utf8('salt'), iterations: 0, hash: 'SHA-1'}, key, 160));",
         "rejected OperationError"},
        {"PBKDF2 keys are never extractable",
         "return settled(subtle.importKey('raw', utf8('password'), 'PBKDF2', true, ['deriveBits']));", "rejected SyntaxError"},
        // RFC 5869 A.1.
        {"HKDF SHA-256",
         "const key = await subtle.importKey('raw', fromHex('0b'.repeat(22)), 'HKDF', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt: fromHex('000102030405060708090a0b0c'),"
         "  info: fromHex('f0f1f2f3f4f5f6f7f8f9')}, key, 336));",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // RFC 5869 A.3 (no salt, no info) and A.4 (SHA-1).
        {"HKDF SHA-256 without salt or info",
         "const key = await subtle.importKey('raw', fromHex('0b'.repeat(22)), 'HKDF', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new Uint8Array(0)}, key, 336));",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {"HKDF SHA-1",
         "const key = await subtle.importKey('raw', fromHex('0b'.repeat(11)), 'HKDF', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'HKDF', hash: 'SHA-1', salt: fromHex('000102030405060708090a0b0c'),"
         "  info: fromHex('f0f1f2f3f4f5f6f7f8f9')}, key, 336));",
         "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
        // An empty input key is valid HKDF input (extract over no bytes).
        {"HKDF of an empty key",
         "const key = await subtle.importKey('raw', new Uint8Array(0), 'HKDF', false, ['deriveBits']);"
         "return hex(await subtle.deriveBits({name: 'HKDF', hash: 'SHA-512', salt: utf8('salt'), info: utf8('info')}, key, 128));",
         "618a2ba19b9f039bd9e8e902d3967158"},
        {"HKDF without a length",
         "const key = await subtle.importKey('raw', new Uint8Array(8), 'HKDF', false, ['deriveBits']);"
         "return settled(subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new Uint8Array(0)}, key, null));",
         "rejected OperationError"},
        {"HKDF past 255 blocks",
         "const key = await subtle.importKey('raw', new Uint8Array(8), 'HKDF', false, ['deriveBits']);"
         "return settled(subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new Uint8Array(0)}, key, 256 * 256 * 8));",
         "rejected OperationError"},
        {"deriveKey into HMAC and AES",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveKey']);"
         "const params = {name: 'PBKDF2', salt: utf8('salt'), iterations: 1, hash: 'SHA-256'};"
         "const mac = await subtle.deriveKey(params, key, {name: 'HMAC', hash: 'SHA-256'}, true, ['sign']);"
         "const aes = await subtle.deriveKey(params, key, {name: 'AES-GCM', length: 128}, true, ['encrypt']);"
         "return [mac.algorithm.length, hex(await subtle.exportKey('raw', aes)), hex(await subtle.exportKey('raw', mac)).slice(0, 64)].join();",
         "512,120fb6cffcf8b32c43e7225256c4f837,120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"deriveKey needs its usage",
         "const key = await subtle.importKey('raw', utf8('password'), 'PBKDF2', false, ['deriveBits']);"
         "return settled(subtle.deriveKey({name: 'PBKDF2', salt: utf8('salt'), iterations: 1, hash: 'SHA-256'}, key, {name: 'AES-GCM', length: 128}, true, ['encrypt']));",
         "rejected InvalidAccessError"},
    };
    // The deriveKey row leans on the PBKDF2 SHA-256 row: a shorter request yields a prefix of a
    // longer one. The AES-128 key is therefore the first 16 bytes of that row's result, and the
    // HMAC key starts with all 32 of them. With no length given, the HMAC key takes the hash's
    // block size, 512 bits, so only its first 64 hex digits are compared. The last row shows that
    // the deriveBits usage does not stand in for deriveKey.
    run_cases(cases);
}

// RFC 7748 6.1 (X25519) and RFC 8032 7.1 test 1 (Ed25519), their keys
// imported through pkcs8, spki, raw and jwk.
TEST_F(SubtleCryptoTest, CurveKeysKnownAnswers) {
    // pkcs8 and spki put a fixed DER header before the 32 key bytes. The two oid bytes, 656e for
    // X25519 and 6570 for Ed25519, are all that tells the curves apart. The lengths in the headers
    // are constants: 0x2e is 3 bytes of version, 7 of algorithm and 36 of nested octet strings,
    // and 0x2a is 7 of algorithm and 35 of bit string. A key of another size would make them
    // wrong.
    eval("globalThis.x = { a: '77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a',"
         "  aPublic: '8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a',"
         "  bPublic: 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f',"
         "  shared: '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742' };"
         "globalThis.ed = { secret: '9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f',"
         "  public: 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a',"
         "  sig: 'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b' };"
         "globalThis.pkcs8 = (oid, key) => fromHex('302e020100300506032b' + oid + '04220420' + key);"
         "globalThis.spki = (oid, key) => fromHex('302a300506032b' + oid + '032100' + key);");
    // A length of 12 bits yields two bytes with the unused low bits cleared, so a secret starting
    // 4a5d becomes 4a50. The secret has 256 bits, and asking for 264 is an error rather than a
    // padded result. A small-order peer imports without complaint and is refused only at the
    // agreement. The pkcs8 input holds just the secret half, so the exported x shows that the
    // public key is computed from it; a JWK whose x disagrees with its d is a DataError.
    const SubtleCase cases[] = {
        {"X25519 agreement",
         "const mine = await subtle.importKey('pkcs8', pkcs8('656e', x.a), 'X25519', true, ['deriveBits']);"
         "const theirs = await subtle.importKey('raw', fromHex(x.bPublic), 'X25519', true, []);"
         "const bits = await subtle.deriveBits({name: 'X25519', public: theirs}, mine, 256);"
         "const jwk = await subtle.exportKey('jwk', mine);"
         "const short = await subtle.deriveBits({name: 'X25519', public: theirs}, mine, 12);"
         "return [hex(bits), hex(bytesOf(jwk.x)), jwk.crv, hex(short)].join();",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742,"
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a,X25519,4a50"},
        {"X25519 small-order peer",
         "const mine = await subtle.importKey('pkcs8', pkcs8('656e', x.a), 'X25519', false, ['deriveBits']);"
         "const zero = await subtle.importKey('raw', new Uint8Array(32), 'X25519', false, []);"
         "return settled(subtle.deriveBits({name: 'X25519', public: zero}, mine, 256));",
         "rejected OperationError"},
        {"X25519 longer than the secret",
         "const mine = await subtle.importKey('pkcs8', pkcs8('656e', x.a), 'X25519', false, ['deriveBits']);"
         "const theirs = await subtle.importKey('raw', fromHex(x.bPublic), 'X25519', false, []);"
         "return settled(subtle.deriveBits({name: 'X25519', public: theirs}, mine, 264));",
         "rejected OperationError"},
        {"Ed25519 signs deterministically",
         "const key = await subtle.importKey('pkcs8', pkcs8('6570', ed.secret), 'Ed25519', true, ['sign']);"
         "const sig = await subtle.sign('Ed25519', key, new Uint8Array(0));"
         "const pub = await subtle.importKey('spki', spki('6570', ed.public), 'Ed25519', true, ['verify']);"
         "const jwk = await subtle.exportKey('jwk', key);"
         "return [hex(sig) === ed.sig, await subtle.verify('Ed25519', pub, sig, new Uint8Array(0)),"
         "  hex(bytesOf(jwk.d)) === ed.secret, hex(bytesOf(jwk.x)) === ed.public, hex(await subtle.exportKey('spki', pub))].join();",
         "true,true,true,true,302a300506032b6570032100d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
        // RFC 8032 7.1 test 3, its private key given as a JWK.
        {"Ed25519 signs from a JWK",
         "const key = await subtle.importKey('jwk', {kty: 'OKP', crv: 'Ed25519',"
         "  d: b64url(fromHex('c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7')),"
         "  x: b64url(fromHex('fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025'))}, 'Ed25519', false, ['sign']);"
         "return hex(await subtle.sign('Ed25519', key, fromHex('af82')));",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"Ed25519 pkcs8 round trip",
         "const key = await subtle.importKey('pkcs8', pkcs8('6570', ed.secret), 'Ed25519', true, ['sign']);"
         "return hex(await subtle.exportKey('pkcs8', key)) === hex(pkcs8('6570', ed.secret));",
         "true"},
        {"Ed25519 jwk whose x is not d's",
         "return settled(subtle.importKey('jwk', {kty: 'OKP', crv: 'Ed25519', d: b64url(fromHex(ed.secret)), x: b64url(fromHex(x.aPublic))},"
         "  'Ed25519', false, ['sign']));",
         "rejected DataError"},
        {"an X25519 key is not an Ed25519 key",
         "return settled(subtle.importKey('spki', spki('656e', x.aPublic), 'Ed25519', false, ['verify']));",
         "rejected DataError"},
        {"generated pairs",
         "const ed = await subtle.generateKey('Ed25519', false, ['sign', 'verify']);"
         "const sig = await subtle.sign('Ed25519', ed.privateKey, utf8('m'));"
         "const a = await subtle.generateKey('X25519', false, ['deriveBits']);"
         "const b = await subtle.generateKey({name: 'X25519'}, false, ['deriveKey', 'deriveBits']);"
         "const ab = await subtle.deriveBits({name: 'X25519', public: b.publicKey}, a.privateKey, 256);"
         "const ba = await subtle.deriveBits({name: 'X25519', public: a.publicKey}, b.privateKey, 256);"
         "return [await subtle.verify('Ed25519', ed.publicKey, sig, utf8('m')), ed.publicKey.usages.join(), ed.privateKey.usages.join(),"
         "  ed.publicKey.extractable, ed.privateKey.extractable, hex(ab) === hex(ba), a.publicKey.usages.length, b.privateKey.usages.join('+')].join();",
         "true,verify,sign,true,false,true,0,deriveKey+deriveBits"},
    };
    // The JWK form of base64 swaps + and / for - and _ and drops the = padding; bytesOf reverses
    // the swap and leaves the padding off, which atob accepts. The backslashes are doubled for
    // C++, so the script sees an ordinary regular expression. The table above is only text until
    // it runs, so defining these helpers after it is early enough.
    eval("globalThis.b64url = (b) => btoa(String.fromCharCode(...b)).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');"
         "globalThis.bytesOf = (t) => Uint8Array.from(atob(t.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));");
    // The generated pairs show how one usage list is split: verify goes to the Ed25519 public key
    // and sign to the private one, while an X25519 public key gets none. Asking for keys that are
    // not extractable affects the private half only; the public half stays extractable. Both sides
    // of the agreement must reach the same secret, which stands in for a known answer with random
    // keys.
    run_cases(cases);
}

// Fresh random keys have no published answer, so the checks are on sizes, on formats and on
// whether one key's output is accepted by another. The fixed point and the error rows that follow
// the loop need no curve parameter and run once.
TEST_F(SubtleCryptoTest, EcdsaAndEcdhOnEveryCurve) {
    // The three curves differ only in name and field size, so one script serves them all and the
    // expected text is computed from the size.
    for (const char* curve : {"P-256", "P-384", "P-521"}) {
        // Doubled braces come out of fmt as single ones, and {0} is the curve, used for both the
        // ECDSA and the ECDH parameters. The script exports the pair in five key and format
        // combinations and imports them again. Each public copy must verify the first signature.
        // ECDSA signatures need not repeat, so the key that came back through JWK is checked by
        // verifying its new signature with the original public key, not by comparing bytes.
        const auto body = fmt::format(
            "const ec = {{name: 'ECDSA', namedCurve: '{0}'}};"
            "const pair = await subtle.generateKey(ec, true, ['sign', 'verify']);"
            "const sig = await subtle.sign({{name: 'ECDSA', hash: 'SHA-384'}}, pair.privateKey, utf8('m'));"
            "const formats = await Promise.all([['raw', pair.publicKey], ['spki', pair.publicKey], ['jwk', pair.publicKey],"
            "  ['pkcs8', pair.privateKey], ['jwk', pair.privateKey]].map(([f, k]) => subtle.exportKey(f, k)));"
            "const [raw, spkiKey, jwkPublic, pkcs8Key, jwkPrivate] = formats;"
            "const publics = await Promise.all([['raw', raw], ['spki', spkiKey], ['jwk', jwkPublic]].map(([f, d]) =>"
            "  subtle.importKey(f, d, ec, true, ['verify'])));"
            "const checks = await Promise.all(publics.map((k) => subtle.verify({{name: 'ECDSA', hash: 'SHA-384'}}, k, sig, utf8('m'))));"
            "const privates = await Promise.all([['pkcs8', pkcs8Key], ['jwk', jwkPrivate]].map(([f, d]) => subtle.importKey(f, d, ec, true, ['sign'])));"
            "const again = await subtle.sign({{name: 'ECDSA', hash: 'SHA-384'}}, privates[1], utf8('m'));"
            "const tampered = await subtle.verify({{name: 'ECDSA', hash: 'SHA-384'}}, pair.publicKey, sig, utf8('n'));"
            "const dh = {{name: 'ECDH', namedCurve: '{0}'}};"
            "const a = await subtle.generateKey(dh, true, ['deriveBits']);"
            "const b = await subtle.generateKey(dh, true, ['deriveBits']);"
            "const ab = await subtle.deriveBits({{name: 'ECDH', public: b.publicKey}}, a.privateKey, null);"
            "const ba = await subtle.deriveBits({{name: 'ECDH', public: a.publicKey}}, b.privateKey, null);"
            // An EC key's JWK names no "alg": the hash is chosen at each signature.
            "return [sig.byteLength, raw.byteLength, jwkPublic.crv, 'alg' in jwkPublic, checks.join('+'), tampered,"
            "  await subtle.verify({{name: 'ECDSA', hash: 'SHA-384'}}, pair.publicKey, again, utf8('m')),"
            "  privates[0].type, ab.byteLength, hex(ab) === hex(ba)].join();",
            curve);
        // Bytes in one coordinate. For P-521 that is 66, since 65 bytes hold only 520 bits.
        // Wrapping the literals in std::string makes this compare text; curve is a char pointer,
        // and comparing two pointers would only compare addresses.
        const std::string size = curve == std::string("P-256") ? "32" : curve == std::string("P-384") ? "48" : "66";
        // An uncompressed point is one marker byte followed by x and y: 65 bytes for P-256, 97 for
        // P-384 and 133 for P-521.
        const std::string raw = std::to_string(1 + 2 * std::stoi(size));
        // A signature is r and s side by side at full width, not DER, so its length is fixed: 64,
        // 96 or 132 bytes. For P-256 the whole text is
        // "64,65,P-256,false,true+true+true,false,true,private,32,true". The last number is the
        // ECDH secret, which a null length returns whole, one coordinate long.
        EXPECT_EQ(run_async(body), fmt::format("{},{},{},false,true+true+true,false,true,private,{},true",
                                               2 * std::stoi(size), raw, curve, size))
            << curve;
    }
    // RFC 6979 A.2.5's P-256 key, compressed: the same key as uncompressed.
    EXPECT_EQ(run_async("const point = '0360fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6';"
                        "const key = await subtle.importKey('raw', fromHex(point), {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']);"
                        "return hex(await subtle.exportKey('raw', key));"),
              "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    // The pairs in the raw and spki export rows are extractable, so the error can only come from
    // asking for a public format of a private key; the pkcs8 row is the one that tests
    // extractability. Generating with verify alone fails because it would leave the private key
    // without usages.
    const SubtleCase cases[] = {
        {"unknown curve", "return settled(subtle.generateKey({name: 'ECDSA', namedCurve: 'P-192'}, true, ['sign']));",
         "rejected NotSupportedError"},
        {"a usage no key of the pair has",
         "return settled(subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign', 'encrypt']));",
         "rejected SyntaxError"},
        {"no private usage", "return settled(subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']));",
         "rejected SyntaxError"},
        {"raw export of a private key",
         "const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign']);"
         "return settled(subtle.exportKey('raw', pair.privateKey));",
         "rejected InvalidAccessError"},
        {"spki export of a private key",
         "const pair = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveBits']);"
         "return settled(subtle.exportKey('spki', pair.privateKey));",
         "rejected InvalidAccessError"},
        {"a private key that is not extractable",
         "const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, false, ['sign']);"
         "return settled(subtle.exportKey('pkcs8', pair.privateKey));",
         "rejected InvalidAccessError"},
        {"signing with the public key",
         "const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign', 'verify']);"
         "return settled(subtle.sign({name: 'ECDSA', hash: 'SHA-256'}, pair.publicKey, utf8('m')));",
         "rejected InvalidAccessError"},
        {"ECDH across curves",
         "const a = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveBits']);"
         "const b = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-384'}, true, ['deriveBits']);"
         "return settled(subtle.deriveBits({name: 'ECDH', public: b.publicKey}, a.privateKey, 256));",
         "rejected InvalidAccessError"},
        {"ECDH with a private key as the peer",
         "const a = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveBits']);"
         "return settled(subtle.deriveBits({name: 'ECDH', public: a.privateKey}, a.privateKey, 256));",
         "rejected InvalidAccessError"},
        {"a P-384 key imported as P-256",
         "const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-384'}, true, ['sign']);"
         "const der = await subtle.exportKey('spki', pair.publicKey);"
         "return settled(subtle.importKey('spki', der, {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']));",
         "rejected DataError"},
        {"trailing bytes after the key",
         "const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign']);"
         "const der = new Uint8Array(await subtle.exportKey('spki', pair.publicKey));"
         "return settled(subtle.importKey('spki', new Uint8Array([...der, 0]), {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']));",
         "rejected DataError"},
    };
    // The last two rows feed in correct DER that still must not import. A P-384 key parses well
    // but names another curve than the one asked for, and a single zero byte after a complete key
    // means the input was not used up. Both have to end as DataError, so parsing without an error
    // is not enough to accept a key.
    run_cases(cases);
}

// Everything is one script, so the three pairs are generated once and shared by all the checks.
// Each check pushes onto out, and the order of the pushes is the order of the expected text; a new
// check in the middle shifts whatever comes after it.
TEST_F(SubtleCryptoTest, RsaRoundTrips) {
    // One 2048-bit pair per scheme, made on the host executor.
    const std::string body = R"(
        const exponent = new Uint8Array([1, 0, 1]);
        const make = (name, usages, hash = 'SHA-256') =>
            subtle.generateKey({name, modulusLength: 2048, publicExponent: exponent, hash}, true, usages);
        const [pkcs, pss, oaep] = await Promise.all([make('RSASSA-PKCS1-v1_5', ['sign', 'verify']),
            make('RSA-PSS', ['sign', 'verify'], 'SHA-384'), make('RSA-OAEP', ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'])]);
        const out = [];
        const m = utf8('message');
        // PKCS #1 v1.5 is deterministic: the imported key signs alike.
        const s1 = await subtle.sign('RSASSA-PKCS1-v1_5', pkcs.privateKey, m);
        const jwk = await subtle.exportKey('jwk', pkcs.privateKey);
        const fromJwk = await subtle.importKey('jwk', jwk, {name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}, true, ['sign']);
        const fromPkcs8 = await subtle.importKey('pkcs8', await subtle.exportKey('pkcs8', pkcs.privateKey),
            {name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}, true, ['sign']);
        const fromSpki = await subtle.importKey('spki', await subtle.exportKey('spki', pkcs.publicKey),
            {name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}, true, ['verify']);
        out.push(s1.byteLength, jwk.alg, hex(await subtle.sign('RSASSA-PKCS1-v1_5', fromJwk, m)) === hex(s1),
            hex(await subtle.sign('RSASSA-PKCS1-v1_5', fromPkcs8, m)) === hex(s1),
            await subtle.verify('RSASSA-PKCS1-v1_5', fromSpki, s1, m), await subtle.verify('RSASSA-PKCS1-v1_5', fromSpki, s1, utf8('other')));
        out.push(pkcs.publicKey.algorithm.modulusLength, hex(pkcs.publicKey.algorithm.publicExponent), pkcs.publicKey.algorithm.hash.name);
        // PSS is randomised: two signatures differ and both verify.
        const p1 = await subtle.sign({name: 'RSA-PSS', saltLength: 48}, pss.privateKey, m);
        const p2 = await subtle.sign({name: 'RSA-PSS', saltLength: 48}, pss.privateKey, m);
        out.push(hex(p1) !== hex(p2), await subtle.verify({name: 'RSA-PSS', saltLength: 48}, pss.publicKey, p2, m),
            await subtle.verify({name: 'RSA-PSS', saltLength: 32}, pss.publicKey, p2, m),
            (await subtle.exportKey('jwk', pss.publicKey)).alg,
            await settled(subtle.sign({name: 'RSA-PSS', saltLength: 4096}, pss.privateKey, m)));
        // OAEP with and without a label, and as a key wrapper.
        const c = await subtle.encrypt({name: 'RSA-OAEP', label: utf8('l')}, oaep.publicKey, m);
        out.push(new TextDecoder().decode(await subtle.decrypt({name: 'RSA-OAEP', label: utf8('l')}, oaep.privateKey, c)),
            await settled(subtle.decrypt({name: 'RSA-OAEP'}, oaep.privateKey, c)),
            await settled(subtle.encrypt('RSA-OAEP', oaep.publicKey, new Uint8Array(300))));
        const aes = await subtle.generateKey({name: 'AES-GCM', length: 256}, true, ['encrypt']);
        const wrapped = await subtle.wrapKey('jwk', aes, oaep.publicKey, 'RSA-OAEP');
        const unwrapped = await subtle.unwrapKey('jwk', wrapped, oaep.privateKey, 'RSA-OAEP', 'AES-GCM', true, ['encrypt']);
        out.push(hex(await subtle.exportKey('raw', unwrapped)) === hex(await subtle.exportKey('raw', aes)));
        out.push(await settled(subtle.exportKey('raw', oaep.publicKey)),
            await settled(subtle.importKey('jwk', {...jwk, alg: 'RS384'}, {name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}, true, ['sign'])),
            await settled(subtle.generateKey({name: 'RSA-OAEP', modulusLength: 2048, publicExponent: new Uint8Array([7]),
                hash: 'SHA-256'}, true, ['decrypt'])));
        return out.join();
    )";
    // 256 is the signature size, 2048 / 8, and 010001 is the exponent array in hex. The third
    // value of the PSS group is false because the salt length is part of the check: a signature
    // made with 48 bytes does not verify with 32. A salt of 4096 bytes cannot fit in a 256-byte
    // block. OAEP with SHA-256 holds at most 256 - 2 * 32 - 2 = 190 bytes, so 300 are refused
    // while the AES key's short JWK text still fits. Decrypting without the label that was used
    // fails as well.
    EXPECT_EQ(run_async(body),
              "256,RS256,true,true,true,false,2048,010001,SHA-256,true,true,false,PS384,rejected OperationError,"
              "message,rejected OperationError,rejected OperationError,true,rejected NotSupportedError,rejected DataError,"
              "rejected OperationError");
}

// Mostly covers what the known-answer tests leave out: default lengths, the names written into a
// JWK, wrapping in JWK form, cloning, and the shape of the interfaces. The secrets are random or
// fixed filler, so the results compared are sizes, names and verified signatures.
TEST_F(SubtleCryptoTest, GeneratedSecretsAndFormats) {
    // Without a length an HMAC key is as long as the hash's block: 64 bytes or 512 bits for
    // SHA-256, and 128 bytes or 1024 bits for SHA-512. An explicit length wins, as the SHA-1 row
    // with 64 shows. In the JWK names the digits are the AES key size; the row asks for wrapKey
    // with AES-KW because encrypt is not a usage that mode has.
    const SubtleCase cases[] = {
        {"HMAC lengths follow the hash's block",
         "const a = await subtle.generateKey({name: 'HMAC', hash: 'SHA-256'}, true, ['sign']);"
         "const b = await subtle.generateKey({name: 'HMAC', hash: 'SHA-512'}, true, ['sign']);"
         "const c = await subtle.generateKey({name: 'HMAC', hash: 'SHA-1', length: 64}, true, ['sign']);"
         "return [a.algorithm.length, b.algorithm.length, c.algorithm.length, (await subtle.exportKey('jwk', b)).alg].join();",
         "512,1024,64,HS512"},
        {"AES jwk names the mode",
         "const keys = await Promise.all(['AES-GCM', 'AES-CBC', 'AES-CTR', 'AES-KW'].map((name) =>"
         "  subtle.generateKey({name, length: 192}, true, name === 'AES-KW' ? ['wrapKey'] : ['encrypt'])));"
         "return (await Promise.all(keys.map((k) => subtle.exportKey('jwk', k)))).map((j) => j.alg).join();",
         "A192GCM,A192CBC,A192CTR,A192KW"},
        {"jwk wrapped with AES-GCM",
         "const kek = await subtle.generateKey({name: 'AES-GCM', length: 128}, false, ['wrapKey', 'unwrapKey']);"
         "const mac = await subtle.generateKey({name: 'HMAC', hash: 'SHA-256'}, true, ['sign', 'verify']);"
         "const iv = new Uint8Array(12);"
         "const wrapped = await subtle.wrapKey('jwk', mac, kek, {name: 'AES-GCM', iv});"
         "const back = await subtle.unwrapKey('jwk', wrapped, kek, {name: 'AES-GCM', iv}, {name: 'HMAC', hash: 'SHA-256'}, false, ['verify']);"
         "const sig = await subtle.sign('HMAC', mac, utf8('m'));"
         "return [await subtle.verify('HMAC', back, sig, utf8('m')), back.extractable, back.usages.join()].join();",
         "true,false,verify"},
        {"wrapping a key that is not extractable",
         "const kek = await subtle.generateKey({name: 'AES-KW', length: 128}, false, ['wrapKey']);"
         "const key = await subtle.generateKey({name: 'AES-GCM', length: 128}, false, ['encrypt']);"
         "return settled(subtle.wrapKey('raw', key, kek, 'AES-KW'));",
         "rejected InvalidAccessError"},
        {"unwrapping what is not JSON",
         "const kek = await subtle.generateKey({name: 'AES-CBC', length: 128}, false, ['wrapKey', 'unwrapKey']);"
         "const iv = new Uint8Array(16);"
         "const wrapped = await subtle.encrypt({name: 'AES-CBC', iv}, await subtle.importKey('raw', new Uint8Array(16), 'AES-CBC', false, ['encrypt']), utf8('not json'));"
         "const same = await subtle.importKey('raw', new Uint8Array(16), 'AES-CBC', false, ['unwrapKey']);"
         "return settled(subtle.unwrapKey('jwk', wrapped, same, {name: 'AES-CBC', iv}, 'AES-GCM', true, ['encrypt']));",
         "rejected DataError"},
        {"an unknown format", "return settled(subtle.importKey('pem', new Uint8Array(16), 'AES-GCM', true, ['encrypt']));",
         "rejected TypeError (not a DOMException)"},
        {"an unknown usage", "return settled(subtle.generateKey({name: 'AES-GCM', length: 128}, true, ['fly']));",
         "rejected TypeError (not a DOMException)"},
        {"HKDF keys do not export",
         "const key = await subtle.importKey('raw', new Uint8Array(4), 'HKDF', false, ['deriveBits']);"
         "return settled(subtle.exportKey('raw', key));",
         "rejected NotSupportedError"},
        {"keys clone",
         "const key = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', true, ['encrypt']);"
         "const copy = structuredClone(key);"
         "return [copy !== key, copy instanceof CryptoKey, copy.algorithm.length, hex(await subtle.exportKey('raw', copy))].join();",
         "true,true,128,00000000000000000000000000000000"},
        {"interface members are enumerable",
         "return ['generateKey', 'deriveKey', 'wrapKey'].every((m) => Object.keys(SubtleCrypto.prototype).includes(m)) &&"
         "  Object.keys(CryptoKey.prototype).includes('algorithm');",
         "true"},
    };
    // Wrapping needs the wrapped key to be extractable, not the wrapping key: the AES-GCM row
    // works with a wrapping key that cannot be exported. An unwrapped key may take fewer usages
    // than its JWK lists, so sign and verify can come back as verify alone. In the row that is not
    // JSON, both imports hold the same key bytes, so decryption succeeds and the error comes from
    // reading the text.
    run_cases(cases);
}

// RFC 4231 test cases 1, 2, 3 and 6 (a key longer than the block).
TEST_F(SubtleCryptoTest, HmacRfc4231) {
    // One published case with its result under three hashes, so a single key and message check all
    // of them.
    struct Case {
        // A JavaScript expression that yields hex, not the hex itself: it is pasted into the
        // script inside fromHex( ), so '0b'.repeat(20) becomes a 20-byte key. A bare hex string
        // here would need its own quotes.
        const char* key;
        // Also an expression yielding hex. Text goes through hex(utf8(...)) only for fromHex to
        // turn it back into bytes, which lets binary and text messages share one form.
        const char* data;
        const char* sha256;
        const char* sha384;
        const char* sha512;
    };
    // The last key has 131 bytes, longer than the 64-byte block of SHA-256 and the 128-byte block
    // of SHA-384 and SHA-512, so it is hashed before use under all three.
    const Case cases[] = {
        {"'0b'.repeat(20)", "hex(utf8('Hi There'))",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"hex(utf8('Jefe'))", "hex(utf8('what do ya want for nothing?'))",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"'aa'.repeat(20)", "'dd'.repeat(50)",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {"'aa'.repeat(131)", "hex(utf8('Test Using Larger Than Block-Size Key - Hash Key First'))",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const auto& c : cases) {
        // The empty placeholders are filled in order, key and then data. Promise.all keeps the
        // order of the hash list whichever finishes first, so the digests line up with the
        // expected ones. A signature that fails to verify adds words to its digest; the comparison
        // then fails and its message says why.
        const auto body = fmt::format(
            "const key = fromHex({}), data = fromHex({});"
            "return (await Promise.all(['SHA-256', 'SHA-384', 'SHA-512'].map(async (hash) => {{"
            "  const mac = await subtle.importKey('raw', key, {{name: 'HMAC', hash}}, false, ['sign', 'verify']);"
            "  const sig = await subtle.sign('HMAC', mac, data);"
            "  return hex(sig) + (await subtle.verify('HMAC', mac, sig, data) ? '' : ' does not verify');"
            "}}))).join();",
            c.key, c.data);
        // The cases have no name, so the key expression identifies the failing one.
        EXPECT_EQ(run_async(body), fmt::format("{},{},{}", c.sha256, c.sha384, c.sha512)) << c.key;
    }
}

// An HMAC key's length counts bits: it may stop short of the last byte's end
// by up to 7 bits, and a generated key's bits past its length are zero.
TEST_F(SubtleCryptoTest, HmacKeyLengthsInBits) {
    // Sixteen bytes accept lengths from 121 to 128: 120 bits would fit in 15 bytes, and 129 need a
    // 17th. An undefined length counts as absent and gives the full 128. The 22 characters of the
    // JWK's k are also 16 bytes, so 125 is allowed there.
    const SubtleCase cases[] = {
        {"imported lengths",
         "const sizes = [121, 128, 120, 129, undefined];"
         "return (await Promise.all(sizes.map((length) => settled(subtle.importKey('raw', new Uint8Array(16),"
         "  {name: 'HMAC', hash: 'SHA-256', length}, true, ['sign']).then((k) => k.algorithm.length))))).join();",
         "121,128,rejected DataError,rejected DataError,128"},
        {"a JWK's key length",
         "const key = await subtle.importKey('jwk', {kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA', alg: 'HS1'},"
         "  {name: 'HMAC', hash: 'SHA-1', length: 125}, true, ['sign']);"
         "return [key.algorithm.length, (await subtle.exportKey('jwk', key)).alg].join();",
         "125,HS1"},
        {"generated with a length of whole bytes and not",
         "const odd = await subtle.generateKey({name: 'HMAC', hash: 'SHA-256', length: 100}, true, ['sign']);"
         "const raw = new Uint8Array(await subtle.exportKey('raw', odd));"
         "const again = await subtle.importKey('raw', raw, {name: 'HMAC', hash: 'SHA-256', length: 100}, true, ['verify']);"
         "const sig = await subtle.sign('HMAC', odd, utf8('m'));"
         "return [odd.algorithm.length, raw.length, raw[12] & 0x0f, again.algorithm.length,"
         "  await subtle.verify('HMAC', again, sig, utf8('m'))].join();",
         "100,13,0,100,true"},
        {"derived into an HMAC key of 100 bits",
         "const a = await subtle.generateKey('X25519', false, ['deriveKey']);"
         "const mac = await subtle.deriveKey({name: 'X25519', public: a.publicKey}, a.privateKey,"
         "  {name: 'HMAC', hash: 'SHA-256', length: 100}, true, ['sign']);"
         "return [mac.algorithm.length, (await subtle.exportKey('raw', mac)).byteLength].join();",
         "100,13"},
    };
    // A key of 100 bits takes 13 bytes, or 104 bits, and leaves 4 to spare; masking raw[12] with
    // 0x0f checks that those are zero. Importing the 13 bytes again needs the length stated, or
    // the new key would count 104 bits. The derived row uses a pair's own public key as its peer,
    // which is enough when only the size of the result matters.
    run_cases(cases);
}

// When a call is wrong in several ways, the error is the one of the first
// step that finds a fault.
TEST_F(SubtleCryptoTest, ErrorsComeInTheStandardsOrder) {
    // Most rows hold two faults that would give different errors, so the name that comes back
    // tells which check ran first. For the AES length of 100 with no usages, SyntaxError instead
    // of OperationError would mean the empty list was looked at too early. The same holds for
    // import, where bad key data is reported before an empty usage list.
    const SubtleCase cases[] = {
        {"an AES length before empty usages",
         "return settled(subtle.generateKey({name: 'AES-GCM', length: 100}, true, []));", "rejected OperationError"},
        {"usages before an unknown curve",
         "return settled(subtle.generateKey({name: 'ECDSA', namedCurve: 'P-999'}, true, ['encrypt']));",
         "rejected SyntaxError"},
        {"an unknown curve before empty usages",
         "return settled(subtle.generateKey({name: 'ECDH', namedCurve: 'P-999'}, true, []));", "rejected NotSupportedError"},
        {"bad key data before empty usages",
         "return settled(subtle.importKey('raw', new Uint8Array(0), {name: 'HMAC', hash: 'SHA-256'}, true, []));",
         "rejected DataError"},
        {"HMAC usages before the format",
         "return settled(subtle.importKey('spki', new Uint8Array(16), {name: 'HMAC', hash: 'SHA-256'}, true, ['encrypt']));",
         "rejected SyntaxError"},
        {"PBKDF2 format before the usages",
         "return settled(subtle.importKey('jwk', {kty: 'oct', k: 'AAAA'}, 'PBKDF2', false, ['encrypt']));",
         "rejected NotSupportedError"},
        {"not extractable before the format",
         "const key = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false, ['encrypt']);"
         "return settled(subtle.exportKey('pkcs8', key));",
         "rejected InvalidAccessError"},
        {"an extractable key in a format it has not",
         "const key = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', true, ['encrypt']);"
         "return settled(subtle.exportKey('pkcs8', key));",
         "rejected NotSupportedError"},
        {"the base key's usage before the derived key's length",
         "const key = await subtle.importKey('raw', utf8('pw'), 'PBKDF2', false, ['deriveBits']);"
         "return settled(subtle.deriveKey({name: 'PBKDF2', salt: utf8('s'), iterations: 1, hash: 'SHA-256'}, key,"
         "  {name: 'AES-GCM', length: 100}, true, ['encrypt']));",
         "rejected InvalidAccessError"},
        {"an unwrapped key with no usages",
         "const kek = await subtle.importKey('raw', new Uint8Array(16), 'AES-KW', false, ['wrapKey', 'unwrapKey']);"
         "const key = await subtle.importKey('raw', new Uint8Array(16), 'AES-CBC', true, ['encrypt']);"
         "const wrapped = await subtle.wrapKey('raw', key, kek, 'AES-KW');"
         "return settled(subtle.unwrapKey('raw', wrapped, kek, 'AES-KW', 'AES-CBC', true, []));",
         "rejected SyntaxError"},
    };
    // The order is not the same for every algorithm: HMAC import looks at the usages before the
    // format, PBKDF2 import at the format before the usages, so a shared check placed ahead of
    // both would break one of the rows. The two pkcs8 export rows belong together: the same
    // request gives InvalidAccessError for a key that is not extractable and NotSupportedError
    // once it is. In the last row the unwrapping itself succeeds, and only the missing usages are
    // at fault.
    run_cases(cases);
}

// Arguments convert as Web IDL converts them: sequences, dictionaries,
// unsigned longs and the interfaces' own objects.
TEST_F(SubtleCryptoTest, ArgumentsConvertAsWebIdlSays) {
    // Imports a JWK and reduces the outcome to the key's length or the rejection text. The k used
    // in the rows is 22 characters, 16 bytes, so success reads "128". Errors must arrive as a
    // rejected promise: one thrown straight from importKey would be raised before settled is
    // called and would escape it.
    eval("globalThis.aesKey = (data, usages = ['encrypt']) => settled(subtle.importKey('jwk', data, 'AES-GCM', true, usages)"
         "  .then((k) => k.algorithm.length));");
    // The inherited JWK also has an own member whose getter throws, so the row passes only if
    // members outside the dictionary are never read. A string is no sequence, even though it can
    // be iterated, hence the TypeError for key_ops. A kty of 5 converts to the string "5" without
    // trouble and fails later as an unknown key type, so it is a DataError and not a TypeError.
    // For deriveBits, 2 ** 32 + 8 wraps to 8 bits, one byte, and leaving the length out gives the
    // whole 32-byte secret.
    const SubtleCase cases[] = {
        {"usages that are not a sequence", "return aesKey({kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA'}, 5);",
         "rejected TypeError (not a DOMException)"},
        {"usages from an iterator",
         "return aesKey({kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA'}, new Set(['encrypt', 'decrypt']));", "128"},
        // A dictionary reads inherited members and ignores the rest.
        {"a JWK whose members are inherited",
         "return aesKey(Object.create({kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA'}, {extra: {get() { throw 1; }}}));", "128"},
        {"key_ops that is not a sequence",
         "return aesKey({kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA', key_ops: 'encrypt'});",
         "rejected TypeError (not a DOMException)"},
        {"members of other types become strings",
         "return aesKey({kty: {toString: () => 'oct'}, k: 'AAAAAAAAAAAAAAAAAAAAAA', ext: 1});", "128"},
        {"a number where a string is meant", "return aesKey({kty: 5, k: 'AAAAAAAAAAAAAAAAAAAAAA'});",
         "rejected DataError"},
        // deriveBits' length is a plain unsigned long: -1 is 2^32 - 1, 2^32 is 0.
        {"deriveBits lengths wrap",
         "const a = await subtle.generateKey('X25519', false, ['deriveBits']);"
         "const bits = (length) => settled(subtle.deriveBits({name: 'X25519', public: a.publicKey}, a.privateKey, length)"
         "  .then((b) => b.byteLength));"
         "return [await bits(-1), await bits(2 ** 32), await bits(2 ** 32 + 8), await bits(), subtle.deriveBits.length].join();",
         "rejected OperationError,0,1,32,2"},
        // The arguments convert before the algorithm is looked at.
        {"arguments before the algorithm",
         "return [await settled(subtle.generateKey('FOO', true, ['fly'])),"
         "  await settled(subtle.importKey('raw', new Uint8Array(16), 'FOO', true, 5)),"
         "  await settled(subtle.digest('FOO', 'not bytes'))].join();",
         "rejected TypeError (not a DOMException),rejected TypeError (not a DOMException),"
         "rejected TypeError (not a DOMException)"},
        {"an unwrapped JWK that is JSON but no object",
         "const kek = await subtle.importKey('raw', new Uint8Array(16), 'AES-CBC', false, ['encrypt', 'unwrapKey']);"
         "const iv = new Uint8Array(16);"
         "const wrapped = await subtle.encrypt({name: 'AES-CBC', iv}, kek, utf8('null'));"
         "return settled(subtle.unwrapKey('jwk', wrapped, kek, {name: 'AES-CBC', iv}, 'AES-GCM', true, ['encrypt']));",
         "rejected DataError"},
        {"a replaced global DOMException",
         "const Original = DOMException;"
         "globalThis.DOMException = class { constructor() { this.name = 'Impostor'; } };"
         "const error = await subtle.importKey('raw', new Uint8Array(3), 'AES-GCM', true, ['encrypt']).catch((e) => e);"
         "globalThis.DOMException = Original;"
         "return [error instanceof Original, error.name].join();",
         "true,DataError"},
        {"members called on another object",
         "const getter = Object.getOwnPropertyDescriptor(Crypto.prototype, 'subtle').get;"
         "const thrown = (f) => { try { f(); return 'no error'; } catch (e) { return e.name; } };"
         "return [thrown(() => getter.call({})), thrown(() => crypto.getRandomValues.call({}, new Uint8Array(1))),"
         "  await settled(subtle.digest.call(Object.create(SubtleCrypto.prototype), 'SHA-256', new Uint8Array(1)))].join();",
         "TypeError,TypeError,rejected TypeError (not a DOMException)"},
    };
    // The row that replaces DOMException catches the error itself, because settled would look up
    // the replaced global, and it restores the original before returning since later rows share
    // the global object. In the last row, an object that merely inherits from
    // SubtleCrypto.prototype must still be refused, so the check is on the object itself and not
    // on its prototype chain. The getter and getRandomValues throw at once, while digest returns a
    // promise and therefore rejects.
    run_cases(cases);
}

// A private JWK with primes is checked against its modulus: a key that does
// not agree with itself would make signatures no one can verify.
TEST_F(SubtleCryptoTest, RsaPrivateJwkChecks) {
    // bare drops all five members derived from the primes and leaves n, e and d, while partial
    // drops p alone. attempt does more than import: it signs with the new key and verifies with
    // the public key of the original pair, so "true" means that the imported key really belongs to
    // that pair.
    const std::string body = R"(
        const algorithm = {name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'};
        const pair = await subtle.generateKey({...algorithm, modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1])},
            true, ['sign', 'verify']);
        const jwk = await subtle.exportKey('jwk', pair.privateKey);
        const {p, q, dp, dq, qi, ...bare} = jwk;
        const {p: gone, ...partial} = jwk;
        const attempt = (data) => settled(subtle.importKey('jwk', data, algorithm, false, ['sign']).then(async (key) =>
            subtle.verify(algorithm, pair.publicKey, await subtle.sign(algorithm, key, utf8('m')), utf8('m'))));
        return [await attempt(jwk), await attempt(bare), await attempt(partial), await attempt({...jwk, d: jwk.n}),
            await attempt({...jwk, q: jwk.p})].join();
    )";
    // In order: the full key, the key without any primes, the key missing only p, a d replaced by
    // the modulus, and a q replaced by p. The primes and their companions may be absent together
    // but not in part. In the last case p * p is not n, so the parts contradict each other
    // although each is a well-formed number.
    EXPECT_EQ(run_async(body), "true,true,rejected DataError,rejected DataError,rejected DataError");
}

// A failure inside OpenSSL leaves nothing on the thread's error queue, where
// the next OpenSSL caller on the thread (a TLS read) would take it as its own.
TEST_F(SubtleCryptoTest, FailuresLeaveNoOpenSslErrors) {
    // Each input gets past the simple size checks, so that the failure comes from deeper down. The
    // spki bytes have a sequence header with the right length around contents that do not parse.
    // The point has the right length and marker, but x = 0 and y = 1 do not satisfy the P-256
    // equation. The 32 bytes for GCM are enough for 16 of cipher text and a 16-byte tag.
    const SubtleCase cases[] = {
        {"spki that is not DER",
         "return settled(subtle.importKey('spki', new Uint8Array([48, 3, 1, 2, 3]), 'Ed25519', true, ['verify']));",
         "rejected DataError"},
        {"pkcs8 of zeros", "return settled(subtle.importKey('pkcs8', new Uint8Array(48), 'X25519', true, ['deriveBits']));",
         "rejected DataError"},
        {"a point off the curve",
         "const point = new Uint8Array(65); point[0] = 4; point[64] = 1;"
         "return settled(subtle.importKey('raw', point, {name: 'ECDH', namedCurve: 'P-256'}, true, []));",
         "rejected DataError"},
        {"a GCM tag that does not check",
         "const key = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false, ['decrypt']);"
         "return settled(subtle.decrypt({name: 'AES-GCM', iv: new Uint8Array(12)}, key, new Uint8Array(32)));",
         "rejected OperationError"},
    };
    // A loop of its own instead of run_cases, because the error queue has to be looked at after
    // every single row; one look at the end could not tell which row left something behind.
    for (const auto& c : cases) {
        EXPECT_EQ(run_async(c.body), c.expected) << c.name;
        // Peeking leaves the entry in place, so the message can read the same error that the
        // comparison saw. The queue belongs to the calling thread, so this covers the thread the
        // test runs on and no other.
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name << " left: " << ERR_error_string(ERR_peek_error(), nullptr);
        // Empties the queue even after a failed check, so that an error left by one row is not
        // counted against the next row or a later test on this thread.
        ERR_clear_error();
    }
}

}  // namespace
}  // namespace vesk::testing
