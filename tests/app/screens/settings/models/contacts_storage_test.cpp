// Share contacts over the real store; the storage card's sizes and walk;
// the model cache that keeps the embedding model.

#include "app/core/app_paths.h"
#include "app/database/meeting_repository.h"
#include "app/export/share_contacts_store.h"
#include "app/llm/provisioning/model_cache.h"
#include "app/screens/settings/models/share_contacts_view_model.h"
#include "app/screens/settings/models/storage_card_model.h"
#include "app/screens/settings/models/storage_size.h"
#include "tests/app/database/db_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orv::test {
namespace {

// Checks the share contacts list, the size text, the folder walk behind it, the storage card and
// the clearing of the model cache, with real databases and temporary folders. This helper makes
// the files that the walk measures and the cache clearing removes. View models follow the stores
// by watching them, so a change is run to its end with runTask and its effect on the list is then
// waited for. The card measures on a worker, so its sizes are waited for as well.
void writeBytes(const QString& path, qint64 size)
{
    // Opening a file for writing does not make its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // An ASSERT here leaves only this helper: the test is marked as failed but goes on in its
    // caller.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing any data, which is enough because the tests look at sizes
    // and names, never at content.
    ASSERT_TRUE(f.resize(size));
}

TEST(ShareContactsViewModelTest, ContactsAreAddedEditedAndDeletedAndNeedAName)
{
    TempDb db;
    ShareContactsStore store(*db);
    ShareContactsViewModel vm(store);
    // An empty store gives no new row to wait for, so events are simply run for a while.
    pumpEvents(40);
    EXPECT_EQ(vm.countText(), QStringLiteral("0명"));

    // A name of spaces only saves nothing, which the count of 2 after the next two calls confirms.
    runTask(vm.savingContact({}, QStringLiteral("   "), QStringLiteral("팀장"), QStringLiteral("x@y.z")));
    runTask(vm.savingContact({}, QStringLiteral(" 오하린 "), QStringLiteral(" 팀장 / Note Dev1 "), QStringLiteral("harin@example.com ")));
    runTask(vm.savingContact({}, QStringLiteral("김도윤"), {}, {}));
    ASSERT_TRUE(waitUntil([&] { return vm.rows().size() == 2; }));
    EXPECT_EQ(vm.countText(), QStringLiteral("2명"));
    // The contact saved second is expected first, so the indexes below do not follow the order of
    // saving.
    EXPECT_EQ(vm.rows()[0].name, QStringLiteral("김도윤"));
    EXPECT_EQ(vm.rows()[0].subtitle, QString());
    EXPECT_EQ(vm.rows()[0].initials, QStringLiteral("김"));
    // Title and e-mail are trimmed and joined with a dot; with only one of them, as after the edit
    // below, there is no dot.
    EXPECT_EQ(vm.rows()[1].subtitle, QStringLiteral("팀장 / Note Dev1 · harin@example.com"));

    const QString id = vm.rows()[1].id;
    // Passing an id changes that contact in place, and the empty e-mail clears the old address.
    runTask(vm.savingContact(id, QStringLiteral("오하린"), QStringLiteral("과장"), {}));
    runTask(vm.savingContact(id, QStringLiteral(""), QStringLiteral("무시"), {}));  // no name: nothing saved
    ASSERT_TRUE(waitUntil([&] { return vm.rows().size() == 2 && vm.rows()[1].title == QStringLiteral("과장"); }));
    EXPECT_EQ(vm.rows()[1].id, id);
    EXPECT_EQ(vm.rows()[1].subtitle, QStringLiteral("과장"));

    runTask(vm.removingContact(id));
    ASSERT_TRUE(waitUntil([&] { return vm.rows().size() == 1; }));
    EXPECT_EQ(vm.rows()[0].name, QStringLiteral("김도윤"));
}

TEST(StorageSizeTest, SizesReadInTheirUnit)
{
    // Units are decimal, and KB and MB are rounded to whole numbers: 499 bytes give 0KB and 500
    // give 1KB. The unit is chosen before rounding, so 999'999 bytes read 1000KB and not 1MB. From
    // 1'000'000'000 on there is one decimal: 1'073'741'824 bytes are 1.07 and read 1.1GB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0KB"},
        {499, "0KB"},
        {500, "1KB"},
        {999'999, "1000KB"},
        {1'000'000, "1MB"},
        {574'000'000, "574MB"},
        {999'999'999, "1000MB"},
        {1'000'000'000, "1.0GB"},
        {1'073'741'824, "1.1GB"},
        {1'500'000'000, "1.5GB"},
        {5'000'000'000LL, "5.0GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatStorageSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(StorageSizeTest, TheWalkAddsRegularFilesAndNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("recordings"));
    EXPECT_EQ(recordingsSizeBytes(root), 0);  // missing
    // Two files at different depths, 3000 + 700 = 3700 bytes, are all that may be counted.
    writeBytes(root + "/m1/mic.wav", 3000);
    writeBytes(root + "/m2/deep/system.wav", 700);
    // A big file outside, reached only through links, and a link loop.
    writeBytes(dir.filePath(QStringLiteral("outside/big.bin")), 1 << 20);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("outside")).constData(),
                        QFile::encodeName(root + "/m1/linked-dir").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("outside/big.bin")).constData(),
                        QFile::encodeName(root + "/m2/linked-file").constData()), 0);
    // This link leads back to the root, so a walk that followed it would meet the same files again
    // and again.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "/m2/loop").constData()), 0);
    // Following either link to the outside would add at least 1'048'576 bytes to the 3700.
    EXPECT_EQ(recordingsSizeBytes(root), 3700);
    // The root itself as a link counts nothing either.
    const QString linkedRoot = dir.filePath(QStringLiteral("root-link"));
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(linkedRoot).constData()), 0);
    EXPECT_EQ(recordingsSizeBytes(linkedRoot), 0);
}

TEST(StorageCardTest, TheCardCountsActiveOwnNotesAndMeasuresOffTheMainThread)
{
    TempDb db;
    MeetingRepository meetings(*db);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("recordings"));
    writeBytes(root + "/a/mic.wav", 2048);
    StorageCardModel card(meetings.watchActiveOwnMeetings(), root);
    // The walk runs on a worker; a small folder can be done before the
    // constructor returns, so only its result is checked.
    ASSERT_TRUE(waitUntil([&] { return card.sizeBytes() == 2048; }));
    // The size belongs to the folder and not to the notes: there are 2048 bytes although the
    // database has no note yet.
    EXPECT_EQ(card.countText(), QStringLiteral("노트 0개"));
    EXPECT_EQ(card.sizeText(), QStringLiteral(" / 녹음 2KB"));

    // Notes in the trash are not counted.
    const QString kept = runTask(meetings.createMeeting({AudioSource::mic}, 1000, QStringLiteral("주간 회의")));
    const QString trashed = runTask(meetings.createMeeting({AudioSource::mic}, 2000, QStringLiteral("지운 회의")));
    ASSERT_TRUE(waitUntil([&] { return card.noteCount() == 2; }));
    runTask(meetings.trash(trashed));
    ASSERT_TRUE(waitUntil([&] { return card.noteCount() == 1; }));
    EXPECT_EQ(card.countText(), QStringLiteral("노트 1개"));
    Q_UNUSED(kept);

    // A new file alone changes nothing in the note list, so the card is asked to measure again.
    writeBytes(root + "/b/mic.wav", 1 << 20);
    card.remeasure();
    // 2048 + 1'048'576 = 1'050'624 bytes, which rounds to 1MB.
    ASSERT_TRUE(waitUntil([&] { return card.sizeBytes() == 2048 + (1 << 20); }));
    EXPECT_EQ(card.sizeText(), QStringLiteral(" / 녹음 1MB"));
}

// While a note records, its growing tracks are measured again without any
// change of the note list; the card stops once the recording ends.
TEST(StorageCardTest, TheSizeFollowsARecordingAsItGrows)
{
    TempDb db;
    MeetingRepository meetings(*db);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("recordings"));
    StorageCardModel card(meetings.watchActiveOwnMeetings(), root);
    const QString id = runTask(meetings.createMeeting({AudioSource::mic}, 1000, QStringLiteral("주간 회의")));
    ASSERT_TRUE(waitUntil([&] { return card.noteCount() == 1; }));
    // The new meeting has not been given an end, and the card takes it as a recording to follow.
    ASSERT_TRUE(waitUntil([&] { return card.followingRecording(); }));
    // After a measure that saw nothing, only the recording's own pace can
    // bring the new bytes in.
    int measured = 0;
    QObject::connect(&card, &StorageCardModel::measured, &card, [&measured] { ++measured; });
    // Measures come at the recording's own pace, so this wait and the next one get a longer limit
    // of 10 seconds.
    ASSERT_TRUE(waitUntil([&] { return measured > 0; }, 10'000));
    EXPECT_EQ(card.sizeBytes(), 0);
    // The folder is named by the note's id. Neither the note list changes nor is remeasure called,
    // so only the repeated measuring can find the file.
    writeBytes(root + "/" + id + "/mic.wav", 1 << 20);
    EXPECT_TRUE(waitUntil([&] { return card.sizeBytes() == (1 << 20); }, 10'000)) << card.sizeBytes();
    runTask(meetings.setStatus(id, QStringLiteral("ended"), 2000));
    EXPECT_TRUE(waitUntil([&] { return !card.followingRecording(); }));
}

TEST(ModelCacheTest, ClearingKeepsTheEmbeddingModelAndRemakesAMissingFolder)
{
    QTemporaryDir dir;
    const AppPaths paths(dir.path());
    // A missing cache folder is made.
    runTask(clearModelCache(paths));
    EXPECT_TRUE(QFileInfo(paths.modelCacheDir()).isDir());

    // The embedding model's folder lies inside the cache folder, so clearing has to leave out this
    // one entry instead of removing the whole folder.
    writeBytes(paths.embeddingModelDir() + "/embeddinggemma-300M-qat-Q4_0.gguf", 100);
    // A plain file, a file in a subfolder and a hidden one: each kind of entry has to go.
    writeBytes(paths.modelCacheDir() + "/gemma.xnnpack_cache", 50);
    writeBytes(paths.modelCacheDir() + "/compiled/a.bin", 50);
    writeBytes(paths.modelCacheDir() + "/.hidden", 5);
    // A language model elsewhere, linked into the cache, stays where it is.
    const QString model = paths.modelsDir() + "/gemma-4-e2b/1/model.gguf";
    writeBytes(model, 10);
    // Clearing must remove the link itself and not go through it, or the model it leads to would
    // be lost.
    ASSERT_EQ(::symlink(QFile::encodeName(paths.modelsDir()).constData(),
                        QFile::encodeName(paths.modelCacheDir() + "/models-link").constData()), 0);

    runTask(clearModelCache(paths));
    // Hidden and system entries are listed too, so a leftover dot file or broken link would show
    // up here.
    EXPECT_EQ(QDir(paths.modelCacheDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("embedding")});
    EXPECT_TRUE(QFileInfo::exists(paths.embeddingModelDir() + "/embeddinggemma-300M-qat-Q4_0.gguf"));
    EXPECT_TRUE(QFileInfo::exists(model));
}

}  // namespace
}  // namespace orv::test
