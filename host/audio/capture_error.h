#pragma once

#include "app/core/app_exception.h"

namespace orv::host {

// A capture engine that could not start. The domain is "tap" for system audio
// and "mic" for the microphone; the message is what the app shows the user.
class CaptureError : public AppException {
public:
    CaptureError(QString domain, int code, QString message)
        : AppException(std::move(message)), domain_(std::move(domain)), code_(code) {}
    QString typeName() const override { return QStringLiteral("CaptureError"); }
    const QString& domain() const { return domain_; }
    int code() const { return code_; }

private:
    QString domain_;
    int code_;
};

}  // namespace orv::host
