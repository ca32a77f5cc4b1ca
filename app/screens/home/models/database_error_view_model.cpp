/*
 * Relays the database check's state and its two actions to the error screen. Nothing is copied:
 * each getter asks the source when it is called, and the source's `changed` is passed on so that
 * bindings read again.
 */
#include "app/screens/home/models/database_error_view_model.h"

namespace orv {

DatabaseErrorViewModel::DatabaseErrorViewModel(DatabaseProblemSource* source, QObject* parent)
    : QObject(parent), m_source(source)
{
    if (source)
        connect(source, &DatabaseProblemSource::changed, this, &DatabaseErrorViewModel::changed);
}

// The source is held weakly: with none, or after its destruction, the texts read empty and
// `checking` false.
QString DatabaseErrorViewModel::kind() const { return m_source ? m_source->kind() : QString(); }
QString DatabaseErrorViewModel::title() const { return m_source ? m_source->title() : QString(); }
QString DatabaseErrorViewModel::message() const { return m_source ? m_source->message() : QString(); }
QString DatabaseErrorViewModel::path() const { return m_source ? m_source->path() : QString(); }
bool DatabaseErrorViewModel::checking() const { return m_source && m_source->checking(); }

QString DatabaseErrorViewModel::pathLine() const
{
    return QStringLiteral("파일 위치: ") + path();
}

void DatabaseErrorViewModel::retry()
{
    // A press during a running check is dropped.
    if (m_source && !m_source->checking())
        m_source->retry();
}

void DatabaseErrorViewModel::openFolder()
{
    if (m_source)
        m_source->openFolder();
}

}  // namespace orv
