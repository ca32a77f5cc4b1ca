// The summary card between a stop and its notes: while the work after the
// stop has the meeting it says the notes are coming and offers nothing else.
#include "app/screens/note/models/summary_panel_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(SummaryPanelModel, SaysTheNotesAreComingWhileTheWorkAfterTheStopHasTheMeeting)
{
    auto pending = std::make_shared<PendingMeetings>();
    SummaryPanelModel::Deps deps;
    deps.notesPending = pending;
    SummaryPanelModel panel(QStringLiteral("m1"), deps);
    QSignalSpy changed(&panel, &SummaryPanelModel::changed);
    EXPECT_EQ(panel.statusText(), QStringLiteral("아직 요약이 없습니다."));
    EXPECT_FALSE(panel.busy());

    pending->insert(QStringLiteral("other"));
    EXPECT_FALSE(panel.preparing());
    pending->insert(QStringLiteral("m1"));
    EXPECT_TRUE(panel.preparing());
    EXPECT_TRUE(panel.busy());
    EXPECT_EQ(panel.statusText(), QStringLiteral("요약 준비 중 (음성 기록을 마무리하고 있습니다)…"));
    EXPECT_EQ(panel.dotColor(), QString());
    EXPECT_GE(changed.count(), 1);

    pending->remove(QStringLiteral("m1"));
    EXPECT_FALSE(panel.preparing());
    EXPECT_EQ(panel.statusText(), QStringLiteral("아직 요약이 없습니다."));
}

}  // namespace
}  // namespace orv
