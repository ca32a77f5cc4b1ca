#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVector>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <utility>
#include <vector>

namespace orv {

// A list model for a view's rows: one role per field of the row, named as
// the delegates read it. New rows keep the delegates of a list that keeps its
// length (only rows that differ announce a change); a list of another length
// is reset.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from their view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QHash<int, QByteArray> roleNames() const override;
    virtual int count() const { return 0; }
    // The value of the role with this name in a row, for readers in C++.
    QVariant value(int row, const QByteArray& roleName) const;

Q_SIGNALS:
    void countChanged();

protected:
    RowListModel(QList<QByteArray> roles, QObject* parent);
    static constexpr int kFirstRole = Qt::UserRole + 1;

private:
    QList<QByteArray> m_roles;
};

// The rows of one struct type; each role reads one field.
template <typename Row> class RowsModel final : public RowListModel {
public:
    using Field = std::function<QVariant(const Row&)>;

    RowsModel(std::vector<std::pair<QByteArray, Field>> fields, QObject* parent = nullptr)
        : RowListModel(namesOf(fields), parent)
    {
        for (auto& f : fields)
            m_fields.push_back(std::move(f.second));
    }

    const QVector<Row>& rows() const { return m_rows; }
    int count() const override { return static_cast<int>(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int field = role - kFirstRole;
        if (!index.isValid() || index.row() >= m_rows.size() || field < 0 || field >= int(m_fields.size()))
            return {};
        return m_fields[field](m_rows[index.row()]);
    }

    void setRows(QVector<Row> rows)
    {
        if (rows.size() != m_rows.size()) {
            beginResetModel();
            m_rows = std::move(rows);
            endResetModel();
            Q_EMIT countChanged();
            return;
        }
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            m_rows[i] = std::move(rows[i]);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }

private:
    static QList<QByteArray> namesOf(const std::vector<std::pair<QByteArray, Field>>& fields)
    {
        QList<QByteArray> names;
        for (const auto& f : fields)
            names << f.first;
        return names;
    }

    std::vector<Field> m_fields;
    QVector<Row> m_rows;
};

}  // namespace orv
