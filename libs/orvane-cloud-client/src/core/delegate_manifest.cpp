#include "ostrel/cloud/delegate_manifest.h"

#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_reader.h"
#include "orvane/base/text.h"

namespace ostrel::cloud {
namespace {

using Json = nlohmann::ordered_json;

// A name that counts: a string that is not empty and has no white space at
// either end.
const std::string* clean_name(const Json& element) {
    if (!element.is_object()) return nullptr;
    const auto it = element.find("name");
    if (it == element.end() || !it->is_string()) return nullptr;
    const auto& name = it->get_ref<const std::string&>();
    if (name.empty() || orvane::base::trim_white_space(name) != name) return nullptr;
    return &name;
}

}  // namespace

std::optional<FunctionEffect> parse_function_effect(std::string_view text) {
    if (text == "read") return FunctionEffect::Read;
    if (text == "write") return FunctionEffect::Write;
    if (text == "sensitive") return FunctionEffect::Sensitive;
    return std::nullopt;
}

std::optional<std::string> check_delegate_entry(const Json& value, std::string_view label) {
    if (!value.is_object()) return fmt::format("{} must be an object", label);
    const auto effect = value.find("effect");
    if (effect == value.end() || !effect->is_string() ||
        !parse_function_effect(effect->get_ref<const std::string&>()))
        return fmt::format(R"({}.effect must be "read", "write" or "sensitive")", label);
    const auto delegate = value.find("delegate");
    if (delegate == value.end() || !delegate->is_boolean() || !delegate->get<bool>())
        return fmt::format("{}.delegate must be true", label);
    return std::nullopt;
}

std::expected<DelegateManifest, CloudClientError> parse_delegate_manifest(std::string_view body) {
    auto read = orvane::json::parse_document(body, [](orvane::json::Reader& r) { return r.read_any_ordered(); });
    if (!read) return std::unexpected(malformed("invalid manifest JSON: " + read.error().to_string()));
    Json root = std::move(*read);
    if (!root.is_object()) return std::unexpected(malformed("manifest root must be an object"));
    const auto functions_it = root.find("functions");
    if (functions_it == root.end() || !functions_it->is_array())
        return std::unexpected(malformed("manifest functions must be an array"));

    std::map<std::string, std::size_t> counts;
    for (const auto& element : *functions_it)
        if (const auto* name = clean_name(element)) ++counts[*name];

    DelegateManifest manifest;
    Json elements = std::exchange(*functions_it, Json::array());
    std::vector<std::pair<std::string, Json>> candidates;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto& element = elements[i];
        const auto label = fmt::format("functions[{}]", i);
        const auto name_it = element.is_object() ? element.find("name") : element.end();
        if (!element.is_object() || name_it == element.end() || !name_it->is_string() ||
            orvane::base::is_blank(name_it->get_ref<const std::string&>())) {
            manifest.left_out_.push_back(label + ".name must be a non-empty string");
            continue;
        }
        std::string name = name_it->get<std::string>();
        if (orvane::base::trim_white_space(name) != name) {
            manifest.left_out_.push_back(
                fmt::format("{}.name '{}' must not contain surrounding whitespace", label, name));
            continue;
        }
        if (auto message = check_delegate_entry(element, fmt::format("{} ('{}')", label, name))) {
            manifest.left_out_.push_back(std::move(*message));
            continue;
        }
        candidates.emplace_back(std::move(name), std::move(element));
    }
    for (auto& [name, element] : candidates) {
        auto& count = counts[name];
        if (count == 1) {
            functions_it->push_back(std::move(element));
        } else if (count > 1) {
            manifest.left_out_.push_back(fmt::format("function '{}' is listed more than once", name));
            count = 0;
        }
    }
    if (const auto upload = root.find("upload"); upload != root.end() && !upload->is_null()) {
        if (auto message = check_delegate_entry(*upload, "upload")) {
            manifest.left_out_.push_back(std::move(*message));
            root.erase("upload");
        }
    }
    manifest.document_ = std::make_shared<const Json>(std::move(root));
    return manifest;
}

std::optional<Json> delegate_upload(const DelegateManifest& manifest) {
    const auto& document = manifest.document();
    const auto upload = document.find("upload");
    if (upload == document.end() || upload->is_null()) return std::nullopt;
    return *upload;
}

std::optional<Json> find_delegate_function(const DelegateManifest& manifest, std::string_view name) {
    if (name == "upload") return delegate_upload(manifest);
    const auto wanted = orvane::base::trim_white_space(name);
    if (wanted.empty()) return std::nullopt;
    for (const auto& entry : manifest.document().at("functions")) {
        const auto it = entry.find("name");
        if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == wanted) return entry;
    }
    return std::nullopt;
}

}  // namespace ostrel::cloud
