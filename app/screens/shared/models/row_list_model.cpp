/*
 * Numbers the roles upwards from kFirstRole and finds a cell by role name through the virtual
 * data() that the delegates use.
 */
#include "app/screens/shared/models/row_list_model.h"

namespace orv {

RowListModel::RowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(kFirstRole + i, m_roles[i]);
    return names;
}

QVariant RowListModel::value(int row, const QByteArray& roleName) const
{
    const int i = m_roles.indexOf(roleName);
    // An unknown name gives an empty QVariant.
    return i < 0 ? QVariant() : data(index(row), kFirstRole + i);
}

}  // namespace orv
