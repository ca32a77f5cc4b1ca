/*
 * Counts each start() and moves at once to "engineLoad", without a turn of the event loop. set()
 * stores the new stage before calling the single listener, so a listener that reads stage() sees
 * the new value.
 */
#pragma once

// A start-up stage the tests move by hand.

#include "app/startup/service_ports.h"

#include <QString>
#include <functional>

namespace orv::test {

class FakeStage : public StartupStagePort {
public:
    QString current = QStringLiteral("preflight");
    int starts = 0;
    std::function<void()> listener;
    QString stage() const override { return current; }
    QCoro::Task<void> start() override
    {
        ++starts;
        set(QStringLiteral("engineLoad"));
        co_return;
    }
    Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        // Captures this, so the fake must outlive the subscription.
        return Subscription([this] { listener = {}; });
    }
    void set(const QString& s)
    {
        current = s;
        if (listener)
            listener();
    }
};

}  // namespace orv::test
