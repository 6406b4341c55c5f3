#include "ostrel/tv/bridge/errors.h"

#include "orvane/app_context/state_dir.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {

std::string tv_code_text(std::string_view kind_name) {
    std::string out = "E_TV";
    for (char c : kind_name) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(c);
        } else if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

vesk::Error tv_api_error(std::string_view code, std::string_view message) {
    std::string text(code);
    text += ": ";
    text += message;
    return vesk::host_error("E_ERROR", std::move(text));
}

vesk::Error tv_api_error_from(std::string_view code, const std::string& failure) { return tv_api_error(code, failure); }

vesk::Error tv_api_error_from(std::string_view code, const std::error_code& failure) {
    return tv_api_error(code, failure.message());
}

vesk::Error tv_error_to_api(TvError error) {
    const std::string code =
        error.kind == TvErrorKind::NotPaired ? std::string(kCodeUnauthorized) : tv_code_text(kind_name(error.kind));
    return tv_api_error(code, error.message);
}

vesk::Error adb_error_to_api(adb::AdbError error) { return tv_api_error(tv_code_text(adb::kind_name(error.kind)), error.message); }

std::expected<std::filesystem::path, vesk::Error> tv_state_file(std::string_view name) {
    auto dir = orvane::app_context::app_state_dir();
    if (!dir) return std::unexpected(tv_api_error_from(kCodeIo, to_string(dir.error())));
    return *dir / name;
}

}  // namespace ostrel::tv::bridge
