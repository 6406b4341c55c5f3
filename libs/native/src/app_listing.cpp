/*
 * Answers `ostrel.apps.list` on the host and runs the command that asks for it. On the host side,
 * handle_ostrel_namespace takes a directory snapshot, then the services, and blocks on a worker
 * thread while list_apps_in_scope races the registry requests against an identity change.
 * fetch_all spreads the requests out, and fetch_app_entry turns a reply, or the lack of one, into
 * an entry. On the command side, run_apps_command makes the round trip, read_entry checks the
 * elements and print_entries writes them. entry_json and read_entry are the two ends of one wire
 * format and have to change together.
 */
#include "app_listing.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command_parse.h"
#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/text.h"
#include "orvane/control/browser_output.h"
#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/registry_client.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::native {
namespace {

using orvane::control::Json;

// Stands for a stale scope at the start, a lost race and a stale scope at the end alike, so the
// text does not tell which check ended the listing.
constexpr std::string_view kIdentityChanged =
    "(unavailable): Identity changed while listing apps; retry for the current identity.";
constexpr std::string_view kTaskFailed = "(failed): App metadata task failed";

using Finished = std::pair<std::size_t, std::optional<AppEntry>>;

// Every entry, up to kAppListingConcurrency requests at once, refilled as each
// one ends; in id order whatever the order they end in.
asio::awaitable<std::expected<std::vector<AppEntry>, std::string>> fetch_all(
    std::vector<std::string> ids, std::shared_ptr<const AppListingServices> services) {
    const auto executor = co_await asio::this_coro::executor;
    // Tasks report through the channel and never touch `entries`, so this coroutine alone writes
    // the slots.
    auto [sender, receiver] = orvane::messaging::unbounded_channel<Finished>();
    std::vector<std::optional<AppEntry>> entries(ids.size());
    std::size_t next = 0;
    std::size_t in_flight = 0;
    // One pass receives one result, so the loop ends when every id has reported. With 10 ids the
    // first pass starts 8 requests, the second and third start one each as slots free up, and the
    // rest only receive. With no ids it does not run and the list is empty.
    for (std::size_t done = 0; done < ids.size(); ++done) {
        // The handler keeps its own copy of the position, because `next` has moved on by the time
        // the task ends. It also owns its sender, and ignores a failed send since the receiver may
        // be gone after an early return.
        for (; in_flight < kAppListingConcurrency && next < ids.size(); ++next, ++in_flight)
            asio::co_spawn(executor, fetch_app_entry(ids[next], services),
                           [sender, index = next](std::exception_ptr failed, AppEntry entry) mutable {
                               (void)sender.try_send(
                                   Finished{index, failed ? std::nullopt : std::optional(std::move(entry))});
                           });
        auto finished = co_await orvane::messaging::async_receive(receiver, asio::use_awaitable);
        // An empty second half marks a task that ended by an exception. Registry failures do not
        // come this way, since fetch_app_entry turns them into a fallback entry. Tasks still in
        // flight are not awaited here.
        if (!finished || !finished->second) co_return std::unexpected(std::string(kTaskFailed));
        --in_flight;
        entries[finished->first] = std::move(finished->second);
    }
    std::vector<AppEntry> ordered;
    // Every slot is filled by now: the loop took ids.size() results and each carried a different
    // index.
    for (auto& entry : entries) ordered.push_back(std::move(*entry));
    co_return ordered;
}

Json entry_json(const AppEntry& entry) {
    Json object = Json::object();
    object["appId"] = entry.app_id;
    object["name"] = entry.name;
    // The key is left out instead of written as null; read_entry takes both forms.
    if (entry.description) object["description"] = *entry.description;
    return object;
}

// An answer element: an object with string appId and name and a string, null
// or missing description (other keys ignored), or the three as an array.
std::optional<AppEntry> read_entry(const Json& value) {
    // These point into `value`, so nothing is copied until all three have passed the checks.
    const Json* id = nullptr;
    const Json* name = nullptr;
    const Json* description = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("appId"); it != value.end()) id = &*it;
        if (auto it = value.find("name"); it != value.end()) name = &*it;
        if (auto it = value.find("description"); it != value.end()) description = &*it;
    } else if (value.is_array() && value.size() == 3) {
        id = &value[0];
        name = &value[1];
        description = &value[2];
    } else {
        return std::nullopt;
    }
    if (!id || !id->is_string() || !name || !name->is_string()) return std::nullopt;
    if (description && !description->is_string() && !description->is_null()) return std::nullopt;
    AppEntry entry{id->get<std::string>(), name->get<std::string>(), std::nullopt};
    if (description && description->is_string()) entry.description = description->get<std::string>();
    return entry;
}

std::shared_ptr<const AppListingServices> host_listing_services() {
    auto services = std::make_shared<AppListingServices>();
    auto registry = std::make_shared<ostrel::cloud::CloudRegistryProvider>();
    // The lambda shares ownership of the provider, which keeps it alive as long as the services
    // are.
    services->fetch = [registry](std::string app_id, bool draft) { return registry->fetch(std::move(app_id), draft); };
    services->production = orvane::app_context::current_service_env() == orvane::app_context::ServiceEnv::Prod;
    services->home_app_id = orvane::app_context::home_app_id();
    // Taken now: only publications from here on count as a change.
    auto runtime = ostrel::cloud::installed_cloud_runtime();
    // Without a runtime `identity_changed` stays empty, and list_apps_in_scope then awaits the
    // requests without a race.
    if (runtime) {
        auto subscription =
            std::make_shared<ostrel::cloud::TenantScopeSubscription>(ostrel::cloud::tenant_scope_subscribe(runtime));
        // This lambda is itself a coroutine and reads `subscription` through the closure object,
        // so the services must outlive it. list_apps_in_scope holds them by shared pointer for its
        // whole run.
        services->identity_changed = [subscription]() -> asio::awaitable<void> {
            co_await ostrel::cloud::tenant_scope_changed(*subscription);
        };
    }
    return services;
}

// The code point at `text[i]` when it is white space or a control character
// by the listing's rule, with its length in bytes; else 0.
std::size_t blank_length(std::string_view text, std::size_t i) {
    // Does no bounds check: the callers below test `left` before they read a second or third byte.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    if (c < 0x20 || c == 0x20 || c == 0x7f) return 1;
    const std::size_t left = text.size() - i;
    if (c == 0xc2 && left >= 2 && (byte(1) <= 0x9f || byte(1) == 0xa0)) return 2;  // C1, NEL, NBSP
    if (left < 3) return 0;
    if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;                  // U+1680
    // In valid UTF-8 the third byte is at least 0x80, so the upper bound alone gives U+2000 to
    // U+200A; 0xe2 0x80 0x8b is already outside and counts as text.
    if (c == 0xe2 && byte(1) == 0x80 && (byte(2) <= 0x8a || byte(2) == 0xa8 || byte(2) == 0xa9 || byte(2) == 0xaf))
        return 3;                                                                    // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;                  // U+205F
    if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;                  // U+3000
    return 0;
}

void print_entries(const std::vector<AppEntry>& entries, bool json, bool pretty) {
    // `pretty` alone is enough to choose JSON; an empty list is then an empty array, not the
    // sentence below.
    if (json || pretty) {
        Json array = Json::array();
        for (const auto& entry : entries) array.push_back(entry_json(entry));
        (void)orvane::control::print_json_value(array, pretty);
        return;
    }
    if (entries.empty()) std::fputs("No apps for the current identity.\n", stdout);
    for (const auto& entry : entries) {
        // Collapsing turns tabs and line feeds inside a field into blanks, so a tab always
        // separates fields and each app stays on one line.
        std::string line = collapse_whitespace(entry.name) + "\t" + collapse_whitespace(entry.app_id);
        if (entry.description) line += "\t" + collapse_whitespace(*entry.description);
        std::fputs((line + "\n").c_str(), stdout);
    }
}

}  // namespace

asio::awaitable<AppEntry> fetch_app_entry(std::string app_id, std::shared_ptr<const AppListingServices> services) {
    AppEntry entry{app_id, app_id, std::nullopt};
    // The registry is asked with the trimmed id while the entry keeps the id as given: " a1 " is
    // looked up as "a1" but listed as " a1 ". A blank id is not looked up at all.
    const std::string trimmed(orvane::base::trim_white_space(app_id));
    if (trimmed.empty() || !services->fetch) co_return entry;
    auto item = co_await services->fetch(trimmed, !services->production);
    // Both a failed fetch and a successful one without a record leave the fallback entry
    // untouched.
    if (item && *item) {
        if ((*item)->name) entry.name = *(*item)->name;
        entry.description = (*item)->description;
    }
    co_return entry;
}

asio::awaitable<std::expected<std::vector<AppEntry>, std::string>> list_apps_in_scope(
    AppDirectorySnapshot snapshot, std::shared_ptr<const AppListingServices> services) {
    auto ids = order_home_first(std::move(snapshot.app_ids), services->home_app_id);
    // This also catches a change between taking the snapshot and subscribing, which the
    // subscription itself would not report.
    if (!snapshot.scope || !snapshot.scope->is_current()) co_return std::unexpected(std::string(kIdentityChanged));
    std::optional<std::expected<std::vector<AppEntry>, std::string>> listed;
    // Only wraps the work; its outcome lands in `listed` once it is awaited, which is why `listed`
    // is declared first.
    auto work = orvane::ovapp::result_into(fetch_all(std::move(ids), services), listed);
    if (services->identity_changed) {
        const auto winner = co_await orvane::ovapp::first_of(services->identity_changed(), std::move(work));
        // Index 0 is the first argument, the identity change. It wins even if some entries had
        // already arrived, so no partial list is given.
        if (winner == 0) co_return std::unexpected(std::string(kIdentityChanged));
    } else {
        co_await std::move(work);
    }
    // Checked again because the identity can change after the last reply without the race
    // noticing. The check comes before the listing's own error, so a failed task under a stale
    // identity is reported as an identity change.
    if (!listed || !snapshot.scope->is_current()) co_return std::unexpected(std::string(kIdentityChanged));
    co_return std::move(*listed);
}

orvane::control_runtime::HandlerResult handle_ostrel_namespace(std::string_view method,
                                                              std::optional<orvane::control::JsonValue>) {
    using orvane::control_runtime::HandlerOutput;
    using orvane::control_runtime::method_error;
    using orvane::control_runtime::MethodError;
    // An empty result means the method belongs to another namespace; an unknown name inside this
    // one is a usage error instead.
    if (!method.starts_with("ostrel.")) return std::nullopt;
    if (method != "ostrel.apps.list")
        return HandlerOutput(std::unexpected(method_error(MethodError::Kind::Usage, fmt::format("Unknown app command: {}", method))));
    auto snapshot = take_app_directory_snapshot();
    if (!snapshot) return HandlerOutput(std::unexpected(method_error(std::move(snapshot.error()))));
    auto services = host_listing_services();

    // A thread and a runtime of the request's own, never the caller's.
    std::optional<std::expected<std::vector<AppEntry>, std::string>> outcome;
    // These three results are written on the worker and read after join(), which orders the
    // accesses, so they need no lock.
    std::optional<std::string> runtime_failure;
    bool abnormal = false;
    std::thread worker([&] {
        try {
            asio::io_context io(1);
            asio::co_spawn(io, list_apps_in_scope(std::move(*snapshot), services),
                           [&](std::exception_ptr failed, std::expected<std::vector<AppEntry>, std::string> listed) {
                               // An exception inside the coroutine arrives here as a pointer and
                               // is not thrown out of run().
                               if (failed) abnormal = true;
                               else outcome = std::move(listed);
                           });
            // Returns when the context has no work left, so requests still running after an early
            // failure are waited for as well.
            io.run();
        } catch (const std::system_error& error) {
            runtime_failure = error.what();
        } catch (...) {
            abnormal = true;
        }
    });
    worker.join();
    if (runtime_failure) return HandlerOutput(std::unexpected(method_error(std::move(*runtime_failure))));
    // A missing outcome is treated like an exception, so the dereference below always has a value.
    if (abnormal || !outcome) return HandlerOutput(std::unexpected(method_error(MethodError::Kind::Failed, "App listing worker stopped")));
    if (!*outcome) return HandlerOutput(std::unexpected(method_error(std::move(outcome->error()))));
    Json array = Json::array();
    for (const auto& entry : **outcome) array.push_back(entry_json(entry));
    return HandlerOutput(orvane::control::JsonValue(std::move(array)));
}

// A blank is remembered in `gap` and written only before the next kept byte. For " a \t b " the
// leading blank is dropped because `out` is empty, the middle run gives one blank, and the last is
// never written: "a b".
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t blank = blank_length(text, i)) {
            gap = !out.empty();
            i += blank;
            continue;
        }
        // Bidirectional formatting characters would reorder the terminal's line.
        if (const std::size_t bidi = orvane::control::bidi_control_length(text, i)) {
            // `gap` is left as it was, so a formatting character between blanks does not split
            // their run in two.
            i += bidi;
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        // Copies one byte at a time. Later bytes of a multi-byte character lie in 0x80 to 0xbf,
        // which blank_length never takes for a start.
        out += text[i++];
    }
    return out;
}

std::int32_t run_apps_command(const orvane::control::ControlClient& client, std::span<const std::string> args) {
    CLI::App app("Discover apps for the current signed-in identity", "ostrel apps");
    app.require_subcommand(1);
    auto* list = app.add_subcommand("list", "List app names, IDs and descriptions, when available");
    app.add_subcommand("help", "")->group("");
    bool json = false;
    bool pretty = false;
    auto* json_flag = list->add_flag("--json", json);
    auto* pretty_flag = list->add_flag("--pretty", pretty);
    // Giving both flags is a parse error, so print_entries never gets both from here.
    json_flag->excludes(pretty_flag);
    pretty_flag->excludes(json_flag);
    // A value means that parsing already settled the exit code; the host is not asked.
    if (auto ended = parse_command_line(app, args)) return *ended;

    auto answer = client.round_trip("ostrel.apps.list", std::nullopt);
    std::optional<orvane::control::CommandError> failure;
    std::vector<AppEntry> entries;
    if (!answer) {
        failure = std::move(answer.error());
    } else if (!*answer) {
        failure = orvane::control::CommandError("ostrel.apps.list returned no response");
    } else if (!(*answer)->get().is_array()) {
        failure = orvane::control::CommandError("Invalid ostrel.apps.list response");
    } else {
        // One malformed element refuses the whole answer. Entries read before it are not printed,
        // because printing waits until `failure` is known to be empty.
        for (const auto& element : (*answer)->get()) {
            auto entry = read_entry(element);
            if (!entry) {
                failure = orvane::control::CommandError("Invalid ostrel.apps.list response");
                break;
            }
            entries.push_back(std::move(*entry));
        }
    }
    if (failure) {
        std::fputs(fmt::format("Error: {}\n", failure->message).c_str(), stderr);
        return orvane::control::exit_code_for_error(*failure);
    }
    print_entries(entries, json, pretty);
    std::fflush(stdout);
    return 0;
}

}  // namespace ostrel::native
