#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// One flat JSON object, built field by field in the order given.
namespace zqctl {

// A JSON string literal. Bytes outside printable ASCII are escaped as \u00XX,
// so the output is plain ASCII whatever the input.
std::string JsonQuote(std::string_view text);

class JsonObject {
public:
    JsonObject& Number(std::string_view key, int64_t value);
    JsonObject& Text(std::string_view key, std::string_view value);
    JsonObject& Bool(std::string_view key, bool value);
    // A number and, next to it as "<key>_text", how people write it.
    JsonObject& NumberAndText(std::string_view key, int64_t value, std::string_view text);
    // `json` is already a JSON value (array, object).
    JsonObject& Raw(std::string_view key, std::string_view json);
    std::string Str() const { return "{" + m_body + "}"; }

private:
    void Key(std::string_view key);
    std::string m_body;
};

}  // namespace zqctl
