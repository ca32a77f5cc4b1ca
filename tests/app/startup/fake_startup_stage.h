#pragma once

// The start-up stage: moved by hand, or by start() to afterStart on the next
// turn of the event loop.

#include "app/startup/clock.h"
#include "app/startup/service_ports.h"

#include <QString>
#include <functional>

namespace orv::test {

struct FakeStartupStage : StartupStagePort {
    QString current = QStringLiteral("preflight");
    int starts = 0;
    QString afterStart = QStringLiteral("ready");
    std::function<void()> listener;
    QString stage() const override { return current; }
    QCoro::Task<void> start() override
    {
        ++starts;
        auto turn = systemClock().sleep(std::chrono::milliseconds(0));
        co_await turn;
        set(afterStart);
    }
    Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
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
