#pragma once

// Earlier meetings a meeting leans on, over the stored meetings and the
// settings rows: the related search by title and participants, the pinned
// choice under "memory_ref:<id>", the picker's suggestions and the terms the
// recogniser takes from them. Stands in for the knowledge base's meeting
// memory until that lands (no semantic part yet).

#include "app/database/meeting_titles.h"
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
class MeetingRow;
class SettingsStore;

// Title words: split at blanks and punctuation, shorter than 2 and stop words
// dropped, lower-cased.
QSet<QString> titleWords(const QString& title);
// Participants split at ",", line breaks, "·" and "/", trimmed, case kept.
QSet<QString> participantSet(const QString& participants);
// 0.7 × title-word overlap (0.7 for the same title) + 0.4 × participant
// overlap, clamped to 0..1. An empty title compares nothing.
double relatednessScore(const QString& title, const QSet<QString>& participants, const MeetingRow& candidate);

class MeetingReferences {
public:
    MeetingReferences(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings);

    // Best first; empty while the meeting-memory setting is off.
    QCoro::Task<QVector<RelatedMeeting>> related(QString meetingId, int limit = 3);
    // The pinned meetings (missing or trashed ones skipped), else related.
    QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString meetingId);
    QCoro::Task<QStringList> referenceIds(QString meetingId);
    // An empty list removes the pinned choice.
    QCoro::Task<void> setReferences(QString meetingId, QStringList ids);
    // Up to 8: the related ones, then the most recent other ended meetings.
    QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString meetingId);
    // Boost terms, keywords, participants and named speakers of the
    // reference meetings, at least 2 characters, at most `limit`.
    QCoro::Task<QStringList> referenceTerms(QString meetingId, int limit = 60);

private:
    QCoro::Task<bool> enabled();
    QCoro::Task<QSet<QString>> excludedIds();
    QCoro::Task<RelatedMeeting> toRelatedMeeting(MeetingRow row);

    AppDatabase& db_;
    std::shared_ptr<MeetingRepository> meetings_;
};

// The reference card and picker over MeetingReferences; the counter grows
// with every stored choice.
class RepositoryMeetingMemory : public MeetingMemorySource {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;
    RepositoryMeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings, Refresh refresh,
                            QObject* parent = nullptr);

    int changeCounter() const override { return version_; }
    QCoro::Task<QStringList> referenceIds(QString meetingId) override;
    QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString meetingId) override;
    QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString meetingId) override;
    QCoro::Task<void> setReferences(QString meetingId, QStringList ids) override;
    QCoro::Task<void> refreshLiveHotwords() override;

private:
    std::shared_ptr<MeetingReferences> refs_;
    Refresh refresh_;
    int version_ = 0;
};

// The briefing dialog over the meeting store and the host's file picker.
// Terms come from the material term extractor (the model, else the rules);
// files are read as text (Markdown, plain text) or through the host (PDF); other
// kinds are reported unread until the document reader lands.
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
