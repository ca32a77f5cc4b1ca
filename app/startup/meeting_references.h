#pragma once

// The home screen's reference card and briefing dialog over the meeting
// memory and the meeting store.

#include "app/database/meeting_titles.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/screens/home/models/briefing_services.h"
#include "app/screens/home/models/meeting_memory_source.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

namespace orv {

class AppDatabase;
class MeetingRepository;

// The meeting memory without the knowledge base: titles and participants only.
class MeetingReferences : public MeetingMemory {
public:
    MeetingReferences(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings);
};

// The reference card and picker over the meeting memory; the counter grows
// with every stored choice.
class RepositoryMeetingMemory : public MeetingMemorySource {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;
    RepositoryMeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings, Refresh refresh,
                            QObject* parent = nullptr);
    RepositoryMeetingMemory(std::shared_ptr<MeetingMemory> memory, Refresh refresh, QObject* parent = nullptr);

    int changeCounter() const override { return version_; }
    QCoro::Task<QStringList> referenceIds(QString meetingId) override;
    QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString meetingId) override;
    QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString meetingId) override;
    QCoro::Task<void> setReferences(QString meetingId, QStringList ids) override;
    QCoro::Task<void> refreshLiveHotwords() override;

private:
    std::shared_ptr<MeetingMemory> refs_;
    Refresh refresh_;
    int version_ = 0;
};

// The briefing dialog over the meeting store and the host's file picker.
// Terms come from the material term extractor (the model, else the rules);
// files are read by the document extractor (PDF through the host, Office
// files, Markdown and plain text).
class RepositoryBriefingServices : public BriefingServices {
public:
    using Refresh = std::function<QCoro::Task<void>()>;
    using Pick = std::function<QCoro::Task<QStringList>()>;
    using Extract = std::function<QCoro::Task<QStringList>(QString)>;
    // Without an extractor the rules mine the terms.
    RepositoryBriefingServices(std::shared_ptr<MeetingRepository> meetings, Pick pick, Refresh refresh,
                               Extract extract = {});

    QCoro::Task<QStringList> extractTerms(QString material) override;
    QCoro::Task<QStringList> pickFiles() override;
    QCoro::Task<QString> extractDocumentText(QString path) override;
    QStringList mineTerms(const QString& material) const override;
    QCoro::Task<void> saveBriefing(QString meetingId, std::optional<QString> material,
                                   std::optional<QStringList> terms) override;
    QCoro::Task<void> refreshLiveHotwords() override;

private:
    std::shared_ptr<MeetingRepository> meetings_;
    Pick pick_;
    Refresh refresh_;
    Extract extract_;
};

// The text of a Markdown or plain-text file: UTF-8, or UTF-16 by its
// byte-order mark. Throws AppException with a Korean message otherwise.
QString readMaterialFile(const QString& path);

}  // namespace orv
