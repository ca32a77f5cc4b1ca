// Cloud notes and folders written into the app database.

#include "app/sync/note_sync_payload.h"
#include "app/sync/sync_apply.h"
#include "../database/db_test_support.h"

#include <QJsonDocument>

using namespace orv;
using namespace orv::test;

namespace {

const QString kWs = QStringLiteral("ws1");

// The text in extra goes in just before the closing brace, so it has to start with a comma. By
// default nothing is added.
QJsonObject cloudNote(const QString& extra = {})
{
    // The sample is uneven on purpose: segments out of idx order and one without idx, a folder
    // that does not exist locally, a null end with a duration, speaker entries of the wrong shape,
    // and a mark with null fields.
    const QString text = QStringLiteral(R"({"id":"n1","version":4,"deleted":false,"title":"주간 회의",
        "started_at":1000,"ended_at":null,"duration_ms":60000,"folder_id":"nowhere","trashed_at":null,
        "origin":null,"memo":"메모","participants":null,"audio_path":"rec/n1.m4a",
        "segments":[{"idx":2,"start_ms":200,"end_ms":300,"text":"셋"},
                    {"idx":0,"start_ms":0,"end_ms":100,"text":"하나","speaker":0},
                    {"idx":1,"start_ms":100,"end_ms":200,"text":null,"speaker":3},
                    {"start_ms":1,"end_ms":2,"text":"idx 없음"}],
        "summaries":[{"kind":"summary","content":"## 요약\n\n짧게"},
                     {"kind":"action_items","content":"- [x] 보내기 — 담당: 준호"},
                     {"kind":"keywords","content":"[\"예산\"]"}],
        "speakers":[{"speaker":3,"name":"민지"},{"speaker":"x","name":"무시"},"무시"],
        "marks":[{"id":"m1","kind":"highlight","at_ms":150,"end_ms":null,"content":null,"created_at":null,"updated_at":5}],
        "extras":[{"id":"e1","note_id":"n1","title":"결정","body":"b","content":"c","status":"done","created_at":9}]%1})")
                             .arg(extra);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class SyncApplyTest : public ::testing::Test {
protected:
    // Applies the note inside one transaction, so an exception undoes all that was written before
    // it; the malformed cases rely on this. 77 is the current time handed in, and it turns up
    // where the cloud gives no creation time. With a copyId the note is written as a separate
    // copy.
    void apply(const QJsonObject& note, const std::optional<QString>& copyId = std::nullopt)
    {
        wait(db->run([this, note, copyId](SqlSession& s) {
            s.transaction([&](SqlSession& tx) { applyCloudNote(*db, tx, note, kWs, copyId, 77); });
        }));
    }
    void exec(const QString& sql, SqlArgs args = {})
    {
        wait(db->run([sql, args](SqlSession& s) { s.execute(sql, args); }));
    }
    // Reads the first cell of the first row, so the query must return a row, as COUNT(*) does even
    // on an empty table.
    qint64 count(const QString& sql, SqlArgs args = {}) { return db.query(sql, std::move(args)).at(0).at(0).toInteger(); }
    // NULL is shown as "-", which keeps it apart from an empty string in the comparisons.
    QStringList column(const QString& sql, SqlArgs args = {})
    {
        QStringList out;
        for (const SqlRow& r : db.query(sql, std::move(args)))
            out << (r.at(0).isNull() ? QStringLiteral("-") : r.at(0).toText());
        return out;
    }

    TempDb db;
};

TEST_F(SyncApplyTest, ANewCloudNoteIsWrittenWholeWithoutQueuingAnything)
{
    apply(cloudNote());
    const SqlRows m = db.query(QStringLiteral("SELECT title, ended_at, folder_id, origin, participants, server_version, "
                                              "sync_ws, remote_audio, status, sources FROM meetings WHERE id = 'n1'"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].at(0).toText(), QStringLiteral("주간 회의"));
    // The cloud note has no end, so it is 1000 + 60000.
    EXPECT_EQ(m[0].at(1).toInteger(), 61000);
    EXPECT_TRUE(m[0].at(2).isNull());  // the folder is unknown here
    // A null origin is stored as upload, and null participants as an empty string.
    EXPECT_EQ(m[0].at(3).toText(), QStringLiteral("upload"));
    EXPECT_EQ(m[0].at(4).toText(), QString());
    EXPECT_EQ(m[0].at(5).toInteger(), 4);
    EXPECT_EQ(m[0].at(6).toText(), kWs);
    EXPECT_EQ(m[0].at(7).toText(), QStringLiteral("rec/n1.m4a"));
    EXPECT_EQ(m[0].at(8).toText(), QStringLiteral("ended"));
    // Speaker 0, 3 and none give no speaker, S3 and S1; the entry without idx is dropped.
    EXPECT_EQ(column(QStringLiteral("SELECT speaker FROM transcript_segments ORDER BY start_ms")),
              (QStringList{"-", "S3", "S1"}));
    // Null text is stored as an empty string and the segment is kept.
    EXPECT_EQ(column(QStringLiteral("SELECT content FROM transcript_segments ORDER BY start_ms")),
              (QStringList{"하나", "", "셋"}));
    // The entry with speaker "x" and the bare string are ignored without failing the note.
    EXPECT_EQ(column(QStringLiteral("SELECT speaker_key || '=' || display_name FROM meeting_speakers")),
              QStringList{"S3=민지"});
    // The brief is stored without its heading, and segment_count is 3 because the dropped entry is
    // not counted.
    EXPECT_EQ(column(QStringLiteral("SELECT brief || '|' || keywords || '|' || segment_count FROM meeting_summaries")),
              QStringList{"짧게|[\"예산\"]|3"});
    EXPECT_EQ(column(QStringLiteral("SELECT task || '|' || owner || '|' || done FROM action_items")),
              QStringList{"보내기|준호|1"});
    // The mark keeps its cloud id. Null content becomes an empty string, and the missing creation
    // time becomes 77.
    EXPECT_EQ(column(QStringLiteral("SELECT id || '|' || content || '|' || created_at FROM note_marks")),
              QStringList{"m1||77"});
    EXPECT_EQ(column(QStringLiteral("SELECT id || '|' || status FROM extra_summaries")), QStringList{"e1|done"});
    // The outbox holds what is to be uploaded. An entry here would send the note just received
    // straight back.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_guard")), 0);

    // Again: the same content.
    apply(cloudNote());
    // Applying again replaces the child rows: three segments, not six.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM action_items")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
}

// The existing row must be updated in place. Replacing the whole row would lose the columns that a
// cloud note does not have.
TEST_F(SyncApplyTest, AnOverwriteKeepsWhatTheCloudDoesNotCarry)
{
    exec(QStringLiteral("INSERT INTO meetings (id, title, started_at, status, sources, language, refine_status, "
                        "shared_at, briefing, sync_mode) VALUES ('n1', '옛 제목', 1, 'ended', 'mic,system', 'en', "
                        "'done', 5, '브리핑', 'manual')"));
    exec(QStringLiteral("INSERT INTO meeting_summaries (meeting_id, status, brief, updated_at) VALUES ('n1', 'done', 'x', 1)"));
    // Clears what the local inserts may have queued, so that the last count concerns apply()
    // alone.
    exec(QStringLiteral("DELETE FROM sync_outbox"));
    QJsonObject note = cloudNote();
    // Inserting an existing key replaces its value, so the note now has an empty summaries list.
    note.insert(QStringLiteral("summaries"), QJsonArray());
    apply(note);
    // The title is the one value here that comes from the cloud; the others are as inserted above.
    EXPECT_EQ(column(QStringLiteral("SELECT sources || '|' || language || '|' || refine_status || '|' || shared_at || "
                                    "'|' || briefing || '|' || sync_mode || '|' || title FROM meetings")),
              QStringList{"mic,system|en|done|5|브리핑|manual|주간 회의"});
    // No summary in the cloud: none here either.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM meeting_summaries")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
}

// A copy has its own id, a suffix on its title, and neither a server version nor remote audio, but
// belongs to the same workspace.
TEST_F(SyncApplyTest, AConflictCopyIsANoteOfItsOwn)
{
    apply(cloudNote());
    apply(cloudNote(), QStringLiteral("copy"));
    QJsonObject untitled = cloudNote();
    // An empty title gets a default word before the suffix, so the copy is not left with the
    // suffix alone.
    untitled.insert(QStringLiteral("title"), QString());
    apply(untitled, QStringLiteral("copy2"));

    // Sorted by id, the rows are copy, copy2 and n1.
    EXPECT_EQ(column(QStringLiteral("SELECT title || '|' || COALESCE(server_version, '-') || '|' || "
                                    "COALESCE(remote_audio, '-') || '|' || sync_ws FROM meetings ORDER BY id")),
              (QStringList{"주간 회의 (충돌 사본)|-|-|ws1", "노트 (충돌 사본)|-|-|ws1", "주간 회의|4|rec/n1.m4a|ws1"}));
    // All three notes came from the same mark id. Three distinct ids show that each copy made new
    // ones instead of taking over the row of the original.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT id) FROM note_marks")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT id) FROM extra_summaries")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM note_marks WHERE meeting_id = 'n1' AND id = 'm1'")), 1);
    // The segments of the original are still in place after both copies.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM transcript_segments WHERE meeting_id = 'n1'")), 3);
}

TEST_F(SyncApplyTest, AMalformedNoteWritesNothing)
{
    // Each entry is one replacement field with a leading comma. The last is a lone segment with
    // neither idx nor text, which fails the note, whereas the sample's entry without idx is just
    // dropped.
    const char* cases[] = {
        R"(,"started_at":null)",
        R"(,"title":5)",
        R"(,"marks":[{"id":"m1","kind":"highlight","at_ms":"soon"}])",
        R"(,"extras":[{"title":"no id"}])",
        R"(,"segments":[{"start_ms":0,"end_ms":1,"speaker":0}])",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        QJsonObject note = cloudNote();
        // Skipping the comma and adding braces makes each case an object. Its fields are then
        // inserted over the sample's, which avoids duplicate keys in the JSON.
        const QJsonObject bad = QJsonDocument::fromJson(QByteArray("{") + QByteArray(c + 1) + "}").object();
        for (auto it = bad.begin(); it != bad.end(); ++it)
            note.insert(it.key(), it.value());
        EXPECT_THROW(apply(note), CloudNoteMalformed);
        // Nothing may remain, whichever part of the note was bad. An empty sync_guard is checked
        // as well, since a row left there would outlive the failed apply.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM meetings")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM transcript_segments")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_guard")), 0);
    }
}

TEST_F(SyncApplyTest, PulledFolderDeletionAndNameMerge)
{
    // The folder "mine" has the same name as the cloud folder below except for a leading blank, so
    // the merge must ignore outer blanks when it compares names.
    exec(QStringLiteral("INSERT INTO note_folders (id, name, created_at) VALUES ('gone', '지울 폴더', 1), "
                        "('mine', '프로젝트', 1)"));
    exec(QStringLiteral("INSERT INTO meetings (id, title, started_at, status, sources, folder_id) VALUES "
                        "('a', 'a', 1, 'ended', '', 'gone'), ('b', 'b', 1, 'ended', '', 'mine')"));
    // Keeps just the queued entries of "mine", so the merge has something to clear from the
    // outbox.
    exec(QStringLiteral("DELETE FROM sync_outbox WHERE ref_id <> 'mine'"));

    wait(db->run([](SqlSession& s) {
        applyCloudFolder(s, QJsonObject{{"id", "gone"}, {"deleted", true}}, kWs, 5);
        // The local folder gives way to the cloud one: its row is replaced by one with the cloud's
        // id, version and name, blank included, and its notes move along.
        mergeFolderByName(s, QStringLiteral("mine"), QJsonObject{{"id", "cloud"}, {"name", " 프로젝트"}, {"version", 3}},
                          kWs, 5);
    }));
    EXPECT_EQ(column(QStringLiteral("SELECT id || '|' || name || '|' || server_version || '|' || sync_ws FROM note_folders")),
              QStringList{"cloud| 프로젝트|3|ws1"});
    // Note a survives the deletion of its folder and is left without one; note b now points to the
    // cloud id.
    EXPECT_EQ(column(QStringLiteral("SELECT id || '=' || COALESCE(folder_id, '-') FROM meetings ORDER BY id")),
              (QStringList{"a=-", "b=cloud"}));
    // Only the moved note goes up; no folder row of either is left queued.
    EXPECT_EQ(column(QStringLiteral("SELECT kind || ':' || ref_id FROM sync_outbox")), QStringList{"note:b"});
}

}  // namespace
