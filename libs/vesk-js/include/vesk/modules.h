#pragma once
// The runtime's modules: groups of globals a context enables by name
// (Context::enable_modules).
//
//   timer        setTimeout, setInterval, clearTimeout, clearInterval
//   cron         (not available yet)
//   event        EventTarget, Event
//   exception    DOMException
//   abort        AbortController, AbortSignal (needs event, exception, timer)
//   encoding     TextEncoder, TextDecoder (UTF-8)
//   console      console (output through the tagged log layer)
//   url          URL, URLSearchParams (the URL standard; IDNA by UTS #46)
//   buffer       Blob, atob, btoa (needs encoding, exception)
//   stream, http, compression  (not available yet)
//   storage      Storage, localStorage (see web_storage.h; needs exception)
//   crypto       crypto.getRandomValues, crypto.randomUUID, crypto.subtle
//                (digest SHA-1/256/384/512, HMAC, AES-GCM, Ed25519 and
//                ECDSA P-256 verification, raw and jwk keys as CryptoKey;
//                needs exception, buffer); its promises settle from tasks
//                of the runtime's loop
//
// structuredClone (a built-in of every context, not a module) clones
// primitives, wrappers, Date, RegExp, ArrayBuffer and views, Map, Set, Error,
// arrays and plain objects with cycles kept, and Blob once buffer is enabled;
// anything else throws DataCloneError (TypeError before exception is enabled).
//
// Timers fire on the runtime's event loop, in deadline order and, for equal
// deadlines, in the order they were set; a context's timers are all cancelled
// when it is released or by Context::clear_timers. Callbacks that throw and
// event listeners that throw are reported on the console
// (Context::report_error) and never reach the code that dispatched them.
#include <array>
#include <span>
#include <string_view>

namespace vesk {

// Every module name, each after the modules it depends on.
inline constexpr std::array<std::string_view, 14> kModuleNames = {
    "timer", "cron",   "event", "exception",   "abort",   "encoding", "console",
    "url",   "buffer", "stream", "http",       "compression", "storage", "crypto"};

// Whether `name` is one of kModuleNames.
bool is_module_name(std::string_view name) noexcept;
// Whether the module `name` is built into this runtime.
bool is_module_available(std::string_view name) noexcept;
// The modules `name` needs enabled first (empty for unknown names).
std::span<const std::string_view> module_dependencies(std::string_view name) noexcept;

}  // namespace vesk
