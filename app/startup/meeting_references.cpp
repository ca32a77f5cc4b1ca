/*
 * Serves the meeting card and the briefing dialog by handing their requests to the meeting memory,
 * the meeting repository and callbacks given at construction. RepositoryMeetingMemory forwards to
 * one MeetingMemory and raises a change counter after each successful write of references, so that
 * views can read again. RepositoryBriefingServices finds terms, picks files, reads documents and
 * saves the briefing; where a callback is absent it uses a local result or does nothing.
 */
#include "app/startup/meeting_references.h"

#include "app/knowledge/documents/document_text_extractor.h"

#include "app/core/app_exception.h"
#include "app/core/method_channel.h"
#include "app/core/text_lists.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/speech/engine/term_mining.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace orv {

// Supplies the base with the database and the repository only; its three other collaborators are
// null and the last argument is empty.
MeetingReferences::MeetingReferences(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings)
    : MeetingMemory(db, std::move(meetings), nullptr, nullptr, nullptr, {})
{
}

// --- the card's and the dialog's services -----------------------------------------

RepositoryMeetingMemory::RepositoryMeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings,
                                                 Refresh refresh, QObject* parent)
    : MeetingMemorySource(parent),
      refs_(std::make_shared<MeetingReferences>(db, std::move(meetings))),
      refresh_(std::move(refresh))
{
}

// Shares a memory built elsewhere in place of creating a MeetingReferences of its own.
RepositoryMeetingMemory::RepositoryMeetingMemory(std::shared_ptr<MeetingMemory> memory, Refresh refresh,
                                                 QObject* parent)
    : MeetingMemorySource(parent), refs_(std::move(memory)), refresh_(std::move(refresh))
{
}

QCoro::Task<QStringList> RepositoryMeetingMemory::referenceIds(QString meetingId)
{
    // The local shared pointer keeps the memory alive while the read is suspended, even if this
    // object is deleted meanwhile. The other forwarding methods do the same.
    auto refs = refs_;
    auto reading = refs->referenceIds(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<QVector<RelatedMeeting>> RepositoryMeetingMemory::relatedMeetings(QString meetingId)
{
    auto refs = refs_;
    auto reading = refs->relatedMeetings(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<QVector<RelatedMeeting>> RepositoryMeetingMemory::pickerSuggestions(QString meetingId)
{
    auto refs = refs_;
    auto reading = refs->pickerSuggestions(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<void> RepositoryMeetingMemory::setReferences(QString meetingId, QStringList ids)
{
    auto refs = refs_;
    // This object may be gone when the write ends. The write itself needs only the local pointer;
    // just the counter and the signal are then left out.
    QPointer<RepositoryMeetingMemory> self(this);
    auto writing = refs->setReferences(std::move(meetingId), std::move(ids));
    co_await writing;
    if (!self)
        co_return;
    // Raised before the signal, so a slot already reads the new value. A failed write throws at
    // the await above and gets to neither.
    ++self->version_;
    Q_EMIT self->changeCounterChanged();
}

QCoro::Task<void> RepositoryMeetingMemory::refreshLiveHotwords()
{
    if (!refresh_)
        co_return;
    auto refreshing = refresh_();
    co_await refreshing;
}

RepositoryBriefingServices::RepositoryBriefingServices(std::shared_ptr<MeetingRepository> meetings, Pick pick,
                                                       Refresh refresh, Extract extract)
    : meetings_(std::move(meetings)), pick_(std::move(pick)), refresh_(std::move(refresh)), extract_(std::move(extract))
{
}

QCoro::Task<QStringList> RepositoryBriefingServices::extractTerms(QString material)
{
    if (!extract_)
        co_return mineTermsFromText(material);
    // When a callback is set, its answer is final: an empty list is returned as it is, and an
    // exception goes to the caller without falling back to the local mining.
    auto extracting = extract_(material);
    QStringList terms = co_await extracting;
    co_return terms;
}

QCoro::Task<QStringList> RepositoryBriefingServices::pickFiles()
{
    if (!pick_)
        co_return QStringList();
    auto picking = pick_();
    QStringList paths = co_await picking;
    co_return paths;
}

// Material files are read as the knowledge base reads documents: PDF through
// the host, Office files and text by the document extractor.
QCoro::Task<QString> RepositoryBriefingServices::extractDocumentText(QString path)
{
    // Lives in the coroutine's frame, so it outlasts the extraction it is awaited for.
    DocumentTextExtractor extractor(nullptr);
    auto extracting = extractor.extract(std::move(path));
    const ExtractedText text = co_await extracting;
    co_return text.text;
}

QStringList RepositoryBriefingServices::mineTerms(const QString& material) const
{
    return mineTermsFromText(material);
}

QCoro::Task<void> RepositoryBriefingServices::saveBriefing(QString meetingId, std::optional<QString> material,
                                                           std::optional<QStringList> terms)
{
    auto meetings = meetings_;
    // A missing material or term list is passed on as an empty one, so the repository cannot tell
    // "not given" from "empty".
    auto saving = meetings->saveBriefing(meetingId, material.value_or(QString()), terms.value_or(QStringList()));
    co_await saving;
}

QCoro::Task<void> RepositoryBriefingServices::refreshLiveHotwords()
{
    if (!refresh_)
        co_return;
    auto refreshing = refresh_();
    co_await refreshing;
}

// Checks the suffix and the size before opening, so a refused file is never read. The suffix is
// compared in lower case: "Notes.MD" passes, a name without a suffix does not.
QString readMaterialFile(const QString& path)
{
    static const QStringList textSuffixes = {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("markdown"),
                                             QStringLiteral("text")};
    const QFileInfo info(path);
    if (!textSuffixes.contains(info.suffix().toLower()))
        throw AppException(QStringLiteral("아직 읽을 수 없는 파일 형식입니다"));
    // The bound is 52,428,800 bytes; a file of exactly that size still passes. A missing file
    // reports size 0 and fails at the open below.
    if (info.size() > 50LL * 1024 * 1024)
        throw AppException(QStringLiteral("파일이 너무 큽니다 (50MB 초과)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("파일을 열 수 없습니다"));
    return decodeTextFile(file.readAll());
}

}  // namespace orv
