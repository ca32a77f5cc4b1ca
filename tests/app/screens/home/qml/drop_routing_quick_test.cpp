// Files dropped on a shown main window: each kind to its import, in the
// order note files, audio, documents, with the window's section and notices.

#include "app/screens/home/models/main_window_state.h"
#include "tests/support/run_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

namespace orv::test {
namespace {

// Checks how MainWindowState sorts dropped paths by kind and hands them to the import callbacks,
// without loading any QML. A plain QQuickItem in a shown window is enough for attachWindow to make
// the state count as shown. The fake imports log their paths and the section current at that
// moment, while a signal spy collects the notices, so order, section and messages can be compared
// after runTask has finished the drop.
struct DropRoutingTest : ::testing::Test {
    void SetUp() override
    {
        view.setParentItem(window.contentItem());
        window.show();
    }
    QQuickWindow window;
    QQuickItem view;
    MainWindowState state;
    QSignalSpy notices{&state, &MainWindowState::notice};
    QStringList order;
    QList<Section> sections;
    std::function<QCoro::Task<void>(QStringList)> recording(const QString& kind)
    {
        return [this, kind](QStringList paths) -> QCoro::Task<void> {
            order << kind + u":"_qs + paths.join(u","_qs);
            sections << state.section();
            co_return;
        };
    }
};

TEST_F(DropRoutingTest, NothingHappensUntilTheWindowIsShown)
{
    // attachWindow is left out here, so the state is not shown and the import must stay unused.
    DropImports imports;
    imports.audioFiles = recording(u"audio"_qs);
    state.setDropImports(imports);
    runTask(state.openDroppedFiles({u"/a/b.mp3"_qs}));
    EXPECT_TRUE(order.isEmpty());
}

TEST_F(DropRoutingTest, EachKindGoesToItsImportInTurn)
{
    state.attachWindow(&view);
    ASSERT_TRUE(state.isShown());
    DropImports imports;
    imports.noteFiles = recording(u"notes"_qs);
    imports.audioFiles = recording(u"audio"_qs);
    imports.documents = [this](QStringList paths) -> QCoro::Task<QString> {
        order << u"documents:"_qs + paths.join(u","_qs);
        sections << state.section();
        co_return u"문서 2개를 추가했습니다"_qs;
    };
    state.setDropImports(imports);
    state.setSection(Section::settings);
    // The kinds are mixed on purpose: four paths give three calls, and r.pdf and t.txt share one
    // call in their dropped order.
    runTask(state.openDroppedFiles({u"/d/r.pdf"_qs, u"/d/m.wav"_qs, u"/d/n.sknote"_qs, u"/d/t.txt"_qs}));
    EXPECT_EQ(order, (QStringList{u"notes:/d/n.sknote"_qs, u"audio:/d/m.wav"_qs, u"documents:/d/r.pdf,/d/t.txt"_qs}));
    // Starting from settings, the section has already changed when each import runs.
    EXPECT_EQ(sections, (QList<Section>{Section::library, Section::library, Section::sources}));
    // Of the three imports, documents alone returns a text, so there is one notice.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), u"문서 2개를 추가했습니다"_qs);
}

TEST_F(DropRoutingTest, MissingOrFailingImportsAreReported)
{
    state.attachWindow(&view);
    DropImports imports;
    imports.documents = [](QStringList) -> QCoro::Task<QString> {
        throw std::runtime_error("disk full");
        // Never reached, but co_return makes the lambda a coroutine, so the exception is kept in
        // the task and surfaces when it is awaited.
        co_return QString();
    };
    state.setDropImports(imports);
    // The note and audio callbacks are unset, so each gives its own notice, and the drop still
    // goes on to the documents.
    runTask(state.openDroppedFiles({u"/d/n.sknote"_qs, u"/d/a.m4a"_qs, u"/d/r.pdf"_qs}));
    QStringList texts;
    for (const auto& n : notices)
        texts << n.at(0).toString();
    EXPECT_EQ(texts, (QStringList{u"노트 파일 가져오기는 아직 준비 중입니다: n.sknote"_qs,
                                  u"음성 파일을 올릴 수 없습니다: a.m4a"_qs,
                                  u"파일을 가져오지 못했습니다: disk full"_qs}));
    EXPECT_EQ(state.section(), Section::sources);
}

}  // namespace
}  // namespace orv::test
