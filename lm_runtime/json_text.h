#pragma once

// The little JSON the runtime reads (message texts) and writes (chunk texts).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::lm {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> object;  // in document order

    const Json* find(const std::string& key) const;
};

// nullopt for text that is not one complete JSON value.
std::optional<Json> parseJson(const std::string& text);
// The text with JSON string escaping, in double quotes.
std::string quoteJson(const std::string& text);

}  // namespace orv::lm
