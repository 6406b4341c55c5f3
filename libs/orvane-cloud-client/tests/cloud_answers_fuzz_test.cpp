// The readers of the cloud service's answers (discovery, OAuth, identity,
// calls, the OTLP receiver) and of the identity display file: every input
// ends in a value or an error, and what is accepted reads back the same when
// written out again.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/function_reply.h"
#include "client/service_text.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/cloud/otlp_logs.h"
#include "ostrel/testing/fuzz.h"

namespace ostrel::cloud {
namespace {

using Json = nlohmann::ordered_json;

// The grammar's punctuation and the members the readers know.
ostrel::testing::FuzzOptions json_options(std::vector<std::string> members) {
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"null", "true", "false", "[", "]", "{", "}", ",", ":", "\"\"", "0", "-1", "1e400",
                          "\"\\u001b\"", "\"\\ud800\"", "18446744073709551616"};
    // Quoted, so that a mutation can put in a whole member name where chance would hardly spell
    // one.
    for (auto& member : members) options.dictionary.push_back("\"" + member + "\"");
    return options;
}

// `value` as JSON text; none when it holds text that is not UTF-8 (nlohmann
// refuses to write it, so no round trip is asked for).
std::optional<std::string> written(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// A missing text is written as null, so the round trips also require the readers to take null and
// absence as the same thing.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A reader's diagnostic: positioned, one line.
void expect_positioned(const std::string& error) {
    // The position lets a reader of the log find the fault in the answer, and a line break would
    // split the entry in two.
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}
void expect_positioned(const CloudClientError& error) {
    EXPECT_EQ(error.kind, CloudClientError::Kind::Malformed) << error.text;
    // The text is a std::string, so this calls the overload above and not itself.
    expect_positioned(error.text);
}

// What a service said, as the host logs or shows it: no control character,
// at most the bound.
void expect_service_text(std::string_view text, std::size_t bound) {
    // The bound is in bytes, so text outside ASCII reaches it with fewer characters.
    EXPECT_LE(text.size(), bound);
    // The bytes are taken as unsigned because plain char may be signed, and then the bytes of
    // UTF-8 text from 0x80 up would be negative and fail the comparison with 0x20.
    for (const unsigned char c : text) ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "control character in: " << text;
}

TEST(Fuzz, DiscoveryConfig) {
    // The seeds hold the same kind of answer as an object and as an array in field order, one with
    // an unknown member, and the empty object.
    const std::vector<std::string> seeds = {
        R"({"authorization_endpoint":"https://a/authorize","token_endpoint":"https://a/token",
            "revocation_endpoint":null,"idinfo_endpoint":"https://a/idinfo","quennet_endpoint":"https://q",
            "mqtt":{"urls":["wss://m"],"server_name":"m","ca_cert_pem":null}})",
        R"(["https://a/authorize","https://a/token",null,"https://a/idinfo",null,[["wss://m"],null,"pem"]])",
        R"({"token_endpoint":"https://a/token","extra":1})",
        "{}",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto config = parse_discovery_config(body);
            if (!config) return expect_positioned(config.error());
            Json object = Json::object();
            object["authorization_endpoint"] = text_or_null(config->authorization_endpoint);
            object["token_endpoint"] = text_or_null(config->token_endpoint);
            object["revocation_endpoint"] = text_or_null(config->revocation_endpoint);
            object["idinfo_endpoint"] = text_or_null(config->idinfo_endpoint);
            object["quennet_endpoint"] = text_or_null(config->quennet_endpoint);
            // Left out when absent, while the texts above are written as null, so both ways of
            // saying "none" are read back.
            if (config->mqtt)
                object["mqtt"] = Json{{"urls", config->mqtt->urls},
                                      {"server_name", text_or_null(config->mqtt->server_name)},
                                      {"ca_cert_pem", text_or_null(config->mqtt->ca_cert_pem)}};
            const auto text = written(object);
            if (!text) return;
            auto again = parse_discovery_config(*text);
            ASSERT_TRUE(again) << *text << ": " << again.error().text;
            // The comparison is between the two values read, not with the input, so unknown
            // members and spacing lost in the first reading do not matter.
            EXPECT_EQ(*again, *config) << *text;
        },
        json_options({"authorization_endpoint", "token_endpoint", "revocation_endpoint", "idinfo_endpoint",
                      "quennet_endpoint", "mqtt", "urls", "server_name", "ca_cert_pem"}));
}

TEST(Fuzz, TokenAnswers) {
    const std::vector<std::string> seeds = {
        R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":3600})",
        R"({"access_token":"a","refresh_token":null,"expires_in":18446744073709551615,"scope":"x"})",
        R"(["a","r","Bearer",60])",
        R"({"refresh_token":"r"})",
    };
    // The fixed start of the message, which includes the name passed to the reader as its second
    // argument.
    const std::string prefix = "Cloud service returned an invalid token answer. (";
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view body) {
            auto tokens = parse_token_response(body, "token answer");
            if (!tokens) {
                EXPECT_EQ(tokens.error().code, "E_NETWORK");
                const auto& message = tokens.error().message;
                ASSERT_TRUE(message.starts_with(prefix) && message.ends_with(")")) << message;
                // The bound is the fixed start, the service text at its longest, and one byte for
                // the closing bracket.
                expect_service_text(message, prefix.size() + kMaxServiceTextBytes + 1);
                return;
            }
            Json object{{"access_token", tokens->access_token},
                        {"refresh_token", text_or_null(tokens->refresh_token)},
                        {"token_type", text_or_null(tokens->token_type)}};
            // Written as an integer and not by way of a double, so a value such as
            // 18446744073709551615 from the seeds keeps its last digit.
            object["expires_in"] = tokens->expires_in ? Json(*tokens->expires_in) : Json(nullptr);
            const auto text = written(object);
            if (!text) return;
            auto again = parse_token_response(*text, "token answer");
            ASSERT_TRUE(again) << *text << ": " << again.error().message;
            EXPECT_EQ(again->access_token, tokens->access_token);
            EXPECT_EQ(again->refresh_token, tokens->refresh_token);
            EXPECT_EQ(again->token_type, tokens->token_type);
            EXPECT_EQ(again->expires_in, tokens->expires_in);
        },
        json_options({"access_token", "refresh_token", "token_type", "expires_in"}));
}

TEST(Fuzz, OAuthErrors) {
    // The second seed carries terminal escapes, a line break and 600 characters of filler, so the
    // check for one bounded line has hostile text to work on from the start.
    const std::vector<std::string> seeds = {
        R"({"error":"authorization_pending"})",
        R"({"error":"weird\u001b[31m\r\nFORGED LOG LINE","error_description":"\u001b[2J)" + std::string(600, 'x') +
            R"("})",
        R"(["slow_down","wait"])",
        R"({"error_description":"no code"})",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto error = parse_oauth_error(body);
            // This reader gives no diagnostic for an answer that is not an OAuth error, so there
            // is nothing further to check.
            if (!error) return;
            // However the service words it, the message is one bounded line.
            expect_service_text(oauth_error_message(*error), kMaxServiceTextBytes);
            const auto text = written(Json{{"error", error->error},
                                           {"error_description", text_or_null(error->error_description)}});
            if (!text) return;
            auto again = parse_oauth_error(*text);
            ASSERT_TRUE(again) << *text;
            EXPECT_EQ(again->error, error->error);
            EXPECT_EQ(again->error_description, error->error_description);
        },
        json_options({"error", "error_description"}));
}

TEST(Fuzz, IdInfoAnswers) {
    const std::vector<std::string> seeds = {
        R"({"tenant":{"id":"t","name":"T","short_name":"S","logo_url":"https://l"},
            "user":{"id":"u","name":"Ann","avatar":""},"extra":{"b":[1,2.5,null],"a":"x"}})",
        R"({"tenant":["t","T","S","L"],"user":null})",
        R"({"tenant":{"id":"t","name":null},"extra":null,"unknown":{"deep":[[]]}})",
        R"({"user":{"id":"u","name":"n","avatar":"a"}})",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto info = parse_idinfo_response(body);
            if (!info) return expect_positioned(info.error());
            // The extra members are kept as compact JSON text.
            const auto extra = Json::parse(info->extra, nullptr, false);
            ASSERT_FALSE(extra.is_discarded()) << info->extra;
            Json object{{"tenant", {{"id", info->tenant.id},
                                    {"name", info->tenant.name},
                                    {"short_name", info->tenant.short_name},
                                    {"logo_url", info->tenant.logo_url}}}};
            object["user"] = info->user ? Json{{"id", info->user->id}, {"name", info->user->name},
                                               {"avatar", info->user->avatar}}
                                        : Json(nullptr);
            // Put in as JSON and not as a string, the way the service sends it.
            object["extra"] = extra;
            const auto text = written(object);
            if (!text) return;
            auto again = parse_idinfo_response(*text);
            ASSERT_TRUE(again) << *text << ": " << again.error().text;
            EXPECT_EQ(again->tenant, info->tenant);
            EXPECT_EQ(again->user, info->user);
            // Parsed before comparing, so two spellings of the same value count as equal.
            EXPECT_EQ(Json::parse(again->extra), extra) << again->extra;
        },
        json_options({"tenant", "user", "extra", "id", "name", "short_name", "logo_url", "avatar"}));
}

TEST(Fuzz, CloudErrorAnswers) {
    const std::vector<std::string> seeds = {
        R"({"error":"invalid_token","message":"expired"})",
        R"(["forbidden",null])",
        R"({"message":"no error"})",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto error = parse_cloud_error_response(body);
            if (!error) {
                expect_positioned(error.error());
                return;
            }
            // What the identity check makes of it for the script and the log.
            const auto failed = idinfo_error_from_response(401, body);
            EXPECT_EQ(failed.code, "E_PERMISSION_DENIED");
            // The bound is the length of the fixed words around the service's text plus the
            // longest such text.
            expect_service_text(failed.message, std::string_view("Cloud IdInfo failed. ()").size() + kMaxServiceTextBytes);
            const auto text = written(Json{{"error", error->error}, {"message", text_or_null(error->message)}});
            if (!text) return;
            auto again = parse_cloud_error_response(*text);
            ASSERT_TRUE(again) << *text << ": " << again.error().text;
            EXPECT_EQ(again->error, error->error);
            EXPECT_EQ(again->message, error->message);
        },
        json_options({"error", "message"}));
}

TEST(Fuzz, InvokeEnvelopes) {
    // The third seed gives the error as an array of its nine members in field order, so a mutation
    // can reach the reader's positional form too.
    const std::vector<std::string> seeds = {
        R"({"ok":true,"result":{"z":1,"a":[true,null,"s"]}})",
        R"({"ok":false,"error":{"kind":"business","message":"no","code":"E_X","status":409,"locale":"en",
            "details":{"k":[1]},"retryable":false,"requestId":"r-1","notStarted":true}})",
        R"([false,null,["platform","m","DELEGATE_NOT_ALLOWED",403,null,null,null,null,null]])",
        R"({"ok":true})",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto envelope = parse_invoke_envelope(body);
            if (!envelope) return expect_positioned(envelope.error());
            // The result is kept as JSON text and has to parse even when the envelope had no
            // result member.
            const auto result = Json::parse(envelope->result, nullptr, false);
            ASSERT_FALSE(result.is_discarded()) << envelope->result;
            Json object{{"ok", envelope->ok}, {"result", result}};
            if (const auto& e = envelope->error) {
                Json error{{"kind", text_or_null(e->kind)},     {"message", text_or_null(e->message)},
                           {"code", text_or_null(e->code)},     {"locale", text_or_null(e->locale)},
                           {"requestId", text_or_null(e->request_id)}};
                error["status"] = e->status ? Json(*e->status) : Json(nullptr);
                // Parsed with exceptions on, unlike the result above: details that are not valid
                // JSON would throw and fail the test.
                error["details"] = e->details ? Json::parse(*e->details) : Json(nullptr);
                error["retryable"] = e->retryable ? Json(*e->retryable) : Json(nullptr);
                error["notStarted"] = e->not_started ? Json(*e->not_started) : Json(nullptr);
                object["error"] = error;
                // The message a script is shown.
                if (const auto message = cloud_error_message(e)) expect_service_text(*message, kMaxServiceTextBytes);
            } else {
                object["error"] = nullptr;
            }
            const auto text = written(object);
            if (!text) return;
            auto again = parse_invoke_envelope(*text);
            ASSERT_TRUE(again) << *text << ": " << again.error();
            EXPECT_EQ(again->ok, envelope->ok);
            // Compared as text, so the form in which the reader keeps a result must not change
            // when it is written out and read once more.
            EXPECT_EQ(again->result, envelope->result);
            EXPECT_EQ(again->error, envelope->error);
        },
        json_options({"ok", "result", "error", "kind", "message", "code", "status", "locale", "details",
                      "retryable", "requestId", "notStarted"}));
}

// A protobuf varint.
std::string varint(std::uint64_t value) {
    // Seven bits go into each byte, lowest group first, and the top bit says that more bytes
    // follow. 300 becomes 0xAC 0x02. The loop runs at least once, so zero still gives one byte.
    std::string out;
    do {
        const auto low = static_cast<char>(value & 0x7f);
        // Shifted before the byte is stored, because the top bit depends on whether anything is
        // left.
        value >>= 7;
        out.push_back(static_cast<char>(low | (value ? 0x80 : 0)));
    } while (value);
    return out;
}

std::string length_field(std::uint32_t field, std::string_view bytes) {
    // The key is the field number shifted by three with wire type 2 in the low bits, then come the
    // length and the bytes. Field 2 with "abc" becomes 0x12 0x03 and the three letters.
    return varint(field << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

TEST(Fuzz, OtlpLogsResponses) {
    // Field 1 is a plain number, wire type 0, and field 2 a text: three records refused and the
    // reason.
    const std::string partial = varint(1 << 3) + varint(3) + length_field(2, "3 records refused");
    // The later seeds add a known field number with a wrong wire type, field 1 given twice, a
    // number filling all 64 bits, unknown fields to skip, and wire type 3, which opens a group.
    const std::vector<std::string> seeds = {
        "",
        length_field(1, partial),
        length_field(1, partial) + varint(2 << 3 | 5) + "abcd" + length_field(1, varint(1 << 3) + varint(~0ull)),
        varint(9 << 3 | 1) + "12345678" + length_field(7, "ignored"),
        length_field(1, varint(1 << 3 | 3)),
    };
    ostrel::testing::FuzzOptions options;
    // The zero byte is built with a length, since the literal "\0" would turn into an empty
    // string.
    options.dictionary = {varint(1 << 3 | 2), varint(1 << 3), varint(2 << 3 | 2), "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01",
                          "\xff\xff\xff\xff\x0f", std::string(1, '\0')};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto success = read_otlp_logs_response(body);
            // The general field reader runs on the same bytes, so that the two can be held against
            // each other.
            auto fields = read_proto_fields(body);
            if (!success) {
                EXPECT_EQ(success.error().kind, CloudClientError::Kind::Malformed);
                EXPECT_FALSE(success.error().text.empty());
                return;
            }
            ASSERT_TRUE(fields) << "a response read whole from fields that do not read: " << fields.error().text;
            for (const auto& field : *fields) {
                // Protobuf field numbers start at 1.
                EXPECT_NE(field.field, 0u);
                if (field.wire == 2) {
                    // The bytes are a view into the body, not a copy. Both ends must lie within
                    // it, or a forged length would make the reader look past the input.
                    EXPECT_GE(field.bytes.data(), body.data());
                    EXPECT_LE(field.bytes.data() + field.bytes.size(), body.data() + body.size());
                }
            }
            // Written back in its shortest form, it reads the same.
            std::string inner = success->rejected ? varint(1 << 3) + varint(static_cast<std::uint64_t>(success->rejected))
                                                  : std::string();
            if (!success->error_message.empty()) inner += length_field(2, success->error_message);
            // With nothing to report, the whole response is empty, and it must read the same as
            // one without field 1.
            auto again = read_otlp_logs_response(inner.empty() ? std::string() : length_field(1, inner));
            ASSERT_TRUE(again) << again.error().text;
            EXPECT_EQ(*again, *success);
        },
        options);
}

TEST(Fuzz, CachedIdentityDisplays) {
    // The user name is left unset, so the first seed also covers a member without a value.
    IdentityDisplay display;
    display.tenant_name = "Tenant";
    display.tenant_short_name = "T";
    display.logo_url = "https://l";
    display.user_id = "u";
    display.user_avatar = "https://a";
    const std::vector<std::string> seeds = {
        cached_identity_display_text(display),
        R"({"version":1,"tenant_name":"","tenant_short_name":"","logo_url":"","user_id":null})",
        R"({"version":2,"tenant_name":"x","tenant_short_name":"","logo_url":""})",
        R"([1,"t","s","l","u","n","a"])",
    };
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            auto read = parse_cached_identity_display(text);
            if (!read) return;
            EXPECT_EQ(read->extra, "{}") << "the file never holds the extra members";
            // Written out, it reads back the same, and writing that gives the same text.
            const auto file = cached_identity_display_text(*read);
            auto again = parse_cached_identity_display(file);
            ASSERT_TRUE(again) << file << ": " << again.error().text;
            // This holds for whatever text was accepted: one pass through the writer must settle
            // the file, or it would change each time it is rewritten.
            EXPECT_EQ(cached_identity_display_text(*again), file);
            // The fields themselves are compared when each is valid UTF-8. Other bytes cannot be
            // put into JSON unchanged, so for them just the text has to be stable.
            if (written(Json(read->tenant_name)) && written(Json(read->tenant_short_name)) &&
                written(Json(read->logo_url)) && written(text_or_null(read->user_id)) &&
                written(text_or_null(read->user_name)) && written(text_or_null(read->user_avatar))) {
                EXPECT_EQ(*again, *read) << file;
            }
        },
        json_options({"version", "tenant_name", "tenant_short_name", "logo_url", "user_id", "user_name",
                      "user_avatar"}));
}

}  // namespace
}  // namespace ostrel::cloud
