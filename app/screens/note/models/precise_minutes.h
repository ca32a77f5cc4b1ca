#pragma once

// The speaker-separated refinement as the note page shows it: the status
// card above the transcript, driven by the refiner's progress and the
// meeting's stored refine status.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// What the note page needs of the transcript refiner.
struct RefineSource {
    // 0..1 from the job's queueing until it ends; none while the refiner holds no job for the meeting.
    std::function<std::optional<double>(const QString& meetingId)> progressOf;
    // The engine pack can refine and the meeting has a recorded track.
    std::function<QCoro::Task<bool>(QString meetingId)> canRefine;
    // The meeting's last job failed because its recording held no speech.
    std::function<bool(const QString& meetingId)> foundNoSpeech;
    // Queues the meeting; a meeting already held keeps its job.
    std::function<void(const QString& meetingId)> enqueue;
    // The same, then the app's notice of the outcome and, after a success, the transcript correction.
    std::function<void(const QString& meetingId)> runRefine;
    // Whether what runs over the recording separates speakers (an engine pack)
    // or is whisper's transcription of the file; unset: it separates.
    std::function<bool()> separatesSpeakers;
    // Calls the listener at every change of the refiner's jobs or progress; returns the cancel.
    std::function<std::function<void()>(std::function<void()> listener)> listen;
};

// What the card shows for a stored status, the refiner's progress and whether refining is possible.
struct PreciseMinutesCardView {
    bool visible = false;
    QString text;
    bool failed = false;
    bool progressShown = false;
    std::optional<double> progressValue;  // none: the bar moves without a value
    bool runShown = false;
    bool operator==(const PreciseMinutesCardView&) const = default;
};

// noSpeech: the failure was a recording without speech, which a new run over it repeats.
// separates: the job separates speakers; otherwise whisper transcribes the file
// and the texts say so.
PreciseMinutesCardView preciseMinutesCard(const std::optional<QString>& refineStatus, std::optional<double> progress,
                                          bool canRefine, bool noSpeech = false, bool separates = true);

// The button beside the keywords that starts or repeats the refinement; an empty label hides it.
QString preciseMinutesButtonLabel(const std::optional<QString>& refineStatus, std::optional<double> progress,
                                  bool canRefine);

class PreciseMinutesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its refinement card.")
    Q_PROPERTY(bool cardVisible READ cardVisible NOTIFY changed)
    Q_PROPERTY(QString cardText READ cardText NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY changed)
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool runShown READ runShown NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)

public:
    PreciseMinutesModel(QString meetingId, RefineSource source, QObject* parent = nullptr);
    ~PreciseMinutesModel() override;

    // The meeting row's refine_status as the page last read it; upload: the
    // note was made from an uploaded file (its failure is the file's).
    void setRefineStatus(const std::optional<QString>& status, bool upload = false);
    const PreciseMinutesCardView& view() const { return view_; }

    bool cardVisible() const { return view_.visible; }
    QString cardText() const { return view_.text; }
    bool failed() const { return view_.failed; }
    bool progressShown() const { return view_.progressShown; }
    bool progressKnown() const { return view_.progressValue.has_value(); }
    double progress() const { return view_.progressValue.value_or(0); }
    bool runShown() const { return view_.runShown; }
    QString buttonLabel() const { return buttonLabel_; }

    // The card's "만들기": queues the meeting unless the refiner holds it already.
    Q_INVOKABLE void run();
    // The keywords row's button: the refinement with its notice and the correction after it.
    Q_INVOKABLE void runRefine();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void update();
    void refreshCanRefine();
    QCoro::Task<void> askCanRefine();

    QString meetingId_;
    RefineSource source_;
    std::optional<QString> status_;
    bool statusKnown_ = false;
    bool upload_ = false;
    bool canRefine_ = false;
    int asks_ = 0;
    bool held_ = false;
    PreciseMinutesCardView view_;
    QString buttonLabel_;
    std::function<void()> stopListening_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
