/*
 * Runs the summary repository against a fixture database, covering summary rows, action items,
 * extra summaries, notes and the notes_since setting. Each test writes through the repository,
 * waits for the result and reads the row back. Raw SQL plants small timestamps or broken values
 * where a later change has to be visible.
 */
#include "app/database/summary_repository.h"
#include "repo_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

// The members are initialised in this order, after the base class: the repository binds to the
// fixture's database, then newMeeting() supplies the meeting that the summaries belong to. The
// database must therefore be usable once the base constructor is done, not only after SetUp.
class SummaryRepositoryTest : public RepoFixture {
protected:
    SummaryRepository summaries{*db};
    QString id = newMeeting();
    // Reads the row anew on each call. The result is dereferenced unchecked, so a write must have
    // created the row first.
    MeetingSummaryRow row() { return *wait(summaries.getSummary(id)); }
};

TEST_F(SummaryRepositoryTest, StatusRules)
{
    wait(summaries.setStatus(id, QStringLiteral("running"), std::nullopt, true));
    EXPECT_EQ(row().status(), QStringLiteral("running"));
    EXPECT_FALSE(row().error());
    EXPECT_FALSE(row().completedAt());

    wait(summaries.setStatus(id, QStringLiteral("failed"), QStringLiteral("e")));
    EXPECT_EQ(row().error(), QStringLiteral("e"));
    ASSERT_TRUE(row().completedAt());
    // Going back to queued removes the completion time, but the old error stays until a call
    // passes true as the last argument.
    wait(summaries.setStatus(id, QStringLiteral("queued")));
    EXPECT_EQ(row().error(), QStringLiteral("e"));  // kept without clearError
    EXPECT_FALSE(row().completedAt());
    wait(summaries.setStatus(id, QStringLiteral("queued"), std::nullopt, true));
    EXPECT_FALSE(row().error());

    // The 5 is a marker: cancelled keeps a completion time that is already there, while done
    // replaces it with a new one.
    db.exec(QStringLiteral("UPDATE meeting_summaries SET completed_at = 5"));
    wait(summaries.setStatus(id, QStringLiteral("cancelled")));
    EXPECT_EQ(row().completedAt(), 5);
    wait(summaries.setStatus(id, QStringLiteral("done")));
    EXPECT_GT(*row().completedAt(), 5);
}

TEST_F(SummaryRepositoryTest, FieldSavesCreateRunningRowsAndKeepStatus)
{
    // No summary row exists yet, so this save has to create it.
    wait(summaries.saveBrief(id, QStringLiteral("b")));
    EXPECT_EQ(row().status(), QStringLiteral("running"));
    wait(summaries.setStatus(id, QStringLiteral("done")));
    // Setting updated_at to 1 lets the check below prove that the save refreshed it.
    db.exec(QStringLiteral("UPDATE meeting_summaries SET updated_at = 1"));
    wait(summaries.saveBrief(id, QStringLiteral("b2")));
    EXPECT_EQ(row().status(), QStringLiteral("done"));
    EXPECT_EQ(row().brief(), QStringLiteral("b2"));
    EXPECT_GT(row().updatedAt(), 1);
    wait(summaries.saveKeywords(id, {QStringLiteral("가"), QStringLiteral("나")}));
    EXPECT_EQ(row().keywords(), QStringLiteral("[\"가\",\"나\"]"));
    wait(summaries.saveNotes(id, QStringLiteral("n"), true, 3, 40));
    EXPECT_EQ(row().notes(), QStringLiteral("n"));
    EXPECT_TRUE(row().usedMapReduce());
    EXPECT_EQ(row().segmentCount(), 40);
    // A save for an unknown meeting throws instead of leaving a row without a parent.
    EXPECT_THROW(wait(summaries.saveBrief(QStringLiteral("no-such-meeting"), QStringLiteral("x"))), DatabaseError);
}

TEST_F(SummaryRepositoryTest, StatusesQuery)
{
    const QString other = newMeeting();
    wait(summaries.setStatus(id, QStringLiteral("done")));
    wait(summaries.setStatus(other, QStringLiteral("failed")));
    // No row is partial and the failed one is not asked for, which leaves one. An empty status
    // list selects nothing, not everything.
    EXPECT_EQ(wait(summaries.getSummariesByStatus({QStringLiteral("done"), QStringLiteral("partial")})).size(), 1u);
    EXPECT_TRUE(wait(summaries.getSummariesByStatus({})).empty());
}

// Items differ only in their task text, so that text alone can decide which ones inherit the done
// flag.
ActionItemDraft draft(const char* task)
{
    return ActionItemDraft{QString::fromUtf8(task), QStringLiteral("me"), QString(), ActionType::request, true, 42};
}

TEST_F(SummaryRepositoryTest, ActionItemsInheritDoneBySimilarity)
{
    wait(summaries.replaceActionItems(id, {draft("Send the Report!"), draft("가나다라마바"), draft("x"), draft("?!")}));
    auto items = wait(summaries.actionItemsFor(id));
    // With every old item done, a false flag after the replacement can only mean that no old text
    // matched.
    for (const auto& it : items)
        wait(summaries.setActionItemDone(it.id(), true));
    // Case, spaces and punctuation do not count, so both spellings of the report task match the
    // same old item. One extra syllable among six is already too different. "?!" and ".." contain
    // nothing but punctuation and do not match each other.
    wait(summaries.replaceActionItems(id, {draft("send the report"), draft("sendthereport"), draft("가나다사라마바"),
                                           draft("x"), draft("y"), draft("..")}));
    items = wait(summaries.actionItemsFor(id));
    ASSERT_EQ(items.size(), 6u);
    std::vector<bool> done;
    for (const auto& it : items)
        done.push_back(it.done());
    EXPECT_EQ(done, (std::vector<bool>{true, true, false, true, false, false}));
    EXPECT_EQ(items[0].position(), 0);
    EXPECT_EQ(items[5].position(), 5);
    EXPECT_EQ(items[0].type(), QStringLiteral("request"));
    EXPECT_EQ(items[0].timeMs(), 42);
    EXPECT_TRUE(items[0].confirmed());
    wait(summaries.replaceActionItems(id, {}));
    EXPECT_TRUE(wait(summaries.actionItemsFor(id)).empty());
}

TEST_F(SummaryRepositoryTest, ExtraSummaries)
{
    const QString e = wait(summaries.createExtraSummary(id, QStringLiteral("body"), QStringLiteral("title")));
    auto r = *wait(summaries.getExtraSummary(e));
    EXPECT_EQ(r.status(), QStringLiteral("queued"));
    EXPECT_EQ(r.content(), QString());
    wait(summaries.updateExtraSummary(e, QStringLiteral("failed"), QStringLiteral("err")));
    EXPECT_EQ(wait(summaries.getExtraSummary(e))->error(), QStringLiteral("err"));
    // Passing no error here clears the stored one, unlike setStatus, which keeps it unless told
    // otherwise.
    wait(summaries.updateExtraSummary(e, QStringLiteral("done"), std::nullopt, QStringLiteral("c")));
    r = *wait(summaries.getExtraSummary(e));
    EXPECT_FALSE(r.error());
    EXPECT_EQ(r.content(), QStringLiteral("c"));
    EXPECT_EQ(wait(summaries.getExtraSummariesByStatus({QStringLiteral("done")})).size(), 1u);
    wait(summaries.deleteExtraSummary(e));
    EXPECT_FALSE(wait(summaries.getExtraSummary(e)));
}

TEST_F(SummaryRepositoryTest, NotesSinceIsFixedOnceAndMendsGarbage)
{
    // Without the row, the first call has to create the value and the second has to return the
    // same one.
    db.exec(QStringLiteral("DELETE FROM settings WHERE key = 'notes_since'"));
    const qint64 first = wait(summaries.notesSince());
    EXPECT_EQ(wait(summaries.notesSince()), first);
    // Text that is not a number is replaced by a value no earlier than the first, and that value
    // is also written back to the table.
    db.exec(QStringLiteral("UPDATE settings SET value = 'abc' WHERE key = 'notes_since'"));
    const qint64 mended = wait(summaries.notesSince());
    EXPECT_GE(mended, first);
    EXPECT_EQ(db.query(QStringLiteral("SELECT value FROM settings WHERE key = 'notes_since'"))[0].at(0).toText(),
              QString::number(mended));
}

TEST_F(SummaryRepositoryTest, SaveNoteUpdatesOnlyExistingRows)
{
    // An unknown id is ignored without an error, and no note is created.
    wait(summaries.saveNote(QStringLiteral("none"), QStringLiteral("c"), QStringLiteral("t")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM notes")), 0);
}

}  // namespace
