#pragma once
// The machine as Linux describes it: firmware names from sysfs, the OS from
// os-release and the kernel, wireless interfaces and whether the location
// service can give a position.
//
// Threads: any. The cached record is computed once per process.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::logic::device {

struct DeviceInfo {
    std::string brand;        // sys_vendor, else "Unknown"
    std::string model;        // product_name, else the machine ("x86_64")
    std::string market_name;  // product_family, else the model
    std::string os_name;      // "Linux"
    // The kernel release followed by " (<PRETTY_NAME>)" when os-release has
    // one; the pretty name alone when the release is empty.
    std::string os_version;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct KernelName {
    std::string release;  // uname -r
    std::string machine;  // uname -m
};

// Reads <root>/sys/class/dmi/id/{sys_vendor,product_name,product_family} and
// <root>/etc/os-release (falling back to <root>/usr/lib/os-release); a file
// that is missing, unreadable or blank counts as absent.
DeviceInfo read_device_info(const std::filesystem::path& root, const KernelName& kernel);

// read_device_info("/", uname), computed on the first call and then kept.
const DeviceInfo& cached_device_info();

// Whether any <root>/sys/class/net/<interface>/wireless exists: an adapter's
// presence, whatever its radio does. Never fails.
bool wireless_interface_present(const std::filesystem::path& root = "/");

// Whether the location service offers any accuracy (its manager's
// AvailableAccuracyLevel above 0) on the bus at `bus_address`, or on the
// system bus when none is given. No bus, no service or any failure: false.
bool location_available(const std::optional<std::string>& bus_address = std::nullopt);

}  // namespace orvane::logic::device
