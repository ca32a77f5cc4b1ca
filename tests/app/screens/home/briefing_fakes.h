/*
 * Answers briefing and meeting memory calls from public fields that a test fills in, and records
 * the calls so the test can check them afterwards. Failures are set as fields too and reach the
 * caller as exceptions when it awaits the task. Two of the calls pass a gate first and read their
 * answer only once it opens, so a test can change the outcome while they are pending. Writing a
 * field sends no signal; listeners learn of new references through the change counter.
 */
#pragma once

// Test doubles of the services behind the briefing and reference meeting views.

#include "app/screens/home/models/briefing_services.h"
#include "app/screens/home/models/meeting_memory_source.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QMap>
#include <QObject>
#include <stdexcept>

namespace orv::test {

// A gate a fake call can wait on, so tests can act while it is pending.
class Gate : public QObject {
    Q_OBJECT
public:
    bool held = false;
    // With the gate not held this finishes without going back to the event loop. Otherwise it
    // waits for the signal, so a held gate that is never opened leaves its caller pending.
    QCoro::Task<void> pass()
    {
        if (!held)
            co_return;
        auto opened = qCoro(this, &Gate::opened);
        co_await opened;
    }
    void open()
    {
        // Cleared before the signal, because code resumed by it may call pass() again and would
        // otherwise wait a second time.
        held = false;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

class FakeBriefingServices : public BriefingServices {
public:
    QStringList extracted{QStringLiteral("HBM3E"), QStringLiteral("TSV")};
    std::optional<QString> extractError;
    QStringList picked;
    QHash<QString, QString> documents;  // path -> text; others fail
    QStringList mined{QStringLiteral("mined")};
    std::optional<QString> saveError;
    std::optional<QString> refreshError;
    Gate extractGate;

    QStringList extractCalls;
    QStringList mineCalls;
    int saves = 0, refreshes = 0;
    std::optional<QString> savedMaterial;
    std::optional<QStringList> savedTerms;

    QCoro::Task<QStringList> extractTerms(QString material) override
    {
        // Recorded before the gate, so a test can see that the call has arrived while it is still
        // held.
        extractCalls << material;
        auto wait = extractGate.pass();
        co_await wait;
        if (extractError)
            throw std::runtime_error(extractError->toStdString());
        QStringList copy = extracted;  // g++ 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<QStringList> pickFiles() override
    {
        QStringList copy = picked;
        co_return copy;
    }
    QCoro::Task<QString> extractDocumentText(QString path) override
    {
        // A path without an entry fails, while an entry with empty text succeeds and returns that
        // empty text.
        if (!documents.contains(path))
            throw std::runtime_error("unreadable");
        QString text = documents.value(path);
        co_return text;
    }
    QStringList mineTerms(const QString& material) const override
    {
        // The interface makes this method const, so the cast is what lets the call be recorded.
        const_cast<FakeBriefingServices*>(this)->mineCalls << material;
        return mined;
    }
    QCoro::Task<void> saveBriefing(QString, std::optional<QString> material,
                                   std::optional<QStringList> terms) override
    {
        // Counts attempts, including those that throw; the saved values below change only on
        // success.
        ++saves;
        if (saveError)
            throw std::runtime_error(saveError->toStdString());
        savedMaterial = material;
        savedTerms = terms;
        co_return;
    }
    QCoro::Task<void> refreshLiveHotwords() override
    {
        ++refreshes;
        if (refreshError)
            throw std::runtime_error(refreshError->toStdString());
        co_return;
    }
};

// Meetings by id; `related` answers the automatic choice; pinned ids per
// meeting. relatedMeetings gives the pinned meetings that still exist when
// there are pinned ids, as the real memory does.
class FakeMeetingMemory : public MeetingMemorySource {
public:
    QMap<QString, RelatedMeeting> meetings;
    QVector<RelatedMeeting> related;
    QVector<RelatedMeeting> suggestions;
    QHash<QString, QStringList> pinned;
    int counter = 0;
    int refreshes = 0;
    bool failRefresh = false;
    QVector<QStringList> stored;
    Gate loadGate;

    int changeCounter() const override { return counter; }
    QCoro::Task<QStringList> referenceIds(QString id) override
    {
        auto wait = loadGate.pass();
        co_await wait;
        QStringList ids = pinned.value(id);
        co_return ids;
    }
    QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString id) override
    {
        const QStringList ids = pinned.value(id);
        // The automatic answer is used only when nothing is pinned. With "a" and "b" pinned and
        // only "b" in meetings the result is "b"; with neither there it is empty, not related.
        if (ids.isEmpty()) {
            QVector<RelatedMeeting> copy = related;  // g++ 12 moves from a member named in co_return
            co_return copy;
        }
        QVector<RelatedMeeting> out;
        for (const QString& p : ids)
            if (meetings.contains(p))
                out << meetings.value(p);
        co_return out;
    }
    QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString) override
    {
        QVector<RelatedMeeting> copy = suggestions;
        co_return copy;
    }
    QCoro::Task<void> setReferences(QString id, QStringList ids) override
    {
        // Logs each call, also one with an empty list, which removes the entry from pinned.
        stored << ids;
        if (ids.isEmpty())
            pinned.remove(id);
        else
            pinned[id] = ids;
        // Comes after pinned is updated, so a listener that reloads on the signal reads the new
        // ids.
        bump();
        co_return;
    }
    QCoro::Task<void> refreshLiveHotwords() override
    {
        ++refreshes;
        if (failRefresh)
            throw std::runtime_error("recogniser gone");
        co_return;
    }
    void bump()
    {
        ++counter;
        Q_EMIT changeCounterChanged();
    }
};

}  // namespace orv::test
