/*
 * Holds the state of a dialog that opens or saves files: one folder's entries, the selected rows,
 * the path text and a pending replace question. Navigation goes through enterFolder and ends in
 * list, which rebuilds the rows and drops the selection, since selected rows are plain indexes
 * into the entries. A click copies a name into the path text, while typed text is flagged so that
 * accept resolves it instead of the selection. Saving over an existing file waits for
 * confirmReplace. Accepting ends in finish and giving up in cancel, and done_ lets just one of
 * them emit finished.
 */
#include "host/services/file_chooser_model.h"

#include "app/core/size_text.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>

namespace orv::host {
namespace {

QString sizeText(qint64 bytes)
{
    if (bytes < kKilobyte)
        return QStringLiteral("%1바이트").arg(bytes);
    return formatByteSize(bytes, SizeUnit::TB);
}

QString modifiedText(const QDateTime& at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy. M. d. HH:mm"));
}

}  // namespace

FileChooserModel::FileChooserModel(Setup setup, QObject* parent) : QAbstractListModel(parent), setup_(std::move(setup))
{
    QString start = setup_.folder;
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    // The folder is kept absolute, so row paths and resolve do not depend on the working
    // directory. Both freeFileName and list below read folder_, so it is set first.
    folder_ = QDir(start).absolutePath();
    // A save proposes a name the folder does not have yet: if "a.wav" exists, the text starts as
    // "a (2).wav", and accepting it unchanged normally raises no replace question.
    if (saving())
        pathText_ = freeFileName(folder_, setup_.name);
    list();
}

QString FileChooserModel::title() const
{
    if (saving())
        return QStringLiteral("파일 저장");
    if (setup_.folders && setup_.files)
        return QStringLiteral("파일 또는 폴더 선택");
    return setup_.folders ? QStringLiteral("폴더 선택") : QStringLiteral("파일 선택");
}

QString FileChooserModel::acceptLabel() const
{
    if (!setup_.acceptLabel.isEmpty())
        return setup_.acceptLabel;
    return saving() ? QStringLiteral("저장") : QStringLiteral("열기");
}

QStringList FileChooserModel::filterLabels() const
{
    QStringList out;
    for (const NameFilter& f : setup_.filters)
        out << f.label;
    return out;
}

int FileChooserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant FileChooserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const QFileInfo& info = entries_.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return info.fileName();
    case FolderRole:
        return info.isDir();
    case SizeRole:
        return info.isDir() ? QString() : sizeText(info.size());
    case ModifiedRole:
        return modifiedText(info.lastModified());
    case SelectedRole:
        return selected_.contains(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> FileChooserModel::roleNames() const
{
    return {{NameRole, "name"},
            {FolderRole, "isFolder"},
            {SizeRole, "sizeText"},
            {ModifiedRole, "modifiedText"},
            {SelectedRole, "selected"}};
}

// Takes the user's typing. Unchanged text returns early, so a view that writes back what
// setPathInternal just published does not count as typing. New text also withdraws a pending
// replace question, which belonged to the old text.
void FileChooserModel::setPathText(const QString& text)
{
    if (text == pathText_)
        return;
    pathText_ = text;
    typed_ = true;
    confirmPath_.clear();
    setMessage({});
    Q_EMIT pathTextChanged();
}

// Sets the text on the model's own behalf. typed_ is cleared even when the text stays the same, so
// that accept goes back to using the selection.
void FileChooserModel::setPathInternal(const QString& text)
{
    typed_ = false;
    if (text == pathText_)
        return;
    pathText_ = text;
    Q_EMIT pathTextChanged();
}

void FileChooserModel::setFilterIndex(int index)
{
    // With no filters the size check refuses every index, and filterIndex_ stays 0.
    if (index == filterIndex_ || index < 0 || index >= setup_.filters.size())
        return;
    filterIndex_ = index;
    Q_EMIT filterIndexChanged();
    list();
}

void FileChooserModel::setMessage(const QString& text)
{
    if (text == message_)
        return;
    message_ = text;
    Q_EMIT messageChanged();
}

QString FileChooserModel::selectionText() const
{
    if (selected_.size() > 1)
        return QStringLiteral("%1개 선택").arg(selected_.size());
    return {};
}

bool FileChooserModel::matchesFilter(const QFileInfo& info) const
{
    // Folders pass any filter, otherwise the user could not navigate through them.
    if (info.isDir())
        return true;
    // A folder-only dialog leaves files out of the rows, but list still counts them for emptyText.
    if (!setup_.files)
        return false;
    // True when the setup has no filters: index 0 is not below size 0, and every file is shown.
    if (filterIndex_ >= setup_.filters.size())
        return true;
    const QStringList& globs = setup_.filters.at(filterIndex_).globs;
    // An empty glob list means all files. QDir::match ignores case, so "*.pdf" also shows
    // "REPORT.PDF".
    return globs.isEmpty() || QDir::match(globs, info.fileName());
}

bool FileChooserModel::choosable(const QFileInfo& info) const
{
    return info.isDir() ? setup_.folders : setup_.files;
}

// Rereads folder_ and rebuilds the rows. Selection, current row and anchor are reset with them,
// because an old row number could point at another file or past the end.
void FileChooserModel::list()
{
    beginResetModel();
    entries_.clear();
    selected_.clear();
    current_ = -1;
    anchor_ = -1;
    hidden_ = 0;
    const QDir dir(folder_);
    // QDir::Hidden is not requested, so the system's hidden files are neither listed nor counted
    // in hidden_.
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (matchesFilter(info))
            entries_ << info;
        else
            ++hidden_;
    }
    std::sort(entries_.begin(), entries_.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return QString::localeAwareCompare(a.fileName(), b.fileName()) < 0;
    });
    endResetModel();
    Q_EMIT selectionChanged();
    // The empty text follows the filter as well as the folder.
    Q_EMIT folderChanged();
}

QString FileChooserModel::emptyText() const
{
    if (hidden_ == 0)
        return QStringLiteral("비어 있는 폴더입니다");
    if (filterIndex_ < setup_.filters.size())
        return QStringLiteral("%1에 맞는 파일이 없습니다 (다른 파일 %2개)")
            .arg(setup_.filters.at(filterIndex_).label)
            .arg(hidden_);
    return QStringLiteral("고를 수 있는 항목이 없습니다 (다른 파일 %1개)").arg(hidden_);
}

// Mirrors the selection in the path text. When opening, anything but a single selected row clears
// it. When saving, it changes only for a single file, so clicking a folder keeps the name the user
// has entered.
void FileChooserModel::syncPathToSelection()
{
    if (selected_.size() != 1) {
        if (!saving())
            setPathInternal({});
        return;
    }
    const QFileInfo& info = entries_.at(*selected_.begin());
    if (saving()) {
        if (!info.isDir())
            setPathInternal(info.fileName());
        return;
    }
    setPathInternal(info.fileName());
}

void FileChooserModel::select(int row, int modifiers)
{
    if (row < 0 || row >= entries_.size())
        return;
    const bool toggle = multiple() && (modifiers & Qt::ControlModifier);
    // A range needs an anchor from an earlier plain or Ctrl click. Shift wins when both keys are
    // held.
    const bool range = multiple() && (modifiers & Qt::ShiftModifier) && anchor_ >= 0;
    if (range) {
        // The anchor stays put while a range changes: with anchor 2, Shift on row 5 selects 2 to
        // 5, and Shift on row 0 then selects 0 to 2.
        selected_.clear();
        for (int r = std::min(anchor_, row); r <= std::max(anchor_, row); ++r)
            selected_.insert(r);
    } else if (toggle) {
        // QSet::remove returns false for a row that was not selected, and that row is then added.
        if (!selected_.remove(row))
            selected_.insert(row);
        anchor_ = row;
    } else {
        selected_ = {row};
        anchor_ = row;
    }
    current_ = row;
    // The question is dropped before the message, because confirming has messageChanged as its
    // notify signal and must already read false when that is emitted.
    confirmPath_.clear();
    setMessage({});
    // All rows are announced, since a plain click or a new range can deselect rows far from the
    // clicked one.
    Q_EMIT dataChanged(index(0), index(int(entries_.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
    syncPathToSelection();
}

void FileChooserModel::moveCurrent(int delta, int modifiers)
{
    if (entries_.isEmpty())
        return;
    // Without a current row, moving down starts at the first row and moving up at the last.
    // Otherwise the step is clamped: from row 4 of 8, a delta of 10 lands on row 7.
    const int row = std::clamp(current_ < 0 ? (delta > 0 ? 0 : int(entries_.size()) - 1) : current_ + delta, 0,
                               int(entries_.size()) - 1);
    select(row, modifiers & Qt::ShiftModifier);
}

void FileChooserModel::activate(int row)
{
    if (row < 0 || row >= entries_.size())
        return;
    // A copy, because enterFolder rebuilds entries_ and would leave a reference dangling.
    const QFileInfo info = entries_.at(row);
    if (info.isDir()) {
        enterFolder(info.absoluteFilePath());
        return;
    }
    if (saving()) {
        // Goes through accept rather than finish, so that choosing an existing file raises the
        // replace question.
        setPathInternal(info.fileName());
        accept();
        return;
    }
    if (choosable(info))
        finish({info.absoluteFilePath()});
}

void FileChooserModel::activateCurrent()
{
    if (selected_.size() > 1)
        accept();
    else
        activate(current_);
}

void FileChooserModel::enterFolder(const QString& path)
{
    const QFileInfo info(resolve(path));
    // A folder that cannot be listed or entered is refused before anything changes, so the current
    // folder and its rows stay.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        setMessage(QStringLiteral("폴더를 열 수 없습니다: ") + path);
        return;
    }
    folder_ = QDir::cleanPath(info.absoluteFilePath());
    confirmPath_.clear();
    setMessage({});
    if (saving()) {
        // A save carries its name into the new folder. Blank text, or text with a slash, is no
        // plain name and gives way to the proposed one.
        const QString name = pathText_.trimmed().isEmpty() || pathText_.contains(QLatin1Char('/')) ? setup_.name
                                                                                                     : pathText_;
        setPathInternal(freeFileName(folder_, name));
    } else {
        setPathInternal({});
    }
    Q_EMIT folderChanged();
    list();
}

void FileChooserModel::goUp()
{
    QDir dir(folder_);
    // cdUp fails at the root, and the folder then stays as it is.
    if (dir.cdUp())
        enterFolder(dir.absolutePath());
}

void FileChooserModel::goHome()
{
    enterFolder(QDir::homePath());
}

void FileChooserModel::makeFolder(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")) {
        setMessage(QStringLiteral("폴더 이름을 입력하세요"));
        return;
    }
    // Just one level is created, directly in the shown folder, so a path is refused here.
    if (trimmed.contains(QLatin1Char('/'))) {
        setMessage(QStringLiteral("폴더 이름에 /를 쓸 수 없습니다"));
        return;
    }
    const QString path = QDir(folder_).filePath(trimmed);
    if (QFileInfo::exists(path)) {
        setMessage(QStringLiteral("같은 이름이 이미 있습니다: ") + trimmed);
        return;
    }
    if (!QDir(folder_).mkdir(trimmed)) {
        setMessage(QStringLiteral("폴더를 만들 수 없습니다: ") + trimmed);
        return;
    }
    enterFolder(path);
}

// Turns typed text into a clean absolute path. With home "/home/u", "~/a" becomes "/home/u/a".
// Relative text starts at the shown folder, so "../x.wav" in "/data" gives "/x.wav".
QString FileChooserModel::resolve(const QString& text) const
{
    QString t = text.trimmed();
    if (t == QLatin1String("~"))
        return QDir::homePath();
    if (t.startsWith(QLatin1String("~/")))
        t = QDir::homePath() + t.mid(1);
    return QDir::cleanPath(QDir::isAbsolutePath(t) ? t : QDir(folder_).filePath(t));
}

void FileChooserModel::accept()
{
    // While the replace question is open, accepting again does nothing; the answer has to come
    // through confirmReplace.
    if (done_ || confirming())
        return;
    const QString text = pathText_.trimmed();
    if (saving()) {
        if (text.isEmpty()) {
            setMessage(QStringLiteral("파일 이름을 입력하세요"));
            return;
        }
        const QString target = resolve(text);
        const QFileInfo info(target);
        if (info.isDir()) {
            // A typed folder opens; the name goes back to the proposal.
            setPathInternal(setup_.name);
            // The name was put back first, because enterFolder would otherwise keep the typed
            // folder's name as the file name.
            enterFolder(target);
            return;
        }
        if (!QFileInfo(info.absolutePath()).isDir()) {
            setMessage(QStringLiteral("폴더가 없습니다: ") + info.absolutePath());
            return;
        }
        if (info.exists()) {
            // message_ is set directly and the signal sent unconditionally, since it also
            // announces that confirming has become true.
            confirmPath_ = target;
            message_ = QStringLiteral("‘%1’ 파일이 이미 있습니다. 바꾸시겠습니까?").arg(info.fileName());
            Q_EMIT messageChanged();
            return;
        }
        finish({target});
        return;
    }
    // pathText_ also mirrors a clicked row, so typed_ is what tells the two apart. Typed text wins
    // over the selection; blank text falls through to it.
    if (typed_ && !text.isEmpty()) {
        const QString target = resolve(text);
        const QFileInfo info(target);
        if (!info.exists()) {
            setMessage(QStringLiteral("찾을 수 없습니다: ") + text);
            return;
        }
        // A typed folder is opened even where folders may be chosen. In a folder-only dialog a
        // second accept then returns it, as nothing is selected.
        if (info.isDir()) {
            enterFolder(target);
            return;
        }
        if (!setup_.files) {
            setMessage(QStringLiteral("폴더를 고르세요"));
            return;
        }
        finish({info.absoluteFilePath()});
        return;
    }
    QList<int> rows = selected_.values();
    // A QSet has no order; sorting returns the paths in the order of the list.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        if (setup_.folders && !setup_.files)
            finish({folder_});
        else
            setMessage(setup_.folders ? QStringLiteral("파일이나 폴더를 고르세요") : QStringLiteral("파일을 고르세요"));
        return;
    }
    if (rows.size() == 1 && entries_.at(rows.front()).isDir() && !setup_.folders) {
        enterFolder(entries_.at(rows.front()).absoluteFilePath());
        return;
    }
    QStringList paths;
    // Rows of the wrong kind are dropped: a folder and two files selected in a file-only dialog
    // give the two files.
    for (int r : rows)
        if (choosable(entries_.at(r)))
            paths << entries_.at(r).absoluteFilePath();
    if (paths.isEmpty()) {
        setMessage(QStringLiteral("파일을 고르세요"));
        return;
    }
    finish(paths);
}

void FileChooserModel::confirmReplace(bool replace)
{
    if (!confirming())
        return;
    // Copied before clearing, since clearing confirmPath_ is what ends the question. After a
    // refusal the name remains in the path text to be edited.
    const QString target = confirmPath_;
    confirmPath_.clear();
    message_.clear();
    Q_EMIT messageChanged();
    if (replace)
        finish({target});
}

void FileChooserModel::cancel()
{
    if (done_)
        return;
    done_ = true;
    Q_EMIT finished(false);
}

void FileChooserModel::escape()
{
    if (confirming())
        confirmReplace(false);
    else
        cancel();
}

void FileChooserModel::finish(QStringList paths)
{
    if (done_)
        return;
    // Both fields are set before the signal, so a receiver can read chosen at once and a repeated
    // call from it has no effect.
    done_ = true;
    chosen_ = std::move(paths);
    Q_EMIT finished(true);
}

}  // namespace orv::host
