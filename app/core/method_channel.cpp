/*
 * Connects named channels: a method call goes to the handler of the opposite side, an event to the
 * listeners of its channel name. MethodChannel and EventChannel only hold a name and forward to a
 * Messenger, which keeps both tables. Calls run the handler directly, whereas events pass through
 * the event loop. The tables have no lock, so they must be changed on the messenger's thread;
 * send() reads them only there.
 */
#include "app/core/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <map>
#include <mutex>
#include <vector>

namespace orv {

struct Messenger::Impl {
    // Keyed by the side that answers, so one channel name can have a handler at each end.
    std::map<std::pair<QString, ChannelSide>, MethodHandler> handlers;
    struct Subscription {
        QString channel;
        EventListener listener;
    };
    // Ordered by id, and ids only grow, so listeners are called in the order they subscribed.
    std::map<int, Subscription> subscriptions;
    int nextSubscription = 1;
};

Messenger::Messenger(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}
Messenger::~Messenger() = default;

Messenger& Messenger::instance()
{
    // Never destroyed: channels may still be used while statics go away.
    static Messenger* messenger = [] {
        auto* m = new Messenger();
        // Events are delivered on the main thread even when a capture thread asks first.
        if (QCoreApplication* app = QCoreApplication::instance(); app && m->thread() != app->thread())
            m->moveToThread(app->thread());
        return m;
    }();
    return *messenger;
}

void Messenger::setHandler(const QString& channel, ChannelSide side, MethodHandler handler)
{
    const auto key = std::make_pair(channel, side);
    if (handler)
        d->handlers[key] = std::move(handler);
    else
        d->handlers.erase(key);
}

QCoro::Task<Value> Messenger::invoke(const QString& channel, ChannelSide from, MethodCall call)
{
    // A call from App looks for the handler registered under Host, and the other way round.
    // channel is a reference, so it is read only before the first suspension.
    const ChannelSide to = from == ChannelSide::App ? ChannelSide::Host : ChannelSide::App;
    auto it = d->handlers.find(std::make_pair(channel, to));
    if (it == d->handlers.end()) {
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                         .arg(call.method, channel));
    }
    // A copy: the handler may be replaced or cleared while this call is running.
    const MethodHandler handler = it->second;
    try {
        // Awaited inside the try block: handing back the handler's task itself would let its later
        // failures skip the translation below.
        co_return co_await handler(std::move(call));
    } catch (const PlatformException&) {
        // Both rethrown types are AppExceptions too, so they must be caught before that clause to
        // keep their type.
        throw;
    } catch (const MissingPluginException&) {
        throw;
    } catch (const AppException& e) {
        // Anything else a handler throws reaches the caller as an error triple.
        throw PlatformException(QStringLiteral("error"), e.toString());
    } catch (const std::exception& e) {
        throw PlatformException(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
}

int Messenger::listen(const QString& channel, EventListener listener)
{
    const int id = d->nextSubscription++;
    d->subscriptions.emplace(id, Impl::Subscription{channel, std::move(listener)});
    return id;
}

void Messenger::cancel(int subscription) { d->subscriptions.erase(subscription); }

void Messenger::send(const QString& channel, Value event)
{
    // Always queued, also from this thread, so events keep the order they were sent in.
    QMetaObject::invokeMethod(
        this,
        [this, channel, event = std::move(event)] {
            // Ids are collected first because a listener may change the map under the loop. One
            // that subscribes during delivery misses this event.
            std::vector<int> ids;
            for (const auto& [id, sub] : d->subscriptions)
                if (sub.channel == channel)
                    ids.push_back(id);
            for (int id : ids) {
                // A listener may cancel itself or others while events are delivered.
                auto it = d->subscriptions.find(id);
                if (it == d->subscriptions.end())
                    continue;
                // A copy, so that a listener cancelling itself does not destroy the function being
                // run.
                const EventListener listener = it->second.listener;
                if (listener)
                    listener(event);
            }
        },
        Qt::QueuedConnection);
}

// The messenger is not owned and must outlive the channel.
MethodChannel::MethodChannel(QString name, ChannelSide side, Messenger* messenger)
    : name_(std::move(name)), side_(side), messenger_(messenger ? messenger : &Messenger::instance())
{
}

QCoro::Task<Value> MethodChannel::invokeMethod(QString method, Value arguments) const
{
    return messenger_->invoke(name_, side_, MethodCall{std::move(method), std::move(arguments)});
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    messenger_->setHandler(name_, side_, std::move(handler));
}

EventChannel::EventChannel(QString name, Messenger* messenger)
    : name_(std::move(name)), messenger_(messenger ? messenger : &Messenger::instance())
{
}

int EventChannel::listen(Messenger::EventListener listener) const
{
    return messenger_->listen(name_, std::move(listener));
}

// The id alone selects the subscription; the channel name plays no part.
void EventChannel::cancel(int subscription) const { messenger_->cancel(subscription); }

void EventChannel::send(Value event) const { messenger_->send(name_, std::move(event)); }

}  // namespace orv
