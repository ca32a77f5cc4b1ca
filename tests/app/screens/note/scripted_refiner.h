#pragma once

// The note page's view of the transcript refiner, scripted: jobs stay held
// until the test reports their progress or ends them, and a meeting already
// held keeps its job.

#include "app/screens/note/models/precise_minutes.h"

#include <map>
#include <set>

namespace orv::test {

// A refiner that holds jobs until the test ends them, answering a held meeting with its job.
struct ScriptedRefiner {
    std::map<QString, double> progress;
    bool can = true;
    std::set<QString> silent;  // meetings whose last job found no speech
    int enqueued = 0;
    int withNotice = 0;  // runs started through the app's refine-and-notify path
    int asked = 0;
    std::function<void()> listener;
    bool cancelled = false;

    static QCoro::Task<bool> answer(bool v) { co_return v; }
    RefineSource source()
    {
        RefineSource s;
        s.progressOf = [this](const QString& id) -> std::optional<double> {
            auto it = progress.find(id);
            return it == progress.end() ? std::nullopt : std::optional<double>(it->second);
        };
        s.foundNoSpeech = [this](const QString& id) { return silent.count(id) > 0; };
        s.canRefine = [this](QString) {
            ++asked;
            return answer(can);
        };
        s.enqueue = [this](const QString& id) { hold(id, enqueued); };
        s.runRefine = [this](const QString& id) { hold(id, withNotice); };
        s.listen = [this](std::function<void()> l) -> std::function<void()> {
            listener = std::move(l);
            return [this] {
                listener = {};
                cancelled = true;
            };
        };
        return s;
    }
    void hold(const QString& id, int& count)
    {
        if (progress.count(id))
            return;
        ++count;
        progress[id] = 0;
        notify();
    }
    void notify()
    {
        if (listener)
            listener();
    }
    void report(const QString& id, double p)
    {
        progress[id] = p;
        notify();
    }
    void end(const QString& id)
    {
        progress.erase(id);
        notify();
    }
};

}  // namespace orv::test
