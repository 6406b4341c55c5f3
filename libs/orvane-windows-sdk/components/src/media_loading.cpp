// Image sources of the swiper and the media preview, and the loader pool.
#include "media_loading.h"

#include <orvane/base/atomic_file.h>
#include <orvane/log/logging.h>
#include <orvane/transfer/http_client.h>
#include <orvane/windows/chrome/support.h>
#include <orvane/windows/chrome/window_host.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace orvane::windows::components {
namespace media_loading_impl {

namespace ws = ostrel::winsys;

struct LoaderPool {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::size_t running = 0;
};

// A record of the running window host; each loader holds the pool it serves.
std::shared_ptr<LoaderPool> pool() { return orvane::windows::window_host()->own<LoaderPool>(); }

// Runs queued jobs until none is left, then ends; the next post starts a loader again.
void run_loader(const std::shared_ptr<LoaderPool>& held) {
    auto& p = *held;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(p.mutex);
            if (p.jobs.empty()) {
                --p.running;
                return;
            }
            job = std::move(p.jobs.front());
            p.jobs.pop_front();
        }
        job();
    }
}

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

std::expected<std::string, MediaLoadError> download(ComponentServices& services, const MediaImageRequest& r) {
    if (!services.media_url_allowed(r.app_id, r.source)) return std::unexpected(MediaLoadError::Network);
    orvane::transfer::HttpExchangeRequest get;
    get.url = r.source;
    get.max_bytes = r.limits.max_bytes;
    get.connect_timeout = std::chrono::seconds(15);
    get.request_timeout = std::chrono::seconds(120);
    // The policy judged this host only: a redirect could lead anywhere.
    get.follow_redirects = false;
    auto answer = orvane::transfer::http_exchange(get);
    if (!answer || answer->status < 200 || answer->status > 299) return std::unexpected(MediaLoadError::Network);
    return std::move(answer->body);
}

}  // namespace media_loading_impl

using namespace media_loading_impl;

bool is_network_source(std::string_view source, bool any_case) {
    if (any_case) return starts_with_any_case(source, "http://") || starts_with_any_case(source, "https://");
    return source.starts_with("http://") || source.starts_with("https://");
}

std::string url_for_log(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url.substr(0, url.find_first_of("?#")));
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view path;
    if (authority_end != std::string_view::npos && rest[authority_end] == '/') {
        path = rest.substr(authority_end);
        path = path.substr(0, path.find_first_of("?#"));
    }
    std::string out(url.substr(0, scheme_end + 3));
    out.append(authority).append(path);
    return out;
}

std::optional<std::string> media_url_host(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<std::string> out;
    char* host = nullptr;
    const std::string text(url);
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        out = host;
    curl_free(host);
    curl_url_cleanup(handle);
    return out;
}

std::expected<ws::Image, MediaLoadError> load_media_image(ComponentServices& services,
                                                          const MediaImageRequest& request) {
    std::string bytes;
    if (request.network) {
        auto body = download(services, request);
        if (!body) return std::unexpected(body.error());
        bytes = std::move(*body);
    } else {
        auto path = services.resolve_media_file(request.app_id, request.source);
        if (!path) return std::unexpected(MediaLoadError::NotFound);
        auto read = orvane::base::read_file_bytes(*path, request.limits.max_bytes);
        if (!read) return std::unexpected(MediaLoadError::Decode);
        bytes = std::move(*read);
    }
    auto image = ws::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), request.limits);
    if (!image) return std::unexpected(MediaLoadError::Decode);
    return std::move(*image);
}

bool post_image_load(std::function<void()> job) {
    const auto held = pool();
    auto& p = *held;
    bool start;
    {
        std::lock_guard lock(p.mutex);
        p.jobs.push_back(std::move(job));
        start = p.running < kImageLoaders;
        if (start) ++p.running;
    }
    if (!start || chrome::spawn_named_thread("orvane-swiper-img", [held] { run_loader(held); })) return true;
    orvane::log::warn(kSwiperLog, "failed to spawn swiper image loader: {}", std::strerror(errno));
    std::lock_guard lock(p.mutex);
    // With no loader left running, nothing would ever take the queued jobs.
    if (--p.running == 0) p.jobs.clear();
    return false;
}

}  // namespace orvane::windows::components
