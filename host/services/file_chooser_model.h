#pragma once

#include "host/services/file_panels.h"

#include <QAbstractListModel>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orv::host {

// The app's own file dialog: one folder's entries (folders first) and what the
// user typed, picked and confirmed. The view only lays it out.
class FileChooserModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT)
    Q_PROPERTY(bool saving READ saving CONSTANT)
    Q_PROPERTY(bool multiple READ multiple CONSTANT)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QString pathText READ pathText WRITE setPathText NOTIFY pathTextChanged)
    Q_PROPERTY(QString pathLabel READ pathLabel CONSTANT)
    Q_PROPERTY(QStringList filterLabels READ filterLabels CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY filterIndexChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool confirming READ confirming NOTIFY messageChanged)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY selectionChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY folderChanged)

public:
    enum class Kind { open, save };
    enum Role { NameRole = Qt::UserRole + 1, FolderRole, SizeRole, ModifiedRole, SelectedRole };

    struct Setup {
        Kind kind = Kind::open;
        bool files = true;     // files may be chosen
        bool folders = false;  // folders may be chosen
        bool multiple = true;
        QString acceptLabel;
        QList<NameFilter> filters;
        QString folder;  // where it starts
        QString name;    // the proposed name of a save
    };

    explicit FileChooserModel(Setup setup, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString title() const;
    QString acceptLabel() const;
    bool saving() const { return setup_.kind == Kind::save; }
    bool multiple() const { return setup_.multiple && !saving(); }
    QString folder() const { return folder_; }
    QString pathText() const { return pathText_; }
    void setPathText(const QString& text);  // the user's typing
    QString pathLabel() const { return saving() ? QStringLiteral("이름") : QStringLiteral("위치"); }
    QStringList filterLabels() const;
    int filterIndex() const { return filterIndex_; }
    void setFilterIndex(int index);
    QString message() const { return message_; }
    bool confirming() const { return !confirmPath_.isEmpty(); }
    QString selectionText() const;
    int currentRow() const { return current_; }
    // What an empty list says: an empty folder, or files the filter hides.
    QString emptyText() const;

    // A click on a row: alone, with Ctrl (toggle) or with Shift (range).
    Q_INVOKABLE void select(int row, int modifiers = 0);
    // Keyboard moves of the current row; Shift extends the selection.
    Q_INVOKABLE void moveCurrent(int delta, int modifiers = 0);
    // A double click or Enter on a row: a folder opens, a file is chosen.
    Q_INVOKABLE void activate(int row);
    // Enter in the list: several rows are chosen, one is activated.
    Q_INVOKABLE void activateCurrent();
    Q_INVOKABLE void goUp();
    Q_INVOKABLE void goHome();
    Q_INVOKABLE void enterFolder(const QString& path);
    Q_INVOKABLE void makeFolder(const QString& name);
    // The accept button or Enter in the path field.
    Q_INVOKABLE void accept();
    // The answer to "replace?" of a save over an existing file.
    Q_INVOKABLE void confirmReplace(bool replace);
    Q_INVOKABLE void cancel();
    // Escape: drops the question when one is asked, else cancels.
    Q_INVOKABLE void escape();

    // What was chosen once `finished(true)`.
    QStringList chosen() const { return chosen_; }

Q_SIGNALS:
    void folderChanged();
    void pathTextChanged();
    void filterIndexChanged();
    void messageChanged();
    void selectionChanged();
    void finished(bool accepted);

private:
    void list();
    void setMessage(const QString& text);
    void setPathInternal(const QString& text);
    void finish(QStringList paths);
    QString resolve(const QString& text) const;
    bool matchesFilter(const QFileInfo& info) const;
    bool choosable(const QFileInfo& info) const;
    void syncPathToSelection();

    Setup setup_;
    QString folder_;
    QString pathText_;
    bool typed_ = false;
    int filterIndex_ = 0;
    QString message_;
    QString confirmPath_;
    QList<QFileInfo> entries_;
    QSet<int> selected_;
    int current_ = -1;
    int anchor_ = -1;
    int hidden_ = 0;  // files of the folder the filter hides
    QStringList chosen_;
    bool done_ = false;
};

}  // namespace orv::host
