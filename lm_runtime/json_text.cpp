/*
 * Turns JSON text into a tree of Json nodes with a recursive-descent parser, and turns plain text
 * into a quoted JSON string. parseJson runs one Parser over the caller's text; value() looks at
 * the next character and hands over to the string, number, array or object reader, and the last
 * two call value() again for nested items. The readers share one cursor that only moves forward,
 * so after a false there is no retry and the whole parse is given up. Nodes are filled in place,
 * and parseJson drops a half-built tree on failure.
 */
#include "lm_runtime/json_text.h"

#include <cstdio>
#include <cstdlib>

namespace orv::lm {

// Linear search in document order, so the first of two equal keys wins. The pointer leads into
// this node's own storage and dies with it or when the object vector changes.
const Json* Json::find(const std::string& key) const {
    if (type != Type::Object)
        return nullptr;
    for (const auto& [k, v] : object)
        if (k == key)
            return &v;
    return nullptr;
}

namespace {

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    bool parseDocument(Json& out) {
        if (!value(out, 0))
            return false;
        skipSpace();
        // Anything but white space after the first value is refused, so "1 2" fails.
        return pos_ == s_.size();
    }

private:
    // Bounds the recursion, and so the stack used by hostile or broken nesting. The outermost
    // value has depth 0, so 65 nested arrays parse and the 66th, at depth 65, is refused.
    static constexpr int kMaxDepth = 64;

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // The cursor moves only on a full match. A tail shorter than the word compares unequal, and
    // callers have already checked that pos_ is inside the text, which compare() needs.
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0)
            return false;
        pos_ += n;
        return true;
    }

    bool value(Json& out, int depth) {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (pos_ >= s_.size())
            return false;
        char c = s_[pos_];
        if (c == '{')
            return objectValue(out, depth);
        if (c == '[')
            return arrayValue(out, depth);
        if (c == '"') {
            out.type = Json::Type::String;
            return stringValue(out.string);
        }
        if (c == 't' && literal("true")) {
            out.type = Json::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (c == 'f' && literal("false")) {
            out.type = Json::Type::Bool;
            // boolean is left at its default, which holds because each node passed in is freshly
            // made.
            return true;
        }
        if (c == 'n' && literal("null")) {
            out.type = Json::Type::Null;
            return true;
        }
        // Also the way out for unknown characters and misspelt words: "tru" reaches numberValue,
        // which finds no number character and fails.
        return numberValue(out);
    }

    // Gathers a run of number-like characters first and lets strtod judge it. The run counts only
    // if strtod uses all of it: "1-2" is gathered whole, strtod stops at the second character, and
    // the value is refused. A lone "-" fails earlier, on the digits flag.
    bool numberValue(Json& out) {
        size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-')
            ++pos_;
        bool digits = false;
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
                                    s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
            digits = true;
            ++pos_;
        }
        if (!digits)
            return false;
        std::string text = s_.substr(start, pos_ - start);
        char* end = nullptr;
        out.number = std::strtod(text.c_str(), &end);
        out.type = Json::Type::Number;
        return end && *end == '\0';
    }

    bool hex4(unsigned& v) {
        if (pos_ + 4 > s_.size())
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Leading byte first, then six bits per following byte: 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool stringValue(std::string& out) {
        ++pos_;  // opening quote
        out.clear();
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
            // negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size())
                return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (pos_ + 2 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool arrayValue(Json& out, int depth) {
        ++pos_;
        out.type = Json::Type::Array;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            Json item;
            // After a comma a value must follow, so "[1,]" fails here.
            if (!value(item, depth + 1))
                return false;
            out.array.push_back(std::move(item));
            skipSpace();
            if (pos_ >= s_.size())
                return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    bool objectValue(Json& out, int depth) {
        ++pos_;
        out.type = Json::Type::Object;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return false;
            std::string key;
            if (!stringValue(key))
                return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                return false;
            ++pos_;
            Json item;
            if (!value(item, depth + 1))
                return false;
            // Duplicate keys are all kept.
            out.object.emplace_back(std::move(key), std::move(item));
            skipSpace();
            if (pos_ >= s_.size())
                return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<Json> parseJson(const std::string& text) {
    Json out;
    Parser parser(text);
    if (!parser.parseDocument(out))
        return std::nullopt;
    return out;
}

std::string quoteJson(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Unsigned, so bytes from 0x80 up miss the control-character test below and UTF-8 passes
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace orv::lm
