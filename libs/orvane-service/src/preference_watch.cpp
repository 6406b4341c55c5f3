#include "orvane/service/preference_watch.h"

#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "process_state.h"

namespace orvane::service {
namespace {

// Replacement keeps bytes that are not UTF-8 from failing.
std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Which of cancellation and the next value is looked at first: neither may
// starve the other.
bool coin() {
    thread_local std::minstd_rand random{std::random_device{}()};
    return (random() & 1U) != 0;
}

template <class T>
class WatchTask : public std::enable_shared_from_this<WatchTask<T>> {
public:
    using Text = std::string (*)(const T&);

    WatchTask(std::shared_ptr<ObservedValue<T>> value, Text text, PreferenceStreamSink sink,
              ovapp::bridge::CancelReceiver cancel, asio::any_io_executor executor)
        : value_(std::move(value)),
          handle_(value_->watch()),
          text_(text),
          sink_(std::move(sink)),
          cancel_(std::move(cancel)),
          executor_(std::move(executor)) {}

    void start() {
        // The cancellation watch owns the task until it ends: nothing else
        // holds a detached stream.
        auto self = this->shared_from_this();
        auto watch = cancel_->on_fire([self] { self->schedule(); });
        {
            std::lock_guard lock(mutex_);
            if (!ended_) cancel_watch_ = std::move(watch);
        }
        schedule();
    }

private:
    void schedule() {
        asio::post(executor_, [self = this->shared_from_this()] { self->step(); });
    }

    ObserverWaker waker() {
        std::weak_ptr<WatchTask> weak = this->weak_from_this();
        return ObserverWaker{this, [weak] {
                                 if (auto self = weak.lock()) self->schedule();
                             }};
    }

    void step() {
        std::unique_lock lock(mutex_);
        if (ended_) return;
        for (;;) {
            const bool cancel_first = coin();
            if (cancel_first && cancel_->fired()) return end(lock, std::nullopt);
            auto value = handle_->next(waker());
            if (!value) {
                if (cancel_->fired()) return end(lock, std::nullopt);
                return;
            }
            if (!cancel_first && cancel_->fired()) return end(lock, std::nullopt);
            if (!sink_.send(text_(*value))) return end(lock, ovapp::OvAppError::bridge("Stream closed"));
        }
    }

    void end(std::unique_lock<std::mutex>& lock, std::optional<ovapp::OvAppError> error) {
        ended_ = true;
        handle_.reset();  // leaves the value at once
        auto watch = std::move(cancel_watch_);
        auto sink = std::move(sink_);
        lock.unlock();
        if (error && sink.fail) sink.fail(std::move(*error));
        // `watch` may hold the last reference but one; the posted step holds another.
    }

    std::mutex mutex_;
    // Kept while the task lives: the handle points into it, and the owner
    // that made it may go first.
    std::shared_ptr<ObservedValue<T>> value_;
    std::optional<typename ObservedValue<T>::Handle> handle_;
    Text text_;
    PreferenceStreamSink sink_;
    ovapp::bridge::CancelReceiver cancel_;
    asio::any_io_executor executor_;
    ovapp::bridge::Signal::Watch cancel_watch_;
    bool ended_ = false;
};

template <class T>
void start_watch(std::shared_ptr<ObservedValue<T>> value, std::string (*text)(const T&), PreferenceStreamSink sink,
                 ovapp::bridge::CancelReceiver cancel, asio::any_io_executor executor) {
    std::make_shared<WatchTask<T>>(std::move(value), text, std::move(sink), std::move(cancel), std::move(executor))
        ->start();
}

void publish_appearance_to(ObservedValue<std::uint8_t>& value, const ovapp::HostAppearanceSnapshot& snapshot) {
    value.publish(snapshot.revision, snapshot.preference);
}

void publish_display_language_to(ObservedValue<std::optional<std::string>>& value,
                                 const ovapp::DisplayLanguageState& state, std::uint64_t revision) {
    value.publish(revision, state.preference);
}

}  // namespace

std::string appearance_preference_json(const std::uint8_t& preference) {
    return json_text(ovapp::appearance_preference_word(preference));
}

std::string display_language_preference_json(const std::optional<std::string>& preference) {
    return json_text(preference ? std::string_view(*preference) : std::string_view("auto"));
}

ObservedValue<std::uint8_t>& appearance_preference_value() {
    return *detail::StateRef()->preference_values.appearance;
}

ObservedValue<std::optional<std::string>>& display_language_preference_value() {
    return *detail::StateRef()->preference_values.display_language;
}

void publish_host_appearance(const ovapp::HostAppearanceSnapshot& snapshot) {
    publish_appearance_to(appearance_preference_value(), snapshot);
}

void publish_display_language(const ovapp::DisplayLanguageState& state, std::uint64_t revision) {
    publish_display_language_to(display_language_preference_value(), state, revision);
}

// Each owner adds its listener to the mini-app owner of its time, at its
// first stream of the kind: an owner built later in the process gets its own.
void start_appearance_watch(PreferenceStreamSink sink, ovapp::bridge::CancelReceiver cancel,
                            asio::any_io_executor executor) {
    std::shared_ptr<ObservedValue<std::uint8_t>> value;
    {
        const detail::StateRef state;
        auto& values = state->preference_values;
        value = values.appearance;
        std::call_once(values.appearance_listener, [&] {
            ovapp::add_host_appearance_listener(
                [weak = std::weak_ptr(value)](const ovapp::HostAppearanceSnapshot& snapshot) {
                    if (const auto held = weak.lock()) publish_appearance_to(*held, snapshot);
                });
        });
    }
    // A seeding that races with a real change loses to the newer revision.
    if (!value->value()) publish_appearance_to(*value, ovapp::host_appearance_snapshot());
    start_watch(std::move(value), appearance_preference_json, std::move(sink), std::move(cancel),
                std::move(executor));
}

void start_display_language_watch(PreferenceStreamSink sink, ovapp::bridge::CancelReceiver cancel,
                                  asio::any_io_executor executor) {
    std::shared_ptr<ObservedValue<std::optional<std::string>>> value;
    {
        const detail::StateRef state;
        auto& values = state->preference_values;
        value = values.display_language;
        std::call_once(values.display_language_listener, [&] {
            // Listener first, copy second: a change between the two reaches the
            // value through the listener with a newer revision, and the copy's
            // older one is then dropped.
            ovapp::add_display_language_state_callback(
                [weak = std::weak_ptr(value)](const ovapp::DisplayLanguageState& language, std::uint64_t revision) {
                    if (const auto held = weak.lock()) publish_display_language_to(*held, language, revision);
                });
            auto [language, revision] = ovapp::current_display_language_state();
            publish_display_language_to(*value, language, revision);
        });
    }
    start_watch(std::move(value), display_language_preference_json, std::move(sink), std::move(cancel),
                std::move(executor));
}

}  // namespace orvane::service
