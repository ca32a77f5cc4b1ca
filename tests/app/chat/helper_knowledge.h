#pragma once

// The answer context's knowledge base over a real helper client: the ready
// documents are the ones the test indexed.

#include "app/chat/answer_knowledge.h"
#include "app/knowledge/helper/helper_client.h"

namespace orv::test {

class HelperKnowledge : public AnswerKnowledge {
public:
    explicit HelperKnowledge(HelperClient& client) : client_(client) {}
    QList<ReadyDocument> ready;

    QCoro::Task<QList<ReadyDocument>> readyDocuments() override
    {
        QList<ReadyDocument> copy = ready;
        co_return copy;
    }
    QCoro::Task<QList<ChunkHit>> retrieve(QString question, QStringList ids, int maxResults, double minScore) override
    {
        auto retrieving = client_.retrieve(question, ids, maxResults, minScore);
        QList<ChunkHit> hits = co_await retrieving;
        co_return hits;
    }

private:
    HelperClient& client_;
};

}  // namespace orv::test
