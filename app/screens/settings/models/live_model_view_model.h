#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orv {

// The faster live whisper model as the voice-engine section reads it.
struct LiveModelFacts {
    enum class Fetch { idle, waiting, fetching, failed };
    bool whisperRecognises = false;     // no engine pack recognises meetings here
    QString name;                       // "" when the catalog has no live model
    qint64 sizeBytes = 0;
    std::optional<double> catalogRatio; // the catalog model's figure on this machine
    bool chosen = false;                // the figures send live recognition to it
    bool installed = false;
    Fetch fetch = Fetch::idle;
    std::optional<double> progress;
    QString failure;                    // Korean; "" when none
    bool operator==(const LiveModelFacts&) const = default;
};

class LiveModelSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual LiveModelFacts facts() const = 0;
    virtual void retry() = 0;

Q_SIGNALS:
    void changed();
};

// The row "실시간 전사 모델" of the voice-engine section: which whisper model
// recognises live here and why, the background download's progress, and its
// failure with "다시 시도".
class LiveModelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the live model row.")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // -1 when no download runs, else 0..1.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)

public:
    explicit LiveModelViewModel(LiveModelSource* source, QObject* parent = nullptr);

    bool visible() const { return facts_.whisperRecognises && !facts_.name.isEmpty(); }
    QString description() const;
    bool failed() const { return facts_.fetch == LiveModelFacts::Fetch::failed; }
    double progress() const;
    QString progressText() const;
    // The short state at the row's end: "사용 중", "필요 없음", "받을 예정" ...
    QString stateText() const;

    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    LiveModelSource* source_;
    LiveModelFacts facts_;
};

}  // namespace orv
