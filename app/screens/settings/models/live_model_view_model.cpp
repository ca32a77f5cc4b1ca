/*
 * Turns a snapshot of the live model's facts into the texts and progress of one settings row. The
 * source's changed signal leads to refresh, which replaces the snapshot, and the getters read only
 * that copy. Without a source the default facts stay, which keep the row hidden.
 */
#include "app/screens/settings/models/live_model_view_model.h"

#include "app/screens/settings/models/storage_size.h"

#include <cmath>

namespace orv {

LiveModelViewModel::LiveModelViewModel(LiveModelSource* source, QObject* parent) : QObject(parent), source_(source)
{
    if (source_) {
        connect(source_, &LiveModelSource::changed, this, &LiveModelViewModel::refresh);
        facts_ = source_->facts();
    }
}

void LiveModelViewModel::refresh()
{
    LiveModelFacts next = source_->facts();
    // Equal facts emit nothing, so bindings are not evaluated again for no change.
    if (next == facts_)
        return;
    facts_ = std::move(next);
    Q_EMIT changed();
}

QString LiveModelViewModel::description() const
{
    const QString head = facts_.name + QStringLiteral(" · ") + formatStorageSize(facts_.sizeBytes) + QStringLiteral("\n");
    // The order of the cases matters: a failure hides the other states, and the last chosen case
    // is reached only when the model is neither installed nor waiting.
    if (failed())
        return head + QStringLiteral("받지 못했습니다: ") + facts_.failure
               + QStringLiteral(" 받기 전까지는 기본 모델이 받아 적습니다.");
    if (facts_.chosen && facts_.installed)
        return head + QStringLiteral("기본 모델이 이 컴퓨터에서 말하는 속도를 따라가지 못해, 회의 중 자막은 이 모델이 받아 적습니다.");
    if (facts_.chosen && facts_.fetch == LiveModelFacts::Fetch::waiting)
        return head + QStringLiteral("기본 모델이 이 컴퓨터에서 말하는 속도를 따라가지 못합니다. 회의가 끝나면 이 모델을 받습니다.");
    if (facts_.chosen)
        return head + QStringLiteral("기본 모델이 이 컴퓨터에서 말하는 속도를 따라가지 못해 이 모델을 받습니다. 받는 동안 시작한 회의는 기본 모델이 받아 적습니다.");
    // The ratio is seconds of work per second of speech, so 0.5 is shown as 0.50.
    if (facts_.catalogRatio)
        return head + QStringLiteral("기본 모델이 이 컴퓨터에서 제때 받아 적습니다 (음성 1초에 ")
               + QString::number(*facts_.catalogRatio, 'f', 2) + QStringLiteral("초). 느려지면 이 모델로 바꿉니다.");
    return head + QStringLiteral("회의에서 기본 모델의 속도를 재고, 말하는 속도를 따라가지 못하면 이 모델을 받아 씁니다.");
}

double LiveModelViewModel::progress() const
{
    if (facts_.fetch != LiveModelFacts::Fetch::fetching)
        return -1;
    // A download that has not reported progress yet counts as 0, not as -1.
    return facts_.progress.value_or(0);
}

QString LiveModelViewModel::progressText() const
{
    if (progress() < 0)
        return {};
    // Rounds to whole percent: 0.426 gives 43.
    return QString::number(std::lround(progress() * 100)) + QStringLiteral("% 받는 중");
}

QString LiveModelViewModel::stateText() const
{
    if (failed())
        return QStringLiteral("받지 못함");
    if (facts_.chosen && facts_.installed)
        return QStringLiteral("사용 중");
    if (facts_.chosen)
        return QStringLiteral("받을 예정");
    return facts_.installed ? QStringLiteral("받아 둠") : QStringLiteral("필요 없음");
}

void LiveModelViewModel::retry()
{
    // Does nothing unless the last snapshot shows a failure.
    if (source_ && failed())
        source_->retry();
}

}  // namespace orv
