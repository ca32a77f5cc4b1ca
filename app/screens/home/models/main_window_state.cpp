/*
 * Holds which section, tab and note the main window shows, and turns sidebar picks, key presses,
 * notifications, open-note requests and dropped files into changes of that state. Most of these
 * paths meet in setSection and the NavigationState, whose changes raise a revision counter and
 * emit selectionChanged. attachWindow ties the state to a view; while one is attached, an
 * application-wide event filter passes shortcut keys to onKey. Dropped files are sorted by kind
 * and then imported one kind after another, with the object's survival checked between the awaits.
 */
#include "app/screens/home/models/main_window_state.h"

#include "app/core/error_text.h"

#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace orv {

namespace {

// Entries must be lower case and without a dot, since sortDroppedFiles lowers the extension before
// looking it up.
const QStringList kAudioExtensions = {u"m4a"_qs, u"mp3"_qs, u"wav"_qs, u"aac"_qs, u"amr"_qs, u"caf"_qs, u"aif"_qs,
                                      u"aiff"_qs, u"flac"_qs, u"mp4"_qs, u"mov"_qs, u"m4v"_qs, u"3gp"_qs};

QString fileNameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole string.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& p : paths)
        names << fileNameOf(p);
    return names.join(u", "_qs);
}

}  // namespace

// Puts each path in exactly one group and keeps the given order within it. Note files are tested
// first; whatever is neither a note nor known audio counts as a document.
DroppedFiles sortDroppedFiles(const QStringList& paths)
{
    DroppedFiles out;
    for (const QString& path : paths) {
        if (path.toLower().endsWith(u".sknote"_qs)) {
            out.noteFiles << path;
            continue;
        }
        const QString name = fileNameOf(path);
        const qsizetype dot = name.lastIndexOf(u'.');
        // The dot must follow at least one character. "talk.MP3" has its dot at 4 and is audio,
        // while ".mp3" (dot at 0) and "talk" (-1) are documents.
        if (dot >= 1 && kAudioExtensions.contains(name.mid(dot + 1).toLower()))
            out.audioFiles << path;
        else
            out.documents << path;
    }
    return out;
}

MainWindowState::MainWindowState(QObject* parent)
    : QObject(parent), m_navigation(new NavigationState(this))
{
    connect(m_navigation, &NavigationState::changed, this, [this] {
        // Raised before the signal, so a slot that reads the revision sees the new value.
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
    // Set before the section, so listeners to sectionChanged already find the right tab. It also
    // applies when the sources section is open already.
    setSourcesTab(SourcesTab::knowledge);
    if (m_section != Section::sources) {
        m_section = Section::sources;
        ++m_revision;
        Q_EMIT sectionChanged();
        Q_EMIT selectionChanged();
    }
}

void MainWindowState::setSourcesTab(SourcesTab tab)
{
    if (tab == m_sourcesTab)
        return;
    m_sourcesTab = tab;
    Q_EMIT sourcesTabChanged();
}

void MainWindowState::selectNavItem(const NavItem& item, std::optional<QString> folderId)
{
    setSection(item.section);
    // For an item without a view the folder id is dropped and the navigation stays as it was.
    if (item.view)
        m_navigation->showView(*item.view, std::move(folderId));
}

// Main items are searched first, so they win if a key occurs in both lists. The result points into
// those lists, which must therefore outlive its use; an unknown key gives null.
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
    // Items without a view are matched by section alone.
    if (!item->view)
        return item->section == m_section;
    if (m_section != Section::library || m_navigation->view() != *item->view)
        return false;
    // The item for all notes is not marked while a folder filters the list, because the folder is
    // then the selection.
    return *item->view != LibraryView::all || !m_navigation->folderId();
}

void MainWindowState::openFromNotification(const QString& meetingId)
{
    setSection(Section::library);
    // The note stands in the notes' list, not in whatever view was last
    // shown (the trash, a search), so the sidebar marks where it is.
    m_navigation->showView(LibraryView::all);
    m_navigation->openNote(meetingId);
}

void MainWindowState::followCurrentMeeting(const std::optional<QString>& meetingId)
{
    // The first call only remembers: a meeting already running when the
    // library appears is not forced open.
    if (m_followingMeeting && meetingId && meetingId != m_rememberedMeeting)
        m_navigation->openNote(*meetingId);
    // Remembering happens on each call, also for no meeting. After calls with A, B, none and B,
    // the first only stores A, the second opens B, and the last opens B again because "none" came
    // between.
    m_followingMeeting = true;
    m_rememberedMeeting = meetingId;
}

void MainWindowState::onShowAppRequest(bool recordingOrPaused, const std::optional<QString>& meetingId)
{
    setSection(Section::library);
    if (recordingOrPaused && meetingId)
        m_navigation->openNote(*meetingId);
}

// The callbacks belong to the note of this meeting. focusSearch and onOpenNoteRequest compare the
// id before calling them, so callbacks left from an earlier note are not used for another.
void MainWindowState::setCurrentNoteSearch(QString meetingId, std::function<bool()> openSearch,
                                           std::function<void(int64_t)> seekPaused)
{
    m_noteSearchMeeting = std::move(meetingId);
    m_openNoteSearch = std::move(openSearch);
    m_seekNote = std::move(seekPaused);
}

void MainWindowState::focusSearch(bool overlayOpen)
{
    if (overlayOpen)
        return;
    // A reference into the navigation, so the check after setSection sees the current selection
    // and not an earlier copy.
    const auto& selected = m_navigation->selectedNote();
    // The callback runs last, after the id check, because calling it opens the search. If it
    // returns false, the focus falls back to the library's own search.
    if (m_section == Section::library && selected && m_openNoteSearch
        && m_noteSearchMeeting == *selected && m_openNoteSearch())
        return;
    setSection(Section::library);
    if (selected)
        m_navigation->closeNote();
    Q_EMIT searchFocusRequested();
}

// Returns true only when the key was used, which makes eventFilter swallow the event. Repeats are
// refused, so holding a shortcut acts once.
bool MainWindowState::onKey(int key, Qt::KeyboardModifiers modifiers, bool isPress, bool isRepeat,
                            bool overlayOpen)
{
    if (!isPress || isRepeat)
        return false;
    // Ctrl stands where the other platform's Command key stood.
    const Qt::KeyboardModifiers relevant = modifiers
        & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // Exactly Ctrl is needed: Ctrl+Shift+F is refused. The mask drops the keypad flag, which is
    // why the digit test looks at the unmasked modifiers.
    if (relevant != Qt::ControlModifier)
        return false;
    // Only the digits of the main row; the keypad's do not switch sections.
    const bool digit = key >= Qt::Key_1 && key <= Qt::Key_6 && !(modifiers & Qt::KeypadModifier);
    if (!digit && key != Qt::Key_F)
        return false;
    if (overlayOpen)
        return false;
    // Ctrl+3 gives Key_3 - Key_1 = 2, the third item. The main list must hold at least six items
    // for the accepted range.
    if (digit)
        selectNavItem(mainNavItems()[key - Qt::Key_1]);
    else
        focusSearch();
    return true;
}

void MainWindowState::attachWindow(QObject* object)
{
    auto* view = qobject_cast<QQuickItem*>(object);
    if (!view || view == m_view)
        return;
    // On a handover from one living view to another this is true; the filter is then not installed
    // twice and shownChanged is not emitted.
    const bool wasShown = m_view != nullptr;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    // Application-wide, so the shortcuts also work while a text field has the focus.
    if (!wasShown)
        qApp->installEventFilter(this);
    // Kept across handovers, so one request is not handled once per view.
    if (!m_openNoteConnection)
        m_openNoteConnection = connect(&openNoteRequests(), &OpenNoteRequests::requested, this,
                                       &MainWindowState::onOpenNoteRequest);
    connect(view, &QObject::destroyed, this, [this] {
        // The guarded pointer is already null here if the destroyed view was the current one.
        if (m_view)
            return;  // another view took over
        qApp->removeEventFilter(this);
        disconnect(m_openNoteConnection);
        m_openNoteConnection = {};
        Q_EMIT shownChanged();
    });
    if (!wasShown)
        Q_EMIT shownChanged();
}

bool MainWindowState::isShown() const
{
    auto* view = qobject_cast<QQuickItem*>(m_view.data());
    // A view that is attached but not placed in a window does not count as shown.
    return view && view->window();
}

bool MainWindowState::overlayOpen() const
{
    if (!m_view)
        return false;
    // The window's dialogs are QML children of its view, wherever they draw.
    const auto objects = m_view->findChildren<QObject*>();
    // The popup class is private to Qt Quick Controls, so it is matched by name. Hidden and
    // non-modal popups do not block the shortcuts.
    for (QObject* o : objects)
        if (o->inherits("QQuickPopup") && o->property("visible").toBool() && o->property("modal").toBool())
            return true;
    return false;
}

void MainWindowState::onFindRequest()
{
    if (!isShown())
        return;
    focusSearch(overlayOpen());
}

void MainWindowState::onOpenNoteRequest(const QString& meetingId, std::optional<int64_t> atMs)
{
    setSection(Section::library);
    const auto& selected = m_navigation->selectedNote();
    // The requested note is already open and has registered its callbacks, so it is moved to the
    // given time instead of being opened again. Without a time it stays where it is.
    if (selected == meetingId && m_noteSearchMeeting == meetingId) {
        if (atMs && m_seekNote)
            m_seekNote(*atMs);
        return;
    }
    m_navigation->openNote(meetingId, atMs);
}

bool MainWindowState::eventFilter(QObject* watched, QEvent* event)
{
    // The window gets each key press before its items do; only that one counts.
    auto* view = qobject_cast<QQuickItem*>(m_view.data());
    if (event->type() == QEvent::KeyPress && view && watched == view->window()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // This repeats the key range of onKey as a cheap first test. A new shortcut has to be
        // added in both places, or it never gets past this line.
        const bool candidate = (key->modifiers() & Qt::ControlModifier)
            && ((key->key() >= Qt::Key_1 && key->key() <= Qt::Key_6) || key->key() == Qt::Key_F);
        // The dialog check walks the window's objects: only for keys that could act.
        if (candidate && onKey(key->key(), key->modifiers(), true, key->isAutoRepeat(), overlayOpen()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// Runs one kind's import to its end; its own failures are its to report.
QCoro::Task<void> importLogged(std::function<QCoro::Task<void>(QStringList)> import, QStringList paths)
{
    // Catching here lets the remaining kinds of a mixed drop go on after one import fails.
    try {
        auto importing = import(std::move(paths));
        co_await importing;
    } catch (...) {
        qWarning().noquote() << "[drop] import failed:" << errorTextOf(std::current_exception());
    }
}

}  // namespace

// Handles notes, then audio, then documents, each awaited before the next starts. A kind without
// an import function gives a notice with the file names instead.
QCoro::Task<void> MainWindowState::openDroppedFiles(QStringList paths)
{
    if (!isShown())
        co_return;
    const DroppedFiles files = sortDroppedFiles(paths);
    // Copied before the first await, so the functions stay usable if the members change or this
    // object goes away.
    const DropImports imports = m_imports;
    QPointer<MainWindowState> self(this);
    if (!files.noteFiles.isEmpty()) {
        setSection(Section::library);
        if (imports.noteFiles) {
            auto importing = importLogged(imports.noteFiles, files.noteFiles);
            co_await importing;
        } else {
            Q_EMIT notice(u"노트 파일 가져오기는 아직 준비 중입니다: "_qs + fileNames(files.noteFiles));
        }
    }
    // The await above may have outlived this object; the lines below use members and emit signals.
    if (!self)
        co_return;
    if (!files.audioFiles.isEmpty()) {
        setSection(Section::library);
        if (imports.audioFiles) {
            auto importing = importLogged(imports.audioFiles, files.audioFiles);
            co_await importing;
        } else {
            Q_EMIT notice(u"음성 파일을 올릴 수 없습니다: "_qs + fileNames(files.audioFiles));
        }
    }
    // The view may have closed during the earlier imports, and the documents are then left alone.
    if (!self || files.documents.isEmpty() || !isShown())
        co_return;
    showSources();
    if (!imports.documents) {
        Q_EMIT notice(u"문서 가져오기는 아직 준비 중입니다: "_qs + fileNames(files.documents));
        co_return;
    }
    std::optional<QString> summary;
    std::optional<QString> failure;
    try {
        auto importing = imports.documents(files.documents);
        summary = co_await importing;
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    // Checked before either outcome is reported, as both are signals of this object. An empty
    // summary shows nothing.
    if (!self)
        co_return;
    if (failure)
        Q_EMIT notice(u"파일을 가져오지 못했습니다: "_qs + *failure);
    else if (summary && !summary->isEmpty())
        Q_EMIT notice(*summary);
}

}  // namespace orv
