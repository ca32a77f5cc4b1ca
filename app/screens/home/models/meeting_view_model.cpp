/*
 * Derives what the meeting views show from the meeting source and passes their commands back to
 * it. Nearly all values are computed on request from the current phase; the permission rows are
 * the one stored result, rebuilt on each change of the source or of the start action. Most reads
 * and commands check m_source, which becomes null when the source goes away. Cancelling and
 * bookmarking run as coroutines on injected callbacks, so these must be set before the two
 * commands have any effect.
 */
#include "app/screens/home/models/meeting_view_model.h"

#include "app/meeting/meeting_enums.h"
#include "app/core/time_text.h"
#include "app/core/error_text.h"
#include "app/screens/home/models/meeting_start_action.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Rounds to the nearest whole percent: 1 of 3 bytes gives 33, 2 of 3 gives 67. A total of 0, when
// the size is not known yet, gives 0 instead of a division by zero.
int percent(const ByteProgress& p)
{
    return p.total == 0 ? 0 : static_cast<int>(std::lround(100.0 * p.received / p.total));
}

QString stateLabel(PermissionState s)
{
    switch (s) {
    case PermissionState::granted: return u"허용됨"_qs;
    case PermissionState::denied: return u"거부됨"_qs;
    case PermissionState::notDetermined: return u"아직 묻지 않음"_qs;
    case PermissionState::unknown: return u"확인할 수 없음"_qs;
    }
    return {};
}

}  // namespace

QString meetingStatusText(const MeetingSource& source)
{
    const QString elapsed = formatDuration(source.elapsedMs());
    switch (source.phase()) {
    case MeetingPhase::idle: return u"대기 중"_qs;
    case MeetingPhase::preparing:
        // Preparing covers two cases: with a model download the text carries its percentage,
        // without one it is the plain preparing text.
        if (const auto p = source.modelDownload())
            return u"음성 인식 모델 내려받는 중 "_qs + QString::number(percent(*p)) + u'%';
        return u"준비 중…"_qs;
    case MeetingPhase::loadingModel: return u"음성 인식 모델 로드 중…"_qs;
    case MeetingPhase::starting: return u"오디오 시작 중…"_qs;
    case MeetingPhase::recording: return u"녹음 중 "_qs + elapsed;
    case MeetingPhase::paused: return u"일시정지 "_qs + elapsed;
    case MeetingPhase::stopping: return u"정리 중…"_qs;
    case MeetingPhase::error: return u"오류"_qs;
    }
    return {};
}

// Takes the loudest source, with a source that has no level yet counting as 0. The square root
// lifts quiet sound: 0.03 becomes sqrt(0.36) = 0.6, and from about 0.083 upwards the result stays
// at 1.
double meetingLevel(const QVector<SourceLevel>& capturing)
{
    double highest = 0.0;
    for (const auto& s : capturing)
        highest = std::max(highest, s.level.value_or(0.0));
    return std::clamp(std::sqrt(12.0 * std::max(0.0, highest)), 0.0, 1.0);
}

QString languageLabel(const QString& language)
{
    if (language == u"en")
        return u"영어"_qs;
    if (language == u"auto")
        return u"자동 감지"_qs;
    // Korean is the fallback, so an empty or unlisted code gets this label too.
    return u"한국어"_qs;
}

MeetingViewModel::MeetingViewModel(MeetingSource* source, QObject* startBusy, QObject* parent)
    : QObject(parent),
      m_source(source),
      m_startBusy(startBusy),
      m_permissionRows(new RowsModel<PermissionRow>(
          {{"source", [](const PermissionRow& r) { return r.source; }},
           {"icon", [](const PermissionRow& r) { return r.icon; }},
           {"title", [](const PermissionRow& r) { return r.title; }},
           {"subtitle", [](const PermissionRow& r) { return r.subtitle; }},
           {"trailing", [](const PermissionRow& r) { return r.trailing; }},
           {"buttonLabel", [](const PermissionRow& r) { return r.buttonLabel; }},
           {"buttonEnabled", [](const PermissionRow& r) { return r.buttonEnabled; }}},
          this))
{
    m_permissionRows->setRows(permissions());
    connect(source, &MeetingSource::changed, this, &MeetingViewModel::onChanged);
    // startBusy may be null or another kind of object; the cast then gives null and its busy
    // changes are not followed, though recordBusy still reads its property.
    if (auto* action = qobject_cast<MeetingStartAction*>(startBusy))
        connect(action, &MeetingStartAction::busyChanged, this, &MeetingViewModel::onChanged);
}

void MeetingViewModel::onChanged()
{
    m_permissionRows->setRows(permissions());
    Q_EMIT changed();
}

QString MeetingViewModel::phaseName() const
{
    return m_source ? valueName(m_source->phase()) : QString();
}

QString MeetingViewModel::statusText() const { return m_source ? meetingStatusText(*m_source) : QString(); }
bool MeetingViewModel::busy() const { return m_source && isBusyPhase(m_source->phase()); }
bool MeetingViewModel::paused() const { return m_source && m_source->phase() == MeetingPhase::paused; }

bool MeetingViewModel::recordingOrPaused() const
{
    return m_source
        && (m_source->phase() == MeetingPhase::recording || m_source->phase() == MeetingPhase::paused);
}

// The fraction is clamped to 0..1, so a received count beyond the total cannot overfill the bar.
double MeetingViewModel::progressValue() const
{
    if (!m_source)
        return 0.0;
    const auto p = m_source->modelDownload();
    if (!p || p->total == 0)
        return 0.0;
    return std::clamp(static_cast<double>(p->received) / p->total, 0.0, 1.0);
}

// Depends only on whether a download exists: one with a total of 0 is determinate and stands at 0.
bool MeetingViewModel::progressIndeterminate() const
{
    return !m_source || !m_source->modelDownload();
}

QString MeetingViewModel::dotColorRole() const
{
    if (!m_source)
        return u"outline"_qs;
    switch (m_source->phase()) {
    case MeetingPhase::recording: return u"recording"_qs;
    case MeetingPhase::paused: return u"warning"_qs;
    case MeetingPhase::error: return u"error"_qs;
    default: return u"outline"_qs;
    }
}

bool MeetingViewModel::dotPulsing() const { return m_source && m_source->phase() == MeetingPhase::recording; }

bool MeetingViewModel::showCancel() const
{
    return m_source && m_source->phase() == MeetingPhase::preparing && m_source->canCancelStart();
}

bool MeetingViewModel::showPause() const { return m_source && m_source->phase() == MeetingPhase::recording; }
bool MeetingViewModel::showResume() const { return paused(); }

double MeetingViewModel::level() const
{
    // A paused meeting reads as silent, whatever level its sources last reported.
    if (!m_source || paused())
        return 0.0;
    return meetingLevel(m_source->capturing());
}

QString MeetingViewModel::currentMeetingId() const
{
    return m_source ? m_source->currentMeetingId().value_or(QString()) : QString();
}

QString MeetingViewModel::elapsedText() const
{
    // The integer division drops the partial second: 61999 ms is formatted as 61000 ms, so the
    // text never runs ahead of the time elapsed.
    return m_source ? formatDuration(m_source->elapsedMs() / 1000 * 1000) : QString();
}

// Whether a new recording has to wait: a meeting is under way, a permission request is unanswered
// or a start is running. Without a source it is true, since nothing could be started.
bool MeetingViewModel::recordBusy() const
{
    if (!m_source)
        return true;
    const MeetingPhase p = m_source->phase();
    if (isBusyPhase(p) || p == MeetingPhase::recording || p == MeetingPhase::paused)
        return true;
    if (m_source->permissionRequestInFlight())
        return true;
    // Read by property name, so any QObject with a `busy` property serves; a missing property
    // gives an invalid variant, which counts as false.
    return m_startBusy && m_startBusy->property("busy").toBool();
}

// One row for each enabled source whose permission still needs attention, microphone first. The
// list is empty while recording or paused and while the permission states are not known at all.
QVector<MeetingViewModel::PermissionRow> MeetingViewModel::permissions() const
{
    QVector<PermissionRow> rows;
    if (!m_source || recordingOrPaused())
        return rows;
    const auto perms = m_source->permissions();
    if (!perms)
        return rows;
    const auto inFlight = m_source->permissionRequestInFlight();
    const bool phaseBusy = busy();
    struct Entry {
        QString source;
        PermissionState state;
    };
    const Entry entries[] = {{u"mic"_qs, perms->microphone}, {u"system"_qs, perms->systemAudio}};
    for (const auto& e : entries) {
        if (!m_source->sourceEnabled(e.source) || e.state == PermissionState::granted)
            continue;
        // An unknown state hides the system audio row only; the microphone keeps its row and can
        // still be requested.
        if (e.source == u"system" && e.state == PermissionState::unknown)
            continue;
        PermissionRow row;
        row.source = e.source;
        const bool mic = e.source == u"mic";
        row.icon = mic ? u"microphone"_qs : u"speaker-high"_qs;
        row.title = (mic ? u"마이크"_qs : u"시스템 오디오"_qs) + u" · "_qs + stateLabel(e.state);
        row.subtitle = mic ? u"내 목소리를 전사합니다."_qs
                           : u"통화 앱에서 나오는 상대방 목소리를 전사합니다. 화면은 녹화하지 않습니다."_qs;
        // A denied permission leads to the system settings; the other states that get this far
        // offer a request.
        if (e.state == PermissionState::denied) {
            row.trailing = u"settings"_qs;
            row.buttonLabel = u"시스템 설정 열기"_qs;
            row.buttonEnabled = true;
        } else {
            row.trailing = u"request"_qs;
            const bool mine = inFlight && *inFlight == e.source;
            row.buttonLabel = mine ? u"응답 기다리는 중…"_qs : u"권한 요청"_qs;
            // One request at a time, and the microphone goes first: with both not determined, only
            // the microphone button is enabled, and the system audio button follows once the
            // microphone has an answer, even a denial.
            row.buttonEnabled = !inFlight && !phaseBusy
                && (mic || perms->microphone != PermissionState::notDetermined);
        }
        rows.append(row);
    }
    return rows;
}

void MeetingViewModel::pauseOrResume()
{
    if (!m_source || busy())
        return;
    if (paused())
        m_source->resume();
    else
        m_source->pause();
}

void MeetingViewModel::pause() { if (m_source) m_source->pause(); }
void MeetingViewModel::resume() { if (m_source) m_source->resume(); }
void MeetingViewModel::stop() { if (m_source) m_source->stop(); }
// showCancel is checked again because the phase may have moved on since the button was drawn.
void MeetingViewModel::cancelPreparation() { if (m_source && showCancel()) m_source->cancelPreparation(); }

// Builds the rows afresh and acts only on an enabled request button, so a click on an outdated row
// does nothing. The loop runs over its own list, which a change caused by the request cannot
// alter.
void MeetingViewModel::requestPermission(const QString& source)
{
    for (const auto& row : permissions())
        if (row.source == source && row.trailing == u"request" && row.buttonEnabled)
            m_source->requestPermission(source);
}

void MeetingViewModel::openPrivacySettings(const QString& source)
{
    if (m_source)
        m_source->openPrivacySettings(source);
}

void MeetingViewModel::setDeleteForever(std::function<QCoro::Task<void>(QString)> deleteForever)
{
    m_deleteForever = std::move(deleteForever);
}

void MeetingViewModel::setCloseNote(std::function<void()> closeNote) { m_closeNote = std::move(closeNote); }

void MeetingViewModel::setCancelling(bool on)
{
    if (on == m_cancelling)
        return;
    m_cancelling = on;
    Q_EMIT cancellingChanged();
}

// Stops the meeting and then deletes its note for good. An empty id means the current meeting;
// with no id or no delete action nothing is stopped. Calls during a running cancel or a busy phase
// are ignored.
void MeetingViewModel::cancelRecording(const QString& meetingId)
{
    if (!m_source || m_cancelling || busy())
        return;
    const QString id = meetingId.isEmpty() ? currentMeetingId() : meetingId;
    if (id.isEmpty()) {
        qWarning().noquote() << "[Meeting] cancel recording: no meeting";
        return;
    }
    if (!m_deleteForever) {
        // Stopping without the delete would leave the note the user asked to drop.
        qWarning().noquote() << "[Meeting] cancel recording: no delete action";
        return;
    }
    runCancel(id);  // runs on; the flow guards itself with `cancelling`
}

void MeetingViewModel::setAddBookmark(std::function<QCoro::Task<void>(QString, qint64)> add)
{
    m_addBookmark = std::move(add);
}

// Marks the present moment in the given meeting, or in the current one when the id is empty.
void MeetingViewModel::bookmark(const QString& meetingId)
{
    if (!m_source)
        return;
    const QString id = meetingId.isEmpty() ? currentMeetingId() : meetingId;
    if (id.isEmpty() || !m_addBookmark) {
        qWarning().noquote() << "[Meeting] bookmark: no meeting or no mark store";
        return;
    }
    // The time is taken here, before any waiting, so a slow store does not shift the mark;
    // negative values become 0.
    runBookmark(m_addBookmark, id, std::max<qint64>(0, m_source->elapsedMs()));
}

// Works only on its by-value parameters, which live in the coroutine's frame, so the callback and
// id outlast the caller. Nobody awaits the result, so a failure ends in the log.
QCoro::Task<void> MeetingViewModel::runBookmark(std::function<QCoro::Task<void>(QString, qint64)> add,
                                                QString meetingId, qint64 atMs)
{
    try {
        auto adding = add(meetingId, atMs);
        co_await adding;
    } catch (...) {
        qWarning().noquote() << "[Meeting] bookmark failed:" << errorTextOf(std::current_exception());
    }
}

// The order is stop, delete, close: the delete waits until the meeting has ended, and the note is
// closed only after it was deleted. A failure in either step is logged, ends the flow and clears
// `cancelling`, so the user can try again.
QCoro::Task<void> MeetingViewModel::runCancel(QString meetingId)
{
    // Set before the first suspension; a QCoro task starts running at once, so a second
    // cancelRecording call already sees the flag.
    setCancelling(true);
    QPointer<MeetingViewModel> self(this);
    // Copies: the view model may go away while the steps run.
    QPointer<MeetingSource> source = m_source;
    const auto deleteForever = m_deleteForever;
    const auto closeNote = m_closeNote;
    try {
        auto stopped = source->stopAndWait();
        co_await stopped;
    } catch (...) {
        qWarning().noquote() << "[Meeting] cancel recording: stop failed:" << currentExceptionTypeName();
        if (self)
            self->setCancelling(false);
        // After a failed stop the meeting may still be running, so its note is left alone.
        co_return;
    }
    try {
        auto deleted = deleteForever(meetingId);
        co_await deleted;
    } catch (...) {
        qWarning().noquote() << "[Meeting] cancel recording: delete failed:" << currentExceptionTypeName();
        if (self)
            self->setCancelling(false);
        co_return;
    }
    // By now the meeting is stopped and deleted even if the view model is gone; only the closing
    // of the note and the flag are skipped.
    if (!self)
        co_return;
    if (closeNote)
        closeNote();
    self->setCancelling(false);
}

}  // namespace orv
