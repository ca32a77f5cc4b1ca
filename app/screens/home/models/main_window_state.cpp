#include "app/screens/home/models/main_window_state.h"

namespace orv {

MainWindowState::MainWindowState(QObject* parent)
    : QObject(parent), m_navigation(new NavigationState(this))
{
    connect(m_navigation, &NavigationState::changed, this, [this] {
        ++m_revision;
        Q_EMIT selectionChanged();
    });
}

void MainWindowState::setNewFolderRequested(bool on)
{
    if (on == m_newFolderRequested)
        return;
    m_newFolderRequested = on;
    Q_EMIT newFolderRequestedChanged();
}

void MainWindowState::setSection(Section section)
{
    if (section == m_section)
        return;
    m_section = section;
    ++m_revision;
    Q_EMIT sectionChanged();
    Q_EMIT selectionChanged();
}

void MainWindowState::showSources()
{
    m_sourcesTab = SourcesTab::knowledge;
    if (m_section != Section::sources) {
        m_section = Section::sources;
        ++m_revision;
        Q_EMIT sectionChanged();
        Q_EMIT selectionChanged();
    }
}

void MainWindowState::setSourcesTab(SourcesTab tab) { m_sourcesTab = tab; }

void MainWindowState::selectNavItem(const NavItem& item, std::optional<QString> folderId)
{
    setSection(item.section);
    if (item.view)
        m_navigation->showView(*item.view, std::move(folderId));
}

const NavItem* MainWindowState::itemByKey(const QString& key) const
{
    for (const auto& item : mainNavItems())
        if (item.key == key)
            return &item;
    for (const auto& item : extraNavItems())
        if (item.key == key)
            return &item;
    return nullptr;
}

void MainWindowState::selectByKey(const QString& key)
{
    const NavItem* item = itemByKey(key);
    if (!item)
        return;
    if (item->view)
        selectNavItem(*item);
    else
        setSection(item->section);
}

bool MainWindowState::isSelected(const QString& key) const
{
    const NavItem* item = itemByKey(key);
    if (!item)
        return false;
    if (!item->view)
        return item->section == m_section;
    if (m_section != Section::library || m_navigation->view() != *item->view)
        return false;
    return *item->view != LibraryView::all || !m_navigation->folderId();
}

void MainWindowState::openFromNotification(const QString& meetingId)
{
    setSection(Section::library);
    m_navigation->openNote(meetingId);
}

void MainWindowState::followCurrentMeeting(const std::optional<QString>& meetingId)
{
    // The first call only remembers: a meeting already running when the
    // library appears is not forced open.
    if (m_followingMeeting && meetingId && meetingId != m_rememberedMeeting)
        m_navigation->openNote(*meetingId);
    m_followingMeeting = true;
    m_rememberedMeeting = meetingId;
}

void MainWindowState::onShowAppRequest(bool recordingOrPaused, const std::optional<QString>& meetingId)
{
    setSection(Section::library);
    if (recordingOrPaused && meetingId)
        m_navigation->openNote(*meetingId);
}

void MainWindowState::setCurrentNoteSearch(QString meetingId, std::function<void()> openSearch)
{
    m_noteSearchMeeting = std::move(meetingId);
    m_openNoteSearch = std::move(openSearch);
}

void MainWindowState::focusSearch(bool overlayOpen)
{
    if (overlayOpen)
        return;
    const auto& selected = m_navigation->selectedNote();
    if (m_section == Section::library && selected && m_openNoteSearch
        && m_noteSearchMeeting == *selected) {
        m_openNoteSearch();
        return;
    }
    setSection(Section::library);
    if (selected)
        m_navigation->closeNote();
    Q_EMIT searchFocusRequested();
}

bool MainWindowState::onKey(int key, Qt::KeyboardModifiers modifiers, bool isPress, bool isRepeat,
                            bool overlayOpen)
{
    if (!isPress || isRepeat)
        return false;
    // Ctrl stands where the other platform's Command key stood.
    const Qt::KeyboardModifiers relevant = modifiers
        & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (relevant != Qt::ControlModifier)
        return false;
    // Only the digits of the main row; the keypad's do not switch sections.
    const bool digit = key >= Qt::Key_1 && key <= Qt::Key_6 && !(modifiers & Qt::KeypadModifier);
    if (!digit && key != Qt::Key_F)
        return false;
    if (overlayOpen)
        return false;
    if (digit)
        selectNavItem(mainNavItems()[key - Qt::Key_1]);
    else
        focusSearch();
    return true;
}

}  // namespace orv
