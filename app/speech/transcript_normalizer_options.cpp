// Kept apart from the text rules so that only this file sees the settings record.
#include "app/database/app_settings.h"
#include "app/speech/korean_normalizer.h"

namespace orv {

TranscriptNormalizerOptions TranscriptNormalizerOptions::fromSettings(const AppSettings& settings,
                                                                      QStringList hotwords)
{
    return TranscriptNormalizerOptions{std::move(hotwords), settings.koreanPostprocess()};
}

}  // namespace orv
