// The control messages are an internally tagged union: the tag `type` may come
// after the record's members, so the members are held as read and decoded once
// the whole object is in.
#include "orvane/control/messages.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"

namespace orvane::control {

JsonValue::JsonValue() : value_(std::make_unique<Json>()) {}
JsonValue::JsonValue(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<Json>(*other.value_)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept : value_(std::make_unique<Json>()) { value_.swap(other.value_); }
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) *value_ = *other.value_;
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    value_.swap(other.value_);
    return *this;
}
JsonValue::~JsonValue() = default;
bool operator==(const JsonValue& a, const JsonValue& b) { return *a.value_ == *b.value_; }

namespace {

using json::JsonError;
using json::Reader;
using Members = json::HeldMembers;

constexpr std::string_view kMessageKinds[] = {"request", "response"};
constexpr std::string_view kMessageExpected = "internally tagged enum ControlMessage";

using json::Field;
using json::RecordSpec;
using json::Status;

Status read_text(Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }

// JSON null in an optional field counts as absent.
Status read_optional_value(Reader& r, std::optional<JsonValue>& out) {
    auto v = r.read_any_ordered();
    if (!v) return std::unexpected(v.error());
    if (v->is_null()) out.reset();
    else out = JsonValue(std::move(*v));
    return {};
}

json::Result<std::optional<ControlError>> read_error(Reader& r) {
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<ControlError>{};
    static constexpr Field kFields[] = {{"code", true}, {"message", true}, {"data"}};
    static constexpr RecordSpec kSpec{"ControlError", kFields};
    ControlError e;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_text(r, e.code);
            case 1: return read_text(r, e.message);
            default: return read_optional_value(r, e.data);
        }
    });
    if (!st) return std::unexpected(st.error());
    return std::optional<ControlError>(std::move(e));
}

// The record's members were held while the tag was looked for; they are read
// with the record readers once it is known.
std::expected<ControlMessage, std::string> decode_request(const Members& members) {
    static constexpr Field kFields[] = {{"id", true}, {"method", true}, {"params"}};
    static constexpr RecordSpec kSpec{"ControlRequest", kFields};
    ControlRequest request;
    auto st = json::read_held_record(members, kSpec, [&](std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return read_text(r, request.id);
            case 1: return read_text(r, request.method);
            default: return read_optional_value(r, request.params);
        }
    });
    if (!st) return std::unexpected(std::move(st.error().message));
    return request;
}

std::expected<ControlMessage, std::string> decode_response(const Members& members) {
    static constexpr Field kFields[] = {{"id", true}, {"result"}, {"error"}};
    static constexpr RecordSpec kSpec{"ControlResponse", kFields};
    ControlResponse response;
    auto st = json::read_held_record(members, kSpec, [&](std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return read_text(r, response.id);
            case 1: return read_optional_value(r, response.result);
            default: return json::read_into(response.error, read_error(r));
        }
    });
    if (!st) return std::unexpected(std::move(st.error().message));
    return response;
}

std::expected<ControlMessage, JsonError> read_message(Reader& r) {
    auto object = json::read_tagged_object(r, "type", kMessageKinds, kMessageExpected);
    if (!object) return std::unexpected(object.error());
    auto message = object->tag == 0 ? decode_request(object->members) : decode_response(object->members);
    // The record's own field errors point at its closing brace.
    if (!message) return std::unexpected(r.error(message.error()));
    return std::move(*message);
}

Json to_json(const ControlError& e) {
    Json out = Json::object();
    out["code"] = e.code;
    out["message"] = e.message;
    if (e.data) out["data"] = e.data->get();
    return out;
}

}  // namespace

std::expected<std::string, MessageWriteError> write_control_message(const ControlMessage& message) {
    Json out = Json::object();
    if (const auto* request = std::get_if<ControlRequest>(&message)) {
        out["type"] = "request";
        out["id"] = request->id;
        out["method"] = request->method;
        if (request->params) out["params"] = request->params->get();
    } else {
        const auto& response = std::get<ControlResponse>(message);
        out["type"] = "response";
        out["id"] = response.id;
        if (response.result) out["result"] = response.result->get();
        if (response.error) out["error"] = to_json(*response.error);
    }
    try {
        return out.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        // The strict writer fails on one thing only: a text that is not UTF-8.
        return std::unexpected(MessageWriteError{MessageWriteError::Kind::NotUtf8, e.what()});
    }
}

std::expected<ControlMessage, JsonError> parse_control_message(std::string_view line) {
    return json::parse_document(line, read_message);
}

}  // namespace orvane::control
