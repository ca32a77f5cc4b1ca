#pragma once

#include "app/core/app_exception.h"
#include "app/core/message_value.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <QCoro/QCoroTask>

namespace orv {

// A host error: code, message and details, as the host reports it.
class PlatformException : public AppException {
public:
    PlatformException(QString code, QString message, Value details = {})
        : AppException(message.isEmpty() ? code : message), code_(std::move(code)),
          platformMessage_(std::move(message)), details_(std::move(details)) {}
    QString typeName() const override { return QStringLiteral("PlatformException"); }
    const QString& code() const { return code_; }
    const QString& platformMessage() const { return platformMessage_; }  // may be empty
    const Value& details() const { return details_; }

private:
    QString code_;
    QString platformMessage_;
    Value details_;
};

// The other side has no handler for the channel, or does not implement the method.
ORV_DECLARE_EXCEPTION(MissingPluginException, AppException)

struct MethodCall {
    QString method;
    Value arguments;
};

// A handler answers a call or throws PlatformException (an error triple) or
// MissingPluginException (method not implemented).
using MethodHandler = std::function<QCoro::Task<Value>(MethodCall)>;

enum class ChannelSide { App, Host };

// Routes method calls and events between the app library and the host inside
// one process. Both sides run on the main thread; events may be sent from any
// thread and are delivered on the messenger's thread.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;

    // The process-wide messenger that the host and the app library share.
    static Messenger& instance();

    void setHandler(const QString& channel, ChannelSide side, MethodHandler handler);  // empty clears
    QCoro::Task<Value> invoke(const QString& channel, ChannelSide from, MethodCall call);

    // Event channels run host to app.
    using EventListener = std::function<void(const Value&)>;
    // Returns a subscription id; listeners are called on the messenger's thread.
    int listen(const QString& channel, EventListener listener);
    void cancel(int subscription);
    // Thread-safe.
    void send(const QString& channel, Value event);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One end of a named method channel.
class MethodChannel {
public:
    MethodChannel(QString name, ChannelSide side, Messenger* messenger = nullptr);
    const QString& name() const { return name_; }
    // Calls the method on the other side.
    QCoro::Task<Value> invokeMethod(QString method, Value arguments = {}) const;
    // Handles calls from the other side.
    void setMethodCallHandler(MethodHandler handler) const;

private:
    QString name_;
    ChannelSide side_;
    Messenger* messenger_;
};

// A named event channel (host to app).
class EventChannel {
public:
    explicit EventChannel(QString name, Messenger* messenger = nullptr);
    const QString& name() const { return name_; }
    int listen(Messenger::EventListener listener) const;
    void cancel(int subscription) const;
    void send(Value event) const;  // thread-safe

private:
    QString name_;
    Messenger* messenger_;
};

}  // namespace orv
