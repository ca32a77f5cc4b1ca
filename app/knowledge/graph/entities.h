#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace orv {

// concept_ stands for the value name "concept" (a keyword in C++).
enum class EntityType { person, organization, product, project, place, concept_, other };

// The value name ("person", ...), as graph_nodes.type stores it.
QString entityTypeName(EntityType type);
// Trimmed, lower-cased and matched against the value names; other otherwise.
EntityType entityTypeFromText(const QString& text);

struct ExtractedEntity {
    QString name;
    EntityType type = EntityType::other;
    bool operator==(const ExtractedEntity&) const = default;
};

// Lower-cased, without a possessive ending, letters and digits only; none
// when shorter than 2 or digits only.
std::optional<QString> entityKey(const QString& name);

// Removes 's and ’s endings followed by a word boundary.
QString removePossessives(const QString& text, bool lowerCaseOnly);

}  // namespace orv
