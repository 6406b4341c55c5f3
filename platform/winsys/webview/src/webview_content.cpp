#include <ostrel/winsys/webview_content.h>
#include "page_accessibility.h"
#include "page_popups.h"

#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/input.h>
#include <orvane/webview/queries.h>

#include <orvane/messaging/run_to_end.h>

#include <orvane/base/base64url.h>
#include <orvane/log/logging.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <libdeflate.h>
#include <pthread.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::winsys {

namespace {

// Frames' numbers, one count for every content: a compositor's layer may show
// another content's frames next.
std::uint64_t next_frame_serial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t premultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    if (a == 255) return 0xFF000000u | r << 16 | g << 8 | b;
    auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

// Undoes one row's PNG filter in place; `prior` is the row above, unfiltered
// (zeros for the first), `bpp` the bytes of a pixel.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length, std::size_t bpp) {
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = bpp; i < length; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2: {
        // Sixteen bytes at a time (the filter the browser gives every row):
        // the two rows never overlap.
        using Bytes = std::uint8_t __attribute__((vector_size(16)));
        std::size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            Bytes here, above;
            std::memcpy(&here, row + i, 16);
            std::memcpy(&above, prior + i, 16);
            here += above;
            std::memcpy(row + i, &here, 16);
        }
        for (; i < length; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
        return true;
    }
    case 3:
        for (std::size_t i = 0; i < length; ++i)
            row[i] = std::uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prior[i]) / 2);
        return true;
    case 4:
        for (std::size_t i = 0; i < length; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            row[i] = std::uint8_t(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
        return true;
    default:
        return false;
    }
}

// The work buffers of decoding stay with the decoding thread while pictures
// come: fresh ones cost a page fault every 4 KiB of a frame, a millisecond and
// more when loaded. A thread quiet for a while gives them back (a page's
// buffers are three times its frame).
struct PngBuffers {
    std::vector<std::uint8_t> data, raw, zeros;
};
thread_local PngBuffers t_png;

bool png_buffers_held() { return t_png.raw.capacity() > 0 || t_png.data.capacity() > 0; }
void release_png_buffers() { t_png = {}; }

// The PNGs the browser sends (8-bit RGB or RGBA, not interlaced): inflated
// with libdeflate, which takes 0.15 ms where zlib takes 3.6 on an 800 x 600
// page (its long runs of equal bytes), then unfiltered straight into pixel
// words. None when the picture is of another kind; an error when it is damaged.
std::optional<std::expected<Image, Error>> decode_plain_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                                            Image& reuse) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) return std::nullopt;
    const std::uint8_t* header = bytes.data() + 8;
    if (be32(header) != 13 || std::memcmp(header + 4, "IHDR", 4) != 0) return std::nullopt;
    const std::uint32_t width = be32(header + 8), height = be32(header + 12);
    const std::uint8_t depth = header[16], colour = header[17], interlace = header[20];
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0 || header[18] != 0 || header[19] != 0) return std::nullopt;
    if (width == 0 || height == 0) return std::unexpected(Error::ImageDecode);
    if (width > std::uint32_t(limits.max_width) || height > std::uint32_t(limits.max_height) ||
        std::uint64_t(width) * height > limits.max_pixels)
        return std::unexpected(Error::ImageTooLarge);
    // The compressed data, from every IDAT chunk in order; a chunk that needs
    // more than we read (a palette, transparency, gamma) sends the picture the general way.
    auto& [data, raw, zeros] = t_png;
    thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    data.clear();
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = be32(bytes.data() + at);
        if (length > bytes.size() - at - 12) return std::unexpected(Error::ImageDecode);
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) data.insert(data.end(), type + 4, type + 4 + length);
        else if (std::memcmp(type, "IEND", 4) == 0) break;
        else if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "gAMA", 4) == 0) return std::nullopt;
        at += 12 + std::size_t(length);
    }
    const std::size_t bpp = colour == 6 ? 4 : 3;
    const std::size_t row_bytes = std::size_t(width) * bpp;
    raw.resize((row_bytes + 1) * height);
    if (!inflater) return std::unexpected(Error::ImageDecode);
    if (libdeflate_zlib_decompress(inflater.get(), data.data(), data.size(), raw.data(), raw.size(), nullptr) !=
        LIBDEFLATE_SUCCESS)
        return std::unexpected(Error::ImageDecode);
    Image image;
    image.width = std::int32_t(width);
    image.height = std::int32_t(height);
    // Every word is written below: the words of a frame no longer shown need no clearing.
    image.pixels = std::move(reuse.pixels);
    image.pixels.resize(std::size_t(width) * height);
    zeros.assign(row_bytes, 0);
    const std::uint8_t* prior = zeros.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* line = raw.data() + std::size_t(y) * (row_bytes + 1);
        std::uint8_t* row = line + 1;
        if (!unfilter_row(line[0], row, prior, row_bytes, bpp)) return std::unexpected(Error::ImageDecode);
        std::uint32_t* out = image.pixels.data() + std::size_t(y) * width;
        if (bpp == 3) {
            // Four bytes read a pixel, its three and one the shift drops (the
            // last pixel's fourth would lie past the rows).
            std::uint32_t x = 0;
            for (; x + 1 < width; ++x, row += 3) {
                std::uint32_t rgbx;
                std::memcpy(&rgbx, row, 4);
                out[x] = 0xFF000000u | __builtin_bswap32(rgbx) >> 8;
            }
            out[x] = premultiplied(row[0], row[1], row[2], 255);
        } else
            for (std::uint32_t x = 0; x < width; ++x, row += 4) out[x] = premultiplied(row[0], row[1], row[2], row[3]);
        prior = line + 1;
    }
    return image;
}

// Any other PNG through libpng's simplified reader, straight into the
// compositor's pixel words. Sizes are checked against the decoder's limits
// before any pixel is allocated.
std::expected<Image, Error> decode_other_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return decode_image(bytes);
    if (png.width == 0 || png.height == 0 || png.width > std::uint32_t(limits.max_width) ||
        png.height > std::uint32_t(limits.max_height) || std::uint64_t(png.width) * png.height > limits.max_pixels) {
        png_image_free(&png);
        return std::unexpected(png.width == 0 || png.height == 0 ? Error::ImageDecode : Error::ImageTooLarge);
    }
    png.format = PNG_FORMAT_BGRA;
    Image image;
    image.width = std::int32_t(png.width);
    image.height = std::int32_t(png.height);
    image.pixels.resize(std::size_t(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), std::int32_t(png.width * 4), nullptr)) {
        png_image_free(&png);
        return std::unexpected(Error::ImageDecode);
    }
    for (auto& p : image.pixels) p = premultiplied((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24);
    return image;
}

}  // namespace

std::expected<Image, Error> decode_live_frame(std::span<const std::uint8_t> bytes, Image reuse) {
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() > 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
        const DecodeLimits limits;
        if (auto plain = decode_plain_png(bytes, limits, reuse)) return std::move(*plain);
        return decode_other_png(bytes, limits);
    }
    return decode_image(bytes);
}

// Live frames that arrive while none of the frames before them was drawn:
// after this many the window does not draw this page (hidden, covered, or
// another content shows it), so the frames stop until it draws again.
constexpr int kUndrawnFramesBeforePause = 4;

// How long a decoding thread with nothing to decode keeps its work buffers.
constexpr auto kKeepPngBuffers = std::chrono::seconds(2);

// The browser drops a live frame while it waits for acknowledgements, as the
// page's size changes, or when its capture is paced behind the frame before,
// and never sends it again: a change could stay off the screen. So a
// screenshot shows the page once it is quiet this long after input, or after
// live frames that came closer together than this (a lone frame after a quiet
// spell is taken fresh, so a caret's blink costs none; taken at once, the
// screenshot held the browser's own frame back and the next input behind it:
// a click's effect on the display took 69 to 80 ms with it, 37 to 49 ms
// without, on a loaded machine).
constexpr auto kQuietAfterInput = std::chrono::milliseconds(200);

constexpr std::string_view kContentLog = "ostrel_winsys::webview_content";

bool same_pixels(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The pixel words of the frame every holder dropped last (the compositor
// among them): the next frame is decoded into them rather than into fresh pages.
// None are kept while the frames are a window's pixels, which come made.
struct SpareFrame {
    std::mutex mutex;
    std::vector<std::uint32_t> pixels;
    bool kept = true;
};

struct WebViewContent::Impl {
    orvane::webview::WebViewAddress view;
    std::shared_ptr<SpareFrame> spare = std::make_shared<SpareFrame>();
    Hwnd window = Hwnd::Null;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::atomic<std::uint64_t> delivered{0};
    // A mouse or pen button went down on this content and is not up yet: a
    // drag the page begins is this content's to carry (a view shown by more
    // than one content starts it once).
    std::atomic<bool> pressed{false};
    // The page began a drag of this press: its moves until the release go
    // to the page with the button up. The engine ignores them while its drag
    // goes, but takes a move it has not handled yet when the drag ends (moves
    // wait for its next frame) as the press selecting anew from where it went
    // down: the selection dragged out was lost at a drop or Escape.
    std::atomic<bool> dragging{false};
    std::atomic<std::uint64_t> drawn_live{0};
    std::shared_ptr<PageAccessibility> accessibility;  // set with the content, then only read

    // Under `mutex`:
    std::shared_ptr<const Image> frame;
    bool frame_drawn = false;  // the current frame was handed to a drawing
    // `frame` is the display's last picture for this content, none dropped
    // since: the next picture's changed part then holds against it.
    bool frame_from_display = false;
    bool refresh_queued = false;  // refreshes coalesce
    // Live frames: wanted by the owner (set_live); cast while wanted and drawn.
    std::shared_ptr<orvane::webview::ScreencastSink> sink;  // made with the content
    // The page's popups on the display, while the content lives.
    std::unique_ptr<PagePopups> popups;
    bool live_wanted = false;
    bool casting = false;
    bool frame_is_live = false;  // the current frame came from the live frames
    bool exact_frames = false;   // the live frames are a window's pixels, read after each drawing
    // Input reached the page since the last live frame: a screenshot shows
    // its effect even when the browser sends no frame for it.
    bool input_since_frame = false;
    // When the worker takes a screenshot of the page quiet after input.
    std::optional<std::chrono::steady_clock::time_point> settle_at;
    std::optional<std::chrono::steady_clock::time_point> last_live_at;  // the last live frame taken
    bool stale_frames = false;  // tests: live frames come with the picture before theirs, until a screenshot
    int undrawn_frames = 0;
    // Pointer events that came before the page had drawn a frame: the browser
    // drops input that reaches a page before its first paint, so a click on a
    // page that had only just loaded went nowhere. They wait for the first
    // frame (live or a screenshot, which makes the browser paint) and go then,
    // in order; a screenshot that fails sends them anyway, and says so.
    // Keys that came after a held event wait behind it.
    struct PageKey {
        std::string method;
        std::string params;
    };
    std::vector<std::variant<ContentPointerEvent, PageKey>> held;
    // The newest live frame not yet decoded: older ones are dropped, the newest never.
    std::optional<orvane::webview::ScreencastFrame> incoming;
    // When the browser took the newest live frame offered: one taken before it comes too late.
    double newest_captured = 0;
    std::condition_variable frames_ready;
    // Counts live frames taken: a screenshot asked before one came is older than it.
    std::uint64_t live_epoch = 0;
    // Counts answered input that changes the page: a screenshot asked before
    // one was answered may not show it.
    std::uint64_t input_epoch = 0;
    // The casts asked of the engine go one at a time, so the last one asked
    // is the last state of `casting` (a pause and a restart may race).
    std::mutex cast_mutex;
    bool cast_asked = false;  // under cast_mutex

    // A decoded picture as the shown frame, its words kept for the next once it is dropped.
    std::shared_ptr<const Image> keep(Image image) {
        return std::shared_ptr<const Image>(new Image(std::move(image)), [spare = spare](Image* dropped) {
            {
                std::lock_guard lock(spare->mutex);
                if (spare->kept) spare->pixels = std::move(dropped->pixels);
            }
            delete dropped;
        });
    }

    Image take_spare() {
        Image reuse;
        std::lock_guard lock(spare->mutex);
        reuse.pixels = std::move(spare->pixels);
        return reuse;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        ready.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "winsys-webview");
        for (;;) {
            std::function<void()> job;
            bool refresh = false;
            {
                std::unique_lock lock(mutex);
                for (;;) {
                    if (stopping) return;
                    if (settle_at && std::chrono::steady_clock::now() >= *settle_at) {
                        settle_at.reset();
                        refresh = true;
                        break;
                    }
                    if (!jobs.empty()) break;
                    if (settle_at) {
                        ready.wait_until(lock, *settle_at);
                    } else if (png_buffers_held()) {
                        if (ready.wait_for(lock, kKeepPngBuffers) == std::cv_status::timeout && jobs.empty() &&
                            !settle_at) {
                            lock.unlock();
                            release_png_buffers();
                            lock.lock();
                        }
                    } else {
                        ready.wait(lock);
                    }
                }
                if (!refresh) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
            }
            if (refresh) settle();
            else job();
        }
    }

    // Queues one screenshot unless one is waiting already, or live frames
    // show the page's changes already.
    void queue_refresh() {
        {
            std::lock_guard lock(mutex);
            if (refresh_queued || (casting && frame_is_live && !input_since_frame)) return;
            refresh_queued = true;
        }
        post([this] {
            {
                std::lock_guard lock(mutex);
                refresh_queued = false;
            }
            (void)capture();
        });
    }

    // The screenshot of the quiet page, while live frames are cast (else
    // input and refreshes take their own).
    void settle() {
        {
            std::lock_guard lock(mutex);
            if (!casting || !frame_is_live) return;
        }
        (void)capture();
    }

    // Arms (or puts off) the screenshot of the page quiet after input; under `mutex`.
    void settle_later() { settle_at = std::chrono::steady_clock::now() + kQuietAfterInput; }

    // The engine's thread: keeps the newest frame for the decoder. A window's
    // pixels from a browser display need no decoding: they are taken here.
    void offer(orvane::webview::ScreencastFrame live) {
        if (live.pixels) {
            auto& picture = *live.pixels;
            if (picture.width <= 0 || picture.height <= 0 ||
                picture.pixels.size() != std::size_t(picture.width) * std::size_t(picture.height)) {
                std::lock_guard lock(mutex);
                frame_from_display = false;
                return;
            }
            Image image;
            image.width = picture.width, image.height = picture.height;
            image.opaque = true;  // the display reads a window's pixels with no alpha
            // Ours alone unless the engine had other receivers for it.
            if (live.pixels.use_count() == 1) image.pixels = std::move(picture.pixels);
            else image.pixels = picture.pixels;
            std::optional<Rect> changed;
            if (picture.changed)
                changed = Rect::from_xywh(picture.changed->x, picture.changed->y, picture.changed->width,
                                          picture.changed->height);
            take_live_image(std::move(image), true, changed);
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!casting) return;
            // Seconds older than the newest is the clock set back, not a frame overtaken.
            if (live.captured > 0 && live.captured < newest_captured && live.captured > newest_captured - 5) return;
            newest_captured = live.captured > 0 ? live.captured : newest_captured;
            incoming = std::move(live);
        }
        frames_ready.notify_one();
    }

    // The decoder's thread: a thread of its own, so a frame never waits
    // behind the worker's engine round trips (input, screenshots).
    void decode_frames() {
        pthread_setname_np(pthread_self(), "winsys-frames");
        for (;;) {
            std::string data;
            {
                std::unique_lock lock(mutex);
                const auto woken = [&] { return stopping || incoming; };
                if (png_buffers_held() && !frames_ready.wait_for(lock, kKeepPngBuffers, woken)) {
                    lock.unlock();
                    release_png_buffers();
                    lock.lock();
                }
                frames_ready.wait(lock, woken);
                if (stopping) return;
                data = std::move(incoming->data);
                incoming.reset();
            }
            take_live_frame(data);
        }
    }

    void take_live_frame(const std::string& data) {
        auto bytes = orvane::base::base64_decode(data, orvane::base::Base64TrailingBits::Ignore);
        if (!bytes) return;
        auto image = decode_live_frame(*bytes, take_spare());
        if (!image) return;
        take_live_image(std::move(*image), false);
    }

    // A live frame as the shown one. `exact`: it is the page's latest drawing
    // (a window's pixels, read after each drawing), so no screenshot follows
    // input or a burst of frames: the next frame shows what they changed.
    // `changed`: where an exact picture may differ from the display's one before it.
    void take_live_image(Image image, bool exact, std::optional<Rect> changed = std::nullopt) {
        std::vector<std::uint32_t> unused;  // freed outside the lock
        {
            std::lock_guard lock(spare->mutex);
            spare->kept = !exact;
            if (exact) unused = std::move(spare->pixels);
        }
        bool pause = false;
        {
            std::lock_guard lock(mutex);
            if (!casting) {
                frame_from_display = false;
                return;
            }
            exact_frames = exact;
            undrawn_frames = frame_drawn ? 0 : undrawn_frames + 1;
            if (!stale_frames || !frame) {
                image.serial = next_frame_serial();
                // Against the frame drawn last: this one's part once that one
                // was drawn, both parts while it waits undrawn.
                if (exact && changed && frame_from_display && frame && frame->width == image.width &&
                    frame->height == image.height) {
                    if (frame_drawn) image.follows = Image::Follows{frame->serial, *changed};
                    else if (frame->follows)
                        image.follows = Image::Follows{frame->follows->serial, frame->follows->part.unite(*changed)};
                }
                frame_from_display = exact;
                accessibility->page_drawn(image.width);
                frame = keep(std::move(image));
                frame_drawn = false;
            } else {
                frame_from_display = false;
            }
            send_held_locked();
            frame_is_live = true;
            input_since_frame = false;
            ++live_epoch;
            const auto now = std::chrono::steady_clock::now();
            if (exact) settle_at.reset();
            else if (settle_at || (last_live_at && now - *last_live_at < kQuietAfterInput)) settle_later();
            last_live_at = now;
            pause = undrawn_frames >= kUndrawnFramesBeforePause;
            if (pause) casting = false;
        }
        ready.notify_one();
        if (pause) sync_cast();
        if (window != Hwnd::Null) notify_content_changed(window);
    }

    // Asks the engine to cast or not, as `casting` now says.
    void sync_cast() {
        std::lock_guard order(cast_mutex);
        std::shared_ptr<orvane::webview::ScreencastSink> target;
        bool live;
        {
            std::lock_guard lock(mutex);
            live = casting;
            target = sink;
        }
        if (!target || live == cast_asked) return;
        cast_asked = live;
        auto [tx, rx] = orvane::messaging::oneshot<orvane::webview::UnitResult>();
        orvane::webview::post_webview_command(view.queue, view.ui_key,
                                              orvane::webview::command::Screencast{std::move(target), live, std::move(tx)});
    }

    // Starts casting when wanted and not casting; the caller holds no lock.
    // A restart after a pause also takes a screenshot: the browser may send
    // nothing for a page that stands still.
    void cast_if_wanted() {
        {
            std::lock_guard lock(mutex);
            if (!live_wanted || casting || stopping) return;
            casting = true;
            undrawn_frames = 0;
            frame_is_live = false;
            newest_captured = 0;
            settle_at.reset();
            // Its first frame may bring the picture the browser had, and the
            // change after it none: it counts as close to a frame before.
            last_live_at = std::chrono::steady_clock::now();
        }
        sync_cast();
        queue_refresh();
    }

    void set_live(bool live) {
        bool stop = false;
        {
            std::lock_guard lock(mutex);
            live_wanted = live;
            if (!live && casting) {
                casting = false;
                frame_is_live = false;
                incoming.reset();
                stop = true;
            }
        }
        if (stop) sync_cast();
        if (live) cast_if_wanted();
    }

    std::expected<void, Error> capture() {
        std::uint64_t epoch, inputs;
        {
            std::lock_guard lock(mutex);
            epoch = live_epoch;
            inputs = input_epoch;
            stale_frames = false;  // the browser draws the page afresh for a screenshot
        }
        auto png = orvane::webview::capture_preview_png(view);
        if (!png) {
            send_held_undrawn(orvane::windows::to_string(png.error()));
            return std::unexpected(Error::ImageDecode);
        }
        // The browser's PNG, as a live frame's: the general decoder took
        // 15 to 25 ms of a loaded machine for the first screenshot of a page.
        auto image = decode_live_frame(*png, take_spare());
        if (!image) {
            send_held_undrawn("its picture could not be read");
            return std::unexpected(image.error());
        }
        {
            std::lock_guard lock(mutex);
            // The browser painted the page for the screenshot: it takes input now.
            send_held_locked();
            // A live frame that came meanwhile may be newer than the screenshot: it stays.
            if (live_epoch != epoch) return {};
            // Newer than every live frame taken: the page quiet after input needs no
            // other look, unless input was answered while it was taken.
            if (input_epoch == inputs) {
                settle_at.reset();
                input_since_frame = false;
            }
            if (frame && same_pixels(*frame, *image)) return {};
            accessibility->page_drawn(image->width);
            image->serial = next_frame_serial();
            frame = keep(std::move(*image));
            frame_drawn = false;
            frame_from_display = false;
        }
        if (window != Hwnd::Null) notify_content_changed(window);
        return {};
    }

    // A pointer event from the window: held while the page has drawn no
    // frame, else sent; the two are decided under `mutex`, so a held event
    // never falls behind a later one.
    void take_pointer(const ContentPointerEvent& event) {
        bool first_held = false;
        {
            std::lock_guard lock(mutex);
            if (frame) {
                post_input_locked(event);
                return;
            }
            first_held = held.empty();
            held.push_back(event);
        }
        if (!first_held) return;
        orvane::log::debug(kContentLog, "pointer input waits for the page's first frame");
        queue_refresh();
    }

    void post_input_locked(const ContentPointerEvent& event) {
        asio::post(input, [this, event] { deliver(event); });
    }

    void take_key(PageKey key) {
        std::lock_guard lock(mutex);
        if (held.empty()) post_key_locked(std::move(key));
        else held.emplace_back(std::move(key));
    }

    void post_key_locked(PageKey key) {
        asio::post(input, [this, key = std::move(key)]() mutable {
            auto params = nlohmann::ordered_json::parse(key.params, nullptr, false);
            // Sent once the pointer events before it are answered: a press
            // may take another way through the browser than a key. Key events
            // follow each other unanswered, as a window's keys do: the page's
            // character waited for the answer to its key's press.
            const Lane lane = key.method == "Input.dispatchKeyEvent" ? Lane::Keys : Lane::Alone;
            send(orvane::webview::run_input_devtools_method(view, std::move(key.method), std::move(params)), lane, false,
                 false);
        });
    }

    void send_held_locked() {
        for (auto& event : held) {
            if (auto* pointer = std::get_if<ContentPointerEvent>(&event)) post_input_locked(*pointer);
            else post_key_locked(std::move(std::get<PageKey>(event)));
        }
        held.clear();
    }

    // No frame came for the held events: they go to the page as they are.
    void send_held_undrawn(const std::string& why) {
        std::size_t sent = 0;
        {
            std::lock_guard lock(mutex);
            sent = held.size();
            send_held_locked();
        }
        if (sent > 0)
            orvane::log::warn(kContentLog, "{} pointer events sent to a page that has drawn no frame ({}): it may miss them",
                              sent, why);
    }

    // Pointer events go to the engine from a thread of their own. Mouse and
    // pen moves, presses and releases are sent as soon as they come, without
    // waiting for the answer to the one before: the engine hands them to the
    // page in the order sent, and a click's move, press and release waited a
    // round trip each before. Touch and wheel events take another way through
    // the browser and may overtake mouse events sent before them, so one of
    // them is sent once every event before it is answered, and the events
    // after it wait for its answer. Key events go as mouse events do, among
    // themselves. Each event counts as delivered when the engine answers it.
    asio::io_context input;
    // Events of one lane may follow each other unanswered; Alone waits for
    // every event before it, and every event after it waits for it.
    enum class Lane { Mouse, Keys, Alone };
    struct Outgoing {
        asio::awaitable<orvane::webview::InputResult> dispatch;
        Lane lane;
        bool changes_page;
        bool pointer;  // counts as a delivered pointer event
    };
    std::deque<Outgoing> outgoing;  // input thread only, as the two below
    int unanswered = 0;
    Lane unanswered_lane = Lane::Mouse;  // the lane of the events unanswered, while there are some

    // Kept until the content goes; then the thread ends once every event in
    // flight is answered or timed out: a wait for the engine's answer refers
    // to `input`, and an answer that came after `input` was gone used freed
    // memory.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> input_work;

    void run_input() {
        pthread_setname_np(pthread_self(), "winsys-input");
        input_work.emplace(input.get_executor());
        input.run();
    }

    // Input thread: what is not yet sent is dropped, what is sent runs out.
    void end_input() {
        outgoing.clear();
        input_work.reset();
    }

    void send(asio::awaitable<orvane::webview::InputResult> dispatch, Lane lane, bool changes_page,
              bool pointer = true) {
        outgoing.push_back({std::move(dispatch), lane, changes_page, pointer});
        send_next();
    }

    void send_next() {
        while (!outgoing.empty()) {
            const Lane lane = outgoing.front().lane;
            if (unanswered > 0 && (lane == Lane::Alone || lane != unanswered_lane)) return;
            Outgoing next = std::move(outgoing.front());
            outgoing.pop_front();
            ++unanswered;
            unanswered_lane = lane;
            asio::co_spawn(input, std::move(next.dispatch),
                           [this, changes_page = next.changes_page, pointer = next.pointer](
                               std::exception_ptr, orvane::webview::InputResult sent) {
                               if (!sent && changes_page)
                                   orvane::log::warn(kContentLog, "a press did not reach the page: {}",
                                                     orvane::webview::to_string(sent.error()));
                               --unanswered;
                               if (pointer) answered(changes_page);
                               // A press or a key may move the page's focus.
                               if (changes_page || !pointer) accessibility->input_answered();
                               send_next();
                           });
        }
    }

    // Touch contacts down on the page (input thread only): each touch event
    // carries all of them.
    std::map<std::uint32_t, orvane::webview::TouchPoint> touches;

    void deliver_touch(const ContentPointerEvent& e) {
        using K = ContentPointerEvent::Kind;
        const bool known = touches.contains(e.pointer_id);
        if (e.kind != K::Down && !known) return;  // a contact that began off the page
        std::string type = e.kind == K::Down ? (known ? "touchMove" : "touchStart") : e.kind == K::Up ? "touchEnd" : "touchMove";
        if (e.kind == K::Up) touches.erase(e.pointer_id);
        else touches[e.pointer_id] = {e.x, e.y, e.pointer_id, e.pressure > 0 ? e.pressure : 1.0};
        std::vector<orvane::webview::TouchPoint> points;
        for (const auto& [id, p] : touches) points.push_back(p);
        send(orvane::webview::dispatch_touch_event(view, std::move(type), std::move(points)), Lane::Alone,
             e.kind != K::Move);
    }

    // The input thread: sends one pointer event.
    void deliver(const ContentPointerEvent& e) {
        using K = ContentPointerEvent::Kind;
        static constexpr const char* names[] = {"none", "left", "right", "middle", "back", "forward"};
        const std::string button = names[static_cast<int>(e.button)];
        // A move with a button held is a drag, as a browser window reports it:
        // the page starts a drag of its selection, a link or an image only then.
        const bool in_drag = e.kind == K::Down || e.kind == K::Up ? dragging.exchange(false) : dragging.load();
        const std::uint8_t buttons = std::uint8_t(in_drag ? e.buttons & ~1u : e.buttons);
        const std::string moving = (buttons & 1) ? "left" : (buttons & 2) ? "right" : (buttons & 4) ? "middle" : "none";
        const bool changes_page = e.kind != K::Move;
        if (e.pointer == ContentPointerEvent::Pointer::Touch) {
            deliver_touch(e);
        } else if (e.pointer == ContentPointerEvent::Pointer::Pen) {
            const std::string type = e.kind == K::Move ? "mouseMoved" : e.kind == K::Down ? "mousePressed" : "mouseReleased";
            send(orvane::webview::dispatch_pen_event(view, type, e.x, e.y, e.kind == K::Move ? moving : button,
                                                     buttons, e.click_count, e.pressure),
                 Lane::Mouse, changes_page);
        } else if (e.kind == K::Wheel) {
            send(orvane::webview::dispatch_mouse_wheel(view, e.x, e.y, e.wheel_delta_x, e.wheel_delta_y), Lane::Alone,
                 changes_page);
        } else if (e.kind == K::Move && buttons == 0) {
            send(orvane::webview::dispatch_person_move(view, e.x, e.y), Lane::Mouse, false);
        } else {
            const std::string type = e.kind == K::Move ? "mouseMoved" : e.kind == K::Down ? "mousePressed" : "mouseReleased";
            send(orvane::webview::dispatch_mouse_event(view, type, e.x, e.y, e.kind == K::Move ? moving : button,
                                                       buttons, e.click_count),
                 Lane::Mouse, changes_page);
        }
    }

    // The engine answered a pointer event (input thread).
    void answered(bool changes_page) {
        ++delivered;
        // A press, release or wheel usually changes the page: show the result,
        // from a screenshot unless a live frame shows it first.
        if (!changes_page) return;
        bool wait_for_frame;
        {
            std::lock_guard lock(mutex);
            input_since_frame = true;
            ++input_epoch;
            wait_for_frame = casting && frame_is_live;
            if (wait_for_frame && !exact_frames) settle_later();
        }
        if (wait_for_frame) ready.notify_one();
        else queue_refresh();
    }
};

namespace {

// Hands the engine's live frames to the content; holds it weakly, so frames
// after the content went are dropped.
class LiveFrames final : public orvane::webview::ScreencastSink {
public:
    explicit LiveFrames(std::weak_ptr<WebViewContent::Impl> content) : content_(std::move(content)) {}
    void frame(orvane::webview::ScreencastFrame live) override {
        if (auto impl = content_.lock()) impl->offer(std::move(live));
    }
    void popup(orvane::webview::ScreencastPopup popup) override {
        auto impl = content_.lock();
        if (!impl) return;
        std::lock_guard lock(impl->mutex);
        if (impl->popups) impl->popups->show(std::move(popup));
    }

    // The page's drag goes on the person's display from the window showing
    // it; once it ends there the page's drag ends too (a drop onto a page of
    // ours reaches that page as one from another program, and ends it first).
    // The engine ends a drag it left to us only as cancelled or as dropped on
    // the page itself, whose own answer is then its effect: the effect another
    // program took it with cannot reach the page's dragend.
    void drag(orvane::webview::ScreencastDrag drag) override {
        auto impl = content_.lock();
        if (!impl || !impl->pressed.exchange(false)) return;
        impl->dragging = true;
        auto ended = [content = content_, items = drag.items, operations = drag.operations](std::uint32_t) {
            auto impl = content.lock();
            if (!impl) return;
            // In order with the pointer: the release that follows reaches a page
            // no longer in its drag.
            impl->take_key({"Input.dispatchDragEvent",
                            orvane::webview::drag_event_params("dragCancel", 0, 0, items, {}, operations, 0).dump()});
        };
        if (!x11::start_drag(impl->window, DragData{drag.items, {}, drag.operations}, ended)) ended(0);
    }

private:
    std::weak_ptr<WebViewContent::Impl> content_;
};

}  // namespace

WebViewContent::WebViewContent(const orvane::webview::WebViewAddress& view, Hwnd window)
    : impl_(std::make_shared<Impl>()) {
    impl_->view = view;
    impl_->window = window;
    impl_->accessibility = std::make_shared<PageAccessibility>(view, window);
    impl_->sink = std::make_shared<LiveFrames>(impl_);
    impl_->popups = std::make_unique<PagePopups>(window);
    // On a display a page is live once it is drawn; headless, frames are taken when asked for.
    impl_->live_wanted = x11::display_configured();
    // Detached: it owns the state with us and ends after the request under way,
    // so dropping a content on the thread its request waits for cannot deadlock.
    std::jthread([impl = impl_] { impl->run(); }).detach();
    std::jthread([impl = impl_] { impl->decode_frames(); }).detach();
    std::jthread([impl = impl_] { impl->run_input(); }).detach();
}

WebViewContent::~WebViewContent() {
    impl_->set_live(false);
    std::unique_ptr<PagePopups> popups;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        popups = std::move(impl_->popups);
        dropped = std::exchange(impl_->held, {}).size();
    }
    if (dropped > 0)
        orvane::log::warn(kContentLog, "{} input events dropped: the page went before it drew a frame", dropped);
    impl_->ready.notify_all();
    impl_->frames_ready.notify_all();
    asio::post(impl_->input, [impl = impl_.get()] { impl->end_input(); });
}

std::shared_ptr<const Image> WebViewContent::frame() {
    std::shared_ptr<const Image> current;
    {
        std::lock_guard lock(impl_->mutex);
        current = impl_->frame;
        if (current && !impl_->frame_drawn && impl_->frame_is_live) ++impl_->drawn_live;
        impl_->frame_drawn = true;
    }
    // Drawn again after a pause: the frames come back.
    impl_->cast_if_wanted();
    return current;
}

bool WebViewContent::has_frame() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frame != nullptr;
}

void WebViewContent::set_live(bool live) { impl_->set_live(live); }

std::uint64_t WebViewContent::live_frames_drawn() const { return impl_->drawn_live.load(); }

void WebViewContent::key(std::string method, std::string params) {
    impl_->take_key({std::move(method), std::move(params)});
}

void WebViewContent::pointer(const ContentPointerEvent& event) {
    const Point screen = event.screen.value_or(cursor_pos());
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->popups) impl_->popups->pointer_seen(event, screen);
    }
    if (event.pointer != ContentPointerEvent::Pointer::Touch) {
        if (event.kind == ContentPointerEvent::Kind::Down) impl_->pressed = true;
        else if (event.kind == ContentPointerEvent::Kind::Up) impl_->pressed = false;
    }
    impl_->take_pointer(event);
}

bool WebViewContent::drag(const ContentDragEvent& event) {
    static constexpr const char* types[] = {"dragEnter", "dragOver", "dragCancel", "drop"};
    auto params = orvane::webview::drag_event_params(types[int(event.kind)], event.x, event.y, event.items,
                                                     event.files, event.operations, 0);
    impl_->post([impl = impl_.get(), params = std::move(params)]() mutable {
        (void)orvane::messaging::run_to_end(
            orvane::webview::run_input_devtools_method(impl->view, "Input.dispatchDragEvent", std::move(params)));
        // A drop usually changes the page: show the result.
        impl->queue_refresh();
    });
    return true;
}

std::expected<void, Error> WebViewContent::refresh() { return impl_->capture(); }

std::shared_ptr<AccessibleContent> WebViewContent::accessible_content() { return impl_->accessibility; }

void WebViewContent::request_refresh() { impl_->queue_refresh(); }

std::uint64_t WebViewContent::pointer_events_delivered() const { return impl_->delivered.load(); }

void WebViewContent::make_live_frames_stale_for_testing() {
    std::lock_guard lock(impl_->mutex);
    impl_->stale_frames = true;
}

}  // namespace ostrel::winsys
