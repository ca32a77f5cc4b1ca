#pragma once

#include "app/screens/home/models/meeting_memory_source.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orv {

// The fields of a meeting row that the reference card depends on.
struct ReferenceMeetingRow {
    QString meetingId;
    std::optional<QString> participants;
    std::optional<QString> briefTerms;
    std::optional<QString> briefing;
    bool operator==(const ReferenceMeetingRow&) const = default;
};

// What a load depended on: id, participants, boost terms, material length
// and the memory's change counter, joined with "|".
QString referenceSignature(const ReferenceMeetingRow& row, int changeCounter);

// displayMeetingTitle of the meeting's title at its local start time.
QString referenceDisplayTitle(const RelatedMeeting& meeting);

// The card's one-line summary; none while loading.
QString referenceSummary(std::optional<QVector<RelatedMeeting>> meetings, bool chosen);

// A candidate of the picker, as its row shows it.
struct ReferenceCandidate {
    QString meetingId;
    QString title;
    QString when;
    QString brief;
    QStringList keywords;  // up to eight
    bool selected = false;
    bool operator==(const ReferenceCandidate&) const = default;
};

// The picker dialog: candidates with check boxes, the selection in the order
// it was made, and one answer.
class ReferenceMeetingsPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A reference card opens its picker.")
    Q_PROPERTY(bool loading READ loading NOTIFY loadedChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY loadedChanged)
    // Rows: meetingId, title, when, brief, keywords, selected.
    Q_PROPERTY(orv::RowListModel* candidates READ candidatesModel CONSTANT)
    Q_PROPERTY(QStringList selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY selectionChanged)

public:
    ReferenceMeetingsPickerModel(MeetingMemorySource& memory, QString meetingId, QObject* parent = nullptr);

    // Reads the pinned ids and the candidates once.
    QCoro::Task<void> load(QDateTime now = QDateTime::currentDateTime());

    bool loading() const { return !m_candidates || !m_selected; }
    bool saveEnabled() const { return m_selected.has_value() && m_open; }
    QVector<ReferenceCandidate> candidates() const { return m_rows->rows(); }
    RowListModel* candidatesModel() const { return m_rows; }
    QVector<RelatedMeeting> candidateMeetings() const { return m_candidates.value_or(QVector<RelatedMeeting>()); }
    QStringList selected() const { return m_selected.value_or(QStringList()); }
    QString saveLabel() const;

    Q_INVOKABLE bool isSelected(const QString& id) const { return m_selected && m_selected->contains(id); }
    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE void save();
    Q_INVOKABLE void chooseAutomatic();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void loadedChanged();
    void selectionChanged();
    // Exactly one, once: the ids to pin, or none.
    void answered(const QStringList& ids);
    void cancelled();

private:
    // The candidates' check marks follow the selection.
    void markSelected();

    MeetingMemorySource& m_memory;
    QString m_meetingId;
    std::optional<QVector<RelatedMeeting>> m_candidates;
    RowsModel<ReferenceCandidate>* m_rows;
    std::optional<QStringList> m_selected;
    bool m_open = true;
};

// The card in the note's meta area: which past meetings this note leans on.
class ReferenceMeetingsCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its reference card.")
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY summaryChanged)

public:
    ReferenceMeetingsCardModel(MeetingMemorySource& memory, ReferenceMeetingRow row, QObject* parent = nullptr);

    QString summary() const { return referenceSummary(m_meetings, m_chosen); }
    bool loading() const { return !m_meetings.has_value(); }
    QString signature() const { return m_signature; }
    int loads() const { return m_loads; }

    // A new delivery of the meeting row; reloads only when the signature changes.
    void setRow(ReferenceMeetingRow row);

    // Opens the picker: emits pickerOpened with a fresh picker (owned here)
    // and stores its answer.
    Q_INVOKABLE orv::ReferenceMeetingsPickerModel* choose();
    // Stores an answer of the picker and rebuilds the live hot words.
    QCoro::Task<void> applyChoice(QStringList ids);

Q_SIGNALS:
    void summaryChanged();
    void pickerOpened(orv::ReferenceMeetingsPickerModel* picker);
    // After a choice has been stored and the hot words rebuilt.
    void choiceApplied();

private:
    void rebuild();
    QCoro::Task<void> load(QString meetingId, int generation);

    MeetingMemorySource& m_memory;
    ReferenceMeetingRow m_row;
    QString m_signature;
    int m_generation = 0;
    int m_loads = 0;
    std::optional<QVector<RelatedMeeting>> m_meetings;
    bool m_chosen = false;
};

}  // namespace orv
