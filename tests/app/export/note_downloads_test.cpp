// Note downloads: the transcript text and summary Markdown against golden
// files, their lines, and a download from its options to its message.

#include "app/database/settings_store.h"
#include "app/export/note_downloads.h"
#include "app/export/share_actions.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_channel_contract.h"
#include "tests/app/export/export_test_support.h"
#include "tests/support/read_only_path.h"

#include <zip.h>

#ifndef ORVANE_EXPORT_GOLDEN_DIR
#error "ORVANE_EXPORT_GOLDEN_DIR must name the golden files' folder"
#endif

namespace orv::test {
namespace {

QByteArray golden(const char* name)
{
    // The macro is a string literal and is joined with the slash at compile time. A missing golden
    // file reads as empty, so a comparison with real text fails.
    return readFile(QStringLiteral(ORVANE_EXPORT_GOLDEN_DIR "/") + QString::fromLatin1(name));
}

// The single entry of a locked ZIP, opened with the password.
QByteArray lockedEntry(const QString& path, const QString& password, QString* name)
{
    int code = 0;
    zip_t* za = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &code);
    if (!za)
        return {};
    QByteArray out;
    // An archive with no entry or several gives an empty result and leaves name untouched, so the
    // caller's comparison fails.
    if (zip_get_num_entries(za, 0) == 1) {
        zip_stat_t st;
        // The name in st belongs to the open archive, so it is copied into a QString before the
        // archive is closed.
        zip_stat_index(za, 0, 0, &st);
        *name = QString::fromUtf8(st.name);
        // With a wrong password no file handle comes back, and the result stays empty.
        if (zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, password.toUtf8().constData())) {
            out.resize(qsizetype(st.size));
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    }
    // Closes the archive without writing anything to it, so the file under test stays as the
    // download left it.
    zip_discard(za);
    return out;
}

// ExportFixture is a base class, so its database, repositories and recorder exist before the
// members below that take them. The messenger is declared before the host, whose destructor still
// uses it.
class NoteDownloadsTest : public ::testing::Test, public ExportFixture {
protected:
    Messenger messenger;
    ShareHost host{messenger};
    SettingsStore settings{*db};
    NoteDownloads downloads{meetings, summaries, recorder, settings, std::make_shared<MeetingChannel>(&messenger)};
    QTemporaryDir out;
    QStringList snacks;
    // Read through the context's lambda at each call, so a test can hide the screen after the
    // fixture is set up.
    bool shown = true;

    // The defaults stand for a user who accepts both options and types a usable password; nullopt
    // in either place stands for a cancelled dialog. A coroutine lambda's captures live in the
    // lambda, not in the coroutine, so the context has to exist until the task has finished. The
    // tests ensure this by waiting within the same expression.
    DownloadContext context(std::optional<std::pair<bool, bool>> options = std::pair<bool, bool>{true, true},
                            std::optional<QString> password = QStringLiteral("lock-pw-1"))
    {
        DownloadContext c;
        c.shown = [this] { return shown; };
        c.snack = [this](const QString& t) { snacks << t; };
        c.summaryOptions = [options]() -> QCoro::Task<std::optional<std::pair<bool, bool>>> { co_return options; };
        c.transcriptOptions = c.summaryOptions;
        c.exportPassword = [password](QString) -> QCoro::Task<std::optional<QString>> { co_return password; };
        return c;
    }
    void setFileLock(bool on)
    {
        // Starts from the stored settings and names only the file lock as a change, so that saving
        // doesn't reset the others.
        AppSettings::Changes change;
        change.fileLock = on;
        wait(settings.save(wait(settings.load()).copyWith(change)));
    }
};

TEST_F(NoteDownloadsTest, TranscriptAndSummaryMatchTheirGoldenFiles)
{
    const QString id = makeFullMeeting(false);
    wait(summaries->createExtraSummary(id, QStringLiteral("본문"), QStringLiteral("주간 보고")));
    // A new extra summary is queued. This is the only one so far, so looking it up by status finds
    // its id.
    const auto extras = wait(summaries->getExtraSummariesByStatus({QStringLiteral("queued")}));
    ASSERT_EQ(extras.size(), 1u);
    wait(summaries->updateExtraSummary(extras[0].id(), QStringLiteral("done"), std::nullopt,
                                       QStringLiteral("\n- 진행률 80%\n")));
    // This second one never gets a text, so the golden files also settle how an extra without
    // content is treated.
    wait(summaries->createExtraSummary(id, QStringLiteral("본문"), QStringLiteral("빈 요약")));
    const MeetingRow m = row(id);
    EXPECT_EQ(wait(downloads.transcriptTextFor(m, true, true)).toUtf8(), golden("transcript.txt"));
    // The flags are for times and speaker labels, in that order; this variant leaves out both.
    EXPECT_EQ(wait(downloads.transcriptTextFor(m, false, false)).toUtf8(), golden("transcript-plain.txt"));
    EXPECT_EQ(wait(downloads.summaryMarkdownFor(m, true)).toUtf8(), golden("summary.md"));
    EXPECT_EQ(wait(downloads.summaryMarkdownFor(m, false)).toUtf8(), golden("summary-no-times.md"));

    // A bare note still recording: the title and the date line only.
    const QString bare = wait(meetings->createMeeting({}, 1709600820000, QStringLiteral("줄\n바꿈 \r\n 제목")));
    // Each line break in the title, with the blanks around it, becomes one space, since a Markdown
    // heading must stay on one line. The time is 01:07 UTC, shown as 10:07 because the fixture
    // sets Seoul time.
    EXPECT_EQ(wait(downloads.summaryMarkdownFor(row(bare), true)), QStringLiteral("# 줄 바꿈 제목\n\n- 일시: 2024-03-05 10:07"));
}

TEST_F(NoteDownloadsTest, LinesAndTheirHelpers)
{
    EXPECT_EQ(collapseLineBreaks(QStringLiteral("  a \n\n  b\r\nc  ")), QStringLiteral("a b c"));
    EXPECT_EQ(formatNoteDateTime(1709600820000), QStringLiteral("2024-03-05 10:07"));
    const ActionItemRow plain(QStringLiteral("i"), QStringLiteral("m"), QStringLiteral("할 일"), QString(), QString(),
                              QStringLiteral("other"), false, std::nullopt, false, 0, 0);
    // An empty owner, an empty due date, the type "other" and a missing time each add nothing, and
    // without any detail the dash is left out too.
    EXPECT_EQ(actionItemMarkdownLine(plain), QStringLiteral("- [ ] 할 일"));
    const ActionItemRow full(QStringLiteral("i"), QStringLiteral("m"), QStringLiteral("표\n갱신"), QStringLiteral(" 김 "),
                             QStringLiteral("내일"), QStringLiteral(" Request "), true, 65000, true, 0, 0);
    // Owner and type are trimmed, and the type is matched regardless of case, so " Request "
    // becomes 요청. 65000 ms is one minute and five seconds, hence [01:05].
    EXPECT_EQ(actionItemMarkdownLine(full), QStringLiteral("- [x] 표 갱신 — 담당: 김 · 기한: 내일 · 요청 · [01:05]"));
    const TranscriptSegmentRow seg(1, QStringLiteral("m"), QStringLiteral("system"), 61000, 62000, QStringLiteral("네"), 0,
                                   std::nullopt);
    // The segment has no speaker, so the label falls back to its source. 61000 ms gives [01:01].
    EXPECT_EQ(transcriptLine(seg, {}), QStringLiteral("[01:01] 시스템 오디오: 네"));
    EXPECT_EQ(transcriptLine(seg, {}, false, true), QStringLiteral("시스템 오디오: 네"));
    EXPECT_EQ(transcriptLine(seg, {}, true, false), QStringLiteral("[01:01] 네"));
    EXPECT_EQ(transcriptLine(seg, {}, false, false), QStringLiteral("네"));
}

TEST_F(NoteDownloadsTest, ADownloadSavesWhereChosenAndSaysSo)
{
    const QString id = makeFullMeeting();
    const MeetingRow m = row(id);
    const QString base = noteBaseName(m);
    setFileLock(false);

    // Cancelled options or panel: nothing written, nothing said.
    wait(downloads.downloadNote(context(std::nullopt), m, NoteDownload::transcript));
    wait(downloads.downloadNote(context(), m, NoteDownload::transcript));
    // Two downloads ran but only one name was proposed: cancelled options end the download before
    // the panel opens.
    EXPECT_EQ(host.proposed(), QStringList{base + QStringLiteral(".txt")});
    EXPECT_TRUE(snacks.isEmpty());

    host.chosenPath = out.filePath(QStringLiteral("t.txt"));
    wait(downloads.downloadNote(context(), m, NoteDownload::transcript));
    EXPECT_EQ(readFile(*host.chosenPath), wait(downloads.transcriptTextFor(m, true, true)).toUtf8());
    // takeLast also removes the message. Every expected one is taken this way, so the isEmpty
    // check at the end can detect a stray message.
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("음성 기록을 저장했습니다: t.txt"));

    host.chosenPath = out.filePath(QStringLiteral("s.md"));
    // For a summary the first option decides about times, so false must match the Markdown made
    // without them.
    wait(downloads.downloadNote(context(std::pair<bool, bool>{false, true}), m, NoteDownload::summary));
    EXPECT_EQ(readFile(*host.chosenPath), wait(downloads.summaryMarkdownFor(m, false)).toUtf8());
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("요약·메모를 저장했습니다: s.md"));

    // Audio: the playable file (the mix of both tracks) copied as it is.
    host.chosenPath = out.filePath(QStringLiteral("a.wav"));
    wait(downloads.downloadNote(context(), m, NoteDownload::audio));
    // The mix is compared byte for byte with the recorder's own file, header included.
    EXPECT_EQ(readFile(*host.chosenPath), readFile(recorder->mixFile(id)));
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("음성 파일을 저장했습니다: a.wav"));
    EXPECT_EQ(host.proposed().last(), base + QStringLiteral(".wav"));

    // A failed save keeps the file that was there.
    const QString kept = out.filePath(QStringLiteral("locked/kept.txt"));
    writeFile(kept, "old");
    {
        ReadOnlyPath folder(out.filePath(QStringLiteral("locked")));
        // Permissions may not hold a process back, for example one running as root. The save would
        // then succeed, so the checks run only where the folder really refuses writes.
        if (folder.effective()) {
            host.chosenPath = kept;
            wait(downloads.downloadNote(context(), m, NoteDownload::transcript));
            EXPECT_TRUE(snacks.takeLast().startsWith(QStringLiteral("내려받지 못했습니다: ")));
            EXPECT_EQ(readFile(kept), QByteArray("old"));
        }
    }

    const QString silent = wait(meetings->createMeeting({}, 0, QStringLiteral("빈 노트")));
    wait(downloads.downloadNote(context(), row(silent), NoteDownload::audio));
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("이 노트에는 녹음이 없습니다"));

    // A screen no longer shown ends the download quietly.
    shown = false;
    // The context would still answer the options, so an unchanged number of panels shows that the
    // hidden screen itself stopped the download.
    const int asked = int(host.proposed().size());
    wait(downloads.downloadNote(context(), m, NoteDownload::summary));
    EXPECT_EQ(host.proposed().size(), asked);
    EXPECT_TRUE(snacks.isEmpty());
}

TEST(LockedFileName, SaysWhatTheZipHolds)
{
    // The label follows the extension, whatever its case. Only the last dot counts, so "v1.2
    // 회의.txt" keeps its "v1.2". An unknown extension is dropped without a label, and a name
    // without one just gets .zip.
    const std::pair<const char*, const char*> cases[] = {{"회의.md", "회의 (요약·메모).zip"},
                                                         {"회의.txt", "회의 (음성 기록).zip"},
                                                         {"회의.WAV", "회의 (음성 파일).zip"},
                                                         {"v1.2 회의.txt", "v1.2 회의 (음성 기록).zip"},
                                                         {"회의.pdf", "회의.zip"},
                                                         {"회의", "회의.zip"}};
    for (const auto& [name, want] : cases)
        EXPECT_EQ(lockedFileName(QString::fromUtf8(name)), QString::fromUtf8(want)) << name;
}

TEST_F(NoteDownloadsTest, WithTheFileLockEveryDownloadIsALockedZip)
{
    const QString id = makeFullMeeting();
    const MeetingRow m = row(id);
    const QString base = noteBaseName(m);
    setFileLock(true);

    host.chosenPath = out.filePath(QStringLiteral("t.zip"));
    wait(downloads.downloadNote(context(), m, NoteDownload::transcript));
    EXPECT_EQ(host.proposed().last(), base + QStringLiteral(" (음성 기록).zip"));
    QString entry;
    EXPECT_EQ(lockedEntry(*host.chosenPath, QStringLiteral("lock-pw-1"), &entry),
              wait(downloads.transcriptTextFor(m, true, true)).toUtf8());
    // The archive's name says what kind of content it holds, while the entry inside keeps the name
    // that an unlocked download would propose.
    EXPECT_EQ(entry, base + QStringLiteral(".txt"));
    // Reading the entry with the password doesn't by itself prove that it was encrypted, so this
    // is checked separately.
    EXPECT_TRUE(isEncryptedZip(readFile(*host.chosenPath)));
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("음성 기록 잠금 파일을 저장했습니다: t.zip"));

    host.chosenPath = out.filePath(QStringLiteral("a.zip"));
    wait(downloads.downloadNote(context(), m, NoteDownload::audio));
    // Audio takes the same locked path, and the unlocked entry must equal the mix byte for byte.
    EXPECT_EQ(lockedEntry(*host.chosenPath, QStringLiteral("lock-pw-1"), &entry), readFile(recorder->mixFile(id)));
    EXPECT_EQ(entry, base + QStringLiteral(".wav"));
    EXPECT_EQ(host.proposed().last(), base + QStringLiteral(" (음성 파일).zip"));
    EXPECT_EQ(snacks.takeLast(), QStringLiteral("음성 파일 잠금 파일을 저장했습니다: a.zip"));

    // The password dialog cancelled: no panel, no file.
    const int asked = int(host.proposed().size());
    wait(downloads.downloadNote(context({{true, true}}, std::nullopt), m, NoteDownload::summary));
    // The password is asked for before the save panel, so cancelling it leaves the number of
    // proposals unchanged.
    EXPECT_EQ(host.proposed().size(), asked);

    // A short password is refused, and nothing is written.
    host.chosenPath = out.filePath(QStringLiteral("short.zip"));
    wait(downloads.downloadNote(context({{true, true}}, QStringLiteral("12345")), m, NoteDownload::summary));
    // "12345" has five characters, one fewer than the minimum of six. The refusal is reported with
    // the same prefix as a failed save.
    EXPECT_EQ(snacks.takeLast(),
              QStringLiteral("내려받지 못했습니다: InvalidArgumentException: 비밀번호는 6자 이상이어야 합니다"));
    // The path was not used before in this test, so a file found there could only come from the
    // refused download.
    EXPECT_FALSE(QFile::exists(*host.chosenPath));
}

}  // namespace
}  // namespace orv::test
