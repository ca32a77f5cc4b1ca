/*
 * Counts the watched notes and measures the recordings folder for a small storage display. A new
 * list updates the count at once, while the size follows later from an asynchronous measurement.
 * At most one measurement runs at a time; measuring_ and again_ hold that rule.
 */
#include "app/screens/settings/models/storage_card_model.h"

#include "app/core/task_helpers.h"
#include "app/screens/settings/models/storage_size.h"

#include <QPointer>

#include <algorithm>

namespace orv {

StorageCardModel::StorageCardModel(std::shared_ptr<SqlWatch<std::vector<MeetingRow>>> meetings,
                                   QString recordingsDir, QObject* parent)
    : QObject(parent), meetings_(std::move(meetings)), dir_(std::move(recordingsDir))
{
    QPointer<StorageCardModel> self(this);
    live_.setInterval(kLiveInterval);
    connect(&live_, &QTimer::timeout, this, &StorageCardModel::remeasure);
    // Without a watch the count stays 0 and the size is still measured.
    if (meetings_)
        meetings_->listen([self](const std::vector<MeetingRow>& rows) {
            if (!self)
                return;
            self->count_ = int(rows.size());
            Q_EMIT self->changed();
            self->remeasure();
            // A recording grows without the list changing: its size follows.
            const bool recording = std::any_of(rows.begin(), rows.end(), [](const MeetingRow& m) {
                return m.status() == QLatin1String("recording");
            });
            // Calling start() on a running QTimer restarts its interval, so frequent list changes
            // could keep putting off the timeout. Hence the isActive() test.
            if (recording && !self->live_.isActive())
                self->live_.start();
            else if (!recording)
                self->live_.stop();
        });
    remeasure();
}

StorageCardModel::~StorageCardModel()
{
    if (meetings_)
        meetings_->cancel();
}

QString StorageCardModel::countText() const
{
    return QStringLiteral("노트 ") + QString::number(count_) + QStringLiteral("개");
}

QString StorageCardModel::sizeText() const
{
    return QStringLiteral(" / 녹음 ") + formatStorageSize(bytes_);
}

void StorageCardModel::remeasure()
{
    // Requests made during a measurement merge into one further pass: three of them cause a single
    // repeat.
    if (measuring_) {
        again_ = true;
        return;
    }
    measuring_ = true;
    detach(measure(this, dir_));
}

// Static, with its own copy of the folder, so after the wait it reaches the model only through the
// guarded pointer.
QCoro::Task<void> StorageCardModel::measure(QPointer<StorageCardModel> self, QString dir)
{
    for (;;) {
        auto measuring = measureRecordings(dir);
        const qint64 bytes = co_await measuring;
        if (!self)
            co_return;
        self->bytes_ = bytes;
        if (!std::exchange(self->again_, false))
            break;
    }
    // Cleared before the signals, so a slot that calls remeasure() starts a new measurement.
    self->measuring_ = false;
    Q_EMIT self->changed();
    Q_EMIT self->measured();
}

}  // namespace orv
