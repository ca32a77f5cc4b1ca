/*
 * Turns the start-up controller's stage into a headline, a progress bar value, an error notice and
 * a list of stage rows. All of these look the stage up in kRows through rowIndex, and in the error
 * stage they look up the failed stage instead. On each change of the source the row model is
 * refilled first and then changed is emitted, so the view reads rows and properties of the same
 * stage. The source is held weakly, and without it the getters return empty or zero values. Retry
 * and reselect only pass the request on to the source.
 */
#include "app/screens/home/models/startup_view_model.h"

#include <array>

namespace orv {

namespace {

struct StageText {
    StartupStage stage;
    const char16_t* label;
    const char16_t* headline;
};

// The order is the order of progress: rows before the current index count as done. needsOnboarding
// and error have no row, so rowIndex gives -1 for them.
const std::array<StageText, 5> kRows{{
    {StartupStage::preflight, u"사전 점검", u"앱 데이터 폴더를 준비하는 중…"},
    {StartupStage::modelCheck, u"모델 확인", u"내려받은 모델 파일을 확인하는 중…"},
    {StartupStage::engineLoad, u"엔진 로드", u"온디바이스 엔진에 모델을 올리는 중…"},
    {StartupStage::warmup, u"워밍업", u"첫 답변을 빠르게 하려고 예열하는 중…"},
    {StartupStage::ready, u"준비됨", u"준비되었습니다"},
}};

}  // namespace

StartupViewModel::StartupViewModel(StartupSource* source, QObject* parent)
    : QObject(parent),
      m_source(source),
      m_rows(new RowsModel<StartupRow>({{"label", [](const StartupRow& r) { return r.label; }},
                                        {"icon", [](const StartupRow& r) { return r.icon; }},
                                        {"bold", [](const StartupRow& r) { return r.bold; }},
                                        {"colorRole", [](const StartupRow& r) { return r.colorRole; }}},
                                       this))
{
    m_rows->setRows(rows());
    connect(source, &StartupSource::changed, this, &StartupViewModel::onChanged);
}

void StartupViewModel::onChanged()
{
    m_rows->setRows(rows());
    Q_EMIT changed();
}

int StartupViewModel::rowIndex(StartupStage stage)
{
    for (size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].stage == stage)
            return static_cast<int>(i);
    return -1;
}

bool StartupViewModel::isError() const
{
    return m_source && m_source->stage() == StartupStage::error;
}

double StartupViewModel::barValue() const
{
    if (!m_source)
        return 0.0;
    // On failure the bar stands at the start of the failed stage on a scale of four steps:
    // engineLoad has index 2, giving 2 / 4.0 = 0.5, and preflight gives 0.
    if (isError()) {
        const auto failed = m_source->failedStage();
        const int i = failed ? rowIndex(*failed) : -1;
        return i < 0 ? 0.0 : i / 4.0;
    }
    // While running, the bar stands in the middle of the stage's fifth: warmup has index 3, giving
    // 3.5 / 5.0 = 0.7. A stage without a row counts as the first one and gives 0.1.
    const int i = std::max(0, rowIndex(m_source->stage()));
    return (i + 0.5) / 5.0;
}

QString StartupViewModel::headline() const
{
    if (!m_source)
        return {};
    if (isError()) {
        const auto failed = m_source->failedStage();
        const int i = failed ? rowIndex(*failed) : -1;
        if (!failed)
            return u"초기화에 실패했습니다"_qs;
        // A failed stage without a row of its own still names the failure.
        if (i < 0)
            return u"초기화에 실패했습니다"_qs;
        return QString::fromUtf16(kRows[i].label) + u" 단계에서 멈췄습니다"_qs;
    }
    const int i = rowIndex(m_source->stage());
    return i < 0 ? u"준비 중…"_qs : QString::fromUtf16(kRows[i].headline);
}

QString StartupViewModel::noticeText() const
{
    // isError is false without a source, so m_source is set past this check.
    if (!isError())
        return {};
    const auto failed = m_source->failedStage();
    const int i = failed ? rowIndex(*failed) : -1;
    const QString label = i < 0 ? u"초기화"_qs : QString::fromUtf16(kRows[i].label);
    return label + u" 실패: "_qs + m_source->errorText();
}

QVector<StartupRow> StartupViewModel::rows() const
{
    QVector<StartupRow> out;
    if (!m_source)
        return out;
    const bool failed = isError();
    // With a failed stage that is unknown or has no row, i stays -1: no row matches or precedes
    // it, so all five are hollow and none is marked as the failure.
    const int i = failed ? (m_source->failedStage() ? rowIndex(*m_source->failedStage()) : -1)
                         : std::max(0, rowIndex(m_source->stage()));
    for (int k = 0; k < static_cast<int>(kRows.size()); ++k) {
        StartupRow row;
        row.label = QString::fromUtf16(kRows[k].label);
        if (k == i)
            row.icon = failed ? u"warning"_qs : u"spinner"_qs;
        else if (k < i)
            row.icon = u"check"_qs;
        else
            row.icon = u"hollow"_qs;
        row.bold = k == i;
        row.colorRole = k == i ? (failed ? u"error"_qs : u"normal"_qs) : u"secondary"_qs;
        out.append(row);
    }
    return out;
}

void StartupViewModel::retry()
{
    if (m_source)
        m_source->start();
}

void StartupViewModel::reselectModel()
{
    if (m_source)
        m_source->reselectModel();
}

}  // namespace orv
