#pragma once

#include "app/screens/shared/models/row_list_model.h"
#include "app/screens/home/models/startup_source.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orv {

// One row of the start-up screen's stage list.
struct StartupRow {
    QString label;
    // "spinner", "check", "warning" or "hollow".
    QString icon;
    bool bold = false;
    // "error", "normal" or "secondary".
    QString colorRole;
    bool operator==(const StartupRow&) const = default;
};

// Everything the start-up screen shows, computed from the controller.
class StartupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the start-up view model.")
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(double barValue READ barValue NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    // Rows: label, icon, bold, colorRole.
    Q_PROPERTY(orv::RowListModel* rows READ rowsModel CONSTANT)

public:
    explicit StartupViewModel(StartupSource* source, QObject* parent = nullptr);

    QString headline() const;
    double barValue() const;
    bool isError() const;
    QString noticeText() const;
    QVector<StartupRow> rows() const;
    RowListModel* rowsModel() const { return m_rows; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void reselectModel();

    // Position of a stage among the five shown rows, -1 when not shown.
    static int rowIndex(StartupStage stage);

Q_SIGNALS:
    void changed();

private:
    void onChanged();

    QPointer<StartupSource> m_source;
    RowsModel<StartupRow>* m_rows;
};

}  // namespace orv
