#pragma once

#include "app/core/text_lists.h"
#include "app/database/meeting_repository.h"
#include "app/screens/note/models/summary_panel_model.h"
#include "app/screens/note/models/note_page_controller.h"
#include "app/screens/note/models/note_text.h"
#include "app/screens/note/models/precise_minutes.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

// The transcript lines the panel shows, in time order; only the active line's
// row changes while the recording plays.
class TranscriptLinesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page fills its lines.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        SegmentIdRole = Qt::UserRole + 1, StartMsRole, EndMsRole, TimeTextRole, RangeTextRole, SpeakerKeyRole,
        SpeakerLabelRole, SourceRole, ContentRole, HtmlRole, ActiveRole, BookmarkIdRole, HighlightCountRole,
        MemoCountRole, EditTextRole, BadgeTextRole, BadgeColorRole, ChipTextRole
    };
    struct Line {
        TranscriptSegmentRow segment;
        QString speakerLabel;
        QString html;
        QString bookmarkId;
        int highlights = 0;
        int memos = 0;
        QColor badgeColor;
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(std::vector<Line> lines, std::function<QString(qint64)> editText);
    void setActive(std::optional<qint64> segmentId);
    void refreshEditTexts();
    const std::vector<Line>& lines() const { return lines_; }
    Q_INVOKABLE int rowOf(qint64 segmentId) const;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Line> lines_;
    std::optional<qint64> active_;
    std::function<QString(qint64)> editText_;
};

// One open note: its row, transcript, marks, memos, keywords and the page's
// controller over its recording player.
class NotePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note screens make the page of the selected note.")
    Q_PROPERTY(QString meetingId READ meetingId CONSTANT)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString createdLabel READ createdLabel NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool live READ live NOTIFY changed)
    Q_PROPERTY(bool planned READ planned NOTIFY changed)
    Q_PROPERTY(bool endedView READ endedView NOTIFY changed)
    Q_PROPERTY(QString transcriptEmptyHint READ transcriptEmptyHint NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString memo READ memo NOTIFY changed)
    // The speaker-separated refinement's status card.
    Q_PROPERTY(orv::PreciseMinutesModel* refine READ refine CONSTANT)
    Q_PROPERTY(QStringList participants READ participants NOTIFY changed)
    Q_PROPERTY(QString folderName READ folderName NOTIFY changed)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY changed)
    Q_PROPERTY(orv::NotePageController* controller READ controller CONSTANT)
    Q_PROPERTY(orv::MarkActions* markActions READ markActions CONSTANT)
    Q_PROPERTY(orv::RecordingPlayer* player READ player CONSTANT)
    Q_PROPERTY(orv::TranscriptLinesModel* lines READ lines CONSTANT)
    Q_PROPERTY(orv::SummaryPanelModel* summary READ summary CONSTANT)
    Q_PROPERTY(int segmentCount READ segmentCount NOTIFY transcriptChanged)
    Q_PROPERTY(bool segmentsKnown READ segmentsKnown NOTIFY transcriptChanged)
    Q_PROPERTY(QVariantList lanes READ lanes NOTIFY transcriptChanged)
    Q_PROPERTY(QVariantList shares READ shares NOTIFY transcriptChanged)
    Q_PROPERTY(QVariantList speakerChips READ speakerChips NOTIFY transcriptChanged)
    Q_PROPERTY(QVariantList minutesBlocks READ minutesBlocks NOTIFY transcriptChanged)
    Q_PROPERTY(QVariantList memos READ memos NOTIFY marksChanged)
    Q_PROPERTY(QVariantList bookmarks READ bookmarks NOTIFY marksChanged)
    Q_PROPERTY(QVariantList highlights READ highlights NOTIFY marksChanged)
    Q_PROPERTY(QStringList keywords READ keywords NOTIFY keywordsChanged)
    Q_PROPERTY(bool infoExpanded READ infoExpanded WRITE setInfoExpanded NOTIFY changed)
    Q_PROPERTY(bool sideFlag READ sideFlag WRITE setSideFlag NOTIFY changed)
    Q_PROPERTY(QString speakerFilterLabel READ speakerFilterLabel NOTIFY transcriptChanged)
    Q_PROPERTY(qint64 activeSegmentId READ activeSegmentIdOrMinus NOTIFY activeChanged)

public:
    struct Deps {
        std::shared_ptr<MeetingRepository> meetings;
        SummaryPanelModel* summary = nullptr;           // taken over
        RecordingPlayer* player = nullptr;              // taken over
        NotePageController::LiveElapsed liveElapsed;   // this note's elapsed recording time
        std::function<bool(const QString& meetingId, const QString& status)> isLive;
        std::function<void(const QString&)> copyText;  // the clipboard
        RefineSource refiner;                          // empty without a refiner
    };
    NotePageModel(QString meetingId, Deps deps, QObject* parent = nullptr);
    ~NotePageModel() override;

    const QString& meetingId() const { return meetingId_; }
    bool known() const { return known_; }
    bool exists() const { return row_.has_value(); }
    const std::optional<MeetingRow>& row() const { return row_; }
    QString title() const;
    QString subtitle() const;
    QString createdLabel() const;
    QString status() const { return row_ ? row_->status() : QString(); }
    bool live() const;
    // Why a note has no transcript lines yet, for its empty transcript.
    QString transcriptEmptyHint() const;
    bool planned() const { return status() == QLatin1String("planned"); }
    bool endedView() const { return exists() && !live() && !planned(); }
    QString errorText() const { return row_ ? row_->error().value_or(QString()) : QString(); }
    QString memo() const { return row_ ? row_->memo().value_or(QString()) : QString(); }
    PreciseMinutesModel* refine() const { return refine_; }
    QStringList participants() const { return row_ ? splitList(row_->participants()) : QStringList(); }
    QString folderName() const;
    QVariantList folders() const;
    NotePageController* controller() const { return controller_; }
    MarkActions* markActions() const { return markActions_; }
    RecordingPlayer* player() const { return controller_->player(); }
    TranscriptLinesModel* lines() const { return lines_; }
    SummaryPanelModel* summary() const { return summary_; }
    int segmentCount() const { return int(segments_.size()); }
    bool segmentsKnown() const { return segmentsKnown_; }
    const std::vector<TranscriptSegmentRow>& segments() const { return segments_; }
    const std::vector<NoteMarkRow>& marks() const { return marks_; }
    const SpeakerNameMap& speakerNames() const { return names_; }
    const QStringList& laneKeys() const { return laneKeys_; }
    QVariantList lanes() const;
    QVariantList shares() const;
    QVariantList speakerChips() const;
    QVariantList minutesBlocks() const;
    QVariantList memos() const;
    QVariantList bookmarks() const { return marksOfKind(QStringLiteral("bookmark")); }
    QVariantList highlights() const { return marksOfKind(QStringLiteral("highlight")); }
    QStringList keywords() const { return keywords_; }
    bool infoExpanded() const { return infoExpanded_; }
    void setInfoExpanded(bool on);
    bool sideFlag() const { return sideFlag_; }
    void setSideFlag(bool on);
    QString speakerFilterLabel() const;
    qint64 activeSegmentIdOrMinus() const { return activeSegmentId_.value_or(-1); }
    // Revision of the marks list (the painters repaint when it changes).
    int marksRevision() const { return marksRevision_; }
    int segmentsRevision() const { return segmentsRevision_; }

    // The arrangement at a page width (narrow, wide, sideVisible, transcriptVisible, sideToggle, sideWidth).
    Q_INVOKABLE QVariantMap layout(double width, double storedSideWidth) const;
    // The same with the flags it follows passed in, for bindings.
    Q_INVOKABLE QVariantMap layoutWith(double width, double storedSideWidth, bool endedView, bool sideFlag) const;
    // "mm:ss / mm:ss" of the shown position (rounded) and the duration.
    Q_INVOKABLE QString positionText(double shownMs, double durationMs) const;
    // The bookmark within a second of the position, or "".
    Q_INVOKABLE QString bookmarkNear(qint64 ms) const;
    // A minutes block's text (its "parts"), the active line's part tinted.
    Q_INVOKABLE QString minutesText(const QVariantList& parts, qint64 activeSegmentId) const;
    Q_INVOKABLE void toggleBookmarkAt(qint64 ms);
    // The rows the transcript's line at that segment belongs to in the list (−1 when not shown).
    Q_INVOKABLE int scrollRowFor(qint64 positionMs) const;
    // The minutes view's block that holds the line at the position; -1 for none.
    Q_INVOKABLE int minutesBlockFor(qint64 positionMs) const;

    // Transcript lines.
    Q_INVOKABLE void toggleLineBookmark(qint64 segmentId);
    Q_INVOKABLE void toggleLineHighlight(qint64 segmentId, int selectionStart = -1, int selectionEnd = -1);
    Q_INVOKABLE void addLineMemo(qint64 segmentId, const QString& text);
    Q_INVOKABLE void editLine(qint64 segmentId, const QString& text);
    Q_INVOKABLE void copyLine(qint64 segmentId);
    Q_INVOKABLE QStringList speakerCandidates() const;
    Q_INVOKABLE QString lineSpeakerLabel(qint64 segmentId) const;
    Q_INVOKABLE void renameSpeaker(qint64 segmentId, const QString& name, const QString& scope);
    Q_INVOKABLE void setEditText(qint64 segmentId, const QString& text);
    Q_INVOKABLE void finishEdit();
    Q_INVOKABLE void replaceAll(const QString& find, const QString& replacement);
    Q_INVOKABLE void copyTranscript();
    // The marks list's text of a mark: its content, else the line at its time.
    Q_INVOKABLE QString markText(const QString& markId) const;

    // Memos and meta.
    // Adds the memo at the page's position; false (and nothing changed) for a blank text.
    Q_INVOKABLE bool addMemoAtPosition(const QString& text);
    Q_INVOKABLE void saveNoteMemo(const QString& text);
    Q_INVOKABLE void addParticipants(const QString& text);
    Q_INVOKABLE void removeParticipant(const QString& name);
    Q_INVOKABLE void moveToFolder(const QString& folderId);
    Q_INVOKABLE void rename(const QString& title);
    // Keywords.
    Q_INVOKABLE void selectKeyword(const QString& keyword);
    Q_INVOKABLE void removeKeyword(const QString& keyword);


    // Stops the streams and the player; the page calls it when it goes.
    void dispose();

Q_SIGNALS:
    void changed();
    void transcriptChanged();
    void marksChanged();
    void keywordsChanged();
    void activeChanged();
    // A message for the page's snack bar (4 s).
    void notice(const QString& text);
    // A memo whose insert failed: its text goes back into the field.
    void memoRestored(const QString& text);

private:
    void rebuildLines();
    void updateActive();
    QVariantList marksOfKind(const QString& kind) const;
    std::vector<TranscriptSegmentRow> shownSegmentsForMinutes() const;
    const TranscriptSegmentRow* segmentById(qint64 id) const;
    std::optional<int> lineIndexOfTime(qint64 ms) const;
    QCoro::Task<void> addMemoTask(qint64 atMs, QString text);
    QCoro::Task<void> finishEditTask(std::vector<std::pair<qint64, QString>> edits);
    QCoro::Task<void> replaceTask(QString find, QString replacement);
    QCoro::Task<void> highlightTask(std::vector<QString> deletes, std::optional<SelectionSpan> add);

    QString meetingId_;
    Deps d_;
    NotePageController* controller_;
    MarkActions* markActions_;
    TranscriptLinesModel* lines_;
    SummaryPanelModel* summary_;
    PreciseMinutesModel* refine_;
    bool known_ = false;
    std::optional<MeetingRow> row_;
    std::vector<NoteFolderRow> folders_;
    std::vector<TranscriptSegmentRow> segments_;
    bool segmentsKnown_ = false;
    SpeakerNameMap names_;
    std::vector<NoteMarkRow> marks_;
    QStringList laneKeys_;
    QStringList keywords_;
    bool infoExpanded_ = false;
    bool sideFlag_ = false;
    std::map<qint64, QString> editTexts_;
    QString shownQuery_;
    std::optional<QString> shownFilter_;
    std::optional<qint64> activeSegmentId_;
    int marksRevision_ = 0;
    int segmentsRevision_ = 0;
    std::vector<std::shared_ptr<SqlWatchBase>> watches_;
    // The loaded recording's length: what the user hears, so the header tells it too.
    qint64 shownDurationMs_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
