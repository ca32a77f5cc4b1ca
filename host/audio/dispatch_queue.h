#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::host {

// A serial work queue on its own thread: jobs run one at a time in the order
// they were posted. The host's audio work (capture start and stop, buffer
// conversion, file conversion, encoding) runs on these, never on the main thread.
class DispatchQueue {
public:
    explicit DispatchQueue(QString label);
    // Runs what is already queued, then joins the thread.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const QString& label() const { return label_; }
    void async(std::function<void()> job);
    // Runs the job on the queue and waits for it. Must not be called from the
    // queue itself (that would wait for ever); it then runs the job inline.
    void sync(std::function<void()> job);
    // Waits until everything queued before this call has run.
    void drain() { sync([] {}); }
    bool isCurrent() const;

private:
    void loop();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orv::host
