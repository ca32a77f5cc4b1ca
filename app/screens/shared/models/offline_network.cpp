#include "app/screens/shared/models/offline_network.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QtDebug>

namespace orv {

namespace {

// A reply that fails without contacting anyone.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("network access is off for views"));
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT errorOccurred(ContentAccessDenied);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class OfflineAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        const QString scheme = request.url().scheme();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc"))
            return QNetworkAccessManager::createRequest(operation, request, data);
        return new RefusedReply(operation, request, this);
    }
};

class OfflineFactory : public QQmlNetworkAccessManagerFactory {
public:
    // Called from the engine's loader threads too: it only makes the object.
    QNetworkAccessManager* create(QObject* parent) override { return new OfflineAccessManager(parent); }
};

}  // namespace

void keepQmlOffline(QQmlEngine& engine)
{
    // One for the process: an engine keeps a pointer to it and never owns it.
    static OfflineFactory factory;
    if (engine.networkAccessManagerFactory() == &factory)
        return;
    engine.setNetworkAccessManagerFactory(&factory);
    // An engine that already made its access manager keeps that one.
    if (!dynamic_cast<OfflineAccessManager*>(engine.networkAccessManager()))
        qWarning() << "[views] the QML engine's network access was made before it could be turned off";
}

}  // namespace orv
