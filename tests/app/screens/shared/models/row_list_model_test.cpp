// The list model behind the screens' rows.

#include "app/screens/shared/models/row_list_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// Checks a list model that is given its roles as pairs of a name and a function reading one field
// of a row. Rows go in through setRows() and come back through data(), value() or rows(). The
// second test counts signals to pin down how a new list is compared with the old one; Pair needs
// its equality operator for the comparisons made here.
struct Pair {
    QString name;
    int size = 0;
    bool operator==(const Pair&) const = default;
};

RowsModel<Pair> makeModel()
{
    return RowsModel<Pair>({{"name", [](const Pair& p) { return p.name; }}, {"size", [](const Pair& p) { return p.size; }}});
}

}  // namespace

TEST(RowListModel, OneRoleAFieldReadByName)
{
    auto model = makeModel();
    EXPECT_EQ(model.rowCount(), 0);
    model.setRows({{u"a"_qs, 1}, {u"b"_qs, 2}});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.count(), 2);
    const auto roles = model.roleNames();
    ASSERT_EQ(roles.size(), 2);
    // Role numbers are looked up by name, so the test does not fix their values.
    const int nameRole = roles.key("name");
    const int sizeRole = roles.key("size");
    EXPECT_EQ(model.data(model.index(1), nameRole).toString(), u"b"_qs);
    EXPECT_EQ(model.data(model.index(1), sizeRole).toInt(), 2);
    EXPECT_EQ(model.value(0, "name").toString(), u"a"_qs);
    EXPECT_FALSE(model.value(0, "missing").isValid());
    // An unknown name, row 5 of a two-row list and a role the model lacks each give an invalid
    // value.
    EXPECT_FALSE(model.value(5, "name").isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.rows()[1], (Pair{u"b"_qs, 2}));
}

TEST(RowListModel, SameLengthChangesInPlaceOtherLengthResets)
{
    auto model = makeModel();
    model.setRows({{u"a"_qs, 1}, {u"b"_qs, 2}, {u"c"_qs, 3}});
    // Attached after the first fill, so its signals are not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy counts(&model, &RowListModel::countChanged);

    model.setRows({{u"a"_qs, 1}, {u"B"_qs, 2}, {u"c"_qs, 3}});
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    // Row 1 alone differs, "b" against "B".
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.value(1, "name").toString(), u"B"_qs);

    model.setRows(model.rows());  // nothing differs
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(counts.count(), 0);

    // Going from three rows to one.
    model.setRows({{u"a"_qs, 1}});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(counts.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
}
