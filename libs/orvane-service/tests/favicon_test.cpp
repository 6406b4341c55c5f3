// The favicon cache: origin keys, the image types it takes, one file per
// origin, fetches from a loopback site (one at a time per origin, a failing
// origin held back, the byte cap), freshness, and clearing.
#include "orvane/service/favicon.h"

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

// The first eight bytes are the PNG signature and the rest is plain text, so the tests that accept
// it show that the type is told from the leading bytes and not by decoding an image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

// Returns a view into the string's own storage, so the string has to outlive the span. A temporary
// argument lasts until the end of the full expression, which covers a call that uses the bytes and
// returns a value.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Content-Length is taken from the body, so an oversized or empty body is announced truthfully,
// and a refusal cannot come from a mismatched length.
std::string answer(std::string_view type, std::string_view body, int status = 200) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                       type, body.size(), body);
}

// Runs each fetch on a thread of its own; joined when the test asks.
class ThreadSpawn {
public:
    // The job runner captures `this`, so the returned value must not be used after this object is
    // gone. `now` is handed on as given, empty by default.
    FaviconFetching fetching(std::function<std::chrono::steady_clock::time_point()> now = {}) {
        return {std::move(now), [this](std::function<void()> job) {
                    // Several callers may hand over jobs at the same moment, as the eight callers
                    // of the concurrency test do.
                    std::lock_guard lock(mutex_);
                    threads_.emplace_back(std::move(job));
                },
                {}};
    }
    // The threads are moved out under the lock and joined after it is released, when `done` is
    // destroyed. Joining while holding the mutex would deadlock with a job that spawns another. A
    // job added after the swap waits for the next join.
    void join() {
        std::vector<std::jthread> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(threads_);
        }
    }
    // Joins before the mutex and the vector go away. In the tests this object is declared after
    // the folder and the server, so it is destroyed first and no job outlives what it works on.
    ~ThreadSpawn() { join(); }

private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

// The key is the scheme and authority in lower case, with spaces around the address trimmed and
// path, query and fragment dropped. Nothing else is normalised: a port or user part stays, so an
// address with ":443" has another key than the same one without it.
TEST(FaviconKeys, OriginsAreSchemeAndAuthorityAsWritten) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
    };
    // The rows without a key have another scheme, no "//", an empty authority or a space inside
    // the host.
    const Case cases[] = {
        {"  https://Example.COM/a/b?c#d ", "https://example.com"},
        {"http://example.com/", "http://example.com"},
        {"https://example.com:443/", "https://example.com:443"},  // a default port is kept
        {"https://example.com:8443", "https://example.com:8443"},
        {"https://user@example.com/", "https://user@example.com"},
        {"ov://app/page", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"file:///home/a/x.html", std::nullopt},
        {"https:example.com", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(favicon_origin_key(c.url), c.key) << c.url;
    // The hash names the cache file, so keys that differ in scheme or port must differ here too,
    // or two origins would share one icon.
    EXPECT_EQ(favicon_key_hash("https://example.com").size(), 32u);
    EXPECT_NE(favicon_key_hash("https://example.com"), favicon_key_hash("http://example.com"));
    EXPECT_NE(favicon_key_hash("https://example.com"), favicon_key_hash("https://example.com:443"));
}

TEST(FaviconFiles, HandedInBytesNeedAKnownTypeOtherThanSvgAndOneFileStaysPerOrigin) {
    ostrel::testing::TempDir data;
    // The explicit length is needed because the signature holds zero bytes: without it the string
    // would end at the first one and be empty.
    const std::string ico = std::string("\0\0\1\0", 4) + "icon";
    // The expected name comes from the bare origin while the calls below pass page addresses, so a
    // match shows that cache_favicon reduces the page to its origin first.
    const auto key = favicon_key_hash("https://a.example");
    const auto ico_path = cache_favicon(data.path(), "https://a.example/x", bytes_of(ico));
    ASSERT_TRUE(ico_path);
    EXPECT_EQ(ico_path->filename(), key + ".ico");
    // Same origin, other image type: the name differs in its extension, so this write does not
    // overwrite the .ico, which has to be removed separately.
    const auto png_path = cache_favicon(data.path(), "https://a.example/y", bytes_of(kPng));
    ASSERT_TRUE(png_path);
    EXPECT_EQ(png_path->filename(), key + ".png");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(favicon_cache_dir(data.path())))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{key + ".png"}) << "no ico, temporary or backup file left";
    EXPECT_EQ(find_cached_favicon(data.path(), key), png_path);

    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
    // cache_favicon is given no content type, and SVG is recognised only together with a declared
    // one, as the sniffing checks below show.
    EXPECT_FALSE(cache_favicon(data.path(), "https://b.example/", bytes_of(svg))) << "handed-in SVG";
    EXPECT_EQ(sniff_image_type("image/svg+xml", bytes_of(" \n" + svg)), "svg");
    EXPECT_EQ(sniff_image_type("text/plain", bytes_of(svg)), std::nullopt);
    // Leading white space does not count towards the 256 bytes searched: after 300 spaces "<svg"
    // is still found, and no closing tag is needed.
    EXPECT_EQ(sniff_image_type("image/svg+xml", bytes_of(std::string(300, ' ') + svg.substr(0, 4) + std::string(260, 'x'))),
              "svg");
    // Here the text starts with "<?xml?>", so the spaces do count: "<svg" sits at offset 7 + 256 =
    // 263 and is missed.
    EXPECT_EQ(sniff_image_type("image/svg+xml", bytes_of("<?xml?>" + std::string(256, ' ') + svg)), std::nullopt)
        << "\"<svg\" past the first 256 bytes";
    EXPECT_FALSE(cache_favicon(data.path(), "ov://app/", bytes_of(kPng)));
    // Five bytes, one short of the six-byte GIF signature.
    EXPECT_FALSE(cache_favicon(data.path(), "https://c.example/", bytes_of("GIF87")));

    // Padded to exactly kMaxFaviconBytes, which is still accepted; the same bytes plus one are
    // refused, and so is an empty span.
    std::string largest = kPng + std::string(kMaxFaviconBytes - kPng.size(), 'p');
    EXPECT_TRUE(cache_favicon(data.path(), "https://d.example/", bytes_of(largest)));
    EXPECT_FALSE(cache_favicon(data.path(), "https://e.example/", bytes_of(largest + "p")));
    EXPECT_FALSE(cache_favicon(data.path(), "https://e.example/", {}));
}

TEST(FaviconFetch, ConcurrentRequestsForOneOriginMakeOneFetchAndAFreshIconNone) {
    ostrel::testing::TempDir data;
    // Declared before the server, whose handler waits on it, so it is destroyed after the server.
    std::latch release(1);
    LoopbackHttpServer server([](const std::string&) { return std::string(); },
                              LoopbackServerOptions{.streamed = [&](const std::string&, const auto& send) {
                                  release.wait();  // held until every request below was made
                                  (void)send(answer("image/png", kPng));
                              }});
    const auto page = server.origin() + "/some/page";
    ThreadSpawn spawn;
    {
        std::vector<std::jthread> callers;
        std::latch start(8);
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_FALSE(favicon_for_page(data.path(), page, spawn.fetching())) << "nothing cached yet";
            });
    }
    // The server may answer only from here on, so the empty results above show that
    // favicon_for_page does not wait for the fetch it starts.
    release.count_down();
    // Waits for the fetch to end, so that the request count is final and the icon is on disk
    // before either is looked at.
    spawn.join();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].head.target, "/favicon.ico");
    EXPECT_EQ(server.requests()[0].head.headers.at("accept"), "image/png,image/x-icon,image/*;q=0.8,*/*;q=0.1");

    const auto cached = favicon_for_page(data.path(), page, spawn.fetching());
    ASSERT_TRUE(cached);
    EXPECT_EQ(ostrel::testing::read_file(*cached), kPng);
    spawn.join();
    EXPECT_EQ(server.requests().size(), 1u) << "a fresh icon is not fetched again";

    // A week old: shown at once, and fetched again behind it.
    fs::last_write_time(*cached, fs::file_time_type::clock::now() - 604'800s);
    // The stale path comes back from the call itself, while the new fetch runs on a spawned thread
    // that has to be joined before counting.
    EXPECT_EQ(favicon_for_page(data.path(), page, spawn.fetching()), cached);
    spawn.join();
    EXPECT_EQ(server.requests().size(), 2u);
}

// fetch_favicon is called directly, without a background thread, so the requests can be compared
// in order as soon as it returns.
TEST(FaviconFetch, ThePagesDeclaredIconComesFirstAndTheOriginsOwnOnlyWhenItFails) {
    const std::string ico("\0\0\1\0ico", 7);
    LoopbackHttpServer server([&](const std::string& request) {
        // The space after the path ends the request target, so a longer path or one with a query
        // does not match.
        if (request.starts_with("GET /static/icon.png ")) return answer("image/png", kPng);
        if (request.starts_with("GET /favicon.ico ")) return answer("image/x-icon", ico);
        return answer("text/plain", "no", 404);
    });
    const auto origin = *favicon_origin_key(server.origin());
    const auto key = favicon_key_hash(origin);
    struct Case {
        const char* what;
        std::optional<std::string> declared;
        std::vector<std::string> targets;  // what was asked, in order
        std::string cached;
    };
    // An icon that answers 404 costs one request before the fallback, while a data address costs
    // none: its row expects "/favicon.ico" alone.
    const Case cases[] = {
        {"a declared icon", server.origin() + "/static/icon.png", {"/static/icon.png"}, kPng},
        {"a declared icon that is not there", server.origin() + "/gone.png", {"/gone.png", "/favicon.ico"}, ico},
        {"none declared", std::nullopt, {"/favicon.ico"}, ico},
        {"a declared data address", std::string("data:image/png;base64,AAAA"), {"/favicon.ico"}, ico},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir data;
        // The server is shared by the cases, so this marks where the requests of the current one
        // begin. The cache folder is new each time, so an icon found there was stored by this
        // case.
        const auto before = server.requests().size();
        FaviconFetching fetching;
        fetching.declared_icon = [&] { return c.declared; };
        // Admission marks the origin as running and the fetch ends that again, so the next case
        // can be admitted for the same origin.
        ASSERT_TRUE(admit_favicon_fetch(origin, std::chrono::steady_clock::now())) << c.what;
        // The result is the error text, so nullopt means success, also when the declared icon
        // failed and the origin's own was used.
        EXPECT_EQ(fetch_favicon(data.path(), origin, key, fetching), std::nullopt) << c.what;
        std::vector<std::string> targets;
        for (auto i = before; i < server.requests().size(); ++i) targets.push_back(server.requests()[i].head.target);
        EXPECT_EQ(targets, c.targets) << c.what;
        const auto cached = find_cached_favicon(data.path(), key);
        ASSERT_TRUE(cached) << c.what;
        EXPECT_EQ(ostrel::testing::read_file(*cached), c.cached) << c.what;
    }
}

TEST(FaviconFetch, AFailedOriginIsHeldBackThreeHundredSecondsUntilClearing) {
    ostrel::testing::TempDir data;
    LoopbackHttpServer server([](const std::string&) { return answer("text/plain", "no", 404); });
    const auto page = server.origin() + "/";
    const auto start = std::chrono::steady_clock::now();
    // The clock passed to the fetches reads this by reference, so moving it stands for waiting,
    // and no test time is spent.
    std::chrono::seconds at{0};
    ThreadSpawn spawn;
    const auto fetching = spawn.fetching([&] { return start + at; });
    // The GETs made so far, after asking for the page at `when`.
    const auto ask_at = [&](std::chrono::seconds when) {
        at = when;
        (void)favicon_for_page(data.path(), page, fetching);
        // Without the join the count could be read before the request is made, and the clock could
        // move before the failure is noted.
        spawn.join();
        return server.requests().size();
    };
    EXPECT_EQ(ask_at(0s), 1u);
    EXPECT_EQ(ask_at(299s), 1u);
    // The bound is inclusive: after a failure at 0 s, 299 s is still held back and 300 s is not.
    // The second failure starts a new period, so the next request goes out at 300 + 300 = 600 s.
    EXPECT_EQ(ask_at(300s), 2u);  // and it failed again then
    EXPECT_EQ(ask_at(599s), 2u);
    EXPECT_EQ(ask_at(600s), 3u);
    ASSERT_TRUE(clear_favicon_cache(data.path(), std::nullopt));
    // The clock has not moved since the third failure, so without the clearing this request would
    // be held back.
    EXPECT_EQ(ask_at(600s), 4u) << "clearing forgets the failure";
}

TEST(FaviconFetch, RefusedAnswersSayWhyAndCacheNothing) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> error;
        std::optional<std::string> file;  // the cached file's extension
    };
    const std::string largest = kPng + std::string(kMaxFaviconBytes - kPng.size(), 'p');
    // The size limit counts body bytes and is inclusive. The status is checked even when the body
    // is a good image, and the content type is compared without regard to case, as "Image/SVG+XML"
    // shows.
    const Case cases[] = {
        {"the largest body", answer("image/png", largest), std::nullopt, "png"},
        {"one byte more", answer("image/png", largest + "p"), "empty or oversized image", std::nullopt},
        {"an empty body", answer("image/png", ""), "empty or oversized image", std::nullopt},
        {"an error status", answer("image/png", kPng, 500), "HTTP 500", std::nullopt},
        {"SVG as SVG", answer("Image/SVG+XML", svg), std::nullopt, "svg"},
        {"SVG as text", answer("text/plain", svg), "response is not a supported image", std::nullopt},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir data;
        LoopbackHttpServer server([&](const std::string&) { return c.reply; });
        const auto origin = *favicon_origin_key(server.origin());
        const auto key = favicon_key_hash(origin);
        ASSERT_TRUE(admit_favicon_fetch(origin, std::chrono::steady_clock::now())) << c.what;
        EXPECT_EQ(fetch_favicon(data.path(), origin, key), c.error) << c.what;
        const auto cached = find_cached_favicon(data.path(), key);
        // The extension includes its dot, which substr(1) drops, so ".png" is compared as "png".
        EXPECT_EQ(cached ? std::optional(cached->extension().string().substr(1)) : std::nullopt, c.file) << c.what;
        // Whatever the outcome, the origin is no longer running.
        if (!c.error) {
            // Tried only after a success, because a failed origin is held back and a refusal would
            // then not tell whether it still counts as running.
            EXPECT_TRUE(admit_favicon_fetch(origin, std::chrono::steady_clock::now())) << c.what;
        }
    }
    ostrel::testing::TempDir data;
    // Nothing is expected to listen on this loopback port, so the connection fails before there is
    // a status. Only the prefix is compared, since the rest of the text depends on the system.
    const auto origin = std::string("http://127.0.0.1:1");
    ASSERT_TRUE(admit_favicon_fetch(origin, std::chrono::steady_clock::now()));
    const auto refused = fetch_favicon(data.path(), origin, favicon_key_hash(origin));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("request: ")) << *refused;
}

TEST(FaviconClear, ClearsRegularFilesWrittenSinceTheBoundAndLeavesFoldersAndLinks) {
    ostrel::testing::TempDir dir;
    const auto folder = favicon_cache_dir(dir.path());
    const auto now = fs::file_time_type::clock::now();
    ostrel::testing::write_file(folder / "old.png", "o");
    // Times are set explicitly, two hours and one minute back, so the files lie clearly on either
    // side of the one-hour bound used below.
    fs::last_write_time(folder / "old.png", now - std::chrono::hours(2));
    ostrel::testing::write_file(folder / "new.png", "n");
    fs::last_write_time(folder / "new.png", now - std::chrono::minutes(1));
    fs::create_directories(folder / "sub");
    ostrel::testing::write_file(folder / "sub" / "inner.png", "i");
    fs::create_symlink(folder / "old.png", folder / "link.png");

    // The bound is in milliseconds since the Unix epoch, while the file clock may count from
    // another one, hence the conversion through to_sys.
    const auto hour_ago = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::file_clock::to_sys(now - std::chrono::hours(1)).time_since_epoch())
            .count());
    ASSERT_TRUE(clear_favicon_cache(dir.path(), hour_ago).has_value());
    EXPECT_TRUE(fs::exists(folder / "old.png"));
    EXPECT_FALSE(fs::exists(folder / "new.png"));
    // Without a bound the age no longer matters, and the file that was kept before goes as well.
    ASSERT_TRUE(clear_favicon_cache(dir.path(), std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(folder / "old.png"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.png"));
    // The link's target was just removed, so fs::exists, which follows links, would report false;
    // is_symlink looks at the link itself.
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    ostrel::testing::TempDir empty;
    EXPECT_TRUE(clear_favicon_cache(empty.path(), std::nullopt).has_value()) << "no folder yet";
}

}  // namespace
}  // namespace orvane::service
