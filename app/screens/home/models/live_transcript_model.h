#pragma once

#include "app/database/speaker_name_cache.h"
#include "app/screens/home/models/meeting_source.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// One stored transcript line.
struct StoredLine {
    QString id;
    QString source;  // "mic" or "system"
    std::optional<QString> speakerKey;
    int64_t startMs = 0;
    QString text;
    bool operator==(const StoredLine&) const = default;
};

// The stored lines of the live transcript. Row 0 is the newest line, so a
// bottom-to-top list keeps the newest line at the bottom.
class LiveTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A live note makes its transcript.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LabelRole,
        TimeRole,
        TextRole,
        BadgeRole,
        BadgeColorRole,
        SourceRole,
        SpeakerKeyRole
    };

    explicit LiveTranscriptModel(QString meetingId = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_segments.size()); }

    // A change stream delivers the whole list in stored order: new lines at
    // the end are inserted, anything else rebuilds.
    void setSegments(const QVector<StoredLine>& segments);
    void append(const StoredLine& segment);
    void setSpeakerNames(const SpeakerNames& names);
    void setDarkTheme(bool dark);

Q_SIGNALS:
    void countChanged();

private:
    const StoredLine& segmentAtRow(int row) const;

    QString m_meetingId;
    QVector<StoredLine> m_segments;  // stored order
    SpeakerNames m_names;
    bool m_dark = false;
};

// The partial lines under the live transcript, earliest start first.
class LivePartialsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A live note makes its partials.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { KeyRole = Qt::UserRole + 1, TimeRole, SourceRole, SourceLabelRole, TextRole };

    explicit LivePartialsModel(MeetingSource* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_partials.size()); }
    const QVector<LivePartial>& partials() const { return m_partials; }

Q_SIGNALS:
    void countChanged();

private:
    void reload();

    QPointer<MeetingSource> m_source;
    QVector<LivePartial> m_partials;
};

}  // namespace orv
