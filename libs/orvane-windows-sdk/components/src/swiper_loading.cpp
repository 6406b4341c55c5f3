// Loading the swiper's images on the loader pool and handing each to its
// slide on the window thread, unless a rebuild of the slides overtook it.
#include "swiper.h"

namespace orvane::windows::components {
namespace swiper_loading_impl {

using nlohmann::ordered_json;

struct SwiperImageJob {
    std::string key;
    std::string app_id;
    std::size_t index = 0;
    ws::Hwnd slide = ws::Hwnd::Null;
    ws::Hwnd host_window = ws::Hwnd::Null;
    std::uint64_t generation = 0;
    bool network = false;
    std::string src;
};

// Whether the job's slide still carries its window and generation.
bool current_job(const SwiperState& s, const SwiperImageJob& job) {
    return job.index < s.slides.size() && s.slides[job.index].window == job.slide &&
           s.slides[job.index].generation == job.generation;
}

void apply_swiper_image(HostState& state, const SwiperImageJob& job,
                        std::expected<ws::Image, MediaLoadError> result) {
    std::optional<ordered_json> item;
    bool stored = false;
    auto image = result ? std::make_shared<const ws::Image>(std::move(*result)) : nullptr;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(job.key);
        if (it == state.components.value.end() || !it->second.swiper) return;
        auto& s = *it->second.swiper;
        if (!current_job(s, job)) return;
        if (image) {
            s.slides[job.index].image = std::move(image);
            stored = true;
        } else if (job.index < s.props.items.size()) {
            item = swiper_item_json(s, job.index);
        }
    }
    if (stored) {
        ws::invalidate_rect(job.slide, std::nullopt, true);
        return;
    }
    if (!item) return;
    const bool decode = result.error() == MediaLoadError::Decode;
    const char* code = decode ? "decode" : job.network ? "network" : "not_found";
    ordered_json d;
    d["index"] = job.index;
    d["item"] = std::move(*item);
    d["code"] = code;
    d["message"] = decode ? "image decode failed" : "image source not found";
    emit_component_event(state, job.key, "error", std::move(d));
}

}  // namespace swiper_loading_impl

using namespace swiper_loading_impl;

void start_swiper_image_loads(const StatePtr& state, const std::string& key) {
    std::vector<SwiperImageJob> jobs;
    {
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(key);
        if (it == state->components.value.end() || !it->second.swiper) return;
        auto& c = it->second;
        auto& s = *c.swiper;
        for (std::size_t i = 0; i < s.props.items.size() && i < s.slides.size(); ++i) {
            const auto& item = s.props.items[i];
            if (item.is_video) continue;
            s.slides[i].generation = ++s.generation;
            jobs.push_back({key, c.page.app_id, i, s.slides[i].window, c.host_window, s.generation,
                            is_network_source(item.src, false), item.src});
        }
    }
    std::weak_ptr<HostState> weak = state;
    for (auto& job : jobs) {
        (void)post_image_load([weak, job = std::move(job)] {
            std::shared_ptr<ComponentServices> services;
            if (auto s = weak.lock()) services = s->services;
            if (!services) return;
            auto result = load_media_image(*services, {job.app_id, job.src, job.network, {}});
            run_on_window_thread(job.host_window, [weak, job, result = std::move(result)]() mutable {
                if (auto s = weak.lock()) apply_swiper_image(*s, job, std::move(result));
            });
        });
    }
}

}  // namespace orvane::windows::components

namespace orvane::windows::components {
namespace swiper_video_impl {

using nlohmann::ordered_json;

void swiper_video_event(HostState& state, const std::string& key, std::size_t index, const PlayerEvent& e) {
    if (e.kind != PlayerEvent::Kind::Ended && e.kind != PlayerEvent::Kind::Error) return;
    std::optional<ordered_json> item;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.swiper) return;
        if (index < it->second.swiper->props.items.size()) item = swiper_item_json(*it->second.swiper, index);
    }
    if (!item) return;
    ordered_json d;
    d["index"] = index;
    d["item"] = std::move(*item);
    if (e.kind == PlayerEvent::Kind::Ended) {
        emit_component_event(state, key, "videoended", std::move(d));
        return;
    }
    d["code"] = "unknown";
    d["message"] = e.message.empty() ? std::string("video error") : e.message;
    emit_component_event(state, key, "error", std::move(d));
}

// The players of the swiper's video slides with their indexes, copied out.
std::vector<std::pair<std::size_t, VideoPlayer>> swiper_players(HostState& state, const std::string& key,
                                                                std::size_t* current, NativeComponentPage* page) {
    std::vector<std::pair<std::size_t, VideoPlayer>> out;
    std::lock_guard lock(state.components.mutex);
    auto it = state.components.value.find(key);
    if (it == state.components.value.end() || !it->second.swiper) return out;
    const auto& s = *it->second.swiper;
    for (std::size_t i = 0; i < s.slides.size(); ++i)
        if (s.slides[i].player) out.emplace_back(i, *s.slides[i].player);
    if (current) *current = s.current;
    if (page) *page = it->second.page;
    return out;
}

}  // namespace swiper_video_impl

using namespace swiper_video_impl;

void create_swiper_videos(const StatePtr& state, const std::string& key) {
    struct VideoSlide {
        std::size_t index;
        ws::Hwnd window;
        SwiperItem item;
    };
    std::vector<VideoSlide> videos;
    std::string app_id;
    bool muted = true;
    {
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(key);
        if (it == state->components.value.end() || !it->second.swiper) return;
        const auto& s = *it->second.swiper;
        app_id = it->second.page.app_id;
        muted = s.props.muted;
        for (std::size_t i = 0; i < s.slides.size() && i < s.props.items.size(); ++i)
            if (s.props.items[i].is_video && s.slides[i].window != ws::Hwnd::Null)
                videos.push_back({i, s.slides[i].window, s.props.items[i]});
    }
    std::weak_ptr<HostState> weak = state;
    for (const auto& v : videos) {
        auto player = VideoPlayer::create(v.window, [weak, key, index = v.index](const PlayerEvent& e) {
            if (auto s = weak.lock()) swiper_video_event(*s, key, index, e);
        });
        if (!player) continue;
        player->set_loop(false);
        player->set_muted(v.item.muted.value_or(muted));
        auto uri = resolve_video_source(*state->services, app_id, v.item.src);
        if (!uri) {
            // A refused source plays nothing: the page hears of it as the player's error.
            swiper_video_event(*state, key, v.index, {PlayerEvent::Kind::Error, 0, "video source refused"});
            continue;
        }
        player->set_source(std::move(*uri));
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(key);
        if (it == state->components.value.end() || !it->second.swiper) return;
        auto& slides = it->second.swiper->slides;
        if (v.index < slides.size() && slides[v.index].window == v.window) slides[v.index].player = std::move(*player);
    }
}

void apply_swiper_playback(HostState& state, const std::string& key) {
    std::size_t current = 0;
    NativeComponentPage page;
    auto players = swiper_players(state, key, &current, &page);
    if (players.empty()) return;
    const bool shown = state.services->page_is_current(page);
    for (auto& [index, player] : players) {
        if (shown && index == current) player.play();
        else player.pause();
    }
}

void pause_swiper_videos(HostState& state, const std::string& key) {
    for (auto& [index, player] : swiper_players(state, key, nullptr, nullptr)) player.pause();
}

void apply_swiper_mute(HostState& state, const std::string& key) {
    std::vector<std::pair<VideoPlayer, bool>> mutes;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.swiper) return;
        const auto& s = *it->second.swiper;
        for (std::size_t i = 0; i < s.slides.size() && i < s.props.items.size(); ++i)
            if (s.slides[i].player) mutes.emplace_back(*s.slides[i].player, s.props.items[i].muted.value_or(s.props.muted));
    }
    for (auto& [player, muted] : mutes) player.set_muted(muted);
}

}  // namespace orvane::windows::components
