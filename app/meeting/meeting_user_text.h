#pragma once

#include "app/core/audio_source.h"

#include <QString>
#include <cstdint>
#include <exception>

namespace orv {

struct RecorderFailure;

// The text a user is shown for a failure: the host's and the recogniser's
// own messages, a database that is full or cannot be written in words, else
// the error's text form.
QString meetingUserText(const std::exception& error);

// SQLite could not write for want of disk space.
bool isDatabaseFull(const std::exception& error);

// A recording whose tracks stopped taking writes, and what they keep.
QString recordingStoppedText(const RecorderFailure& failure);
// One source's track that stopped taking writes while the meeting goes on;
// othersRecording: another source's track still records.
QString trackStoppedText(AudioSource source, bool othersRecording);
// A recording that could not open its tracks.
QString recordingNotStartedText(const RecorderFailure& failure);
// Recognised lines that could not be stored yet and are kept until they can.
QString unsavedLinesText(int lines);
// "3분 12초", "45초", "1시간 2분 3초".
QString spokenDuration(int64_t ms);

}  // namespace orv
