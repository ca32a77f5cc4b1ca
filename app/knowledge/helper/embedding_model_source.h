#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace orv {

// What the supervisor needs of model provisioning: the embedding model file,
// downloaded first when missing (in the app, EmbeddingModelProvisioner behind
// a small adapter). Progress is bytes received and total bytes (total 0 when
// unknown). Failures are the provisioner's own (DownloadException,
// ModelImportException, state errors).
class EmbeddingModelSource {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    virtual ~EmbeddingModelSource() = default;
    // The absolute path of the model file.
    virtual QCoro::Task<QString> ensure(Progress progress) = 0;
};

} // namespace orv
