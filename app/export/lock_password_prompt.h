#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace orv {

// Asks the window for the password of a locked download: the view shows the
// file-lock dialog on requested() and answers with answer() or cancel().
class LockPasswordPrompt : public QObject {
    Q_OBJECT
public:
    explicit LockPasswordPrompt(QObject* parent = nullptr) : QObject(parent) {}

    // The trimmed password, or none when the dialog was cancelled. One
    // request at a time: a new one cancels the one before.
    QCoro::Task<std::optional<QString>> ask(QString fileName);

    Q_INVOKABLE void answer(const QString& password);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void requested(const QString& fileName);
    void finished(bool answered, const QString& password);
};

}  // namespace orv
