#pragma once

#include "app/core/app_exception.h"

namespace orv {

// A provisioning step that cannot go on; the message is Korean and meant for the user.
ORV_DECLARE_EXCEPTION(ProvisioningException, AppException)

// The caller cancelled the preparation of the speech models. Its text form is
// the message alone.
class SpeechModelPrepCancelled : public AppException {
public:
    SpeechModelPrepCancelled() : AppException(QStringLiteral("음성 인식 모델 준비를 취소했습니다")) {}
    QString typeName() const override { return QStringLiteral("SpeechModelPrepCancelled"); }
    QString toString() const override { return message(); }
};

// Space a download needs beyond the file itself.
inline constexpr qint64 kDownloadSpaceMargin = 64LL << 20;

}  // namespace orv
