#include "instance_test_support.h"

namespace orvane::ovapp::test {

asio::awaitable<update::CheckUpdateResult> FingerprintProvider::check_update(update::UpdateRequest) {
    co_return std::nullopt;
}

std::expected<std::string, update::DeviceIdUnavailable> FingerprintProvider::device_fingerprint(bool) {
    std::lock_guard lock(mutex_);
    if (!fingerprint_) return std::unexpected(update::DeviceIdUnavailable{});
    return *fingerprint_;
}

void FingerprintProvider::set(std::optional<std::string> fingerprint) {
    std::lock_guard lock(mutex_);
    fingerprint_ = std::move(fingerprint);
}

FingerprintProvider& FingerprintProvider::installed() {
    static const auto provider = [] {
        auto p = std::make_shared<FingerprintProvider>();
        update::register_provider(p);
        return p;
    }();
    return *provider;
}

bool install_home_app_config() {
    static const bool installed = [] {
        orvane::app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.home_app_id = "h";
        config.home_app_version = "1.2.0";
        return orvane::app_context::install_app_config(std::move(config)).has_value();
    }();
    return installed;
}

ScriptedRegistry::ScriptedRegistry(Answer answer) : answer_(std::move(answer)) {}

auto ScriptedRegistry::fetch(std::string app_id, bool draft) -> asio::awaitable<FetchResult> {
    ++calls;
    co_return co_await answer_(std::move(app_id), draft);
}

ScriptedRegistry::Answer ScriptedRegistry::entry(RegistryEntry e) {
    return [e](std::string, bool) -> asio::awaitable<FetchResult> { co_return std::optional<RegistryEntry>(e); };
}

ScriptedRegistry::Answer ScriptedRegistry::no_entry() {
    return [](std::string, bool) -> asio::awaitable<FetchResult> { co_return std::optional<RegistryEntry>(); };
}

ScriptedRegistry::Answer ScriptedRegistry::failure(std::string detail) {
    return [detail](std::string, bool) -> asio::awaitable<FetchResult> {
        co_return std::unexpected(update::ProviderError{update::ProviderError::Kind::Network, detail});
    };
}

ScriptedRegistry::Answer ScriptedRegistry::slow(std::chrono::milliseconds delay) {
    return [delay](std::string, bool) -> asio::awaitable<FetchResult> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        co_return std::optional<RegistryEntry>(RegistryEntry{});
    };
}

void HostFixture::SetUp() {
    FingerprintProvider::installed().set("device-1");

    std::filesystem::create_directories(dir_ / "data" / "orvane");
    std::filesystem::create_directories(dir_ / "cache");
    std::filesystem::create_directories(dir_ / "assets");
    auto opened = open_metadata_database(dir_ / "data" / "orvane" / "ovapp-index.kvs");
    ASSERT_TRUE(opened) << to_string(opened.error());
    db_ = install_metadata_database(*opened);

    auto handle = std::make_shared<PlatformHandle>();
    handle->data_dir = dir_ / "data";
    handle->cache_dir = dir_ / "cache";
    handle->assets_dir = dir_ / "assets";
    platform_ = install_platform_handle(handle);

    // A manager of the temporary host, without a script runtime.
    manager_ = std::make_shared<OvApps>(platform_, nullptr);
    install_ovapps_manager(manager_, &bridge::revoke_page_document);
}

// The manager and the surface states go with the fixture's MiniApps.
void HostFixture::TearDown() {}

std::shared_ptr<ScriptedRegistry> HostFixture::use_registry(ScriptedRegistry::Answer answer) {
    auto registry = std::make_shared<ScriptedRegistry>(std::move(answer));
    registry_.set(registry);
    return registry;
}

MiniAppsGiven HostFixture::given() {
    auto given = registry_.given();
    given.monotonic_clock = [this] { return manual_clock_ ? mono_.load() : std::chrono::steady_clock::now(); };
    given.unix_clock = [this] {
        if (manual_clock_) return unix_.load();
        return std::int64_t{
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    };
    return given;
}

void HostFixture::write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

orvane::platform::WindowsAppConfig temporary_host_config(const std::filesystem::path& root) {
    orvane::platform::WindowsAppConfig config;
    config.data_dir = root / "data";
    config.cache_dir = root / "cache";
    config.assets_dir = root / "assets";
    config.user_locale_name = "en-US";
    config.windows_app_id = "app.ostrel.test";
    config.product_name = "Ostrel";
    return config;
}

bool run_until(asio::io_context& io, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();
        io.run_for(10ms);
    }
    return true;
}

}  // namespace orvane::ovapp::test
