#include "app/database/meeting_titles.h"

#include <QRegularExpression>

namespace orv {

QString defaultMeetingTitle(const QDateTime& start)
{
    return QStringLiteral("회의 ") + start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool isDefaultMeetingTitle(const QString& title)
{
    // ASCII digits only: a title typed with other digits is the user's own.
    static const QRegularExpression defaultTitle(
        QStringLiteral("^(?:미팅|회의) [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}$"));
    return defaultTitle.match(title.trimmed()).hasMatch();
}

namespace {

const QString kConflictCopySuffix = QStringLiteral(" (충돌 사본)");

}  // namespace

QString conflictCopyTitle(const QString& title)
{
    return (title.isEmpty() ? QStringLiteral("노트") : title) + kConflictCopySuffix;
}

QString displayMeetingTitle(const QString& title, const QDateTime& start)
{
    // The copy reads as its note does in the list, so the two are told apart only by the mark.
    if (title.endsWith(kConflictCopySuffix)) {
        const QString base = title.chopped(kConflictCopySuffix.size());
        if (isDefaultMeetingTitle(base))
            return displayMeetingTitle(base, start) + kConflictCopySuffix;
    }
    if (!isDefaultMeetingTitle(title))
        return title;
    const int hour = start.toLocalTime().time().hour();
    const char16_t* part = hour < 6 ? u"새벽" : hour < 12 ? u"오전" : hour < 18 ? u"오후" : u"저녁";
    return QString::fromUtf16(part) + QStringLiteral(" 회의");
}

}  // namespace orv
