#pragma once
// The limits of the boundary between us and a browser process.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <orvane/webview/limits.h>

namespace orvane::webview::chromium {

// Largest message read from a browser, in bytes. Screenshots of large viewports
// are the biggest honest messages (tens of MiB); a page cannot make the browser
// send more than this in one message through us, and a longer one is skipped
// unread instead of growing our memory.
inline constexpr std::size_t kMaxBrowserMessageBytes = 256u * 1024u * 1024u;
// How a page's message reaches us: the browser's event for a call of the host
// binding, whose text always begins so.
inline constexpr std::string_view kPageMessagePrefix = R"({"method":"Runtime.bindingCalled","params":{)";
// Longest such event whose message can still be within the web view's limit:
// the browser writes each byte of the text as at most six (a control byte as
// \u00XX), and the rest of the event is short. A longer one is skipped as it
// is read, never held or parsed: a page posting megabytes costs us nothing.
inline constexpr std::size_t kMaxPageMessageEventBytes = 6 * kMaxWebMessageBytes + 1024;
// A page's messages travel under credit, so that one page flooding the
// browser with them holds no other page's traffic behind its own: at most
// this many bytes (as the browser writes the messages) and messages of a page
// are on their way to us, the rest waits in the page in a queue bounded as the
// host's (kMaxQueuedWebMessages, kMaxQueuedWebMessageBytes) and past it is
// dropped. We give a document credit back for every kPageCreditMessages
// messages or kPageCreditBytes bytes (counted as the page counts them, see
// page_message_cost) that reached us: half its window, so that the credit
// call, one more evaluation on the pipe, comes once per many messages.
inline constexpr std::size_t kPageMessageWindowBytes = 256u * 1024u;
inline constexpr std::size_t kPageMessageWindowCount = 64;
inline constexpr std::size_t kPageCreditMessages = kPageMessageWindowCount / 2;
inline constexpr std::size_t kPageCreditBytes = kPageMessageWindowBytes / 2;
// Most items of a page's drag handed on: a browser gives a handful (text,
// HTML, a link and its title); a page's script may add any number.
inline constexpr std::size_t kMaxDragItems = 16;
// Longest a page's new size waits for the screenshots under way (whose end
// would undo it): one still unanswered by then counts as lost.
inline constexpr std::chrono::milliseconds kSizeWaitForScreenshots{2000};
// Longest a screenshot of a web view given no document yet waits for one.
inline constexpr std::chrono::milliseconds kScreenshotWaitForDocument{500};
// Bytes read from the pipe per system call.
inline constexpr std::size_t kPipeReadChunk = 256u * 1024u;
// The capacity asked for each pipe to a browser (the system's default limit for
// unprivileged processes).
inline constexpr std::size_t kPipeBufferBytes = 1024u * 1024u;
// How long a started browser has to answer its first command before its start
// counts as failed: a cold start on a loaded two-core machine takes seconds.
inline constexpr std::chrono::seconds kBrowserStartTimeout{45};
// How long an idle browser asked to close has to end before it is killed.
inline constexpr std::chrono::seconds kBrowserEndTimeout{10};
// Largest body a custom-scheme response may give the browser (it travels base64
// encoded in one message).
inline constexpr std::size_t kMaxSchemeResponseBytes = 64u * 1024u * 1024u;
// Largest part of a file put into one partial custom-scheme answer: a longer
// range is answered with its first part, and the browser asks for the rest
// (media elements read large files this way without the host holding them).
inline constexpr std::uint64_t kSchemeChunkBytes = 2u * 1024u * 1024u;

// The browser keeps the compiled script of every evaluation of a new text (each
// host message is one, as its text is in the source) until the page's next full
// collection that frees memory, which a busy page may not have before it holds
// gigabytes: a view asks for one once its evaluations since the last may keep
// this much (each about twice its text, the source and the string in it, and
// 1 KiB more). A collection takes about 5 ms for a small heap and 400 ms for
// 100 MiB of live objects, so the next one waits for as many MiB as the last
// took milliseconds, within the two bounds.
inline constexpr std::size_t kCollectAfterKeptBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxCollectAfterKeptBytes = 512u * 1024u * 1024u;
inline constexpr std::size_t kKeptBytesPerCollectionMs = 1024u * 1024u;
inline constexpr std::size_t kKeptBytesPerScript = 1024u;

// An app page leaves the app (a navigation or a window handed to the desktop)
// only within this long of a key, button or touch press in it, as the browser
// keeps a press's activation, once per press, and at most once in this interval.
inline constexpr std::chrono::seconds kGestureLifetime{5};
inline constexpr std::chrono::seconds kWayOutInterval{1};

}  // namespace orvane::webview::chromium
