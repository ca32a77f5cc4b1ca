// The note menu's cloud-sync entries and actions over a real database and a
// double of the sync: which entries a note's sync state shows, what each
// action hands to the sync and the snack-bar texts.

#include "app/screens/home/models/navigation_state.h"
#include "app/screens/notes/models/note_menu_state.h"
#include "notes_fixture.h"

#include <QSignalSpy>

using namespace orv;
using namespace orv::test;

namespace {

// Drives a NoteMenuState over the fixture's real database while a double stands in for the sync
// and answers from plain fields. A test writes a note's sync state straight into its meetings row,
// builds a menu on it and then reads either the entries it lists or the notices an action emits.
// The double is shared between the test and the menu, so its answers can be changed after the menu
// exists. What the menu hands over piles up as texts in one list, which a test must clear before
// it checks the next action.
struct FakeNoteSync : NoteSync {
    bool signedIn = true;
    bool enabled = false;
    bool forced = false;
    bool stranded = false;
    std::optional<QString> workspaceId = QStringLiteral("ws-now");
    std::optional<QString> workspaceName = QStringLiteral("우리 팀");
    // One text per call, in order of arrival. Tests compare the whole list, so a surplus call
    // fails them as surely as a missing one.
    QStringList calls;

    bool isSignedIn() const override { return signedIn; }
    bool syncEnabled() const override { return enabled; }
    bool forcedByPolicy() const override { return forced; }
    std::optional<QString> currentWorkspaceId() const override { return workspaceId; }
    std::optional<QString> currentWorkspaceName() const override { return workspaceName; }
    bool isStranded(const MeetingRow&) const override { return stranded; }
    QCoro::Task<void> uploadNote(QString id) override
    {
        calls << QStringLiteral("upload ") + id;
        // The co_return makes this function a coroutine although it awaits nothing. A QCoro task
        // starts at once, so the call is already recorded when the caller receives the task.
        co_return;
    }
    QCoro::Task<void> adoptNote(QString id) override
    {
        calls << QStringLiteral("adopt ") + id;
        co_return;
    }
    QCoro::Task<void> setLocalOnly(QString id, bool on, bool remove) override
    {
        // The two flags are written as 1 or 0: keeping a note here without removing its cloud copy
        // reads "local <id> 1 0".
        calls << QStringLiteral("local %1 %2 %3").arg(id).arg(on).arg(remove);
        co_return;
    }
};

struct MenuSyncTest : NotesFixture {
    NavigationState navigation;
    std::shared_ptr<FakeNoteSync> sync = std::make_shared<FakeNoteSync>();

    std::unique_ptr<NoteMenuState> menu(bool withSync = true)
    {
        NoteActionServices services;
        // Without this the services keep an empty sync pointer, which is the state the cases
        // without a sync rely on.
        if (withSync)
            services.sync = sync;
        // The inner empty shared_ptr makes this an alias that points at the fixture's repository
        // without owning it. Nothing deletes the repository through it, so the menu must not
        // outlive the fixture.
        return std::make_unique<NoteMenuState>(std::shared_ptr<MeetingRepository>(std::shared_ptr<void>(), &repo),
                                               library, &navigation, std::move(services));
    }
    QString ended(const QString& mode, std::optional<qint64> serverVersion, std::optional<QString> ws)
    {
        const QString id = note(QStringLiteral("회의"), 1'000'000);
        // The sync columns are written directly because no sync runs here. An absent server
        // version or workspace is stored as NULL, so a value left by the note's creation cannot
        // leak into a case.
        db.exec(QStringLiteral("UPDATE meetings SET sync_mode = ?, server_version = ?, sync_ws = ? WHERE id = ?"),
                {mode, serverVersion ? SqlValue(*serverVersion) : SqlValue(), ws ? SqlValue(*ws) : SqlValue(), id});
        return id;
    }
    // The sync entries of the note's menu, a divider before one shown as "— ".
    QStringList syncEntries(NoteMenuState& m, const QString& id)
    {
        QStringList out;
        // Entries are picked by key and keep the menu's order, so the comparison covers their
        // order, labels and dividers but is untouched by the other entries.
        for (const auto& i : wait(m.itemsFor(id)))
            if (i.key == QLatin1String("note-cloud-upload") || i.key == QLatin1String("note-adopt")
                || i.key == QLatin1String("note-local-only"))
                out << (i.separatorBefore ? QStringLiteral("— ") : QString()) + i.label;
        return out;
    }
    QStringList notices(NoteMenuState& m, const QString& id, const QString& action)
    {
        // The spy has to be connected before the action runs, or a notice emitted during it would
        // be lost. Only notices sent before the action's task finishes are returned.
        QSignalSpy spy(&m, &NoteMenuState::notice);
        wait(m.runAction(id, action));
        QStringList out;
        for (const auto& args : spy)
            out << args.at(0).toString();
        return out;
    }
};

TEST_F(MenuSyncTest, TheThreeSyncRulesDecideTheEntries)
{
    // Only the upload entry carries a divider. Where it is missing, the entry that comes first in
    // its place has none, as the plain "keep" in the uploaded case shows.
    const QString upload = QStringLiteral("— 클라우드에 올리기"), adopt = QStringLiteral("지금 작업공간으로 올리기"),
                  keep = QStringLiteral("이 PC에만 보관"), back = QStringLiteral("클라우드 동기화에 다시 넣기");
    // The mode, server version and workspace go into the note's row; the remaining inputs set up
    // the double. A server version stands for a note that was uploaded, and an empty current
    // workspace leaves a stranded note nowhere to go.
    struct Case {
        const char* name;
        bool withSync;
        bool signedIn;
        QString mode;
        std::optional<qint64> serverVersion;
        std::optional<QString> ws;
        bool stranded;
        bool forced;
        bool enabled;
        std::optional<QString> current;
        QStringList expected;
    } cases[] = {
        {"no sync service", false, true, "auto", {}, {}, false, false, false, "ws-now", {}},
        {"signed out", true, false, "auto", {}, {}, false, false, false, "ws-now", {}},
        {"never uploaded", true, true, "auto", {}, {}, false, false, false, "ws-now", {upload, keep}},
        {"never uploaded, made here", true, true, "auto", {}, QStringLiteral("ws-now"), false, false, false, "ws-now",
         {upload, keep}},
        {"never uploaded, automatic sync on", true, true, "auto", {}, {}, false, false, true, "ws-now", {keep}},
        {"bound to another usable workspace", true, true, "auto", {}, QStringLiteral("ws-other"), false, false, false,
         "ws-now", {keep}},
        {"uploaded", true, true, "auto", 3, QStringLiteral("ws-now"), false, false, false, "ws-now", {keep}},
        {"local only", true, true, "local_only", {}, {}, false, false, false, "ws-now", {back}},
        {"uploaded, then local only", true, true, "local_only", 3, QStringLiteral("ws-now"), false, false, false,
         "ws-now", {back}},
        {"stranded", true, true, "auto", {}, QStringLiteral("ws-gone"), true, false, false, "ws-now", {adopt, keep}},
        {"stranded without a current workspace", true, true, "auto", {}, QStringLiteral("ws-gone"), true, false, false,
         std::nullopt, {keep}},
        {"forced by policy", true, true, "auto", 3, QStringLiteral("ws-now"), false, true, true, "ws-now", {}},
        {"forced by policy, local only", true, true, "local_only", {}, {}, false, true, true, "ws-now", {back}},
    };
    for (const auto& c : cases) {
        // The double is reset by assignment, which keeps the object the fixture points at and
        // drops every flag and recorded call of the case before.
        SCOPED_TRACE(c.name);
        *sync = FakeNoteSync{};
        sync->signedIn = c.signedIn;
        sync->stranded = c.stranded;
        sync->forced = c.forced;
        sync->enabled = c.enabled;
        sync->workspaceId = c.current;
        auto m = menu(c.withSync);
        // For the note bound to "ws-other", the workspace differs from "ws-now", so upload is not
        // offered; the double does not call it stranded either, so adopting is not offered and
        // only "keep" remains.
        EXPECT_EQ(syncEntries(*m, ended(c.mode, c.serverVersion, c.ws)), c.expected);
    }
    // The entries sit between the memory entry and the share entry.
    *sync = FakeNoteSync{};
    // The double reports every note as stranded whatever its row says. A note with no workspace
    // therefore gets the upload and the adopt entry together, which puts all three sync keys into
    // one list to check their order.
    sync->stranded = true;
    auto m = menu();
    QStringList keys;
    for (const auto& i : wait(m->itemsFor(ended(QStringLiteral("auto"), {}, {}))))
        keys << i.key;
    EXPECT_EQ(keys, (QStringList{"note-rename", "note-move", "note-briefing", "note-correct", "note-memory",
                                 "note-cloud-upload", "note-adopt", "note-local-only", "note-share",
                                 "note-dl-transcript", "note-dl-summary", "note-dl-audio", "note-trash"}));
    // A note that is not ended has none, even when everything else allows them.
    const QString planned = note(QStringLiteral("계획"), 2'000'000, -1, {.status = QStringLiteral("planned")});
    EXPECT_EQ(syncEntries(*m, planned), QStringList());
}

TEST_F(MenuSyncTest, UploadAndKeepingOnThisComputerReachTheSync)
{
    auto m = menu();
    const QString fresh = ended(QStringLiteral("auto"), {}, {});
    EXPECT_EQ(notices(*m, fresh, QStringLiteral("cloud-upload")),
              QStringList{QStringLiteral("클라우드에 올리고 있어요. 웹에서도 볼 수 있어요")});
    EXPECT_EQ(sync->calls, QStringList{QStringLiteral("upload ") + fresh});

    // Never uploaded: kept here at once, with no cloud copy to remove.
    sync->calls.clear();
    // Watches for the question about the cloud copy. It stays connected for the uploaded notes
    // below, where it is cleared before each round.
    QSignalSpy asked(m.get(), &NoteMenuState::localOnlyRequested);
    EXPECT_EQ(notices(*m, fresh, QStringLiteral("local-only")), QStringList{QStringLiteral("이 노트는 이 PC에만 보관해요")});
    EXPECT_EQ(sync->calls, QStringList{QStringLiteral("local %1 1 0").arg(fresh)});
    EXPECT_EQ(asked.size(), 0);

    // Uploaded: the question comes first; its answer decides the cloud copy.
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        sync->calls.clear();
        asked.clear();
        const QString uploaded = ended(QStringLiteral("auto"), 4, QStringLiteral("ws-now"));
        // The action ends with the question alone: no notice and no call to the sync until the
        // answer arrives.
        EXPECT_EQ(notices(*m, uploaded, QStringLiteral("local-only")), QStringList());
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.at(0).at(0).toString(), uploaded);
        EXPECT_TRUE(sync->calls.isEmpty());
        QSignalSpy said(m.get(), &NoteMenuState::notice);
        m->localOnlyAnswered(uploaded, remove);
        // The answer gives the test no task to wait for, so the notice marks its end. The sync's
        // call is checked only after that.
        ASSERT_TRUE(waitUntil([&] { return said.size() == 1; }));
        EXPECT_EQ(said.at(0).at(0).toString(), QStringLiteral("이 노트는 이 PC에만 보관해요"));
        EXPECT_EQ(sync->calls, QStringList{QStringLiteral("local %1 1 %2").arg(uploaded).arg(int(remove))});
    }

    // Putting a local-only note back says how it reaches the cloud.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        sync->enabled = enabled;
        sync->calls.clear();
        // The same action works both ways: on a note already in local_only mode it hands over 0
        // instead of 1. The notice then depends on automatic sync, since with it off the user must
        // upload the note by hand.
        const QString local = ended(QStringLiteral("local_only"), {}, {});
        EXPECT_EQ(notices(*m, local, QStringLiteral("local-only")),
                  QStringList{enabled ? QStringLiteral("이 노트를 다시 클라우드와 동기화해요")
                                      : QStringLiteral("노트 메뉴의 \"클라우드에 올리기\"로 올릴 수 있어요")});
        EXPECT_EQ(sync->calls, QStringList{QStringLiteral("local %1 0 0").arg(local)});
    }
}

TEST_F(MenuSyncTest, AdoptingAsksWithTheWorkspaceNameAndMovesOnlyOnYes)
{
    auto m = menu();
    const QString id = ended(QStringLiteral("auto"), {}, QStringLiteral("ws-gone"));
    // Both pairs need exactly the same type to form one list, hence the spelled-out optional.
    // Without a workspace name the sentence falls back to a word for the current one.
    for (const auto& [name, shown] : {std::pair{std::optional<QString>(QStringLiteral("우리 팀")), QStringLiteral("우리 팀")},
                                      std::pair{std::optional<QString>(), QStringLiteral("지금")}}) {
        SCOPED_TRACE(shown.toStdString());
        sync->workspaceName = name;
        QSignalSpy asked(m.get(), &NoteMenuState::adoptRequested);
        EXPECT_EQ(notices(*m, id, QStringLiteral("adopt")), QStringList());
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.at(0).at(1).toString(), QStringLiteral("이 노트는 더 이상 쓸 수 없는 작업공간에서 만들었어요. ") + shown
                                                    + QStringLiteral(" 작업공간에 올려요."));
    }
    // Two questions have been asked by now and neither moved the note; only the answer below does.
    EXPECT_TRUE(sync->calls.isEmpty());
    m->adoptAnswered(id);
    ASSERT_TRUE(waitUntil([&] { return sync->calls.size() == 1; }));
    EXPECT_EQ(sync->calls, QStringList{QStringLiteral("adopt ") + id});
}

TEST_F(MenuSyncTest, WithoutASyncTheActionsDoNothing)
{
    auto m = menu(false);
    // The note has a server version, so with a sync its "local-only" action would ask about the
    // cloud copy. Here even that question must stay away.
    const QString id = ended(QStringLiteral("auto"), 4, {});
    QSignalSpy asked(m.get(), &NoteMenuState::localOnlyRequested);
    for (const char* action : {"cloud-upload", "adopt", "local-only"})
        EXPECT_EQ(notices(*m, id, QLatin1String(action)), QStringList()) << action;
    EXPECT_EQ(asked.size(), 0);
    EXPECT_TRUE(sync->calls.isEmpty());
}

}  // namespace
