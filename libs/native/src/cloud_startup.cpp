/*
 * Brings up the cloud client once per process and connects it to the host's logging, update and
 * registry hooks. start_cloud_client builds the configuration step by step, moves it into a
 * runtime and installs that before the providers are registered. Log records travel from the host
 * sink through forward_host_logs into the cloud sink, whose receiving end belongs to the export
 * task. Both background tasks are detached on the shared runtime, so nothing here waits for them
 * or sees their result.
 */
#include "cloud_startup.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/base/text.h"
#include "orvane/log/log_sink.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_broadcast.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/platform/secure_store.h"
#include "orvane/update/provider.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/cloud_session_provider.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/log_export.h"
#include "ostrel/cloud/log_journal.h"
#include "ostrel/cloud/ovapp_provider.h"
#include "ostrel/cloud/registry_client.h"

namespace ostrel::native {
namespace {

constexpr std::string_view kTarget = "orvane_cloud_client::runtime";

ostrel::cloud::NetworkLogLevel network_level(orvane::log::Level level) {
    switch (level) {
        case orvane::log::Level::Trace: return ostrel::cloud::NetworkLogLevel::Verbose;
        case orvane::log::Level::Debug: return ostrel::cloud::NetworkLogLevel::Debug;
        case orvane::log::Level::Info: return ostrel::cloud::NetworkLogLevel::Info;
        case orvane::log::Level::Warn: return ostrel::cloud::NetworkLogLevel::Warn;
        case orvane::log::Level::Error: return ostrel::cloud::NetworkLogLevel::Error;
    }
    // Reached only by a value outside the enumeration; there is no `default`, so a compiler can
    // warn when a new level is not mapped.
    return ostrel::cloud::NetworkLogLevel::Info;
}

// Every record the host logs, as the journal keeps it, until the host's log
// sink closes; records the listener fell behind on count as dropped.
asio::awaitable<void> forward_host_logs(orvane::log::LogReceiver receiver,
                                        std::shared_ptr<const ostrel::cloud::CloudLogSink> sink) {
    for (;;) {
        auto next = co_await orvane::messaging::receive(receiver);
        if (!next) {
            // Lagging is the one error that lets the loop go on: the receiver is still usable and
            // `lost` tells how many records it missed. Any other kind ends the task.
            if (next.error().kind != orvane::messaging::BroadcastRecvError::Kind::Lagged) co_return;
            sink->count_dropped(next.error().lost);
            continue;
        }
        ostrel::cloud::NetworkLogEntry entry;
        entry.timestamp_ms = next->timestamp();
        entry.level = network_level(next->level());
        entry.tag = std::string(orvane::log::to_string(next->tag()));
        entry.ovapp_id = next->appid();
        entry.path = next->path();
        entry.target = next->target();
        entry.message = next->message();
        sink->push(std::move(entry));
    }
}

// The log pipeline: the journal of earlier runs loaded, its export task
// started; gives the sink the cloud runtime holds.
std::shared_ptr<const ostrel::cloud::CloudLogSink> start_log_pipeline() {
    auto pipeline = ostrel::cloud::make_log_pipeline();
    // Stays empty when the host has no data folder; the journal is opened either way.
    std::optional<std::filesystem::path> data_dir;
    if (auto dir = orvane::app_context::app_data_dir()) data_dir = *dir;
    auto journal = ostrel::cloud::open_log_journal(data_dir);
    // Must come before the spawn below, which moves the journal away.
    orvane::log::info(kTarget, fmt::format("log journal: {} records waiting, next id {}", journal.entries.size(),
                                           journal.next_id));
    // On a strand: the task's wait and its delay run side by side.
    asio::co_spawn(asio::make_strand(orvane::ovapp::shared_runtime()),
                   ostrel::cloud::run_log_export_task(std::move(journal), std::move(pipeline.receiver),
                                                      std::move(pipeline.dropped),
                                                      ostrel::cloud::host_log_export_environment()),
                   asio::detached);
    // The receiver and the drop counter have moved to the export task; the sink is the part left
    // for producers.
    return pipeline.sink;
}

void start_host_log_forwarding(std::shared_ptr<const ostrel::cloud::CloudLogSink> sink) {
    auto host_sink = orvane::log::installed_log_sink();
    // Without an installed host sink, or without a cloud sink, nothing is forwarded and start-up
    // goes on.
    if (!host_sink || !sink) return;
    // subscribe() runs here, before the coroutine first does, so records logged in between are not
    // missed.
    asio::co_spawn(orvane::ovapp::shared_runtime(), forward_host_logs(host_sink->subscribe(), std::move(sink)),
                   asio::detached);
}

}  // namespace

void start_cloud_client() {
    static std::once_flag once;
    // An early return below still counts as the one run: a later call does nothing, even if an
    // orvaneId has been configured since. Callers arriving meanwhile wait until the first has
    // finished.
    std::call_once(once, [] {
        // The user's keyring through the Secret Service; without one, secure
        // store calls fail rather than keep anything elsewhere.
        orvane::platform::install_secure_store(std::make_shared<orvane::platform::KeyringSecureStore>());
        auto orvane_id = orvane::app_context::orvane_id();
        // The secure store is already installed at this point and stays so when the cloud part is
        // skipped.
        if (!orvane_id) {
            orvane::log::error(kTarget, "cloud provider init skipped: host orvaneId is not configured");
            return;
        }
        ostrel::cloud::CloudRuntimeConfig config;
        config.orvane_id = *orvane_id;
        // A view into `orvane_id`, which must stay alive and unchanged until the fingerprint id is
        // copied out below. The configuration keeps the untrimmed id; only the fingerprint gets
        // the trimmed one.
        const std::string_view trimmed = orvane::base::trim_white_space(*orvane_id);
        if (trimmed.empty()) {
            orvane::log::error(kTarget,
                               "cloud provider init failed: orvaneId is not configured for fingerprint generation");
            return;
        }
        ostrel::cloud::install_fingerprint_orvane_id(std::string(trimmed));
        // Has to be set before `config` is moved into the runtime, because the forwarding below
        // takes its sink from the installed runtime.
        config.log_sink = start_log_pipeline();
        const auto env = orvane::app_context::current_service_env_state();
        config.build_production = env.build_env == orvane::app_context::ServiceEnv::Prod;
        config.build_server_url = orvane::app_context::default_server_url();
        // Nothing else holds a runtime this early, so this one is installed.
        auto runtime = std::make_shared<const ostrel::cloud::CloudRuntime>(std::move(config));
        ostrel::cloud::install_cloud_runtime(runtime);
        // Read back from the installed runtime, since `config` has been moved from by now.
        start_host_log_forwarding(ostrel::cloud::installed_cloud_runtime()->config().log_sink);
        orvane::update::register_provider(ostrel::cloud::make_cloud_ovapp_provider());
        orvane::ovapp::register_ovapp_registry_provider(std::make_shared<ostrel::cloud::CloudRegistryProvider>());
        orvane::log::info(kTarget, "cloud registry provider registered");
        // The last use of `runtime`, so it is moved; the installed copy was shared earlier.
        orvane::ovapp::appservice::register_extension(ostrel::cloud::make_cloud_context_extension(std::move(runtime)));
    });
}

}  // namespace ostrel::native
