#pragma once

#include "app/knowledge/graph/entities.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class GraphJson;
class JobToken;

struct EntityExtraction {
    std::vector<std::vector<ExtractedEntity>> windows;  // the usable answers, in window order
    int windowCount = 0;
    int failedCount = 0;
    int unreadableCount = 0;  // of the failed: answers that held no readable entity list
};

// Cuts a document into at most 8 windows of at most 2400 characters and asks
// the model for the named entities of each.
class EntityExtractor {
public:
    static constexpr int kWindowSize = 2400;
    static constexpr int kWindowLimit = 8;
    static constexpr int kEntityLimit = 15;
    static const QString kSystemPrompt;
    static const QString kShape;

    EntityExtractor(GraphJson& json, std::function<void(const QString&)> log) : json_(json), log_(std::move(log)) {}

    QCoro::Task<EntityExtraction> extract(QString title, QStringList paragraphs, std::shared_ptr<JobToken> token);

private:
    GraphJson& json_;
    std::function<void(const QString&)> log_;
};

QStringList entityWindows(const QStringList& paragraphs);
QString entityPrompt(const QString& title, const QString& window, int number, int count);
std::optional<std::vector<ExtractedEntity>> parseEntities(const std::optional<QJsonValue>& value);

}  // namespace orv
