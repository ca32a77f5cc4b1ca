/*
 * Ties the knowledge, graph and wiki models together as children of one object, passes the graph's
 * open wiki id to the wiki, and keeps the tab choice in the main window or, without one, in a
 * local number.
 */
#include "knowledge_screens.h"

#include "app/screens/home/models/main_window_state.h"

namespace orv {

KnowledgeScreens::KnowledgeScreens(MainWindowState* window, KnowledgeTabModel* knowledge, GraphTabModel* graph,
                                   LabelWikiModel* wiki, QObject* parent)
    : QObject(parent), window_(window), knowledge_(knowledge), graph_(graph), wiki_(wiki)
{
    knowledge_->setParent(this);
    graph_->setParent(this);
    wiki_->setParent(this);
    // The window's own signal is what reports tab changes, so setTab emits tabChanged itself only
    // when there is no window.
    if (window)
        connect(window, &MainWindowState::sourcesTabChanged, this, &KnowledgeScreens::tabChanged);
    // The wiki page follows the cluster the graph tab opens.
    connect(graph_, &GraphTabModel::changed, wiki_, [this] { wiki_->setLabel(graph_->openWikiLabelId()); });
}

int KnowledgeScreens::tab() const
{
    if (window_)
        return window_->sourcesTab() == SourcesTab::graph ? 1 : 0;
    return ownTab_;
}

void KnowledgeScreens::setTab(int tab)
{
    if (tab == this->tab() || tab < 0 || tab > 1)
        return;
    if (window_) {
        window_->setSourcesTab(tab == 1 ? SourcesTab::graph : SourcesTab::knowledge);
    } else {
        ownTab_ = tab;
        Q_EMIT tabChanged();
    }
}

}  // namespace orv
