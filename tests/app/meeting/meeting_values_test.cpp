/*
 * Pins the small pure helpers that turn meeting values into text and back: titles, audio sources,
 * enum names and events. Most tests walk a table of inputs and wanted results, so a new case is
 * usually one more row. Titles are checked in two steps, the dated default that is generated and
 * the part of the day shown in its place. The enum tests share one template that takes each listed
 * value to its name and back.
 */
#include "app/meeting/meeting_enums.h"
#include "app/database/speaker_scope.h"
#include "app/core/audio_source.h"
#include "app/meeting/meeting_event.h"
#include "app/database/meeting_titles.h"

#include <gtest/gtest.h>

using orv::AudioSource;
using orv::MeetingPhase;

TEST(MeetingTitles, DefaultTitleIsDateAndTime)
{
    // The 59 seconds show that the time is cut to the minute, not rounded: 09:07:59 gives 09:07.
    const QDateTime start(QDate(2024, 3, 5), QTime(9, 7, 59));
    EXPECT_EQ(orv::defaultMeetingTitle(start), QStringLiteral("회의 2024-03-05 09:07"));
    EXPECT_EQ(orv::defaultMeetingTitle(QDateTime(QDate(2025, 12, 31), QTime(23, 0))),
              QStringLiteral("회의 2025-12-31 23:00"));
}

TEST(MeetingTitles, DefaultTitlesReadAsThePartOfTheDay)
{
    // The rows pair the first and last times of each part of the day, so a boundary moved by an
    // hour fails here: 05:59:59 is still 새벽, 06:00 is already 오전.
    const std::vector<std::pair<QTime, QString>> edges = {
        {QTime(0, 0), "새벽 회의"},  {QTime(5, 59, 59), "새벽 회의"},
        {QTime(6, 0), "오전 회의"},  {QTime(11, 59), "오전 회의"},
        {QTime(12, 0), "오후 회의"}, {QTime(17, 59), "오후 회의"},
        {QTime(18, 0), "저녁 회의"}, {QTime(23, 59), "저녁 회의"},
    };
    for (const auto& [time, want] : edges) {
        const QDateTime start(QDate(2024, 3, 5), time);
        // The title always says 09:07, yet the result follows start: at 18:00 it reads 저녁 회의. The
        // text only decides whether this is a default title; its own time is not used.
        EXPECT_EQ(orv::displayMeetingTitle(QStringLiteral("회의 2024-03-05 09:07"), start), want)
            << time.toString().toStdString();
        // Ties the two functions together: a change to the generated format that the display side
        // does not recognise fails here.
        EXPECT_EQ(orv::displayMeetingTitle(orv::defaultMeetingTitle(start), start), want);
    }
}

TEST(MeetingTitles, OtherTitlesAreLeftAsTheyAre)
{
    const QDateTime morning(QDate(2024, 3, 5), QTime(9, 0));
    // A default title may begin with 회의 or 미팅 and have whitespace around it. Anything looser is
    // the user's own text and comes back untouched, outer spaces included: one-digit months, a
    // doubled inner space, full-width digits or words after the time. One copy mark is accepted
    // behind a default title, two are not.
    const std::vector<std::pair<QString, QString>> cases = {
        {"미팅 2024-03-05 09:07", "오전 회의"},
        {"  회의 2024-03-05 09:07\n", "오전 회의"},
        {"  주간 회의 ", "  주간 회의 "},
        {"회의 2024-3-5 09:07", "회의 2024-3-5 09:07"},
        {"회의 2024-03-05 09:07 예산", "회의 2024-03-05 09:07 예산"},
        {"회의  2024-03-05 09:07", "회의  2024-03-05 09:07"},
        {"회의 ２０２４-03-05 09:07", "회의 ２０２４-03-05 09:07"},
        {"", ""},
        // A conflict copy of a default title keeps the copy's mark behind the display title.
        {"회의 2024-03-05 09:07 (충돌 사본)", "오전 회의 (충돌 사본)"},
        {"주간 회의 (충돌 사본)", "주간 회의 (충돌 사본)"},
        {"노트 (충돌 사본)", "노트 (충돌 사본)"},
        {"회의 2024-03-05 09:07 (충돌 사본) (충돌 사본)", "회의 2024-03-05 09:07 (충돌 사본) (충돌 사본)"},
    };
    for (const auto& [title, want] : cases)
        EXPECT_EQ(orv::displayMeetingTitle(title, morning), want) << title.toStdString();
}

TEST(AudioSource, NamesLabelsAndIndex)
{
    EXPECT_EQ(orv::audioSourceName(AudioSource::mic), QStringLiteral("mic"));
    EXPECT_EQ(orv::audioSourceName(AudioSource::system), QStringLiteral("system"));
    EXPECT_EQ(orv::audioSourceLabel(AudioSource::mic), QStringLiteral("마이크"));
    EXPECT_EQ(orv::audioSourceLabel(AudioSource::system), QStringLiteral("시스템 오디오"));
    // The indexes are fixed numbers, mic 0 and system 1, so reordering the enum must not change
    // them.
    EXPECT_EQ(orv::audioSourceIndex(AudioSource::mic), 0);
    EXPECT_EQ(orv::audioSourceIndex(AudioSource::system), 1);
    EXPECT_EQ(orv::enumText(AudioSource::system), QStringLiteral("AudioSource.system"));
}

TEST(AudioSource, FromName)
{
    // The match is exact, with no trimming or case folding, and any name that is not "mic" in
    // these rows falls back to system instead of failing.
    const std::vector<std::pair<QString, AudioSource>> cases = {
        {"mic", AudioSource::mic},       {"system", AudioSource::system},
        {"", AudioSource::system},       {"Mic", AudioSource::system},
        {" mic", AudioSource::system},   {"speaker", AudioSource::system},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(orv::audioSourceFromName(name), want) << name.toStdString();
}

TEST(AudioSource, EncodeAlwaysMicThenSystem)
{
    // The first two rows hold the same sources in opposite order and must encode alike; an empty
    // set gives empty text.
    const std::vector<std::pair<orv::AudioSourceSet, QString>> cases = {
        {{AudioSource::system, AudioSource::mic}, "mic,system"},
        {{AudioSource::mic, AudioSource::system}, "mic,system"},
        {{AudioSource::system}, "system"},
        {{AudioSource::mic}, "mic"},
        {{}, ""},
    };
    for (const auto& [set, want] : cases)
        EXPECT_EQ(orv::encodeAudioSources(set), want);
}

TEST(MeetingPhase, IsActive)
{
    // Paused counts as inactive, like idle and error, although a meeting is then still under way.
    const std::vector<std::pair<MeetingPhase, bool>> cases = {
        {MeetingPhase::idle, false},     {MeetingPhase::preparing, true},
        {MeetingPhase::loadingModel, true}, {MeetingPhase::starting, true},
        {MeetingPhase::recording, true}, {MeetingPhase::paused, false},
        {MeetingPhase::stopping, true},  {MeetingPhase::error, false},
    };
    // Keeps the table complete: a phase added to the enum stops the test until it has a row here.
    ASSERT_EQ(cases.size(), orv::enumValues<MeetingPhase>().size());
    for (const auto& [phase, want] : cases)
        EXPECT_EQ(orv::isActive(phase), want) << orv::enumText(phase).toStdString();
}

template <typename E> void expectRoundTrip()
{
    // Two values sharing a name would fail here, since a look-up by that name can return only one
    // of them.
    for (E value : orv::enumValues<E>()) {
        const QString name = orv::valueName(value);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(orv::enumByName<E>(name), value) << name.toStdString();
    }
    // An unknown name gives an empty optional, not a default value, unlike audioSourceFromName.
    EXPECT_FALSE(orv::enumByName<E>(QStringLiteral("nope")).has_value());
}

TEST(EnumNames, TextFormIsEnumDotValue)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {orv::enumText(MeetingPhase::loadingModel), "MeetingPhase.loadingModel"},
        {orv::enumText(MeetingPhase::error), "MeetingPhase.error"},
        {orv::enumText(orv::PermissionState::notDetermined), "PermissionState.notDetermined"},
        {orv::enumText(orv::HudMode::listening), "HudMode.listening"},
        {orv::enumText(orv::HudAction::stopMeeting), "HudAction.stopMeeting"},
        {orv::enumText(orv::SpeakerScope::from), "SpeakerScope.from"},
        {orv::enumText(AudioSource::mic), "AudioSource.mic"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
    expectRoundTrip<MeetingPhase>();
    expectRoundTrip<AudioSource>();
    expectRoundTrip<orv::PermissionState>();
    expectRoundTrip<orv::HudAction>();
    expectRoundTrip<orv::SpeakerScope>();
    // Look-ups compare names exactly.
    EXPECT_FALSE(orv::enumByName<MeetingPhase>(QStringLiteral("Recording")).has_value());
}

TEST(MeetingEvent, CarriesTheMeetingId)
{
    const orv::MeetingEvent ended = orv::MeetingEnded{QStringLiteral("m1")};
    const orv::MeetingEvent stored = orv::SegmentStored{QStringLiteral("m1")};
    EXPECT_EQ(orv::meetingIdOf(ended), QStringLiteral("m1"));
    EXPECT_EQ(orv::meetingIdOf(stored), QStringLiteral("m1"));
    // Both events carry the id m1, so they differ only by their type; equality needs the same type
    // and the same id.
    EXPECT_NE(ended, stored);
    EXPECT_EQ(ended, orv::MeetingEvent(orv::MeetingEnded{QStringLiteral("m1")}));
    EXPECT_TRUE(std::holds_alternative<orv::SegmentStored>(stored));
}
