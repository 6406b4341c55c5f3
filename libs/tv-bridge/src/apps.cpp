#include "ostrel/tv/bridge/apps.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/value.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "ostrel/adb/command.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/transports.h"
#include "ostrel/tv/udt.h"
#include "orvane/log/log_text.h"

namespace ostrel::tv::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using ordered_json = nlohmann::ordered_json;
constexpr std::string_view kAppsLogTarget = "ostrel_tv_bridge";

const Tv* airkan_link(const TvTransport& transport) {
    const auto* link = std::get_if<std::shared_ptr<const Tv>>(&transport);
    return link ? link->get() : nullptr;
}
adb::Device& adb_link(const TvTransport& transport) { return *std::get<std::shared_ptr<adb::Device>>(transport); }

std::unexpected<vesk::Error> tv_failure(TvError error) { return std::unexpected(tv_error_to_api(std::move(error))); }
std::unexpected<vesk::Error> adb_failure(adb::AdbError error) {
    return std::unexpected(adb_error_to_api(std::move(error)));
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated parts, each non-empty, starting with a letter or "_", going
// on with letters, digits, "_" (and `extra` where given).
bool valid_dotted(std::string_view text, char extra) {
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !(ascii_letter(part[0]) || part[0] == '_')) return false;
        for (char c : part.substr(1))
            if (!(ascii_letter(c) || ascii_digit(c) || c == '_' || (extra != 0 && c == extra))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Names from a script, quoted back bounded.
std::string invalid_package_text(std::string_view name) {
    return fmt::format("invalid package name '{}'", orvane::log::echoed_input(name));
}
std::string invalid_activity_text(std::string_view activity) {
    return fmt::format("invalid activity name '{}'", orvane::log::echoed_input(activity));
}

// Lines split at line feeds, a carriage return ending a line dropped.
std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::uint64_t call_id_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Reads of one socket, each bounded by the call's deadline.
class SocketSource final : public ByteSource {
public:
    SocketSource(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
    bool timed_out() const { return timed_out_; }

    std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> out) override {
        if (!wait(POLLIN)) return std::unexpected(std::make_error_code(std::errc::timed_out));
        const auto n = ::recv(fd_, out.data(), out.size(), 0);
        if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        return static_cast<std::size_t>(n);
    }

    std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            if (!wait(POLLOUT)) return std::unexpected(std::make_error_code(std::errc::timed_out));
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::unexpected(std::error_code(errno, std::system_category()));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    // False when the deadline passes first.
    bool wait(short events) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return false;
            }
            pollfd p{fd_, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;  // the read or write reports it
        }
    }

private:
    int fd_;
    Clock::time_point deadline_;
    bool timed_out_ = false;
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<std::string, adb::AdbError> run_device_helper(adb::Device&, std::string_view) {
    // No device-side helper is placed by this host.
    return std::unexpected(adb::AdbError(adb::AdbErrorKind::NotFound, "device helper not available"));
}

// Rows of the device helper's "apps" lines: package, flag, name by tabs.
std::vector<ordered_json> rows_from_helper(std::string_view output) {
    std::vector<ordered_json> rows;
    for (auto line : output_lines(output)) {
        const auto first = line.find('\t');
        if (first == std::string_view::npos) continue;
        const auto second = line.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        const auto package = line.substr(0, first);
        if (!valid_package_name(package)) continue;
        const auto name = line.substr(second + 1);
        rows.push_back(ordered_json{{"packageName", std::string(package)},
                                    {"name", orvane::base::is_blank(name) ? ordered_json(nullptr) : ordered_json(std::string(name))},
                                    {"system", line.substr(first + 1, second - first - 1) == "1"}});
    }
    return rows;
}

std::expected<void, TvError> udt_connect(int fd, const Tv& link, SocketSource& source) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(link.udt_port());
    const auto octets = link.address().octets;
    std::memcpy(&addr.sin_addr, octets.data(), 4);
    auto failed = [&](int code) {
        return std::unexpected(TvError(TvErrorKind::Unreachable,
                                       fmt::format("cannot connect to UDT service on {}:{}: {}", link.address().to_string(),
                                                   link.udt_port(), std::strerror(code))));
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return {};
    if (errno != EINPROGRESS) return failed(errno);
    if (!source.wait(POLLOUT)) return std::unexpected(TvError(TvErrorKind::Timeout, ""));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return failed(error);
    return {};
}

}  // namespace

// ---- names ----------------------------------------------------------------------

bool valid_package_name(std::string_view name) { return name.size() < 256 && valid_dotted(name, 0); }

adb::AdbResult<void> check_package_name(std::string_view name) {
    if (!valid_package_name(name))
        return std::unexpected(adb::AdbError(adb::AdbErrorKind::InvalidArg, invalid_package_text(name)));
    return {};
}

std::expected<void, TvError> check_package_name_airkan(std::string_view name) {
    if (!valid_package_name(name)) return std::unexpected(TvError(TvErrorKind::InvalidArg, invalid_package_text(name)));
    return {};
}

bool valid_activity_name(std::string_view activity) {
    if (activity.size() > 255) return false;
    if (activity.starts_with('.')) activity.remove_prefix(1);
    return valid_dotted(activity, '$');
}

std::string activity_class_name(std::string_view package, std::string_view activity) {
    return activity.starts_with('.') ? fmt::format("{}{}", package, activity) : std::string(activity);
}

// ---- launch and stop ------------------------------------------------------------

std::expected<void, vesk::Error> launch_app(const TvTransport& transport, const std::string& package,
                                            const std::optional<std::string>& activity) {
    if (const Tv* link = airkan_link(transport)) {
        if (auto ok = check_package_name_airkan(package); !ok) return tv_failure(std::move(ok.error()));
        if (activity && !valid_activity_name(*activity))
            return tv_failure(TvError(TvErrorKind::InvalidArg, invalid_activity_text(*activity)));
        const std::string_view label = activity ? "startactivity" : "startapp";
        const std::string path =
            activity ? action_path(fmt::format("startactivity&packagename={}&classname={}", package,
                                               activity_class_name(package, *activity)))
                     : action_path(fmt::format("startapp&type=packagename&packagename={}", package));
        // Any 2xx starts the app; the reply's own status is not read.
        if (auto body = controller_get(*link, label, path); !body) return tv_failure(std::move(body.error()));
        return {};
    }
    auto& device = adb_link(transport);
    if (auto ok = check_package_name(package); !ok) return adb_failure(std::move(ok.error()));
    if (activity && !valid_activity_name(*activity))
        return adb_failure(adb::AdbError(adb::AdbErrorKind::InvalidArg, invalid_activity_text(*activity)));
    if (activity) {
        const std::string component = fmt::format("{}/{}", package, activity_class_name(package, *activity));
        const std::vector<std::string> args = {"start", "-n", component};
        auto output = adb::run_command(device, "am", args);
        if (!output) return adb_failure(std::move(output.error()));
        if (output->find("Error:") != std::string::npos)
            return adb_failure(adb::AdbError(adb::AdbErrorKind::Rejected,
                                             fmt::format("am start {}: {}", component,
                                                         orvane::base::trim_white_space(*output))));
        return {};
    }
    const std::vector<std::string> monkey = {"-p", package, "-c", "android.intent.category.LAUNCHER", "1"};
    auto output = adb::run_command(device, "monkey", monkey);
    if (!output) return adb_failure(std::move(output.error()));
    if (output->find("No activities found") == std::string::npos) return {};
    const std::vector<std::string> am = {"start", "-a", "android.intent.action.MAIN", "-c",
                                         "android.intent.category.LAUNCHER", "-p", package};
    auto started = adb::run_command(device, "am", am);
    if (!started) return adb_failure(std::move(started.error()));
    if (started->find("Error:") != std::string::npos)
        return adb_failure(adb::AdbError(adb::AdbErrorKind::Rejected, fmt::format("{} has no launcher activity", orvane::log::echoed_input(package))));
    return {};
}

std::expected<void, vesk::Error> stop_app(const TvTransport& transport,
                                          const std::expected<std::string, vesk::Error>& package) {
    if (airkan_link(transport))
        return std::unexpected(tv_api_error(kCodeUnsupported, "stopApp is not available on this device"));
    if (!package) return std::unexpected(package.error());
    if (auto ok = check_package_name(*package); !ok) return adb_failure(std::move(ok.error()));
    const std::vector<std::string> args = {"force-stop", *package};
    if (auto done = adb::run_command(adb_link(transport), "am", args); !done) return adb_failure(std::move(done.error()));
    return {};
}

// ---- current app ----------------------------------------------------------------

std::optional<FocusedApp> focused_app_from_dumpsys(std::string_view output) {
    constexpr std::string_view kUser = " u0 ";
    for (auto line : output_lines(output)) {
        const auto at = line.find(kUser);
        if (at == std::string_view::npos) continue;
        auto piece = line.substr(at + kUser.size());
        piece = piece.substr(0, std::min(piece.find('}'), piece.find(' ')));
        piece = orvane::base::trim_white_space(piece);
        if (piece.empty() || piece == "null") continue;
        const auto slash = piece.find('/');
        if (slash == std::string_view::npos) return FocusedApp{std::string(piece), std::nullopt};
        const auto package = piece.substr(0, slash);
        const auto activity = piece.substr(slash + 1);
        return FocusedApp{std::string(package), activity_class_name(package, activity)};
    }
    return std::nullopt;
}

std::expected<ordered_json, vesk::Error> current_app(const TvTransport& transport) {
    if (const Tv* link = airkan_link(transport)) {
        constexpr std::string_view kAction = "gettopappinfo";
        auto body = controller_get(*link, kAction, action_path(kAction));
        if (!body) return tv_failure(std::move(body.error()));
        auto top = read_envelope_record(kAction, *body, &read_raw_top, true);
        if (!top) return tv_failure(std::move(top.error()));
        return ordered_json{{"packageName", nullptr}, {"activity", top->activity_name}, {"name", top->app_name}};
    }
    // grep finds nothing on a screen without focus: its status is not read.
    auto output = adb_link(transport).shell_line("dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'");
    if (!output) return adb_failure(std::move(output.error()));
    auto focused = focused_app_from_dumpsys(*output);
    if (!focused) return ordered_json(nullptr);
    return ordered_json{{"packageName", focused->package},
                        {"activity", focused->activity ? ordered_json(*focused->activity) : ordered_json(nullptr)},
                        {"name", nullptr}};
}

// ---- app lists ------------------------------------------------------------------

std::vector<ordered_json> rows_from_pm_list(std::string_view output) {
    constexpr std::string_view kPrefix = "package:";
    std::vector<ordered_json> rows;
    for (auto line : output_lines(output)) {
        line = orvane::base::trim_white_space(line);
        if (!line.starts_with(kPrefix)) continue;
        line.remove_prefix(kPrefix.size());
        const auto eq = line.rfind('=');
        const auto path = eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
        const auto package = eq == std::string_view::npos ? line : line.substr(eq + 1);
        rows.push_back(ordered_json{{"packageName", std::string(package)}, {"name", nullptr},
                                    {"system", !path.starts_with("/data/")}});
    }
    return rows;
}

void sort_app_rows(std::vector<ordered_json>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ordered_json& a, const ordered_json& b) {
        // std::string compares as unsigned bytes through char_traits.
        return a.at("packageName").get_ref<const std::string&>() < b.at("packageName").get_ref<const std::string&>();
    });
}

std::expected<ordered_json, vesk::Error> list_apps(const TvTransport& transport) {
    if (const Tv* link = airkan_link(transport)) {
        auto apps = fetch_installed_apps(*link);
        if (!apps) return tv_failure(std::move(apps.error()));
        auto rows = ordered_json::array();
        for (const auto& a : *apps)
            rows.push_back(ordered_json{{"packageName", a.app.package_name},
                                        {"name", a.app.app_name},
                                        {"system", a.system ? ordered_json(*a.system) : ordered_json(nullptr)}});
        return rows;
    }
    auto& device = adb_link(transport);
    std::vector<ordered_json> rows;
    if (auto helper = run_device_helper(device, "apps"); helper) {
        rows = rows_from_helper(*helper);
    } else if (helper.error().kind == adb::AdbErrorKind::Unauthorized ||
               helper.error().kind == adb::AdbErrorKind::Disconnected) {
        return adb_failure(std::move(helper.error()));
    } else {
        orvane::log::debug(kAppsLogTarget, "helper unavailable, falling back to pm: " + helper.error().message);
    }
    if (rows.empty()) {
        const std::vector<std::string> args = {"list", "packages", "-f", "-3"};
        auto output = adb::run_command(device, "pm", args);
        if (!output) return adb_failure(std::move(output.error()));
        rows = rows_from_pm_list(*output);
    }
    sort_app_rows(rows);
    return ordered_json(std::move(rows));
}

// ---- UDT ------------------------------------------------------------------------

std::string udt_call_document(std::string_view request_id, std::uint64_t call_id, std::string_view method,
                              const std::vector<std::string>& args) {
    auto call_args = ordered_json::array({call_id});
    for (const auto& a : args) call_args.push_back(a);
    const ordered_json document{
        {"action", 0},
        {"request", true},
        {"requestId", request_id},
        {"control",
         {{"type", 0},
          {"method",
           {{"methodName", method},
            {"methodCallID", call_id},
            {"methodCall", {{"args", std::move(call_args)}, {"useDataChannelReturn", true}}}}}}},
        {"id", 1}};
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string udt_routing_document(std::string_view request_id, const std::optional<PairingRecord>& pairing) {
    const ordered_json document{{"requestId", request_id},
                                {"deviceId", pairing ? pairing->device_id : std::string("airkan_client")},
                                {"encrypt", false}};
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, TvError> udt_method_call(const Tv& link, const std::optional<PairingRecord>& pairing,
                                                    std::string_view method, const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto timed_out = [&] {
        return std::unexpected(TvError(TvErrorKind::Timeout, fmt::format("UDT {} timed out", method)));
    };
    FdCloser socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return std::unexpected(tv_error_from_io(std::error_code(errno, std::system_category())));
    SocketSource source(socket.fd, deadline);
    if (auto connected = udt_connect(socket.fd, link, source); !connected) {
        if (source.timed_out()) return timed_out();
        return std::unexpected(std::move(connected.error()));
    }
    const auto call_id = call_id_now();
    const std::string request_id = fmt::format("airkan_{}", call_id);
    const auto greeting = udt_opening_frame();
    const auto request =
        udt_request_frame(udt_call_document(request_id, call_id, method, args), udt_routing_document(request_id, pairing));
    for (const auto* frame : {&greeting, &request}) {
        if (auto written = source.write_all(*frame); !written) {
            if (source.timed_out()) return timed_out();
            return std::unexpected(tv_error_from_io(written.error()));
        }
    }
    std::optional<TvError> remembered;
    while (true) {
        auto body = read_udt_frame(source);
        if (!body) {
            if (source.timed_out()) return timed_out();
            return std::unexpected(remembered ? std::move(*remembered) : std::move(body.error()));
        }
        auto reply = udt_method_return(*body, request_id);
        if (!reply) {
            // A damaged reply may be followed by a good one: keep reading.
            remembered = std::move(reply.error());
            continue;
        }
        if (*reply) return std::move(**reply);
    }
}

std::vector<std::pair<std::string, std::int64_t>> package_flags_from_reply(std::string_view reply) {
    std::vector<std::pair<std::string, std::int64_t>> flags;
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_object()) return flags;
    const auto result = parsed.find("result");
    if (result == parsed.end() || !result->is_object()) return flags;
    const auto infos = result->find("PkgInfos");
    if (infos == result->end() || !infos->is_array()) return flags;
    for (const auto& info : *infos) {
        if (!info.is_object()) continue;
        const auto name = info.find("pkgName");
        const auto app = info.find("appInfo");
        if (name == info.end() || !name->is_string() || app == info.end() || !app->is_object()) continue;
        const auto value = app->find("flags");
        if (value == app->end()) continue;
        std::int64_t bits = 0;
        if (value->is_number_unsigned()) {
            if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
            bits = static_cast<std::int64_t>(value->get<std::uint64_t>());
        } else if (value->is_number_integer()) {
            bits = value->get<std::int64_t>();
        } else {
            continue;
        }
        flags.emplace_back(name->get<std::string>(), bits);
    }
    return flags;
}

std::expected<std::vector<InstalledApp>, TvError> fetch_installed_apps(const Tv& link) {
    constexpr std::string_view kAction = "getinstalledapp";
    auto body = controller_get(link, kAction, action_path("getinstalledapp&count=999"));
    if (!body) return std::unexpected(std::move(body.error()));
    // Status 0 without data is an empty list.
    auto raw = read_envelope_record(kAction, *body, &read_raw_apps, false);
    if (!raw) return std::unexpected(std::move(raw.error()));
    std::vector<InstalledApp> apps;
    for (auto& a : raw->apps) apps.push_back({std::move(a), std::nullopt});

    auto pairing = link.client().store().get(link.address());
    if (!pairing) return std::unexpected(std::move(pairing.error()));
    auto reply = udt_method_call(link, *pairing, "getInstalledPackages", {}, std::chrono::seconds(5));
    if (!reply) {
        orvane::log::debug(kAppsLogTarget, "system flags unavailable: " + reply.error().message);
        return apps;
    }
    std::map<std::string, std::int64_t, std::less<>> flags;
    for (auto& [name, bits] : package_flags_from_reply(*reply)) flags[name] = bits;
    for (auto& a : apps)
        if (auto found = flags.find(a.app.package_name); found != flags.end()) a.system = (found->second & 1) != 0;
    return apps;
}

// ---- uninstall ------------------------------------------------------------------

namespace {

std::expected<void, vesk::Error> uninstall_over_adb(adb::Device& device, const std::string& package) {
    if (auto ok = check_package_name(package); !ok) return adb_failure(std::move(ok.error()));
    const std::vector<std::string> args = {"uninstall", package};
    auto output = adb::run_command(device, "pm", args);
    if (!output) return adb_failure(std::move(output.error()));
    if (output->find("Success") != std::string::npos) return {};
    adb::AdbError failed(adb::AdbErrorKind::Rejected,
                         fmt::format("pm uninstall failed: {}", orvane::base::trim_white_space(*output)));
    const std::vector<std::string> system_args = {"list", "packages", "-s"};
    auto system = adb::run_command(device, "pm", system_args);
    const std::string listing = system ? std::move(*system) : std::string();
    for (auto line : output_lines(listing)) {
        line = orvane::base::trim_white_space(line);
        if (line.starts_with("package:") && line.substr(8) == package)
            return adb_failure(adb::AdbError(
                adb::AdbErrorKind::SystemApp,
                fmt::format("'{}' is a system app; the device does not allow uninstalling it",
                            orvane::log::echoed_input(package))));
    }
    return adb_failure(std::move(failed));
}

std::expected<void, vesk::Error> uninstall_over_airkan(const Tv& link, const std::string& package,
                                                       const UninstallSettings& settings) {
    if (auto ok = check_package_name_airkan(package); !ok) return tv_failure(std::move(ok.error()));
    auto pairing = link.client().store().get(link.address());
    if (!pairing) return tv_failure(std::move(pairing.error()));
    auto reply = udt_method_call(link, *pairing, "uninstallApp", {package}, settings.udt_timeout);
    if (!reply) return tv_failure(std::move(reply.error()));
    const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
    const auto status = parsed.is_object() ? parsed.find("status") : parsed.end();
    const bool integral = status != parsed.end() && (status->is_number_integer() &&
                                                     !(status->is_number_unsigned() &&
                                                       status->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)));
    if (!integral)
        return tv_failure(TvError(TvErrorKind::Protocol, fmt::format("UDT methodReturn without status: {}", *reply)));
    const auto code = status->get<std::int64_t>();
    std::string message;
    if (auto m = parsed.find("error_msg"); m != parsed.end() && m->is_string()) message = m->get<std::string>();
    if (code != 0) {
        if (message.find("not exist") != std::string::npos)
            return tv_failure(
                TvError(TvErrorKind::NotFound, fmt::format("application '{}' is not installed on the TV",
                                                          orvane::log::echoed_input(package))));
        if (message.find("system app") != std::string::npos)
            return tv_failure(TvError(TvErrorKind::SystemApp,
                                      fmt::format("'{}' is a system app; the TV does not allow uninstalling it",
                                                  orvane::log::echoed_input(package))));
        return tv_failure(
            TvError(TvErrorKind::UninstallFailed, fmt::format("uninstall failed: status {}, {}", code, message)));
    }
    // The TV answers before the app is gone: watch the list until it leaves,
    // going on through failed fetches.
    const auto deadline = settings.now() + settings.window;
    while (true) {
        auto apps = fetch_installed_apps(link);
        if (apps && std::none_of(apps->begin(), apps->end(),
                                 [&](const InstalledApp& a) { return a.app.package_name == package; }))
            return {};
        if (settings.now() >= deadline)
            return tv_failure(TvError(TvErrorKind::Timeout,
                                      fmt::format("uninstall of '{}' not confirmed within {}s", orvane::log::echoed_input(package),
                                                  std::chrono::duration_cast<std::chrono::seconds>(settings.window).count())));
        if (settings.sleep)
            settings.sleep(settings.pause);
        else
            std::this_thread::sleep_for(settings.pause);
    }
}

}  // namespace

std::expected<void, vesk::Error> uninstall_app(const TvTransport& transport, const std::string& package,
                                               const UninstallSettings& settings) {
    if (const Tv* link = airkan_link(transport)) return uninstall_over_airkan(*link, package, settings);
    return uninstall_over_adb(adb_link(transport), package);
}

}  // namespace ostrel::tv::bridge
