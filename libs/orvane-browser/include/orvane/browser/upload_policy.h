#pragma once
// Which local files a page's file input may be given. The host installs one
// policy for the process; until it does, every file upload is refused.
//
// Threads: any thread. The slot is filled once and never emptied.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::browser {

inline constexpr std::string_view kUploadsNotAllowed = "the host has not allowed file uploads";

class UploadPolicy {
public:
    virtual ~UploadPolicy() = default;
    // None when `file` may be handed to the page; else why not.
    virtual std::optional<std::string> refusal(const std::filesystem::path& file) const = 0;
};

// Installs `policy` unless one is installed; then `policy` is handed back
// (null when this one was installed).
std::unique_ptr<UploadPolicy> install_upload_policy(std::unique_ptr<UploadPolicy> policy);

// Whether a policy is installed.
bool upload_policy_installed();

// The installed policy's answer for `file`; with none installed,
// "the host has not allowed file uploads".
std::optional<std::string> upload_refusal(const std::filesystem::path& file);

}  // namespace orvane::browser
