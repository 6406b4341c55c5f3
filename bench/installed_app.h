#pragma once
// Shared by the benchmarks that need one installed mini-app with real storage
// folders: the host's folders under a fresh root and the app created as the
// manager would, without workers.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/ovapp.h"

namespace ostrel_bench {

// `app_id` (a one-page app named `app_name`) installed under `root`; aborts
// when the app cannot be created, since nothing could be measured.
inline std::shared_ptr<orvane::ovapp::OvApp> installed_app(const std::filesystem::path& root, std::string_view app_id,
                                                           std::string_view app_name) {
    namespace ovapp = orvane::ovapp;
    std::filesystem::create_directories(root / "data" / "orvane");
    std::filesystem::create_directories(root / "cache");
    std::filesystem::create_directories(root / "assets");
    auto db = ovapp::open_metadata_database(root / "data" / "orvane" / "ovapp-index.kvs");
    if (!db) std::abort();
    ovapp::install_metadata_database(*db);
    auto handle = std::make_shared<ovapp::PlatformHandle>();
    handle->data_dir = root / "data";
    handle->cache_dir = root / "cache";
    handle->assets_dir = root / "assets";
    auto platform = ovapp::install_platform_handle(handle);
    const auto bundle = root / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(app_id, false);
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "ovapp.json") << fmt::format(
        R"({{"appId": "{}", "appName": "{}", "version": "1.0.0", "pages": [{{"name": "home", "path": "pages/home"}}]}})",
        app_id, app_name);
    auto created = ovapp::create_regular_ovapp(std::string(app_id), platform, nullptr, false);
    if (!created) std::abort();
    return *created;
}

}  // namespace ostrel_bench
