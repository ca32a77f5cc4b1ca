#pragma once

#include "app/knowledge/graph/graph_sources.h"

namespace orv {

// The graph's view of a document store with the knowledge base's queries:
// readyDocuments() giving list items (id, name, sourceUri, sourceType,
// embeddedAt), byId() giving the full row (with getters of the same names)
// and contentOf() giving the opening text.
template <typename Store> class StoreGraphDocuments : public GraphDocuments {
public:
    explicit StoreGraphDocuments(Store& store) : store_(store) {}

    QCoro::Task<QList<GraphDocument>> readyDocuments() override
    {
        auto reading = store_.readyDocuments();
        const auto items = co_await reading;
        QList<GraphDocument> out;
        for (const auto& d : items)
            out.push_back({d.id, d.name, d.sourceUri, d.sourceType, d.embeddedAt});
        co_return out;
    }
    QCoro::Task<std::optional<GraphDocument>> byId(QString id) override
    {
        auto reading = store_.byId(id);
        const auto row = co_await reading;
        if (!row)
            co_return std::nullopt;
        co_return GraphDocument{row->id(), row->name(), row->sourceUri(), row->sourceType(), row->embeddedAt()};
    }
    QCoro::Task<std::optional<QString>> contentOf(QString id) override
    {
        auto reading = store_.contentOf(id);
        co_return co_await reading;
    }

private:
    Store& store_;
};

}  // namespace orv
