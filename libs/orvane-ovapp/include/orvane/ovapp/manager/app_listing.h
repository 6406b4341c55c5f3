#pragma once
// The mini-apps a Control app can offer to open: those the store holds, those
// the host ships in its assets (installed the first time they open) and the
// development app of ORVANE_OVAPP_PATH, each with the name and icon the shell
// shows for it.
//
// Threads: any thread; reads the index database and small files.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

struct ListedApp {
    std::string app_id;
    std::string name;                 // the display name, else the manifest's appName, else the id
    std::optional<std::string> icon;  // a data: URL of the display icon, none when there is none
    bool installed = false;           // false: shipped in the assets, not installed yet
    bool development = false;         // the development app, served from its folder
    friend bool operator==(const ListedApp&, const ListedApp&) = default;
};

// Every installed app of the current service environment, every app folder of
// the assets with an ovapp.json and every development app, once each, ordered
// by app id; the home app and the in-app browser's app are left out. Errors: the index database's
// (index_tables.h); an unreadable asset folder or manifest is passed over.
std::expected<std::vector<ListedApp>, OvAppError> list_openable_apps();

// The listing as the host method answers it: [{"appId", "name", "icon" (null
// when none), "installed", "development"}].
std::string listed_apps_json(const std::vector<ListedApp>& apps);

// Registers the host method "apps.list" for the Control app (once per process).
void register_app_listing_host_method();

}  // namespace orvane::ovapp
