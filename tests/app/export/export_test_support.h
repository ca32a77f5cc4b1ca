/*
 * Gives export tests a complete stored note to work on and a way to tell whether two notes are
 * equal. ExportFixture builds the repositories, recorder, writer and importer over one database
 * and folder, and makeFullMeeting fills a meeting through those repositories and writes its tracks
 * as WAV files. snapshot reads a meeting back and flattens it to strings and track hashes, which
 * expectSameContent compares field by field. ShareHost answers the host side of the meeting
 * channel and records what it was asked. The fixture's members are built from those declared above
 * them, so their order matters.
 */
#pragma once

// A meeting with everything a note file carries, the services over a
// temporary database and recordings folder, and a snapshot of a stored note
// to compare notes by content.

#include "app/core/time_text.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/export/note_file.h"
#include "app/export/note_import.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/meeting/meeting_recorder.h"
#include "app/meeting/wav_writer.h"
#include "../database/db_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtEndian>
#include <cstdlib>
#include <ctime>

namespace orv::test {

// A WAV with the recorder's 44-byte header and `samples` samples; another
// rate or channel count makes a track that is no recording.
inline QByteArray wavBytes(qint64 samples, quint32 rate = 16000, quint16 channels = 1, quint32 seed = 1)
{
    // Each sample takes two bytes per channel: 16000 mono samples give 32000 data bytes. The
    // header and the buffer below both use this number, so they agree.
    const quint32 dataBytes = quint32(samples * 2 * channels);
    QByteArray out = wavHeader(dataBytes);
    // The header is patched in place at the standard WAV offsets: channels at 22, rate at 24,
    // bytes per second at 28, bytes per frame at 32. qToLittleEndian writes as many bytes as its
    // argument's type has, so the casts matter: a plain int at 32 would also overwrite the
    // bits-per-sample field at 34.
    qToLittleEndian(channels, out.data() + 22);
    qToLittleEndian(rate, out.data() + 24);
    qToLittleEndian(quint32(rate * 2 * channels), out.data() + 28);
    qToLittleEndian(quint16(2 * channels), out.data() + 32);
    QByteArray data(qsizetype(dataBytes), Qt::Uninitialized);
    // The sequence depends only on the seed, so equal arguments give equal bytes and another seed
    // gives a different track. Unsigned overflow in the step below wraps and is well defined.
    quint32 x = seed;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        // A quiet, noisy tone: not all zeros, so deflate has work to do.
        x = x * 1103515245u + 12345u;
        // The ramp runs from -4000 to 3960 and the noise adds 0 to 63, so values stay within -4000
        // to 4023 and fit 16 bits.
        const qint16 v = qint16(int((i / 2) % 200) * 40 - 4000 + int((x >> 16) % 64));
        qToLittleEndian(v, data.data() + i);
    }
    return out + data;
}

// Creates missing parent folders and replaces an existing file. The ASSERT macros need a void
// function, and on failure they leave only this helper: the calling test goes on with the failure
// recorded.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path)
{
    // A file that can't be opened reads as empty, just like one without content, so a test that
    // cares about existence has to check it separately.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The host's side of the meeting channel for saving and sharing: the save
// panel answers `chosenPath` (none: cancelled); "shareFile" answers or, for
// mail with `noMail`, fails as a system without a mail service.
class ShareHost {
public:
    // The handler captures this, so the messenger must outlive the host. The destructor puts an
    // empty handler in its place, so that no later call reaches a destroyed object.
    explicit ShareHost(Messenger& messenger) : messenger_(messenger)
    {
        messenger_.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                              [this](MethodCall call) { return handle(std::move(call)); });
    }
    ~ShareHost() { messenger_.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, {}); }

    std::vector<MethodCall> calls;
    std::optional<QString> chosenPath;
    bool noMail = false;

    // The names the save panel proposed, in order.
    QStringList proposed() const
    {
        QStringList out;
        for (const MethodCall& c : calls)
            if (c.method == QLatin1String("saveFilePanel"))
                out << c.arguments.toString();
        return out;
    }

private:
    QCoro::Task<Value> handle(MethodCall call)
    {
        // Calls are recorded before they are answered, so one that fails with no_mail is in the
        // list too. A copy is stored because the call is still read below.
        calls.push_back(call);
        if (call.method == QLatin1String("saveFilePanel"))
            co_return chosenPath ? Value(*chosenPath) : Value();
        if (call.method == QLatin1String("shareFile")) {
            if (noMail && call.arguments[QStringLiteral("mode")].toString() == QLatin1String("mail"))
                throw PlatformException(QStringLiteral("no_mail"), QStringLiteral("메일 앱을 열 수 없습니다"));
            co_return Value(true);
        }
        // Any other method is recorded and answered with a null value.
        co_return Value();
    }

    Messenger& messenger_;
};

// What a stored note holds, as a note file carries it.
struct NoteSnapshot {
    QString title;
    qint64 startedAt = 0;
    std::optional<qint64> endedAt;
    QString language;
    QString participants;
    std::optional<QString> memo;
    // Status and origin are captured for tests that check them directly; expectSameContent doesn't
    // compare them.
    QString status;
    QString origin;
    QStringList segments;  // "source|start|end|speaker|text"
    QStringList speakers;  // "key=name"
    QStringList marks;     // "kind|at|end|content"
    QString summary;       // "brief|notes|keywords|status" or empty
    // Maps the source name to the SHA-256 of the whole track file, header included.
    std::map<QString, QByteArray> trackHashes;
};

// Services over one database and recordings folder.
struct ExportFixture {
    // Declared first, so it is destroyed last, after the repositories that were built on it.
    TempDb db;
    QTemporaryDir dir;
    QString recordings = dir.filePath(QStringLiteral("recordings"));
    std::shared_ptr<MeetingRepository> meetings = std::make_shared<MeetingRepository>(*db);
    std::shared_ptr<SummaryRepository> summaries = std::make_shared<SummaryRepository>(*db);
    std::shared_ptr<MeetingRecorder> recorder = std::make_shared<MeetingRecorder>(recordings, LogFn{});
    NoteFileWriter writer{meetings, summaries, recorder};
    NoteImporter importer{meetings, recordings};

    ExportFixture()
    {
        // Local times in texts are Seoul's, whatever the machine says.
        qputenv("TZ", "Asia/Seoul");
        // Makes the C library read the changed TZ. The setting belongs to the process, so it
        // outlasts this fixture.
        tzset();
    }

    // A finished meeting with two sources, speakers, marks, a summary,
    // action items and (unless told otherwise) both tracks.
    QString makeFullMeeting(bool withTracks = true, qint64 trackSamples = 16000)
    {
        const QString id = wait(meetings->createMeeting({AudioSource::mic, AudioSource::system}, 1709600820000,
                                                        QStringLiteral("주간 \"제품\" 회의"),
                                                        NewMeetingOptions{.status = QStringLiteral("recording"),
                                                                          .memo = QStringLiteral("메모 첫 줄\n둘째 줄"),
                                                                          .participants = QStringLiteral("김하나, 안두리")}));
        // The end lies 3,600,000 ms after the start, a meeting of exactly one hour.
        wait(meetings->setStatus(id, QStringLiteral("ended"), 1709604420000));
        // The lines hold what tends to get lost in a text format: quotes, a backslash, a tab, and
        // a segment without a speaker.
        std::vector<SegmentDraft> lines = {
            {AudioSource::mic, 0, 2500, QStringLiteral("안녕하세요, 시작하겠습니다."), QStringLiteral("S1")},
            {AudioSource::system, 2600, 5100, QStringLiteral("네 \"좋습니다\" \\ 탭\t포함"), QStringLiteral("S2")},
            {AudioSource::mic, 5200, 7000, QStringLiteral("화자 없는 줄"), std::nullopt},
        };
        wait(meetings->replaceSegments(id, lines, {{QStringLiteral("S1"), QStringLiteral("김하나")},
                                                   {QStringLiteral("S2"), QStringLiteral("안두리")}}));
        wait(meetings->addMark(id, QStringLiteral("bookmark"), 1200));
        wait(meetings->addMark(id, QStringLiteral("memo"), 3000, QStringLiteral("가격 다시 확인")));
        // The only mark with an end, 4000 to 4800. The other two have none and show "-" in a
        // snapshot.
        wait(meetings->addMark(id, QStringLiteral("highlight"), 4000, QStringLiteral("핵심"), 4800));
        wait(summaries->saveNotes(id, QStringLiteral("## 결정\n- 출시 연기"), false, 0, 3));
        wait(summaries->saveBrief(id, QStringLiteral("출시를 2주 미룬다.")));
        wait(summaries->saveKeywords(id, {QStringLiteral("출시"), QStringLiteral("가격")}));
        wait(summaries->setStatus(id, QStringLiteral("done")));
        ActionItemDraft item;
        item.task = QStringLiteral("가격표 갱신");
        item.owner = QStringLiteral("김하나");
        item.due = QStringLiteral("금요일");
        item.type = ActionType::assignment;
        item.timeMs = 3000;
        wait(summaries->replaceActionItems(id, {item}));
        if (withTracks) {
            // The two seeds differ, so the tracks have different hashes and a swap of mic and
            // system would be noticed. The default length is one second at 16000 Hz.
            writeFile(recorder->trackFile(id, AudioSource::mic), wavBytes(trackSamples, 16000, 1, 7));
            writeFile(recorder->trackFile(id, AudioSource::system), wavBytes(trackSamples, 16000, 1, 9));
        }
        return id;
    }

    // The result is dereferenced unchecked, so the id must belong to an existing meeting.
    MeetingRow row(const QString& id) { return *wait(meetings->getMeeting(id)); }

    NoteSnapshot snapshot(const QString& id)
    {
        const MeetingRow m = row(id);
        NoteSnapshot s;
        s.title = m.title();
        s.startedAt = m.startedAt();
        s.endedAt = m.endedAt();
        s.language = m.language();
        s.participants = m.participants();
        s.memo = m.memo();
        s.status = m.status();
        s.origin = m.origin();
        // Rows keep the order in which the repository returns them, so a changed order counts as a
        // difference. A missing speaker becomes "-", which keeps it apart from an empty one: the
        // third line starts with "mic|5200|7000|-|".
        for (const auto& seg : wait(meetings->getSegments(id)))
            s.segments << QStringList{seg.source(), QString::number(seg.startMs()), QString::number(seg.endMs()),
                                      seg.speaker().value_or(QStringLiteral("-")), seg.content()}
                              .join(QLatin1Char('|'));
        for (const auto& [key, name] : wait(meetings->speakerNames(id)))
            s.speakers << key + QLatin1Char('=') + name;
        for (const auto& mark : wait(meetings->getMarks(id)))
            s.marks << QStringList{mark.kind(), QString::number(mark.atMs()),
                                   mark.endMs() ? QString::number(*mark.endMs()) : QStringLiteral("-"), mark.content()}
                           .join(QLatin1Char('|'));
        // Without a summary the field stays empty, which differs from a summary whose parts are
        // all missing: that one still has its separators and status.
        if (const auto sum = wait(summaries->getSummary(id)))
            s.summary = QStringList{sum->brief().value_or(QStringLiteral("-")), sum->notes().value_or(QStringLiteral("-")),
                                    sum->keywords().value_or(QStringLiteral("-")), sum->status()}
                            .join(QLatin1Char('|'));
        // Only tracks found on disk are hashed, so a meeting made without tracks has an empty map.
        for (const auto& [source, path] : recorder->existingTracks(id))
            s.trackHashes[audioSourceName(source)] = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
        return s;
    }

    qint64 meetingCount() { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM meetings")); }
    qint64 rowCount(const QString& table)
    {
        // The table name goes into the SQL as it stands, so it must be a plain identifier.
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    }
    // Every file and folder under the recordings folder (hidden ones too).
    QStringList recordingEntries()
    {
        QStringList out;
        QDirIterator it(recordings, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(recordings).relativeFilePath(it.next());
        // QDirIterator promises no order; sorting lets tests compare the list with a fixed one.
        // Paths are relative, so the temporary folder's name does not appear.
        out.sort();
        return out;
    }
};

inline void expectSameContent(const NoteSnapshot& a, const NoteSnapshot& b)
{
    // EXPECT carries on after a mismatch, so one run shows every field that differs.
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.startedAt, b.startedAt);
    EXPECT_EQ(a.endedAt, b.endedAt);
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.participants, b.participants);
    EXPECT_EQ(a.memo, b.memo);
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.speakers, b.speakers);
    EXPECT_EQ(a.marks, b.marks);
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(a.trackHashes, b.trackHashes);
}

}  // namespace orv::test
