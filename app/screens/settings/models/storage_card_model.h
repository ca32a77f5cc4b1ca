#pragma once

#include "app/database/app_database.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace orv {

// The sidebar's storage card: how many notes there are (not in the trash,
// not received) and how much the recordings take. The size is measured off
// the main thread after every change of the note list, and every few seconds
// while a note is being recorded; the last figure shows meanwhile.
class StorageCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the storage card.")
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)

public:
    StorageCardModel(std::shared_ptr<SqlWatch<std::vector<MeetingRow>>> meetings, QString recordingsDir,
                     QObject* parent = nullptr);
    ~StorageCardModel() override;

    int noteCount() const { return count_; }
    qint64 sizeBytes() const { return bytes_; }
    // "노트 3개"
    QString countText() const;
    // " / 녹음 1.5GB"
    QString sizeText() const;
    // Measures again (also after the note list changes).
    void remeasure();
    // How often the size is measured while a note records.
    static constexpr std::chrono::milliseconds kLiveInterval{3000};
    bool followingRecording() const { return live_.isActive(); }

Q_SIGNALS:
    void changed();
    void measured();

private:
    static QCoro::Task<void> measure(QPointer<StorageCardModel> self, QString dir);

    std::shared_ptr<SqlWatch<std::vector<MeetingRow>>> meetings_;
    QString dir_;
    int count_ = 0;
    qint64 bytes_ = 0;
    bool measuring_ = false;
    bool again_ = false;
    QTimer live_;
};

}  // namespace orv
