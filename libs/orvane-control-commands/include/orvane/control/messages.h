#pragma once
// The control channel's messages: one request naming a method, one response
// with its result or error. Both ends (the command line and the host's control
// server) write and read them with the two operations below.
//
// Wire form: one compact JSON object per line, members in this order:
//   {"type":"request","id":"1","method":"app.doctor","params":null}
//   {"type":"response","id":"1","result":...}   or   ...,"error":{"code":..,"message":..,"data":..}}
// The line end (one LF) is the caller's; the writer never produces a line break.
//
// Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_reader.h"

namespace orvane::control {

// JSON values on the channel keep their members in the order read or inserted.
using Json = nlohmann::ordered_json;

// One JSON value, held by pointer so that records carrying JSON need only the
// forward declarations. A default JsonValue is null. Copies are deep.
class JsonValue {
public:
    JsonValue();
    JsonValue(Json value);  // NOLINT: implicit, a JsonValue stands for its value
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    Json& get() { return *value_; }
    const Json& get() const { return *value_; }
    Json& operator*() { return *value_; }
    const Json& operator*() const { return *value_; }
    Json* operator->() { return value_.get(); }
    const Json* operator->() const { return value_.get(); }

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::unique_ptr<Json> value_;
};

struct ControlError {
    std::string code;    // lower-case words joined by "_": "bad_request", "not_found", ...
    std::string message;
    std::optional<JsonValue> data{};
    friend bool operator==(const ControlError&, const ControlError&) = default;
};

struct ControlRequest {
    std::string id;
    std::string method;                  // "<namespace>.<operation>", e.g. "app.doctor"
    std::optional<JsonValue> params{};   // none: not sent; a held null is sent as null
    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct ControlResponse {
    std::string id;                      // "" when the line answered was not a readable request
    std::optional<JsonValue> result{};
    std::optional<ControlError> error{};  // present: a failure, whatever `result` holds
    friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
};

using ControlMessage = std::variant<ControlRequest, ControlResponse>;

// Why a message could not be written: a text in it is not UTF-8. The text is
// the JSON writer's message.
struct MessageWriteError {
    enum class Kind : std::uint8_t { NotUtf8 };
    Kind kind = Kind::NotUtf8;
    std::string text;
    friend bool operator==(const MessageWriteError&, const MessageWriteError&) = default;
};
inline const std::string& to_string(const MessageWriteError& error) { return error.text; }

// The message as compact UTF-8 JSON without a line end. Strings escape only
// `"`, `\`, \b \t \n \f \r and other bytes below 0x20 (as \u00xx); everything
// else, non-ASCII included, is written as is. Error: NotUtf8.
std::expected<std::string, MessageWriteError> write_control_message(const ControlMessage& message);

// Reads one line (white space, CR and LF around the value are allowed). The
// tag `type` ("request" or "response") may stand anywhere among the members;
// other unknown members are ignored; JSON null in an optional field counts as
// absent. At most 127 nesting levels, the message's own object being the first.
// Every refusal is positioned: to_string() gives the reader's message followed
// by " at line L column C" (field errors found after the object was read point
// at its closing brace).
std::expected<ControlMessage, json::JsonError> parse_control_message(std::string_view line);

}  // namespace orvane::control
