#pragma once

#include "app/database/meeting_repository.h"
#include "db_test_support.h"

namespace orv::test {

// The stream's latest value once pred holds for it (fails the test after 5 s).
template <typename R, typename P>
R settled(const Stream<R>& w, P pred)
{
    const bool ok = waitUntil([&] { return w->latest() && pred(*w->latest()); });
    EXPECT_TRUE(ok) << "stream never reached the expected value";
    return w->latest() ? *w->latest() : R{};
}

// The first value the stream delivers.
template <typename R>
R first(const Stream<R>& w)
{
    return settled(w, [](const R&) { return true; });
}

// A list stream once it holds n entries.
template <typename R>
R withSize(const Stream<R>& w, size_t n)
{
    return settled(w, [n](const R& v) { return v.size() == n; });
}

// A fresh database with a meeting repository over it.
struct RepoFixture : ::testing::Test {
    TempDb db;
    MeetingRepository repo{*db};

    QString newMeeting(qint64 startedAt = 1'000'000, QString title = QStringLiteral("주간 회의"),
                       NewMeetingOptions options = {})
    {
        return wait(repo.createMeeting({AudioSource::mic}, startedAt, std::move(title), std::move(options)));
    }
    MeetingRow meetingRow(const QString& id) { return *wait(repo.getMeeting(id)); }
    qint64 addLine(const QString& meetingId, AudioSource src, qint64 start, qint64 end, const QString& text)
    {
        return wait(repo.addSegment(meetingId, src, start, end, text));
    }
    void setSpeaker(qint64 segmentId, const QString& key)
    {
        db.exec(QStringLiteral("UPDATE transcript_segments SET speaker = ? WHERE id = ?"), {key, segmentId});
    }
    std::optional<QString> speakerOf(qint64 segmentId)
    {
        auto rows = db.query(QStringLiteral("SELECT speaker FROM transcript_segments WHERE id = ?"), {segmentId});
        if (rows.empty() || rows.front().at(0).isNull())
            return std::nullopt;
        return rows.front().at(0).toText();
    }
};

}  // namespace orv::test
