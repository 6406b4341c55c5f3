#pragma once
// The runtime's modules: groups of globals a context enables by name
// (Context::enable_modules).
//
//   timer        setTimeout, setInterval, clearTimeout, clearInterval (a
//                delay is a signed 32-bit count of milliseconds, wrapping
//                as such; negative is 0; past five timers nested in
//                timers' callbacks, or five repetitions, at least 4 ms);
//                performance (now, timeOrigin,
//                toJSON, mark, measure, getEntries, getEntriesByType,
//                getEntriesByName, clearMarks, clearMeasures) with
//                Performance, PerformanceEntry, PerformanceMark and
//                PerformanceMeasure, made at their first use; its clock is
//                the steady clock from the context's start (needs event,
//                exception)
//   cron         cron(expression, callback) runs callback on a cron schedule
//                in local time and returns a CronJob whose stop() ends it.
//                Five fields (minute hour day-of-month month day-of-week)
//                with lists, ranges, steps, names (jan-dec, sun-sat; 7 is
//                Sunday too) or @yearly @annually @monthly @weekly @daily
//                @midnight @hourly; when both day fields are restricted a
//                day matching either runs. A time the clock skips runs once
//                as the clock jumps past it, a time it repeats runs once;
//                jobs with '*' in minute or hour run by the clock as it is.
//                A bad expression throws a TypeError; runs missed while the
//                loop was busy are not made up; a throwing callback is
//                reported and the job goes on. Jobs are timers of the context
//                (needs timer).
//   event        EventTarget, Event, CustomEvent (timeStamp on the
//                performance clock)
//   exception    DOMException
//   abort        AbortController, AbortSignal with abort, timeout and any;
//                abort events are trusted (needs event, exception, timer).
//                A signal made by any() is held by its sources until one
//                aborts (the engine has no weak references).
//   encoding     TextEncoder (UTF-8), TextDecoder (every encoding and label
//                of the web's Encoding standard but "replacement")
//   console      console (output through the tagged log layer): the
//                logging methods, assert, trace, clear (ends the groups;
//                the log stays), count, countReset, time,
//                timeLog, timeEnd, group, groupCollapsed, groupEnd (two
//                spaces of indentation per group on every line), table, dir
//                and dirxml; labels default to "default", and a missing or
//                repeated timer or count is a warning
//   url          URL, URLSearchParams (the URL standard; IDNA by UTS #46)
//   buffer       Blob (with stream(): a byte stream read in
//                kBlobStreamChunkBytes pieces), File, atob, btoa (needs
//                encoding, exception, stream)
//   stream       ReadableStream (default and byte streams, default and BYOB
//                readers, tee, pipeTo, pipeThrough, async iteration, from),
//                WritableStream, TransformStream, their readers, writers and
//                controllers, ByteLengthQueuingStrategy, CountQueuingStrategy,
//                TextEncoderStream, TextDecoderStream (needs event, abort,
//                encoding). For other modules' scripts the hidden helpers hold
//                ReadableStream, WritableStream and TransformStream as defined
//                (not as the application may have replaced them) and:
//                  streamIsReadable(value), streamIsDisturbed(stream),
//                  streamIsLocked(stream)
//                  streamOpenReader(stream) -> {read(), cancel(reason), release()}
//                    (locks it; read resolves {value, done})
//                  streamReadAll(stream, limit?) -> Promise<Uint8Array>
//                    (rejects on a chunk that is not a Uint8Array, or with a
//                    RangeError past limit bytes, cancelling the stream)
//                A stream fed by native pulls is `new ReadableStream({type:
//                'bytes', pull(c) {...}, cancel(r) {...}})`; a transform over
//                native callbacks is `new TransformStream({transform, flush})`
//                with its readable and writable sides exposed.
//   http         fetch, Headers, Request, Response, FormData (multipart
//                bodies both ways) over libcurl on the runtime's loop (needs
//                abort, encoding, url, buffer, stream). Only http and https
//                go to the network; a data: URL is answered from its own
//                bytes without asking the policy. The network policy
//                (network_policy.h) is asked for the first
//                URL and every redirect hop, and fetch follows redirects
//                itself (kHttpMaxRedirects). Connections to non-public
//                addresses are refused unless private_addresses_allowed.
//                Response bodies are byte streams pulled on demand (the
//                transfer pauses past kHttpBodyBufferBytes unread); request
//                bodies may be strings, buffers, Blob, URLSearchParams,
//                FormData or a ReadableStream (duplex: 'half', sent
//                chunked). Header values are ByteStrings, sent and read one
//                byte per code point. redirect: 'manual' answers an
//                opaque-redirect response without requesting the target.
//                Failures reject with TypeError "fetch failed:
//                ...", a policy refusal with the policy's error, an abort
//                with the signal's reason. No cookies, cache or proxies:
//                a Request keeps its cache, credentials, integrity and
//                referrer policy as given, and keepalive bodies in flight
//                hold 64 KiB at most together.
//   compression  CompressionStream, DecompressionStream for "gzip", "deflate",
//                "deflate-raw" and "zstd" (transform streams of BufferSource
//                chunks to Uint8Array chunks); a stream's decompressed output
//                is capped at kDecompressedOutputLimit (limits.h), past which
//                it errors with a TypeError, as it does for truncated,
//                corrupt or trailing input (needs buffer, stream)
//   storage      Storage, localStorage (see web_storage.h; needs exception)
//   crypto       crypto.getRandomValues, crypto.randomUUID, crypto.subtle
//                with CryptoKey: digest (SHA-1/256/384/512), generateKey,
//                importKey/exportKey (raw, spki, pkcs8, jwk), sign/verify,
//                encrypt/decrypt, deriveBits/deriveKey, wrapKey/unwrapKey
//                over RSASSA-PKCS1-v1_5, RSA-PSS, RSA-OAEP, ECDSA and ECDH
//                (P-256/384/521), Ed25519, X25519, AES-CTR/CBC/GCM/KW,
//                HMAC, HKDF and PBKDF2; failures are DOMExceptions of the
//                standard's names (needs exception, buffer). Its promises
//                settle from tasks of the runtime's loop; RSA key generation
//                and PBKDF2 run on the host executor
//
// structuredClone (a built-in of every context, not a module) clones
// primitives, wrappers, Date, RegExp, ArrayBuffer and views, Map, Set, Error,
// arrays and plain objects with cycles kept, and Blob and File once buffer is enabled;
// anything else throws DataCloneError (TypeError before exception is enabled),
// the instances of every other interface a module defines among them (URL,
// streams, signals, ...). Its transfer list takes ArrayBuffers only: the clone
// gets their bytes and the sources are detached once the clone succeeded.
// A value nested deeper than the stack allows throws the engine's catchable
// InternalError "stack overflow", as JSON.stringify and JSON.parse do.
//
// Timers fire on the runtime's event loop, in deadline order and, for equal
// deadlines, in the order they were set; a context's timers are all cancelled
// when it is released or by Context::clear_timers. A context holds at most
// kMaxPendingTimers pending: setTimeout and setInterval past it throw a
// RangeError and start nothing. Callbacks that throw and
// event listeners that throw are reported on the console
// (Context::report_error) and never reach the code that dispatched them.
#include <array>
#include <span>
#include <string_view>

namespace vesk {

// Every module name, each after the modules it depends on.
inline constexpr std::array<std::string_view, 14> kModuleNames = {
    "event", "exception", "timer",  "cron", "abort",       "encoding", "console",
    "url",   "stream",    "buffer", "http", "compression", "storage",  "crypto"};

// Whether `name` is one of kModuleNames.
bool is_module_name(std::string_view name) noexcept;
// Whether the module `name` is built into this runtime.
bool is_module_available(std::string_view name) noexcept;
// The modules `name` needs enabled first (empty for unknown names).
std::span<const std::string_view> module_dependencies(std::string_view name) noexcept;

}  // namespace vesk
