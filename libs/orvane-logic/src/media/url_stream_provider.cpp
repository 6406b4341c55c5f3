/*
 * Turns a component's JSON params into a playing stream and wraps the decoder's operations as a
 * session. Starting one reads the url, hands the decoder a feed stamped with the context's epoch
 * value and returns a session holding the same value. Each later session call passes that value
 * back as its token, by which the decoder can tell the session's own feed from a newer one. Errors
 * from the decoder are passed on as plain text.
 */
#include "media/url_stream_provider.h"

#include <nlohmann/json.hpp>

namespace orvane::logic::media {
namespace url_provider_impl {
namespace {

using video::StreamDecoder;

std::string error_text(const platform::PlatformError& e) { return e.text.empty() ? to_string(e) : e.text; }

// Parsing runs without exceptions: broken JSON yields a discarded value, which is not an object
// and so gives nothing, as do a missing url and one that is not a string.
std::optional<std::string> url_of(const std::string& params) {
    const auto json = nlohmann::json::parse(params, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("url");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Dropping a session releases it without stopping its feed: the decoder's
// next open or reset replaces the feed.
class UrlSession final : public video::StreamSession {
public:
    UrlSession(std::shared_ptr<StreamDecoder> decoder, std::uint64_t token)
        : decoder_(std::move(decoder)), token_(token) {}

    std::expected<void, std::string> stop() override { return done(decoder_->close(token_)); }
    std::expected<void, std::string> pause() override { return done(decoder_->set_paused(token_, true)); }
    std::expected<void, std::string> resume() override { return done(decoder_->set_paused(token_, false)); }
    std::expected<void, std::string> seek(double seconds) override { return done(decoder_->seek_to(token_, seconds)); }

private:
    // Prefers the error's own text and falls back to its general description when that is empty.
    static std::expected<void, std::string> done(std::expected<void, platform::PlatformError> r) {
        if (!r) return std::unexpected(error_text(r.error()));
        return {};
    }
    std::shared_ptr<StreamDecoder> decoder_;
    std::uint64_t token_;
};

class UrlProvider final : public video::StreamProvider {
public:
    // The params are checked before the decoder is touched, so a bad url leaves its current feed
    // playing. No session is made if open fails.
    std::expected<std::unique_ptr<video::StreamSession>, std::string> start(const std::string& params,
                                                                           video::StreamStartContext context) override {
        auto url = url_of(params);
        if (!url || url->empty()) return std::unexpected(std::string("params.url must be a non-empty text"));
        if (!context.decoder) return std::unexpected(std::string("no stream decoder"));
        // Positional initialisation: the values must follow the order of DecoderFeed's members.
        // The decoder and the epoch value are not moved, as both are needed again below.
        video::DecoderFeed feed{*url, context.component_id, context.epoch_value, std::move(context.on_duration),
                                std::move(context.on_ended)};
        if (auto opened = context.decoder->open(std::move(feed)); !opened)
            return std::unexpected(error_text(opened.error()));
        return std::make_unique<UrlSession>(context.decoder, context.epoch_value);
    }

    bool identity_changed(const std::string& old_params, const std::string& new_params) override {
        // Only the url counts, so adding another member to the params changes nothing. Two params
        // that both lack a usable url compare equal.
        return url_of(old_params) != url_of(new_params);
    }
};

}  // namespace
}  // namespace url_provider_impl

std::shared_ptr<video::StreamProvider> make_url_stream_provider() {
    return std::make_shared<url_provider_impl::UrlProvider>();
}

}  // namespace orvane::logic::media
