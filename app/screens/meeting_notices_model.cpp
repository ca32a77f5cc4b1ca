/*
 * Collects the meeting notices into rows of key, text, tone and retry flag: source notices first,
 * then the error, then the setup notice. Nothing is cached; rows() asks the notice source anew,
 * and changed() is passed on from the meeting source.
 */
#include "app/screens/meeting_notices_model.h"

#include <QVariantMap>

namespace orv {

MeetingNoticesModel::MeetingNoticesModel(MeetingSource* changes, MeetingNoticeSource* notices, QObject* parent)
    : QObject(parent), m_changes(changes), m_notices(notices)
{
    if (changes)
        connect(changes, &MeetingSource::changed, this, &MeetingNoticesModel::changed);
}

QVector<MeetingNoticesModel::Row> MeetingNoticesModel::rowList() const
{
    QVector<Row> out;
    // The texts come from one source and the change signal from the other, so without either the
    // list stays empty.
    if (!m_notices || !m_changes)
        return out;
    const QStringList sources = m_notices->sourceNotices();
    for (int i = 0; i < sources.size(); ++i)
        out.push_back(Row{QStringLiteral("meeting-notice-") + QString::number(i), sources[i],
                          QStringLiteral("warning"), false});
    if (const auto error = m_notices->errorText(); error && !error->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-error"), *error, QStringLiteral("error"), false});
    // Of all rows, this one alone can offer a retry, and just while a failed attach isn't already
    // being tried again.
    if (const auto setup = m_notices->setupNotice(); setup && !setup->isEmpty())
        out.push_back(Row{QStringLiteral("meeting-setup-notice"), *setup, QStringLiteral("warning"),
                          m_notices->attachFailed() && !m_notices->attachRunning()});
    return out;
}

QVariantList MeetingNoticesModel::rows() const
{
    QVariantList out;
    for (const Row& r : rowList())
        out.push_back(QVariantMap{{QStringLiteral("key"), r.key},
                                  {QStringLiteral("text"), r.text},
                                  {QStringLiteral("tone"), r.tone},
                                  {QStringLiteral("retry"), r.retry}});
    return out;
}

void MeetingNoticesModel::retry()
{
    // The row's condition is tested again, since the state may have moved on after the button was
    // shown.
    if (!m_notices || !m_changes || !m_notices->attachFailed() || m_notices->attachRunning())
        return;
    m_notices->retryAttach();
}

}  // namespace orv
