#pragma once

#include <QDateTime>
#include <QString>

namespace orv {

// "회의 2024-03-05 09:07": the title of every new recording, in local time.
QString defaultMeetingTitle(const QDateTime& start);

// Whether the title is one the app gave ("회의 …" or "미팅 …" with date and
// time), not one the user typed.
bool isDefaultMeetingTitle(const QString& title);

// A sync conflict copy's title: the cloud note's title ("노트" when empty) and " (충돌 사본)".
QString conflictCopyTitle(const QString& title);

// A default-looking title ("회의 …" or "미팅 …" with date and time) reads as the
// part of the day of the start hour plus " 회의" ("오전 회의"), and a conflict
// copy of one as that plus " (충돌 사본)"; any other title is returned unchanged.
QString displayMeetingTitle(const QString& title, const QDateTime& start);

}  // namespace orv
