// Note files: the writer's container and note.json, round trips through the
// importer with and without a password, the real archiver both ways, and
// hostile files that must leave nothing behind.

#include "app/export/note_file.h"
#include "app/export/note_import.h"
#include "app/export/note_import_flow.h"
#include "tests/app/export/export_test_support.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <zip.h>

namespace orv::test {
namespace {

// Builds note files in memory or with the writer, saves them in a temporary folder and runs them
// through NoteImporter, directly or behind NoteImportFlow, then compares what the database and the
// recordings folder hold. Two helpers look at the container from outside the importer: one reads
// the entry headers with libzip, the other rewrites declared sizes so that header and data
// disagree. Snapshots taken of a source meeting and of its imported copy carry the round-trip
// checks. The refusal tests count rows and recordings instead, so their starting state matters:
// some begin with an empty database, others compare with a count taken earlier.
struct EntryInfo {
    QString name;
    int compression = 0;
    int encryption = 0;
    zip_uint32_t mode = 0;
    bool operator==(const EntryInfo&) const = default;
};

// Lists the entries in archive order, which lets the tests check that note.json comes first. A
// file that libzip can't open gives an empty list, so a comparison with expected entries fails
// instead of crashing. No password is needed, because names, methods and attributes stay readable
// in an encrypted zip.
std::vector<EntryInfo> entriesOf(const QString& path)
{
    std::vector<EntryInfo> out;
    int code = 0;
    zip_t* za = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &os, &attributes);
        // The upper 16 bits of the external attributes hold the Unix mode, and the mask drops the
        // file type: 0100644 becomes 0644. The name is turned into a QString here, while the
        // archive that owns st.name is still open.
        out.push_back({QString::fromUtf8(st.name), st.comp_method, st.encryption_method, (attributes >> 16) & 0777});
    }
    // Closes the archive without writing anything back, which is all a read-only look needs.
    zip_discard(za);
    return out;
}

QString save(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

// Rewrites the uncompressed size an entry declares (local and central
// headers), leaving its data as it is.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray& name, quint32 size)
{
    // Walks the central directory headers by their signature. The step of 4 moves past the
    // signature just handled; without it indexOf would find the same header again and the loop
    // would not end. In such a header the name length is at offset 28 and the name starts at 46.
    for (qsizetype at = 0; (at = zip.indexOf(QByteArray("PK\x01\x02", 4), at)) >= 0; at += 4) {
        const quint16 nameLength = qFromLittleEndian<quint16>(zip.constData() + at + 28);
        if (zip.mid(at + 46, nameLength) != name)
            continue;
        // Offset 24 is the uncompressed size in the central header, and offset 42 points to the
        // entry's local header, where the same size is at 22. Both are changed so that they agree
        // with each other and differ only from the data. The CRC and the compressed size keep
        // their values. The array came in by value, so the caller's bytes are untouched.
        qToLittleEndian(size, zip.data() + at + 24);
        const quint32 local = qFromLittleEndian<quint32>(zip.constData() + at + 42);
        qToLittleEndian(size, zip.data() + local + 22);
    }
    return zip;
}

// Adds a folder for the note files to the shared export fixture. The files live apart from the
// recordings, so an input file can't show up among the recording entries that the tests check.
class NoteFileTest : public ::testing::Test, public ExportFixture {
protected:
    QTemporaryDir files;

    NoteImportResult importFile(const QString& path, std::optional<QString> password = std::nullopt)
    {
        return wait(importer.importNoteFile(path, std::move(password)));
    }
    // Builds an archive by hand around any JSON text, which lets a test feed the importer content
    // that the writer would not produce. note.json goes in first and the further entries follow in
    // the order given. An empty password leaves the archive unencrypted.
    QByteArray noteZip(const QByteArray& json, std::vector<ZipEntry> more = {}, const QString& password = {})
    {
        std::vector<ZipEntry> entries{{QStringLiteral("note.json"), json, {}}};
        for (auto& e : more)
            entries.push_back(std::move(e));
        return zipToBytes(entries, password);
    }
    // Holds only in a test that has made no meeting of its own, since it wants the tables and the
    // recordings folder completely empty. Checking the child tables as well as the meeting count
    // catches segments, marks or summaries left without their meeting.
    void expectNothingImported()
    {
        EXPECT_EQ(meetingCount(), 0);
        EXPECT_EQ(rowCount(QStringLiteral("transcript_segments")), 0);
        EXPECT_EQ(rowCount(QStringLiteral("note_marks")), 0);
        EXPECT_EQ(rowCount(QStringLiteral("meeting_summaries")), 0);
        EXPECT_EQ(recordingEntries(), QStringList());
    }
};

TEST_F(NoteFileTest, NoteJsonIsCompactWithTheKeysInFileOrder)
{
    // A meeting with no audio sources, started at 5 with the title t. The small values make it
    // possible to write out the whole expected JSON below.
    const QString empty = wait(meetings->createMeeting({}, 5, QStringLiteral("t")));
    const QByteArray bare = wait(writer.encodeNoteFile(row(empty), true, std::nullopt, std::nullopt));
    const QString barePath = save(files, QStringLiteral("bare.sknote"), bare);
    // No recordings on disk: note.json alone, deflated, mode 0644, not encrypted.
    EXPECT_EQ(entriesOf(barePath), (std::vector<EntryInfo>{{QStringLiteral("note.json"), ZIP_CM_DEFLATE, ZIP_EM_NONE, 0644}}));
    EXPECT_FALSE(isEncryptedZip(bare));
    // Compares raw bytes, not parsed objects. QJsonObject keeps its keys sorted, so a parsed
    // comparison could not show the order in which they stand in the file. The literal also fixes
    // that missing values are written as null and that an empty speaker map, segment list and mark
    // list are still present.
    EXPECT_EQ(noteJsonBytes(row(empty), {}, std::nullopt, {}, {}, std::nullopt),
              QByteArray(R"({"format":"skylance-note","version":1,"startAt":null,"title":"t","startedAt":5,)"
                         R"("endedAt":null,"language":"ko","participants":"","memo":null,"speakers":{},)"
                         R"("segments":[],"marks":[],"summary":null})"));

    const QString id = makeFullMeeting();
    const MeetingRow m = row(id);
    const QByteArray json = noteJsonBytes(m, wait(meetings->speakerNames(id)), wait(summaries->getSummary(id)),
                                          wait(meetings->getSegments(id)), wait(meetings->getMarks(id)), 65000);
    // The title contains spaces, so a space alone is no failure. The condition becomes true only
    // when a colon is followed by a space, as in indented JSON.
    EXPECT_FALSE(json.contains(' ') && json.contains(": "));
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(o.value(QLatin1String("startAt")).toInteger(), 65000);
    EXPECT_EQ(o.value(QLatin1String("title")).toString(), QStringLiteral("주간 \"제품\" 회의"));
    // Keywords travel as the stored string holding a JSON array.
    EXPECT_EQ(o.value(QLatin1String("summary")).toObject().value(QLatin1String("keywords")).toString(),
              QStringLiteral("[\"출시\",\"가격\"]"));
    const QJsonArray segments = o.value(QLatin1String("segments")).toArray();
    ASSERT_EQ(segments.size(), 3);
    // Quotes, a backslash and a tab all need escaping in JSON; the parsed text must give them back
    // unchanged.
    EXPECT_EQ(segments[1].toObject().value(QLatin1String("text")).toString(), QStringLiteral("네 \"좋습니다\" \\ 탭\t포함"));
    EXPECT_TRUE(segments[2].toObject().value(QLatin1String("speaker")).isNull());
    EXPECT_TRUE(json.startsWith(R"({"format":"skylance-note","version":1,"startAt":65000,"title":)"));
    EXPECT_LT(json.indexOf("\"speakers\":{\"S1\":\"김하나\",\"S2\":\"안두리\"}"), json.indexOf("\"segments\""));

    // With audio the tracks follow note.json, mic first; the mix never goes.
    writeFile(recorder->mixFile(id), wavBytes(100));
    // The writer accepts a password of a single character. The minimum of six characters is
    // enforced by zipWithPassword, which the next test covers, and not on this path.
    const QString withAudio =
        save(files, QStringLiteral("a.sknote"), wait(writer.encodeNoteFile(m, true, QStringLiteral("x"), std::nullopt)));
    const auto entries = entriesOf(withAudio);
    // Stops the test when the count is off, because the lines below index into the list. Three
    // entries also prove that the mix file just written to disk was left out.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (EntryInfo{QStringLiteral("note.json"), ZIP_CM_DEFLATE, ZIP_EM_AES_256, 0644}));
    EXPECT_EQ(entries[1], (EntryInfo{QStringLiteral("mic.wav"), ZIP_CM_DEFLATE, ZIP_EM_AES_256, 0644}));
    EXPECT_EQ(entries[2], (EntryInfo{QStringLiteral("system.wav"), ZIP_CM_DEFLATE, ZIP_EM_AES_256, 0644}));
    // An empty password is none; without audio only note.json.
    const QString plain =
        save(files, QStringLiteral("p.sknote"), wait(writer.encodeNoteFile(m, false, QString(), std::nullopt)));
    EXPECT_EQ(entriesOf(plain), (std::vector<EntryInfo>{{QStringLiteral("note.json"), ZIP_CM_DEFLATE, ZIP_EM_NONE, 0644}}));
}

TEST_F(NoteFileTest, EncryptionIsToldByTheFirstHeaderAlone)
{
    const QByteArray locked = zipWithPassword(QStringLiteral("a.txt"), "abc", QStringLiteral("secret1"));
    const QByteArray open = zipToBytes({{QStringLiteral("a.txt"), "abc", {}}}, {});
    struct Case {
        QByteArray bytes;
        bool encrypted;
    };
    // A local zip header starts with a 4-byte signature and 2 bytes of version, then come the
    // flags in bytes 6 and 7, where bit 0 marks encryption. So 01 in byte 6 gives true, while 08
    // sets bit 3 and gives false. PX breaks the signature, and then the flag does not count. The
    // 9-byte cases show that nothing further into the file is needed.
    const Case cases[] = {
        {locked, true},
        {open, false},
        {locked.left(9), true},
        {locked.left(8), false},  // exactly 8 bytes is never taken as encrypted
        {QByteArray("PK\x03\x04\x14\x00\x01\x00\x00", 9), true},
        {QByteArray("PK\x03\x04\x14\x00\x08\x00\x00", 9), false},
        {QByteArray("PX\x03\x04\x14\x00\x01\x00\x00", 9), false},
        {QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isEncryptedZip(c.bytes), c.encrypted) << c.bytes.toHex().constData();
    // Five characters, one short of the minimum.
    EXPECT_THROW(zipWithPassword(QStringLiteral("a.txt"), "abc", QStringLiteral("12345")), InvalidArgumentException);
    // A null password is refused here too. This differs from encodeNoteFile, where an empty
    // password means that the file is written without encryption.
    try {
        zipWithPassword(QStringLiteral("a.txt"), "abc", QString());
        FAIL();
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("비밀번호는 6자 이상이어야 합니다"));
    }
}

TEST_F(NoteFileTest, LockedRoundTripAsksAgainOnAWrongPasswordAndImportsTheSameNote)
{
    const QString id = makeFullMeeting();
    const NoteSnapshot original = snapshot(id);
    const QByteArray bytes = wait(writer.encodeNoteFile(row(id), true, QStringLiteral("k3x9mq2p"), std::nullopt));
    ASSERT_TRUE(isEncryptedZip(bytes));
    const QString path = save(files, QStringLiteral("n.sknote"), bytes);

    // No password and an empty one are treated alike: both report that a password is needed, with
    // wrongPassword() false. NoteImportFlow shows a different prompt title for each of the two
    // states, so the flag has to be right.
    for (const std::optional<QString>& password : {std::optional<QString>(), std::optional<QString>(QString())}) {
        try {
            importFile(path, password);
            FAIL();
        } catch (const NotePasswordException& e) {
            EXPECT_FALSE(e.wrongPassword());
            EXPECT_EQ(e.toString(), QStringLiteral("비밀번호가 필요한 노트 파일입니다"));
        }
    }
    // Only the last character differs from the real password, q in place of p.
    try {
        importFile(path, QStringLiteral("k3x9mq2q"));
        FAIL();
    } catch (const NotePasswordException& e) {
        EXPECT_TRUE(e.wrongPassword());
        EXPECT_EQ(e.toString(), QStringLiteral("비밀번호가 맞지 않습니다"));
    }
    // The one meeting is the source itself; the three refused attempts added none.
    EXPECT_EQ(meetingCount(), 1);

    // The same file opens after the failures, so a refused attempt does not stop a later one with
    // the right password.
    const NoteImportResult result = importFile(path, QStringLiteral("k3x9mq2p"));
    EXPECT_TRUE(result.droppedTracks.isEmpty());
    const NoteSnapshot copy = snapshot(result.meetingId);
    expectSameContent(original, copy);
    // The copy is marked as received, which tells it from a meeting recorded here, and it arrives
    // already ended.
    EXPECT_EQ(copy.origin, QStringLiteral("received"));
    EXPECT_EQ(copy.status, QStringLiteral("ended"));
    EXPECT_EQ(copy.trackHashes.size(), 2u);
    // Action items are not part of a note file.
    EXPECT_TRUE(wait(summaries->actionItemsFor(result.meetingId)).empty());
    EXPECT_EQ(meetingCount(), 2);
    // Nothing of the import is left beside the recordings.
    for (const QString& e : recordingEntries())
        EXPECT_FALSE(e.startsWith(QLatin1Char('.'))) << e.toStdString();
}

TEST_F(NoteFileTest, PlainRoundTripWithAStartPositionAddsOneBookmark)
{
    const QString id = makeFullMeeting();
    NoteSnapshot original = snapshot(id);
    // The start position is in milliseconds: 125000 is 2:05.
    const QString path = save(files, QStringLiteral("n.sknote"),
                              wait(writer.encodeNoteFile(row(id), true, std::nullopt, 125000)));
    const NoteImportResult result = importFile(path);
    NoteSnapshot copy = snapshot(result.meetingId);
    // The importer turns startAt into a bookmark, which the source meeting doesn't have. removeOne
    // returns true only if that mark was present, and taking it out lets the two snapshots be
    // compared in full. The string reads kind, position, end and text, with a dash for an end that
    // is not set.
    EXPECT_TRUE(copy.marks.removeOne(QStringLiteral("bookmark|125000|-|공유한 사람이 정한 시작 위치")));
    expectSameContent(original, copy);

    // A received note sent on is received again; a second import is a second note.
    const QString again = save(files, QStringLiteral("m.sknote"),
                               wait(writer.encodeNoteFile(row(result.meetingId), false, std::nullopt, std::nullopt)));
    // This file was made from the imported note and without audio. It becomes a further meeting
    // with an id of its own, and its track list is empty although the note it came from has
    // tracks.
    const NoteImportResult second = importFile(again);
    EXPECT_EQ(row(second.meetingId).origin(), QStringLiteral("received"));
    EXPECT_TRUE(snapshot(second.meetingId).trackHashes.empty());
}

// Feeds the importer files with keys left out or with values it can convert, and checks what gets
// stored. The files of the next test hold values that it refuses instead.
TEST_F(NoteFileTest, TheReaderTakesDefaultsAndTheSpeakerRules)
{
    // Taken before any import, as the lower limit for the start time that a file without startedAt
    // receives.
    const qint64 before = nowMs();
    struct Case {
        const char* json;
        std::function<void(const NoteSnapshot&)> check;
    };
    const Case cases[] = {
        {R"({"format":"skylance-note"})",
         [&](const NoteSnapshot& s) {
             // Only the format key is given. The title and language fall back to fixed values and
             // the start time to the moment of import, while the memo stays unset instead of
             // becoming an empty text.
             EXPECT_EQ(s.title, QStringLiteral("받은 노트"));
             EXPECT_EQ(s.language, QStringLiteral("ko"));
             EXPECT_GE(s.startedAt, before);
             EXPECT_EQ(s.memo, std::nullopt);
             EXPECT_TRUE(s.segments.isEmpty());
             EXPECT_TRUE(s.summary.isEmpty());
         }},
        {R"({"format":"skylance-note","startAt":0,"title":42,"startedAt":7.9,"endedAt":9})",
         [](const NoteSnapshot& s) {
             // A number as the title is stored as its text, and 7.9 loses its fraction instead of
             // being rounded to 8. A startAt of 0 adds no bookmark, so the list of marks stays
             // empty.
             EXPECT_EQ(s.title, QStringLiteral("42"));
             EXPECT_EQ(s.startedAt, 7);
             EXPECT_EQ(s.endedAt, 9);
             EXPECT_TRUE(s.marks.isEmpty());
         }},
        {R"({"format":"skylance-note","startAt":1,"marks":[{"kind":"memo","at":5,"content":null}]})",
         [](const NoteSnapshot& s) {
             // A startAt of 1 does add the bookmark, and it stands before the memo at 5. Null
             // content is stored as empty text, hence nothing after the last bar.
             EXPECT_EQ(s.marks, (QStringList{QStringLiteral("bookmark|1|-|공유한 사람이 정한 시작 위치"),
                                             QStringLiteral("memo|5|-|")}));
         }},
        // No segment has a speaker: stored without, the map ignored.
        {R"({"format":"skylance-note","speakers":{"S1":"가"},"segments":[{"source":"mic","start":0,"end":1,"text":"a"},)"
         R"({"source":"bogus","start":1,"end":2,"text":5}]})",
         [](const NoteSnapshot& s) {
             // An unknown source is stored as system, and the number 5 becomes the text 5. The
             // dash in the fourth place means that the segment has no speaker.
             EXPECT_EQ(s.segments, (QStringList{QStringLiteral("mic|0|1|-|a"), QStringLiteral("system|1|2|-|5")}));
             EXPECT_TRUE(s.speakers.isEmpty());
         }},
        // One speaker makes the whole file speaker-aware; null stays without.
        {R"({"format":"skylance-note","speakers":{"S1":"가"},"segments":[{"source":"mic","start":0,"end":1,"text":"a","speaker":null},)"
         R"({"source":"system","start":1,"end":2,"text":"b","speaker":"S1"}]})",
         [](const NoteSnapshot& s) {
             // The first segment keeps its missing speaker although the second names S1. The name
             // for S1 is stored this time because a segment uses speakers.
             EXPECT_EQ(s.segments, (QStringList{QStringLiteral("mic|0|1|-|a"), QStringLiteral("system|1|2|S1|b")}));
             EXPECT_EQ(s.speakers, QStringList{QStringLiteral("S1=가")});
         }},
        {R"({"format":"skylance-note","summary":{"keywords":"[\"a\",1]"}})",
         [](const NoteSnapshot& s) { EXPECT_EQ(s.summary, QStringLiteral("-|-|[\"a\",\"1\"]|done")); }},
    };
    // Numbers the files so that each case gets a path of its own. The meetings pile up over the
    // loop, which does no harm because a check looks only at the id its own import returned.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QString path = save(files, QStringLiteral("c%1.sknote").arg(n++), noteZip(c.json));
        c.check(snapshot(importFile(path).meetingId));
    }
}

TEST_F(NoteFileTest, AValueOfAWrongTypeFailsTheWholeFileAndLeavesNothing)
{
    // These values are not converted: a start given as the string "0" fails, although a numeric
    // title passes in the test above. The fourth lacks the segment's text altogether. In the fifth
    // a good segment precedes the bad mark, so an import that kept rows as it went would leave
    // that segment behind. The keywords of the seventh are a string, as they should be, but it
    // holds an object where an array is expected.
    const char* bad[] = {
        R"({"format":"skylance-note","memo":3})",
        R"({"format":"skylance-note","segments":[1]})",
        R"({"format":"skylance-note","segments":[{"start":"0","end":1,"text":"a"}]})",
        R"({"format":"skylance-note","segments":[{"start":0,"end":1}]})",
        R"({"format":"skylance-note","segments":[{"start":0,"end":1,"text":"a"}],"marks":[{"kind":"memo","at":"soon"}]})",
        R"({"format":"skylance-note","marks":[{"kind":"memo","at":1,"end":"x"}]})",
        R"({"format":"skylance-note","summary":{"keywords":"{\"a\":1}"}})",
        R"({"format":"skylance-note","summary":[]})",
        R"({"format":"skylance-note","speakers":[]})",
    };
    int n = 0;
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        // A usable track goes along with the bad JSON, so the check that follows also covers audio
        // left in the recordings folder.
        const QString path = save(files, QStringLiteral("b%1.sknote").arg(n++),
                                  noteZip(json, {{QStringLiteral("mic.wav"), wavBytes(1600), {}}}));
        EXPECT_THROW(importFile(path), FormatException);
        expectNothingImported();
    }
    struct Refusal {
        QByteArray bytes;
        QString text;
    };
    // Both are readable archives. The first has a note.json with another format name, the second
    // has none, and the two messages keep these cases apart. toString() puts the type name in
    // front of the text; message(), used further down, does not.
    const Refusal refusals[] = {
        {noteZip(R"({"format":"other"})"), QStringLiteral("FormatException: Orvane 노트 파일이 아닙니다")},
        {zipToBytes({{QStringLiteral("readme.txt"), "hi", {}}}, {}),
         QStringLiteral("FormatException: 노트 파일이 아닙니다 (note.json 없음)")},
    };
    for (const Refusal& r : refusals) {
        const QString path = save(files, QStringLiteral("r.sknote"), r.bytes);
        try {
            importFile(path);
            FAIL();
        } catch (const FormatException& e) {
            EXPECT_EQ(e.toString(), r.text);
        }
    }
    expectNothingImported();

    // The same file mended imports once: nothing of the failures doubles it.
    const QString good = save(files, QStringLiteral("g.sknote"),
                              noteZip(R"({"format":"skylance-note","marks":[{"kind":"memo","at":1}]})"));
    // One meeting and one mark after all the refusals above: a row left over from a failed import
    // would raise one of the counts.
    importFile(good);
    EXPECT_EQ(meetingCount(), 1);
    EXPECT_EQ(rowCount(QStringLiteral("note_marks")), 1);
}

TEST_F(NoteFileTest, DamagedPlainFilesAreFormatErrorsAndNeverAskForAPassword)
{
    const QString id = makeFullMeeting();
    const QByteArray plain = wait(writer.encodeNoteFile(row(id), true, std::nullopt, std::nullopt));
    const QByteArray locked = wait(writer.encodeNoteFile(row(id), false, QStringLiteral("pw123456"), std::nullopt));
    QByteArray flipped = plain;
    // The local header takes 30 bytes and the name note.json 9, so without an extra field the
    // packed data starts at 39 and byte 60 lies inside it. XOR with 0x55 changes the byte whatever
    // its value was.
    flipped[60] = char(flipped[60] ^ 0x55);  // inside note.json's deflated bytes
    // The half file has lost the directory that stands at the end of a zip. The last two are sound
    // archives with a bad note.json: one is no JSON, the other holds the byte FF, which does not
    // occur in UTF-8.
    const std::vector<std::pair<QString, QByteArray>> damaged = {
        {QStringLiteral("half.sknote"), plain.left(plain.size() / 2)},
        {QStringLiteral("flipped.sknote"), flipped},
        {QStringLiteral("text.sknote"), QByteArray("just some text that is no archive")},
        {QStringLiteral("json.sknote"), noteZip("{not json")},
        {QStringLiteral("latin1.sknote"), noteZip("{\"format\":\"skylance-note\",\"title\":\"\xff\"}")},
    };
    QStringList paths;
    for (const auto& [name, bytes] : damaged)
        paths << save(files, name, bytes);
    // Not zero, because the source meeting exists. expectNothingImported() can't be used here for
    // the same reason.
    const qint64 meetingsBefore = meetingCount();

    // The two empty arguments are the file picker and the callback that opens the imported notes.
    // Neither is needed when the paths are handed over directly.
    NoteImportFlow flow(std::make_shared<NoteImporter>(meetings, recordings), {}, {});
    int prompts = 0;
    // Cancels any prompt, so that an unexpected one shows up in the count. The zero timer delivers
    // the cancel from the event loop, after the signal has returned, and not from inside the
    // emission.
    QObject::connect(&flow, &NoteImportFlow::passwordRequested, &flow, [&] {
        ++prompts;
        QTimer::singleShot(0, &flow, [&flow] { flow.cancelPassword(); });
    });
    QStringList snacks;
    QObject::connect(&flow, &NoteImportFlow::snack, &flow, [&](const QString& t) { snacks << t; });
    EXPECT_TRUE(wait(flow.importNoteFiles(paths)).isEmpty());
    EXPECT_EQ(prompts, 0);
    // There must be one message for each file, in the order of the paths. The loop below relies on
    // this when it matches a message to its file name by index.
    ASSERT_EQ(snacks.size(), int(damaged.size()));
    for (int i = 0; i < snacks.size(); ++i) {
        EXPECT_TRUE(snacks[i].startsWith(damaged[size_t(i)].first + QStringLiteral(": 가져오지 못했습니다 (")))
            << snacks[i].toStdString();
        // Worded for the user: no type and none of the archive library's English.
        EXPECT_FALSE(snacks[i].contains(QStringLiteral("Exception"))) << snacks[i].toStdString();
        EXPECT_FALSE(snacks[i].contains(QStringLiteral("zip archive"))) << snacks[i].toStdString();
        EXPECT_FALSE(snacks[i].contains(QStringLiteral("비밀번호"))) << snacks[i].toStdString();
    }
    EXPECT_EQ(meetingCount(), meetingsBefore);

    // A locked file that is damaged asks (the lock hides what is wrong).
    QByteArray lockedDamaged = locked;
    lockedDamaged[lockedDamaged.size() / 2] = char(lockedDamaged[lockedDamaged.size() / 2] ^ 0x55);
    const QString lockedPath = save(files, QStringLiteral("locked.sknote"), lockedDamaged);
    snacks.clear();
    wait(flow.importNoteFiles(QStringList{lockedPath}));
    // The counter was still 0 after the plain files, so this is the one prompt for the locked
    // file. The handler cancels it, and a cancelled file gives no message.
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(snacks.isEmpty());
}

TEST_F(NoteFileTest, BombsAndOversizedEntriesAreRefusedWithinTheBounds)
{
    // Small bounds, 1 MiB for note.json and 4 MiB for a track, keep the test data small enough to
    // build in memory.
    NoteImportLimits limits;
    limits.maxNoteJsonBytes = 1 << 20;
    limits.maxTrackBytes = 4 << 20;
    NoteImporter bounded(meetings, recordings, limits);
    const QByteArray json = R"({"format":"skylance-note","title":"b"})";
    // About 2 MiB of one letter, twice the bound for note.json. The track below is 32 MiB of
    // zeros, eight times its bound.
    QByteArray bigJson = R"({"format":"skylance-note","title":")" + QByteArray(2 << 20, 'a') + "\"}";
    QByteArray bigTrack = wavBytes(0) + QByteArray(32 << 20, '\0');  // deflates to a few dozen KB
    // The declared sizes of 100 and 1000 lie well under the bounds while the data exceeds them, so
    // looking at the header alone would let these files through. The last track stays under 4 MiB
    // and is refused all the same, because it unpacks to more than the 5000 bytes it declares.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"note.json over its bound", noteZip(bigJson)},
        {"note.json declaring less than it inflates to",
         withDeclaredSize(noteZip(bigJson), "note.json", 100)},
        {"track over its bound", noteZip(json, {{QStringLiteral("mic.wav"), bigTrack, {}}})},
        {"track declaring less than it inflates to",
         withDeclaredSize(noteZip(json, {{QStringLiteral("mic.wav"), bigTrack, {}}}), "mic.wav", 1000)},
        {"track declaring less, within the bound",
         withDeclaredSize(noteZip(json, {{QStringLiteral("mic.wav"), wavBytes(1 << 18), {}}}), "mic.wav", 5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each archive is small on disk, so it is the unpacked content and not the size of the
        // file that gets it refused.
        EXPECT_LT(c.bytes.size(), 1 << 20);
        const QString path = save(files, QStringLiteral("bomb.sknote"), c.bytes);
        EXPECT_THROW(wait(bounded.importNoteFile(path, std::nullopt)), FormatException);
        expectNothingImported();
    }
    // A track that would not fit on the disk is refused before it is unpacked.
    NoteImportLimits full;
    // About 4.6 x 10^18 bytes have to stay free, more than any disk offers, so even a tiny track
    // doesn't fit. Half of the maximum leaves room to add a track's size without overflowing
    // qint64.
    full.spareDiskBytes = std::numeric_limits<qint64>::max() / 2;
    NoteImporter crowded(meetings, recordings, full);
    const QString fits = save(files, QStringLiteral("fits.sknote"), noteZip(json, {{QStringLiteral("mic.wav"), wavBytes(160), {}}}));
    try {
        wait(crowded.importNoteFile(fits, std::nullopt));
        FAIL();
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("저장 공간이 부족해 mic.wav을(를) 풀 수 없습니다"));
    }
    expectNothingImported();

    NoteImportLimits tiny;
    // The archive exceeds 100 bytes by its headers alone: 39 for the local header with the name,
    // 55 for the central one and 22 for the end record make 116.
    tiny.maxFileBytes = 100;
    NoteImporter capped(meetings, recordings, tiny);
    const QString path = save(files, QStringLiteral("big.sknote"), noteZip(json));
    EXPECT_THROW(wait(capped.importNoteFile(path, std::nullopt)), FormatException);
    expectNothingImported();
}

TEST_F(NoteFileTest, ATrackThatIsNoRecordingIsDroppedWithANotice)
{
    const QByteArray json = R"({"format":"skylance-note","title":"t"})";
    // Three tracks with three outcomes: the mic track is kept, the system track at 44100 Hz with
    // two channels is dropped with a message, and mix.wav is passed over without one.
    const QString path = save(files, QStringLiteral("t.sknote"),
                              noteZip(json, {{QStringLiteral("mic.wav"), wavBytes(3200), {}},
                                             {QStringLiteral("system.wav"), wavBytes(4410, 44100, 2), {}},
                                             {QStringLiteral("mix.wav"), wavBytes(10), {}}}));
    NoteImportFlow flow(std::make_shared<NoteImporter>(meetings, recordings), {}, {});
    QStringList snacks;
    QObject::connect(&flow, &NoteImportFlow::snack, &flow, [&](const QString& t) { snacks << t; });
    const QStringList ids = wait(flow.importNoteFiles(QStringList{path}));
    ASSERT_EQ(ids.size(), 1);
    const auto tracks = recorder->existingTracks(ids.first());
    EXPECT_EQ(tracks.size(), 1u);
    // The kept track is stored byte for byte. at() throws if the mic track is missing, so the one
    // track counted above can't be the system track.
    EXPECT_EQ(readFile(tracks.at(AudioSource::mic)), wavBytes(3200));
    EXPECT_FALSE(QFile::exists(recorder->mixFile(ids.first())));
    // The message about the dropped track comes before the closing count, and the note still
    // counts as imported.
    EXPECT_EQ(snacks, (QStringList{QStringLiteral("t.sknote: system.wav은(는) 16 kHz 모노 녹음이 아니라서 빼고 가져왔습니다"),
                                   QStringLiteral("공유 받은 노트 1개를 가져왔습니다")}));
}

TEST_F(NoteFileTest, TheImportAsksForPasswordsAndOpensWhatItImported)
{
    const QString id = makeFullMeeting(false);
    const QString locked = save(files, QStringLiteral("locked.sknote"),
                                wait(writer.encodeNoteFile(row(id), false, QStringLiteral("right-pw"), std::nullopt)));
    const QString skipped = save(files, QStringLiteral("skipped.sknote"),
                                 wait(writer.encodeNoteFile(row(id), false, QStringLiteral("other-pw"), std::nullopt)));
    const QString plain = save(files, QStringLiteral("plain.sknote"),
                               wait(writer.encodeNoteFile(row(id), false, std::nullopt, std::nullopt)));
    QStringList shown;
    NoteImportFlow flow(std::make_shared<NoteImporter>(meetings, recordings), {},
                        [&](const QStringList& ids) { shown = ids; });
    QStringList prompts;
    // One answer for each expected prompt: a wrong and then the right password for the first file,
    // and an empty string for the second, which the handler turns into a cancel.
    QStringList answers{QStringLiteral("wrong"), QStringLiteral("right-pw"), QString()};
    QObject::connect(&flow, &NoteImportFlow::passwordRequested, &flow,
                     [&](const QString& title, const QString& hint, const QString& confirm) {
                         prompts << title + QLatin1Char('/') + hint + QLatin1Char('/') + confirm;
                         const QString answer = answers.takeFirst();
                         // The answer is captured by value because the timer runs after this
                         // handler has returned. The flow is captured by reference, which holds
                         // since it outlives the import; as the timer's context object it would
                         // also stop the call if it were destroyed first.
                         QTimer::singleShot(0, &flow, [&flow, answer] {
                             if (answer.isEmpty())
                                 flow.cancelPassword();
                             else
                                 flow.answerPassword(answer);
                         });
                     });
    QStringList snacks;
    QObject::connect(&flow, &NoteImportFlow::snack, &flow, [&](const QString& t) { snacks << t; });
    const QStringList ids = wait(flow.importNoteFiles(QStringList{locked, skipped, plain}));
    // A wrong password leads to a second prompt for the same file with another title. The plain
    // file causes no prompt at all.
    EXPECT_EQ(prompts, (QStringList{QStringLiteral("비밀번호 입력/locked.sknote의 비밀번호/열기"),
                                    QStringLiteral("비밀번호가 맞지 않습니다/locked.sknote의 비밀번호/열기"),
                                    QStringLiteral("비밀번호 입력/skipped.sknote의 비밀번호/열기")}));
    // Cancelling skips only the file that was asked about; the import goes on to the plain one.
    // The skipped file is neither counted nor mentioned in a message.
    EXPECT_EQ(ids.size(), 2);
    EXPECT_EQ(shown, ids);
    EXPECT_EQ(snacks, QStringList{QStringLiteral("공유 받은 노트 2개를 가져왔습니다")});

    // A screen closed while a password is asked for ends the whole import.
    bool open = true;
    NoteImportFlow closing(std::make_shared<NoteImporter>(meetings, recordings), {},
                           [&](const QStringList& ids) { shown = ids; });
    // The flow asks this function whether its screen is still there. The prompt handler below sets
    // the flag to false before its answer is sent, so the flow meets a closed screen when it goes
    // on.
    closing.setShown([&open] { return open; });
    int asked = 0;
    QObject::connect(&closing, &NoteImportFlow::passwordRequested, &closing, [&] {
        ++asked;
        open = false;
        QTimer::singleShot(0, &closing, [&closing] { closing.answerPassword(QStringLiteral("wrong")); });
    });
    // The first import filled this list, so it has to be empty before the check that nothing gets
    // opened.
    shown.clear();
    EXPECT_TRUE(wait(closing.importNoteFiles(QStringList{locked, skipped, plain})).isEmpty());
    // A wrong password would normally bring a second prompt, and the second file one of its own.
    // The count of 1 shows that both were given up. Even the plain file, which needs no password,
    // is not among the results.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shown.isEmpty());

    // Picking: only note files are kept; none gives the hint.
    NoteImportFlow picker(std::make_shared<NoteImporter>(meetings, recordings),
                          []() -> QCoro::Task<QStringList> {
                              co_return QStringList{QStringLiteral("/tmp/folder"), QStringLiteral("/tmp/a.pdf")};
                          },
                          {});
    QStringList hints;
    QObject::connect(&picker, &NoteImportFlow::snack, &picker, [&](const QString& t) { hints << t; });
    // Called without paths, the import gets them from the picker function. Neither of the two it
    // returns ends in .sknote, so nothing is imported.
    EXPECT_TRUE(wait(picker.importNoteFiles()).isEmpty());
    EXPECT_EQ(hints, QStringList{QStringLiteral(".sknote 노트 파일을 고르세요")});
}

// --- the real archiver -----------------------------------------------------------

QString sevenZip()
{
    for (const char* name : {"7z", "7zz"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Returns the archiver's exit code, 0 for success. A failed start, a crash and a run of more than
// two minutes all give -1, so these can't pass for success. Without a working directory the
// process runs in that of the test.
int runArchiver(const QStringList& args, const QString& workDir = {})
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(sevenZip(), args);
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST_F(NoteFileTest, TheArchiverOpensOurLockedFilesAndWeOpenItsOwn)
{
    ASSERT_FALSE(sevenZip().isEmpty()) << "Debian's 7zip (scripts/debian-packages.txt) is needed";
    const QString id = makeFullMeeting();
    const QString ours = save(files, QStringLiteral("ours.sknote"),
                              wait(writer.encodeNoteFile(row(id), true, QStringLiteral("q7w8e9r2"), std::nullopt)));
    // The t command makes the archiver unpack and check the entries without writing them. The
    // password follows -p directly, with no space.
    EXPECT_EQ(runArchiver({QStringLiteral("t"), QStringLiteral("-pq7w8e9r2"), ours}), 0);
    EXPECT_NE(runArchiver({QStringLiteral("t"), QStringLiteral("-pwrongpw"), ours}), 0);

    // note.json and the tracks zipped by the archiver with AES-256.
    QTemporaryDir work;
    // The JSON is written unpacked, from the same rows the writer would use. What differs from our
    // own files is therefore the container alone.
    writeFile(work.filePath(QStringLiteral("note.json")),
              noteJsonBytes(row(id), wait(meetings->speakerNames(id)), wait(summaries->getSummary(id)),
                            wait(meetings->getSegments(id)), wait(meetings->getMarks(id)), std::nullopt));
    QFile::copy(recorder->trackFile(id, AudioSource::mic), work.filePath(QStringLiteral("mic.wav")));
    QFile::copy(recorder->trackFile(id, AudioSource::system), work.filePath(QStringLiteral("system.wav")));
    const QString theirs = files.filePath(QStringLiteral("theirs.sknote"));
    // The names are relative to the working directory, so the entries are stored without a folder
    // in front, as the importer looks for them. The target path lies in another folder and is not
    // picked up as an input.
    ASSERT_EQ(runArchiver({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                           QStringLiteral("-pz5x6c7v8"), theirs, QStringLiteral("note.json"), QStringLiteral("mic.wav"),
                           QStringLiteral("system.wav")},
                          work.path()),
              0);
    // Makes sure that the archiver really used AES-256; otherwise the steps below would test
    // something else.
    EXPECT_EQ(entriesOf(theirs).front().encryption, ZIP_EM_AES_256);
    try {
        importFile(theirs);
        FAIL();
    } catch (const NotePasswordException& e) {
        EXPECT_FALSE(e.wrongPassword());
    }
    EXPECT_THROW(importFile(theirs, QStringLiteral("nope")), NotePasswordException);
    const NoteImportResult result = importFile(theirs, QStringLiteral("z5x6c7v8"));
    expectSameContent(snapshot(id), snapshot(result.meetingId));

    // Its entries carry no CRC: a damaged authentication code still refuses the file.
    QByteArray bytes = readFile(theirs);
    // Finds note.json in the central directory with the same walk as withDeclaredSize, this time
    // to reach its data.
    for (qsizetype at = 0; (at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at)) >= 0; at += 4) {
        const quint16 nameLength = qFromLittleEndian<quint16>(bytes.constData() + at + 28);
        if (bytes.mid(at + 46, nameLength) != "note.json")
            continue;
        const quint32 packed = qFromLittleEndian<quint32>(bytes.constData() + at + 20);
        const quint32 local = qFromLittleEndian<quint32>(bytes.constData() + at + 42);
        // The packed data follows the local header: 30 fixed bytes, then the name and the extra
        // field, whose lengths are at 26 and 28. They are read from the local header because its
        // extra field can differ in length from the central one.
        const qsizetype data = local + 30 + qFromLittleEndian<quint16>(bytes.constData() + local + 26) +
                               qFromLittleEndian<quint16>(bytes.constData() + local + 28);
        // An AES entry ends with a 10-byte authentication code, which is included in the packed
        // size. With data at 50 and a packed size of 200 the code fills bytes 240 to 249, and this
        // line changes 247. The encrypted content itself stays intact.
        bytes[data + packed - 3] = char(bytes[data + packed - 3] ^ 0x55);
    }
    const QString tampered = save(files, QStringLiteral("tampered.sknote"), bytes);
    const qint64 before = meetingCount();
    // The password is right, yet the failure is reported as a password error. A caller can't tell
    // a damaged encrypted file from a wrong password by the type.
    EXPECT_THROW(importFile(tampered, QStringLiteral("z5x6c7v8")), NotePasswordException);
    EXPECT_EQ(meetingCount(), before);
}

}  // namespace
}  // namespace orv::test
