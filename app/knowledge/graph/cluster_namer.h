#pragma once

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace orv {

class GraphJson;
class JobToken;

struct ClusterMember {
    QString name;
    QString snippet;
};

struct ClusterName {
    QString label;
    std::optional<QString> summary;
    bool operator==(const ClusterName&) const = default;
};

// Names a group of similar documents from its most central members, within
// a prompt budget: snippets shrink 240, 120, 60, 40, then members drop.
class ClusterNamer {
public:
    static constexpr int kMemberLimit = 10;
    static constexpr int kPromptBudget = 1800;
    static const QString kSystemPrompt;
    static const QString kShape;

    explicit ClusterNamer(GraphJson& json) : json_(json) {}

    QCoro::Task<std::optional<ClusterName>> name(QList<ClusterMember> members, std::shared_ptr<JobToken> token,
                                                 QStringList otherNames);

private:
    GraphJson& json_;
};

QString clusterPrompt(const QList<ClusterMember>& members, int snippetLength, const QStringList& otherNames);
std::optional<ClusterName> parseClusterName(const std::optional<QJsonValue>& value);
QString uniqueLabelName(const QString& name, const QStringList& otherNames);

// The first n code points.
QString leftCodePoints(const QString& text, qsizetype n);
qsizetype codePointCount(const QString& text);
// Every run of white space as one space, trimmed.
QString collapseSpaces(const QString& text);

}  // namespace orv
