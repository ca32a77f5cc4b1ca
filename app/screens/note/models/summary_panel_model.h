#pragma once

#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"

#include "app/core/pending_meetings.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class TemplateSummary;
class WrapUp;

// The note's "노트" tab: the wrap-up summary's status and actions, the
// summary with its action items, the template summaries as tabs, and the
// template picker's list.
class SummaryPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its summary panel.")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool queuedOrRunning READ queuedOrRunning NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(bool hasRow READ hasRow NOTIFY changed)
    Q_PROPERTY(QString runLabel READ runLabel NOTIFY changed)
    Q_PROPERTY(QString dotColor READ dotColor NOTIFY changed)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed)
    Q_PROPERTY(bool errorPlain READ errorPlain NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool staleShown READ staleShown NOTIFY changed)
    Q_PROPERTY(QString brief READ brief NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(QString notesHtml READ notesHtml NOTIFY changed)
    Q_PROPERTY(QVariantList actionItems READ actionItems NOTIFY changed)
    Q_PROPERTY(QString doneText READ doneText NOTIFY changed)
    Q_PROPERTY(QVariantList extras READ extras NOTIFY changed)
    Q_PROPERTY(QString selectedSummary READ selectedSummary WRITE setSelectedSummary NOTIFY changed)
    Q_PROPERTY(bool extraShown READ extraShown NOTIFY changed)
    Q_PROPERTY(QString extraTitle READ extraTitle NOTIFY changed)
    Q_PROPERTY(QString extraContent READ extraContent NOTIFY changed)
    Q_PROPERTY(QString extraContentHtml READ extraContentHtml NOTIFY changed)
    Q_PROPERTY(QString extraStatus READ extraStatus NOTIFY changed)
    Q_PROPERTY(bool extraBusy READ extraBusy NOTIFY changed)
    Q_PROPERTY(QVariantList builtInTemplates READ builtInTemplates CONSTANT)
    Q_PROPERTY(QVariantList ownTemplates READ ownTemplates NOTIFY templatesChanged)

public:
    struct Deps {
        std::shared_ptr<SummaryRepository> summaries;
        std::shared_ptr<MeetingRepository> meetings;
        std::shared_ptr<WrapUp> wrapUp;                 // may be null: nothing to run
        std::shared_ptr<TemplateSummary> templateSummary;  // may be null
        std::function<void(const QString&)> copyText;
        std::shared_ptr<PendingMeetings> notesPending;  // may be null
    };
    SummaryPanelModel(QString meetingId, Deps deps, QObject* parent = nullptr);
    ~SummaryPanelModel() override;

    QString statusText() const;
    bool busy() const;
    bool queuedOrRunning() const;
    // The work after the stop has the meeting; its notes follow by themselves.
    bool preparing() const;
    bool hasRow() const { return row_.has_value(); }
    QString runLabel() const;
    QString dotColor() const;
    bool errorShown() const;
    bool errorPlain() const { return row_ && row_->status() == QLatin1String("done"); }
    QString errorText() const { return row_ ? row_->error().value_or(QString()) : QString(); }
    bool staleShown() const;
    QString brief() const;
    // The notes as stored (Markdown) and as the safe rich text the card shows.
    QString notes() const;
    QString notesHtml() const;
    QVariantList actionItems() const;
    QString doneText() const;
    QVariantList extras() const;
    const QString& selectedSummary() const { return selected_; }
    void setSelectedSummary(const QString& id);
    bool extraShown() const { return selectedExtra() != nullptr; }
    QString extraTitle() const;
    QString extraContent() const;
    QString extraContentHtml() const;
    QString extraStatus() const;
    bool extraBusy() const;
    QVariantList builtInTemplates() const;
    QVariantList ownTemplates() const;
    QStringList keywords() const;
    const std::optional<MeetingSummaryRow>& row() const { return row_; }

    // The current number of the note's lines (the stale notice compares with it).
    void setSegmentCount(int count);

    Q_INVOKABLE void run();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void copyMarkdown();
    Q_INVOKABLE void setItemDone(const QString& itemId, bool done);
    Q_INVOKABLE void rerunExtra();
    Q_INVOKABLE void deleteExtra();
    Q_INVOKABLE void copyExtra();
    // Makes a template summary and selects its tab; the side tabs show the notes tab.
    Q_INVOKABLE void createFromTemplate(const QString& id, const QString& title, const QString& body);
    // Saves an own template (a new one without id); emits templateSaved with its id.
    Q_INVOKABLE void saveTemplate(const QString& title, const QString& body, const QString& id);
    Q_INVOKABLE void deleteTemplate(const QString& id);
    QCoro::Task<void> saveKeywords(QStringList keywords);
    QCoro::Task<QString> saveTemplateAsync(QString title, QString body, std::optional<QString> id);
    QCoro::Task<QString> createFromTemplateAsync(QString id, QString title, QString body);
    void dispose();

Q_SIGNALS:
    void changed();
    void templatesChanged();
    void keywordsChanged();
    void notice(const QString& text);
    void templateSaved(const QString& id, const QString& title, const QString& body);
    void templateDeleted();
    // A template summary was made: the side tabs switch to the notes tab.
    void extraCreated(const QString& id);

private:
    const ExtraSummaryRow* selectedExtra() const;
    QCoro::Task<void> copyMarkdownTask();
    QCoro::Task<void> setDoneTask(QString itemId, bool done);
    QCoro::Task<void> rerunTask(QString id);
    QCoro::Task<void> deleteTask(QString id);

    QString meetingId_;
    Deps d_;
    std::optional<MeetingSummaryRow> row_;
    std::vector<ActionItemRow> items_;
    std::vector<ExtraSummaryRow> extras_;
    bool extrasKnown_ = false;
    std::vector<SummaryTemplateRow> templates_;
    int segmentCount_ = 0;
    QString selected_;
    std::vector<std::shared_ptr<SqlWatchBase>> watches_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
