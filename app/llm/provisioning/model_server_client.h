#pragma once

#include "app/core/app_exception.h"
#include "app/llm/provisioning/download_grant.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <chrono>

namespace orv {

// A model-server failure; the message alone is meant for the user.
class ModelServerException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("ModelServerException"); }
    QString toString() const override { return message(); }
};

// Asks the model server for a download grant of the speech-engine pack:
// POST <base>/v1/engine-pack/grant, answered with {"token", "entries"}.
class ModelServerClient {
public:
    // The build's server (ORVANE_MODEL_SERVER_URL); empty when none was configured.
    static QUrl configuredBaseUrl();

    explicit ModelServerClient(QUrl baseUrl = configuredBaseUrl(), std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

    bool isConfigured() const { return baseUrl_.isValid() && !baseUrl_.isEmpty(); }
    QCoro::Task<DownloadGrant> requestGrant() const;

private:
    QUrl baseUrl_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace orv
