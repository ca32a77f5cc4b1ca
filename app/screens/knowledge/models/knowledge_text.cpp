/*
 * Turns a document's status, counts, size and type, and a graph pass's progress, into the Korean
 * strings and colours the screen shows. The functions work from their arguments alone and hold no
 * state, so they can be called in any order. A status is matched by its exact lower-case text; the
 * chip and the tooltip show one they don't know as it came.
 */
#include "knowledge_text.h"

#include <QStringList>

namespace orv {

StatusChip documentStatusChip(const QString& status)
{
    if (status == QLatin1String("ready"))
        return {QStringLiteral("준비됨"), StatusTone::success, false};
    if (status == QLatin1String("parsing"))
        return {QStringLiteral("분석 중"), StatusTone::progress, true};
    if (status == QLatin1String("indexing"))
        return {QStringLiteral("색인 중"), StatusTone::progress, true};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("실패"), StatusTone::error, false};
    if (status == QLatin1String("pending"))
        return {QStringLiteral("대기 중"), StatusTone::muted, false};
    return {status, StatusTone::muted, false};
}

QString documentStatusText(const DocumentState& d)
{
    if (d.status == QLatin1String("pending"))
        return d.error ? QStringLiteral("대기 중 · ") + *d.error : QStringLiteral("대기 중");
    // The error is left out here and in the two cases below, even when one is set.
    if (d.status == QLatin1String("parsing"))
        return QStringLiteral("분석 중");
    if (d.status == QLatin1String("indexing"))
        return QStringLiteral("색인 중");
    if (d.status == QLatin1String("ready"))
        return QStringLiteral("준비됨 · 청크 %1개").arg(d.chunkCount.value_or(0));
    if (d.status == QLatin1String("failed"))
        return QStringLiteral("실패: ") + d.error.value_or(QStringLiteral("알 수 없음"));
    return d.status;
}

QString documentDetailText(const DocumentState& d)
{
    QStringList parts;
    if (d.status == QLatin1String("ready"))
        parts << QStringLiteral("청크 %1개").arg(d.chunkCount.value_or(0));
    if (d.pageCount && *d.pageCount > 0)
        parts << QStringLiteral("%1쪽").arg(*d.pageCount);
    // Size and type are added whatever the status. A ready PDF with 12 chunks and 3 pages reads
    // "청크 12개 · 3쪽", then the size and "PDF".
    parts << formatByteSize(d.sizeBytes) << d.sourceType.toUpper();
    QString text = parts.join(QStringLiteral(" · "));
    if (d.status == QLatin1String("failed"))
        text += QLatin1Char('\n') + d.error.value_or(QStringLiteral("알 수 없음"));
    else if (d.status == QLatin1String("pending") && d.error)
        text += QLatin1Char('\n') + *d.error;
    return text;
}

std::optional<QString> documentTypeColor(const QString& sourceType, bool dark)
{
    struct Colours {
        const char* type;
        const char* light;
        const char* dark;
    };
    static const Colours table[] = {{"pdf", "#D0503F", "#F08A80"},
                                    {"docx", "#2F6FD6", "#8AB4F8"},
                                    {"pptx", "#D9702A", "#F5A66B"},
                                    {"xlsx", "#1E9160", "#6FD3A0"}};
    // The match is case-sensitive: "pdf" finds its colours, "PDF" falls through to nullopt.
    for (const Colours& c : table)
        if (sourceType == QLatin1String(c.type))
            return QString::fromLatin1(dark ? c.dark : c.light);
    return std::nullopt;
}

QString graphProgressText(const QString& stageLabel, int done, int total)
{
    if (total < 1)
        return stageLabel;
    // done counts finished steps, so the running one is done + 1: 2 of 5 shows "3/5". The cap
    // keeps 5 of 5 from showing "6/5".
    return QStringLiteral("%1 %2/%3").arg(stageLabel).arg(std::min(done + 1, total)).arg(total);
}

}  // namespace orv
