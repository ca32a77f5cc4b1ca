#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

// What the briefing dialog calls: the term extractor, the file picker, the
// document reader, the rule-based term miner, the meeting store and the live
// recogniser's hot words.
class BriefingServices {
public:
    virtual ~BriefingServices() = default;
    // Terms the language model finds in the material.
    virtual QCoro::Task<QStringList> extractTerms(QString material) = 0;
    // Chosen files and folders; empty when the user chose nothing.
    virtual QCoro::Task<QStringList> pickFiles() = 0;
    // The text of one document; throws when it cannot be read.
    virtual QCoro::Task<QString> extractDocumentText(QString path) = 0;
    // Terms found by rules, most frequent first.
    virtual QStringList mineTerms(const QString& material) const = 0;
    // Stores the material and terms on the meeting; none clears a column.
    virtual QCoro::Task<void> saveBriefing(QString meetingId, std::optional<QString> material,
                                           std::optional<QStringList> terms) = 0;
    virtual QCoro::Task<void> refreshLiveHotwords() = 0;
};

}  // namespace orv
