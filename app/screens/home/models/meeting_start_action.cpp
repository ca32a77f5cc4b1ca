/*
 * Starts a recording through the meeting source and holds `busy` for as long as the start runs.
 * Callers that await startMeeting receive its exception, while startNew goes through
 * startAndReport, which keeps the error text instead.
 */
#include "app/screens/home/models/meeting_start_action.h"

#include "app/core/error_text.h"

#include <exception>

namespace orv {

MeetingStartAction::MeetingStartAction(MeetingSource* meetings, QObject* parent)
    : QObject(parent), m_meetings(meetings)
{
}

void MeetingStartAction::setBusy(bool on)
{
    if (on == m_busy)
        return;
    m_busy = on;
    Q_EMIT busyChanged();
}

QCoro::Task<void> MeetingStartAction::startMeeting(std::optional<QString> plannedId,
                                                   std::optional<QString> folderId)
{
    // A second call completes normally without starting anything, so its completion is no proof of
    // a new meeting.
    if (m_busy || !m_meetings)
        co_return;
    setBusy(true);
    try {
        auto start = m_meetings->requestStart(std::move(plannedId), std::move(folderId));
        co_await start;
    } catch (...) {
        // Cleared before rethrowing; otherwise one failed start would block each later one.
        setBusy(false);
        throw;
    }
    setBusy(false);
}

QCoro::Task<void> MeetingStartAction::startAndReport()
{
    try {
        auto start = startMeeting();
        co_await start;
    } catch (...) {
        m_lastError = errorTextOf(std::current_exception());
        Q_EMIT lastErrorChanged();
    }
}

void MeetingStartAction::startNew()
{
    startAndReport();
}

}  // namespace orv
