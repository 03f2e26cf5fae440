/*
 * Reads the string members of one JSON object in a strict recursive-descent pass. ObjectStrings
 * walks the top-level members, JsonReader::String decodes each key and string value with its
 * escapes into UTF-8, and JsonReader::Value passes over every other value, nested ones included.
 * The reader holds a single position in the text, and Take, Peek and AtEnd skip JSON whitespace
 * before they look. Any syntax error, or any text after the closing brace, makes every result none
 * instead of keeping the members read so far.
 */
#include "tiles/object_strings.h"

#include <cstdint>

namespace keelson::tiles {
namespace {

// A strict reader of one JSON value (RFC 8259); false on anything else.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool AtEnd() {
        Space();
        return at_ == text_.size();
    }
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Peek(char c) {
        Space();
        return at_ < text_.size() && text_[at_] == c;
    }

    // Copies raw bytes up to the closing quote; a control character below 0x20 must be escaped,
    // and text that ends before the quote fails.
    bool String(std::string& out) {
        out.clear();
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ == text_.size()) return false;
            switch (text_[at_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {  // a surrogate pair
                        uint32_t low = 0;
                        if (!(Take('\\') && at_ < text_.size() && text_[at_++] == 'u' && Hex4(low) && low >= 0xDC00 &&
                              low <= 0xDFFF)) {
                            return false;
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    Utf8(code, out);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Any value, passed over; a string's text in `text` when it is one.
    bool Value(std::string& text, bool& isString, int depth = 0) {
        isString = false;
        // Nesting deeper than 64 levels fails, which bounds the recursion on deeply nested text.
        if (depth > 64) return false;
        if (Peek('"')) {
            isString = true;
            return String(text);
        }
        std::string ignored;
        bool nested = false;
        if (Take('{')) {
            // An empty object or array is accepted; otherwise members are read while a comma
            // follows, so a trailing comma fails at the next String or Value.
            if (Take('}')) return true;
            do {
                if (!String(ignored) || !Take(':') || !Value(ignored, nested, depth + 1)) return false;
            } while (Take(','));
            return Take('}');
        }
        if (Take('[')) {
            if (Take(']')) return true;
            do {
                if (!Value(ignored, nested, depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        // Peek has already skipped whitespace, so the literal is matched at the value's first
        // character.
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return true;
            }
        }
        // Anything else must be a number, or the text is not JSON.
        return Number();
    }

private:
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }
    // The JSON number grammar: an optional minus, a single 0 or a run of digits, then an optional
    // fraction and an optional exponent, each of which needs at least one digit. For "01" only the
    // 0 is read, and the 1 then fails the caller's next Take.
    bool Number() {
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!Digits()) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!Digits()) return false;
        }
        return true;
    }
    // Shifts four hex digits into code, which the caller starts at zero; fewer than four
    // characters left fails before anything is read.
    bool Hex4(uint32_t& code) {
        if (text_.size() - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    // The UTF-8 bytes of a code point, one to four by range: 0xE9 becomes 0xC3 0xA9.
    static void Utf8(uint32_t code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

std::vector<std::optional<std::string>> ObjectStrings(std::string_view json, const std::vector<std::string_view>& names) {
    std::vector<std::optional<std::string>> found(names.size());
    JsonReader reader(json);
    // Text that does not start with an object leaves every entry none.
    if (!reader.Take('{')) return found;
    std::string key, value;
    bool isString = false;
    if (!reader.Take('}')) {
        do {
            // On a syntax error a fresh vector is returned in place of found, so members read
            // before the error do not reach the result.
            if (!reader.String(key) || !reader.Take(':') || !reader.Value(value, isString)) return decltype(found)(names.size());
            // A name can match a later duplicate key: a string value overwrites the entry, and any
            // other value resets it to none.
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i] != key) continue;
                if (isString) {
                    found[i] = value;
                } else {
                    found[i].reset();
                }
            }
        } while (reader.Take(','));
        if (!reader.Take('}')) return decltype(found)(names.size());
    }
    // Text left after the object makes the whole text invalid.
    if (!reader.AtEnd()) return decltype(found)(names.size());
    return found;
}

}  // namespace keelson::tiles
