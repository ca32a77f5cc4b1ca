#pragma once

#include "app/core/app_exception.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace orv {

// A catalog text or entry that cannot be read. source() is the offending entry.
class CatalogFormatException : public AppException {
public:
    CatalogFormatException(QString message, QJsonObject source = {})
        : AppException(std::move(message)), source_(std::move(source)) {}
    QString typeName() const override { return QStringLiteral("CatalogFormatException"); }
    const QJsonObject& source() const { return source_; }

private:
    QJsonObject source_;
};

enum class ModelKind { llm, embedding, asr, vad };

// "ModelKind.llm" and so on.
QString toString(ModelKind kind);
QString kindName(ModelKind kind);

// One downloadable model file.
struct CatalogModel {
    QString id;
    QString name;
    QString version;
    int minRamGb = 0;
    QUrl url;
    qint64 sizeBytes = 0;
    QString sha256;
    ModelKind kind = ModelKind::llm;

    // The last path segment of url: the file's name on disk.
    QString fileName() const;

    // Throws CatalogFormatException. id, version and the file name must each
    // be one plain path segment, since they name directories under the models
    // directory.
    static CatalogModel fromJson(const QJsonObject& json);

    bool operator==(const CatalogModel&) const = default;
};

// The built-in list of every model the app can download. Immutable.
class ModelCatalog {
public:
    explicit ModelCatalog(QList<CatalogModel> models) : models_(std::move(models)) {}

    // The built-in entries: two language models, the embedding model, the
    // whisper model, the faster live whisper model and the voice-activity model.
    static ModelCatalog builtIn();
    // A JSON array of entries; throws CatalogFormatException.
    static ModelCatalog parse(const QByteArray& jsonText);

    const QList<CatalogModel>& models() const { return models_; }
    QList<CatalogModel> llmModels() const;
    // The llm entry with the largest minimum memory that fits, none when none fits.
    std::optional<CatalogModel> recommendedFor(qint64 memoryBytes) const;
    std::optional<CatalogModel> byId(const QString& id) const;
    std::optional<CatalogModel> firstOfKind(ModelKind kind) const;
    std::optional<CatalogModel> asrModel() const { return firstOfKind(ModelKind::asr); }
    // The smaller whisper model that keeps up live on a machine too slow for asrModel().
    std::optional<CatalogModel> liveAsrModel() const { return byId(QStringLiteral("whisper-small-q5_1")); }
    std::optional<CatalogModel> vadModel() const { return firstOfKind(ModelKind::vad); }
    std::optional<CatalogModel> embeddingModel() const { return firstOfKind(ModelKind::embedding); }

private:
    QList<CatalogModel> models_;
};

}  // namespace orv
