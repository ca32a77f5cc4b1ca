#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "graph_tab.h"
#include "knowledge_tab.h"
#include "label_wiki.h"

namespace orv {

class MainWindowState;

// The sources section's models: the knowledge and graph tabs, and which of
// them shows, kept by the main window.
class KnowledgeScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the knowledge screens.")
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(orv::KnowledgeTabModel* knowledge READ knowledge CONSTANT)
    Q_PROPERTY(orv::GraphTabModel* graph READ graph CONSTANT)
    Q_PROPERTY(orv::LabelWikiModel* wiki READ wiki CONSTANT)

public:
    KnowledgeScreens(MainWindowState* window, KnowledgeTabModel* knowledge, GraphTabModel* graph,
                     LabelWikiModel* wiki, QObject* parent = nullptr);

    // 0 the knowledge tab, 1 the graph tab.
    int tab() const;
    void setTab(int tab);
    KnowledgeTabModel* knowledge() const { return knowledge_; }
    GraphTabModel* graph() const { return graph_; }
    LabelWikiModel* wiki() const { return wiki_; }

Q_SIGNALS:
    void tabChanged();

private:
    QPointer<MainWindowState> window_;
    int ownTab_ = 0;  // without a window
    KnowledgeTabModel* knowledge_;
    GraphTabModel* graph_;
    LabelWikiModel* wiki_;
};

}  // namespace orv
