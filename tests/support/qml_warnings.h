#pragma once

// Collects the QML warnings a test program prints, so that its main can fail
// on them.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>

namespace orv::test {

// The QML warnings printed while the program runs: any message about a QML
// file or a script error. A quick test's main returns failure when there was
// one (see qmlWarningsResult).
class QmlWarnings {
public:
    static void collect()
    {
        previous() = qInstallMessageHandler(&QmlWarnings::handle);
    }
    static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return store();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        const bool qml = text.contains(QLatin1String("qrc:/")) || text.contains(QLatin1String("file:/"))
            || text.contains(QLatin1String("TypeError")) || text.contains(QLatin1String("ReferenceError"))
            || category.startsWith(QLatin1String("qt.qml")) || category == QLatin1String("js");
        if (type != QtDebugMsg && type != QtInfoMsg && qml) {
            QMutexLocker lock(&mutex());
            store() << text;
        }
        if (previous())
            previous()(type, context, text);
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static QStringList& store()
    {
        static QStringList lines;
        return lines;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
};

// The result of the tests, failed when QML printed a warning meanwhile.
inline int qmlWarningsResult(int testsResult)
{
    const QStringList lines = QmlWarnings::lines();
    if (lines.isEmpty())
        return testsResult;
    std::fprintf(stderr, "QML warnings (%d):\n%s\n", int(lines.size()), qPrintable(lines.join(u'\n')));
    return 1;
}

}  // namespace orv::test
