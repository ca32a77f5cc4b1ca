#pragma once

#include "app/database/note_library.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

// One row of the trash list.
struct TrashRow {
    QString id;
    QString title;        // as shown
    QString storedTitle;  // as the confirmation quotes it
    QString icon;
    QString statusLine;
    bool operator==(const TrashRow&) const = default;
};

// The confirmation of deleting one trashed note for good.
QString deleteForeverMessage(const QString& storedTitle);

// The trash page: the trashed notes, latest first; restore, delete for good
// and empty the trash, the last two after a confirmation the view shows.
class TrashState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the trash.")
    Q_PROPERTY(orv::RowListModel* rows READ rowsModel CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool canEmpty READ canEmpty NOTIFY changed)

public:
    using Now = std::function<QDateTime()>;
    TrashState(std::shared_ptr<NoteLibrary> library, Now now = {}, QObject* parent = nullptr);
    ~TrashState() override;

    // Follows the trash from the first use on.
    Q_INVOKABLE void attach();
    RowListModel* rowsModel() const { return m_rows; }
    const QVector<TrashRow>& rows() const { return m_rows->rows(); }
    int count() const { return int(m_rows->rows().size()); }
    QString countText() const { return QStringLiteral("노트 ") + QString::number(count()) + QStringLiteral("개"); }
    bool canEmpty() const { return count() > 0; }

    Q_INVOKABLE void restore(const QString& id);
    // Asks through confirmRequested; the answer comes to confirmed().
    Q_INVOKABLE void askDeleteForever(const QString& id);
    Q_INVOKABLE void askEmptyTrash();
    Q_INVOKABLE void confirmed(const QString& action, const QString& id);
    QCoro::Task<void> deleteForever(QString id);
    QCoro::Task<void> emptyTrash();
    void setRows(const std::vector<MeetingRow>& rows);

Q_SIGNALS:
    void changed();
    // action "delete" (with the id) or "empty".
    void confirmRequested(const QString& action, const QString& id, const QString& title, const QString& message);

private:
    std::shared_ptr<NoteLibrary> m_library;
    Now m_now;
    RowsModel<TrashRow>* m_rows;
    std::vector<MeetingRow> m_meetings;
    Stream<std::vector<MeetingRow>> m_watch;
};

}  // namespace orv
