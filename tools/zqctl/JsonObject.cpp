/*
 * Builds the text of a JSON object by appending quoted keys and their values to m_body. Each
 * method returns the object, so calls chain, and JsonQuote escapes strings for it.
 */
#include "JsonObject.h"

#include <cstdio>
#include <string>

namespace zqctl {

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

void JsonObject::Key(std::string_view key) {
    // A comma goes before each pair except the first.
    if (!m_body.empty()) m_body += ',';
    m_body += JsonQuote(key);
    m_body += ':';
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
    Key(key);
    m_body += JsonQuote(value);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }

JsonObject& JsonObject::NumberAndText(std::string_view key, int64_t value, std::string_view text) {
    Number(key, value);
    // Adds a second key with "_text" appended: "code" yields both "code" and "code_text".
    return Text(std::string(key) + "_text", text);
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    Key(key);
    m_body += json;
    return *this;
}

}  // namespace zqctl
