// The machine as scripts see it: firmware and OS names from a sysfs fixture
// root, wireless adapters, the location service on a private bus, the screen
// record and the device members' errors.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "device/device_members.h"
#include "device/device_sources.h"
#include "feature_table_instance.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "ostrel/testing/glib_loop.h"
#include "ostrel/testing/private_bus.h"
#include "ostrel/testing/temp_dir.h"
#include "script_context_fixture.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an ofstream does not create them, and a failed open would
// go unreported here. The stream is a temporary, so the file is flushed and closed by the time put
// returns. Binary mode writes the text unchanged.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DeviceInfoFromSysfs, NamesComeFromTheFirmwareAndTheOsRelease) {
    ostrel::testing::TempDir root;
    const auto dmi = root.path() / "sys/class/dmi/id";
    put(dmi / "sys_vendor", "LENOVO\n");
    put(dmi / "product_name", "21CB004GGE\n");
    put(dmi / "product_family", "ThinkPad X1 Carbon Gen 10\n");
    put(root.path() / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 \\\"bookworm\\\"\"\n");
    // The line ends written above are gone from the expected record. The os-release value loses
    // its outer quotes and each \" becomes a plain quote. The version is built from two sources:
    // kernel release "6.1.0-18-amd64", then the pretty name in parentheses.
    EXPECT_EQ(read_device_info(root.path(), {"6.1.0-18-amd64", "x86_64"}),
              (DeviceInfo{"LENOVO", "21CB004GGE", "ThinkPad X1 Carbon Gen 10", "Linux",
                          "6.1.0-18-amd64 (Debian GNU/Linux 12 \"bookworm\")"}));
}

TEST(DeviceInfoFromSysfs, MissingOrBlankValuesFallBack) {
    ostrel::testing::TempDir root;
    // A blank vendor counts as missing; the family falls back to the model.
    put(root.path() / "sys/class/dmi/id/sys_vendor", " \n");
    // No product_family file exists here, so the model stands in for the family too. This file
    // also has no line end, which must make no difference to the value.
    put(root.path() / "sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)");
    // Without an os-release file the version is the kernel release alone, with no empty
    // parentheses after it.
    EXPECT_EQ(read_device_info(root.path(), {"6.8.0", "x86_64"}),
              (DeviceInfo{"Unknown", "Standard PC (Q35 + ICH9, 2009)", "Standard PC (Q35 + ICH9, 2009)", "Linux",
                          "6.8.0"}));

    ostrel::testing::TempDir bare;
    // Only the vendor's os-release, and no kernel release: the pretty name alone.
    put(bare.path() / "usr/lib/os-release", "PRETTY_NAME='Fedora Linux 40'\n");
    // With no firmware files at all, the machine name "aarch64" becomes the model, and the family
    // follows the model as before. Single quotes around a value are stripped like double ones.
    EXPECT_EQ(read_device_info(bare.path(), {"", "aarch64"}),
              (DeviceInfo{"Unknown", "aarch64", "aarch64", "Linux", "Fedora Linux 40"}));
    // The root does not exist and the machine name is empty, so every earlier source fails and the
    // model ends at the fixed text.
    EXPECT_EQ(read_device_info(bare.path() / "nothing", {"", ""}).model, "x86_64");

    // Computed once: two reads give the same record.
    EXPECT_EQ(&cached_device_info(), &cached_device_info());
    EXPECT_EQ(cached_device_info().os_name, "Linux");
}

TEST(DeviceInfoFromSysfs, WifiCountsAnyWirelessAdapter) {
    ostrel::testing::TempDir root;
    EXPECT_FALSE(wireless_interface_present(root.path())) << "no network class at all";
    // An interface folder with files in it is not enough: eth0 and lo both exist here, but neither
    // has a wireless folder.
    put(root.path() / "sys/class/net/eth0/address", "52:54:00:12:34:56\n");
    fs::create_directories(root.path() / "sys/class/net/lo");
    EXPECT_FALSE(wireless_interface_present(root.path()));
    // An adapter whose radio is off still has its wireless folder.
    fs::create_directories(root.path() / "sys/class/net/wlp2s0/wireless");
    put(root.path() / "sys/class/net/wlp2s0/operstate", "down\n");
    EXPECT_TRUE(wireless_interface_present(root.path()));
}

// The declared type 'u' has to agree with the uint32 that accuracy_property returns.
constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.GeoClue2.Manager'>"
    "<property name='AvailableAccuracyLevel' type='u' access='read'/>"
    "</interface></node>";

// Called by GDBus for each property read. `level` is the user data given at registration, the
// address of level_, so the answer is read at call time. GDBus takes over the floating reference
// that is returned.
GVariant* accuracy_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                            gpointer level) {
    return g_variant_new_uint32(*static_cast<const std::uint32_t*>(level));
}

// A location service on the bus that answers AvailableAccuracyLevel with
// `level`; none registered when `level` is empty.
class FakeLocationService {
public:
    // Blocks until the thread has reported, so a test can query the bus as soon as the object
    // exists. After set_value the thread uses only members and its own locals, because the promise
    // and the address belong to this call.
    FakeLocationService(const std::string& address, std::optional<std::uint32_t> level) : level_(level.value_or(0)) {
        std::promise<bool> ready;
        thread_ = std::thread([&, serve = level.has_value()] {
            // GDBus delivers property reads to the context that was the thread default when the
            // object was registered. Pushing context_ first sends them to the loop run below;
            // otherwise they would go to the global default context, which this loop does not
            // serve.
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (error) g_error_free(error);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
            // Only the property getter is filled in; the slots for method calls and for setting
            // properties stay null, matching the XML.
            static const GDBusInterfaceVTable vtable{nullptr, accuracy_property, nullptr, {}};
            bool ok = connection && node;
            // With no level, nothing is registered and no name is requested, yet ok stays true.
            // serving() then means that the connection and the XML worked, not that a location
            // service exists.
            if (ok && serve) {
                // The object is registered before the name is requested, so a client that sees the
                // name finds the object already in place. A return of 0 means the registration
                // failed.
                ok = g_dbus_connection_register_object(connection, "/org/freedesktop/GeoClue2/Manager",
                                                       node->interfaces[0], &vtable, &level_, nullptr, nullptr) != 0;
                GVariant* reply = g_dbus_connection_call_sync(
                    connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", "org.freedesktop.GeoClue2", 0u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
                ok = ok && reply;
                if (reply) g_variant_unref(reply);
            }
            // Reported before the loop starts: a read that arrives in between waits in context_
            // and is answered once the loop runs.
            ready.set_value(ok);
            g_main_loop_run(loop_);
            if (node) g_dbus_node_info_unref(node);
            if (connection) g_object_unref(connection);
            g_main_context_pop_thread_default(context_);
        });
        serving_ = ready.get_future().get();
    }
    ~FakeLocationService() {
        // The order matters: the loop must end before join can return, and the loop and context
        // can be released only after join, because the thread uses both up to its last line.
        ostrel::testing::quit_loop(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool serving() const { return serving_; }

private:
    // Its address is handed to GDBus as user data, so it has to stay in place until the thread has
    // ended; the destructor's join ensures that.
    std::uint32_t level_;
    GMainContext* context_ = g_main_context_new();
    // Built from context_, so it must stay declared after it: members are initialized in
    // declaration order.
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    bool serving_ = false;
};

TEST(LocationAvailability, FollowsTheServicesAccuracyLevel) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> level;
        bool available;
    };
    // Both non-zero levels count as available and 0 does not. A bus without the service is a
    // separate case from a service that reports 0, though both give false.
    const Case cases[] = {
        {"exact accuracy", 8u, true},
        {"city accuracy", 4u, true},
        {"no accuracy: switched off", 0u, false},
        {"no service on the bus", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case keeps an earlier case's service name from answering. The service
        // is declared after the bus, so it disconnects before the bus goes away.
        ostrel::testing::PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        FakeLocationService service(bus.address(), c.level);
        ASSERT_TRUE(service.serving());
        EXPECT_EQ(location_available(bus.address()), c.available);
    }
    EXPECT_FALSE(location_available("unix:path=/nonexistent/ostrel-no-bus")) << "no bus";
}

class DeviceMembers : public testing::ScriptContextTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    nlohmann::json json_of(const vesk::Value& value) {
        // A value that cannot be converted becomes JSON null, so the comparison fails instead of
        // an empty result being dereferenced.
        auto json = value.to_json();
        return json ? *json : nlohmann::json();
    }
    // The script's own JSON text, which keeps the property order.
    std::string stringify(const vesk::Value& value) {
        // "?" is not valid JSON text, so a failed set cannot match an expected record.
        if (!context_.global().set("record", value)) return "?";
        return text_of("JSON.stringify(record)");
    }
    vesk::Result<vesk::Value> call(std::string_view path) {
        return ov_member_operation(path)(vesk::CallInfo{context_, vesk::Value(), {}, vesk::Value()});
    }
};

TEST_F(DeviceMembers, ScreenSizesAreLogicalPixels) {
    struct Case {
        ScreenMetrics screen;
        nlohmann::json expected;
    };
    // The scale is the DPI over 96, and both sides are divided by it: 144 / 96 = 1.5, so 1440
    // becomes 960. A DPI of 0 counts as scale 1. A negative width becomes 0 while its DPI of 192
    // still gives scale 2.
    const Case cases[] = {
        {{2560, 1440, 144}, {{"width", 2560 / 1.5}, {"height", 960.0}, {"scale", 1.5}}},
        {{1920, 1080, 96}, {{"width", 1920.0}, {"height", 1080.0}, {"scale", 1.0}}},
        {{1280, 800, 0}, {{"width", 1280.0}, {"height", 800.0}, {"scale", 1.0}}},
        {{-5, 0, 192}, {{"width", 0.0}, {"height", 0.0}, {"scale", 2.0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(screen_info_record(context_, c.screen)), c.expected);
    // Until the window system answers, the default screen.
    install_screen_reader(nullptr);
    EXPECT_EQ(current_screen_metrics(), (ScreenMetrics{1920, 1080, 96}));
    install_screen_reader([] { return ScreenMetrics{3840, 2160, 192}; });
    EXPECT_EQ(current_screen_metrics(), (ScreenMetrics{3840, 2160, 192}));
}

TEST_F(DeviceMembers, RecordsKeepTheirPropertyOrder) {
    // Compared as text because nlohmann::json sorts its keys, so json_of would hide a change of
    // order.
    EXPECT_EQ(stringify(device_info_record(context_, {"b", "m", "f", "Linux", "v"})),
              R"({"brand":"b","model":"m","marketName":"f","osName":"Linux","osVersion":"v"})");
    // The two flags differ so that swapping them would show: the first is the location, the second
    // the Wi-Fi. Bluetooth is reported as false without being passed in.
    EXPECT_EQ(stringify(system_setting_record(context_, true, false)),
              R"({"bluetoothEnabled":false,"locationEnabled":true,"wifiEnabled":false})");
}

TEST_F(DeviceMembers, EveryMemberLooksUpItsAppFirstAndVibrateIsNotSupported) {
    register_device_operations();
    // This loop has to run before an instance is bound. vibrateShort fails here with the missing
    // context, not with E_NOT_SUPPORTED, which shows that the app is looked up first.
    for (const auto* path : {"getDeviceInfo", "getScreenInfo", "getSystemSetting", "vibrateShort", "host.appearance.get"}) {
        SCOPED_TRACE(path);
        auto failed = call(path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "OvApp runtime context not set in JSContext");
    }
    // Kept in a variable so that the instance lives through the calls below.
    auto instance = testing::bind_feature_table_instance(context_);
    for (const auto* path : {"vibrateShort", "vibrateLong"}) {
        SCOPED_TRACE(path);
        auto failed = call(path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, "E_NOT_SUPPORTED");
        // An ASSERT, because the next lines dereference the data.
        ASSERT_TRUE(failed.error().data);
        EXPECT_EQ((*failed.error().data)["bizCode"], 6000);
        EXPECT_EQ((*failed.error().data)["detail"], "vibrate is not supported on Linux yet");
    }
    auto info = call("getDeviceInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(json_of(*info)["osName"], "Linux");
}

}  // namespace
}  // namespace orvane::logic::device
