#pragma once

// Request bodies between WhisperBackend and the whisper worker. The worker
// process numbers and answers them by id (ProcessWorker).

#include <QString>

namespace orv::whisper_protocol {

inline const QString kWorkerName = QStringLiteral("whisper_worker");

inline const QString kOp = QStringLiteral("op");
inline const QString kLoad = QStringLiteral("load");
inline const QString kTranscribe = QStringLiteral("transcribe");
inline const QString kVadReset = QStringLiteral("vadReset");
inline const QString kVadProbs = QStringLiteral("vadProbs");
inline const QString kDispose = QStringLiteral("dispose");

inline const QString kConfig = QStringLiteral("config");
inline const QString kPcm = QStringLiteral("pcm");
inline const QString kKey = QStringLiteral("key");
// Threads of one transcription, in place of the loaded configuration's.
inline const QString kThreads = QStringLiteral("threads");

inline const QString kText = QStringLiteral("text");
inline const QString kElapsedMs = QStringLiteral("elapsedMs");
inline const QString kNoSpeech = QStringLiteral("noSpeech");

inline constexpr int kVadWindow = 512;

}  // namespace orv::whisper_protocol
