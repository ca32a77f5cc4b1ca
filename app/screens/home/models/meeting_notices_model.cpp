/*
 * Turns the recorder's notices into rows for the notices strip and passes a retry back to the
 * recorder. The texts are pulled afresh from the notice source whenever the meeting source reports
 * a change; there is no second trigger, so a notice that changes alone shows up with the next such
 * signal. Both pointers must be set for rows or a retry to exist.
 */
#include "app/screens/home/models/meeting_notices_model.h"

namespace orv {

MeetingNoticesModel::MeetingNoticesModel(MeetingSource* changes, MeetingNoticeSource* notices, QObject* parent)
    : QObject(parent),
      m_changes(changes),
      m_notices(notices),
      m_rows(new RowsModel<Row>({{"key", [](const Row& r) { return r.key; }},
                                 {"text", [](const Row& r) { return r.text; }},
                                 {"tone", [](const Row& r) { return r.tone; }},
                                 {"retry", [](const Row& r) { return r.retry; }}},
                                this))
{
    m_rows->setRows(rowList());
    if (changes)
        connect(changes, &MeetingSource::changed, this, &MeetingNoticesModel::onChanged);
}

// The rows are replaced before `changed` goes out, so a slot that reads them already finds the new
// ones.
void MeetingNoticesModel::onChanged()
{
    m_rows->setRows(rowList());
    Q_EMIT changed();
}

QVector<MeetingNoticesModel::Row> MeetingNoticesModel::rowList() const
{
    QVector<Row> out;
    // m_changes turns null when the meeting source is destroyed; from then on the raw m_notices is
    // no longer touched.
    if (!m_notices || !m_changes)
        return out;
    const QStringList sources = m_notices->sourceNotices();
    // The key follows the position, not the source: if the first of two notices clears, the second
    // becomes meeting-notice-0.
    for (int i = 0; i < sources.size(); ++i)
        out.push_back(Row{QStringLiteral("meeting-notice-") + QString::number(i), sources[i],
                          QStringLiteral("warning"), false});
    if (const auto speech = m_notices->speechNotice(); speech && !speech->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-speech-notice"), *speech, QStringLiteral("warning"), false});
    if (const auto lines = m_notices->linesNotice(); lines && !lines->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-lines-notice"), *lines, QStringLiteral("error"), false});
    if (const auto error = m_notices->errorText(); error && !error->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-error"), *error, QStringLiteral("error"), false});
    if (const auto setup = m_notices->setupNotice(); setup && !setup->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-setup-notice"), *setup, QStringLiteral("warning"),
                          m_notices->attachFailed() && !m_notices->attachRunning()});
    return out;
}

void MeetingNoticesModel::retry()
{
    // Repeats the condition of the retry row, because a click can arrive after the attachment has
    // recovered or restarted.
    if (!m_notices || !m_changes || !m_notices->attachFailed() || m_notices->attachRunning())
        return;
    m_notices->retryAttach();
}

}  // namespace orv
