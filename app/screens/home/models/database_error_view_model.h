#pragma once

#include "app/screens/home/models/database_problem_source.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The database error screen: why the app's database cannot be used, where
// the file is, and the two ways on (open its folder, try again).
class DatabaseErrorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the database error view model.")
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString pathLine READ pathLine NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)

public:
    explicit DatabaseErrorViewModel(DatabaseProblemSource* source, QObject* parent = nullptr);

    QString kind() const;
    QString title() const;
    QString message() const;
    QString path() const;
    // "파일 위치: " and the path.
    QString pathLine() const;
    bool checking() const;

    // Both do nothing while a check is under way.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openFolder();

Q_SIGNALS:
    void changed();

private:
    QPointer<DatabaseProblemSource> m_source;
};

}  // namespace orv
