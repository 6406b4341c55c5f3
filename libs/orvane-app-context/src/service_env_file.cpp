// Reading `service-env.json`.
#include <sys/stat.h>

#include <string>

#include "orvane/app_context/service_env.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/json_text.h"
#include "orvane/base/text.h"

namespace orvane::app_context {
namespace {

// `{"serviceEnv": "..."}`; other members ignored; also `["..."]`.
json::Result<std::string> parse_persisted_override(std::string_view text) {
    static constexpr json::Field kFields[] = {{"serviceEnv", true}};
    static constexpr json::RecordSpec kSpec{"PersistedOverride", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<std::string> {
        std::string value;
        // A single field is listed, so the index passed in needs no check.
        auto status = json::read_record(r, kSpec, [&](std::size_t) -> json::Status {
            auto s = r.read_string();
            if (!s) return std::unexpected(std::move(s.error()));
            value = std::move(*s);
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return value;
    });
}

}  // namespace

std::filesystem::path service_env_file_path(const std::filesystem::path& data_dir) {
    return data_dir / "app_state" / "service-env.json";
}

// Three outcomes: nullopt when stat fails, an environment when the stored word is dev or prod, and
// an error for everything else, so a damaged file is not taken for an absent one.
std::expected<std::optional<ServiceEnv>, ServiceEnvError> load_service_env(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = service_env_file_path(data_dir);
    struct stat st {};
    // Each failure of stat ends here, not just a file that does not exist. Once stat succeeds, a
    // failed read below is an io error instead of nullopt.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;

    auto content = base::read_file_bytes(path, base::kMaxStateFileBytes);
    if (!content) return std::unexpected(ServiceEnvError::io("read " + path.string() + ": " + content.error().message()));
    // Checked before parsing, so that bad bytes are reported as a failed read and not as a JSON
    // error.
    if (!base::is_valid_utf8(*content)) {
        return std::unexpected(
            ServiceEnvError::io("read " + path.string() + ": stream did not contain valid UTF-8"));
    }

    auto value = parse_persisted_override(*content);
    if (!value) return std::unexpected(ServiceEnvError::io("parse " + path.string() + ": " + value.error().to_string()));

    // White space around the word is dropped, but case counts: " dev " gives Dev, while "Dev" and
    // "" are refused. The error quotes the value as stored, untrimmed.
    const std::string_view word = base::trim_white_space(*value);
    if (word == "dev") return ServiceEnv::Dev;
    if (word == "prod") return ServiceEnv::Prod;
    return std::unexpected(
        ServiceEnvError::invalid("service environment " + json::debug_quote(*value) + " is not dev or prod"));
}

}  // namespace orvane::app_context
