#pragma once

#include "app/screens/home/models/meeting_source.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orv {

// What the notices strip reads of the meeting recorder beside its phase.
class MeetingNoticeSource {
public:
    virtual ~MeetingNoticeSource() = default;
    // Per-source notice texts, microphone first.
    virtual QStringList sourceNotices() const = 0;
    virtual std::optional<QString> errorText() const = 0;
    // The text of a failed attachment to the host, if any.
    virtual std::optional<QString> setupNotice() const = 0;
    // The recogniser loading, restarting or catching up during a meeting.
    virtual std::optional<QString> speechNotice() const { return std::nullopt; }
    // Recognised lines that wait to be stored.
    virtual std::optional<QString> linesNotice() const { return std::nullopt; }
    virtual bool attachFailed() const = 0;
    virtual bool attachRunning() const = 0;
    virtual void retryAttach() = 0;
};

// The recorder's notices as rows: per-source warnings, the recogniser's state,
// the last error, and a failed attachment with its retry.
class MeetingNoticesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the notices model.")
    // Rows: key, text, tone ("warning" or "error"), retry (bool).
    Q_PROPERTY(orv::RowListModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
public:
    struct Row {
        QString key;
        QString text;
        QString tone;
        bool retry = false;
        bool operator==(const Row&) const = default;
    };

    MeetingNoticesModel(MeetingSource* changes, MeetingNoticeSource* notices, QObject* parent = nullptr);

    QVector<Row> rowList() const;
    RowListModel* rows() const { return m_rows; }
    bool empty() const { return rowList().isEmpty(); }
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    void onChanged();

    QPointer<MeetingSource> m_changes;
    MeetingNoticeSource* m_notices;
    RowsModel<Row>* m_rows;
};

}  // namespace orv
