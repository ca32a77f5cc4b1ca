/*
 * Turns one column list into everything a table needs: a column enum, an immutable row class, a
 * companion with optional slots, and the table class with its declaration. Each column list is
 * expanded many times, each time with a different per-column macro, and token pasting picks the
 * variant for type, nullability and role. ORV_DECLARE_TABLE belongs in a header and
 * ORV_DEFINE_TABLE in exactly one source file, both with the same names and rowid flag. Since
 * every expansion walks the same list, enum values, constructor arguments and column specs stay in
 * step.
 */
#pragma once

// Generators for the table families. A table is declared once as a column
// list macro ORV_COLUMNS_<table>(X), each entry
//   X(member, "sql_name", TYPE, NULLABILITY, "default literal", "constraint", ROLE)
// with TYPE one of TEXT INTEGER BOOL REAL BLOB, NULLABILITY NN or NUL, and ROLE
// REQ (plain value of the insert form), OPT (optional slot) or AUTO (never
// given). The member name is the column's JSON name.

#include "app/database/table_schema.h"

// The next two groups are lookup tables keyed by the TYPE word: the C++ type and the matching
// SqlType. A new column type needs an entry in both, or pasting yields an undefined name.
#define ORV_BT_TEXT QString
#define ORV_BT_INTEGER qint64
#define ORV_BT_BOOL bool
#define ORV_BT_REAL double
#define ORV_BT_BLOB QByteArray
#define ORV_ST_TEXT ::orv::SqlType::Text
#define ORV_ST_INTEGER ::orv::SqlType::Integer
#define ORV_ST_BOOL ::orv::SqlType::Boolean
#define ORV_ST_REAL ::orv::SqlType::Real
#define ORV_ST_BLOB ::orv::SqlType::Blob
// NN leaves the type as it is and NUL wraps it in std::optional, so a row can tell NULL from an
// empty or zero value.
#define ORV_FT_NN(t) t
#define ORV_FT_NUL(t) std::optional<t>
#define ORV_NULLABLE_NN false
#define ORV_NULLABLE_NUL true
// Translates the role into the value stored in the column spec; the insert macros further down use
// the same role words to shape the parameter list.
#define ORV_ROLE_REQ ::orv::InsertRole::Required
#define ORV_ROLE_OPT ::orv::InsertRole::Optional
#define ORV_ROLE_AUTO ::orv::InsertRole::Never

// ORV_BASE_T ignores nullability, ORV_FIELD_T applies it. For INTEGER and NUL, the first gives
// qint64 and the second std::optional<qint64>. Arguments next to ## are pasted unexpanded, so the
// type and nullability words must not themselves be relied on as macros.
#define ORV_BASE_T(ty) ORV_BT_##ty
#define ORV_FIELD_T(ty, nul) ORV_FT_##nul(ORV_BT_##ty)

// --- per-column expansions ---------------------------------------------------
#define ORV_X_ENUM(m, sn, ty, nul, def, con, role) m,
// Emits one column spec. Specs appear in the same order as the enum entries, which is what lets
// Cols::m serve as the index of its own column.
#define ORV_X_DECL(m, sn, ty, nul, def, con, role) {sn, #m, ORV_ST_##ty, ORV_NULLABLE_##nul, def, con, ORV_ROLE_##role},
// The trailing comma is left in place for every column; the RowEnd parameter at the end of the
// list absorbs the last one.
#define ORV_X_ROW_PARAM(m, sn, ty, nul, def, con, role) ORV_FIELD_T(ty, nul) m,
// Getters return const references into the row, so a result must not be used after the row is
// gone.
#define ORV_X_ROW_GETTER(m, sn, ty, nul, def, con, role) \
    const ORV_FIELD_T(ty, nul) & m() const { return m##_; }
// The braces give numbers and flags a defined zero value before the constructor body assigns them.
#define ORV_X_ROW_MEMBER(m, sn, ty, nul, def, con, role) ORV_FIELD_T(ty, nul) m##_{};
// Parameter and getter share the name m, so the member is reached through its trailing underscore.
// Parameters are taken by value and moved, which spares a second copy of strings and blobs.
#define ORV_X_ROW_ASSIGN(m, sn, ty, nul, def, con, role) this->m##_ = std::move(m);
// Relies on the names r, d and keyPrefix from the body of fromSql. Its results are passed by
// position, so they must keep the order of the row constructor's parameters.
#define ORV_X_ROW_READ(m, sn, ty, nul, def, con, role) \
    ::orv::record::FieldReader<ORV_FIELD_T(ty, nul)>::read(r, keyPrefix, d, Cols::m),
#define ORV_X_ROW_JSON(m, sn, ty, nul, def, con, role) j.add(QStringLiteral(#m), ::orv::record::fieldJson(m##_));
// Adjacent literals merge, so a column named title is printed with the label "title: ". The text
// goes into the local list parts, which the surrounding toString must declare.
#define ORV_X_ROW_TEXT(m, sn, ty, nul, def, con, role) \
    parts << QStringLiteral(#m ": ") + ::orv::record::fieldText(m##_);
// Leaves a dangling && after each column, closed by the final true in operator==. Two columns a
// and b become a_ == o.a_ && b_ == o.b_ && true.
#define ORV_X_ROW_EQ(m, sn, ty, nul, def, con, role) m##_ == o.m##_&&
// Folds every column into the running h, the same set that operator== compares, so equal rows get
// equal hashes as long as fieldHash agrees for equal fields.
#define ORV_X_ROW_HASH(m, sn, ty, nul, def, con, role) h = ::orv::record::combine(h, ::orv::record::fieldHash(m##_, 0));
#define ORV_X_TABLE_ACCESSOR(m, sn, ty, nul, def, con, role) \
    const ::orv::ColumnSpec& m() const { return column(Cols::m); }

// Slots use the base type even for nullable columns, because ColumnValue itself distinguishes
// absent, NULL and a value.
#define ORV_X_SLOT(m, sn, ty, nul, def, con, role) ::orv::ColumnValue<ORV_BASE_T(ty)> m{};
// Absent slots are skipped, so an update writes only the columns that were set. A companion with
// just one slot filled changes just that column.
#define ORV_X_SLOT_VALUES(m, sn, ty, nul, def, con, role) \
    if (m.present())                                       \
        v.add(Cols::m, m.sql());
#define ORV_X_SLOT_TEXT(m, sn, ty, nul, def, con, role) parts << QStringLiteral(#m ": ") + m.toString();

// Insert parameters are chosen by pasting the pass name with the column's role. The REQ pass keeps
// required columns and the OPT pass keeps optional ones; the other combinations expand to nothing,
// so an AUTO column never becomes a parameter.
#define ORV_INS_REQ_REQ(m, t) t m,
#define ORV_INS_REQ_OPT(m, t)
#define ORV_INS_REQ_AUTO(m, t)
#define ORV_INS_OPT_REQ(m, t)
// Optional parameters default to an absent slot, so leaving one out keeps that column out of the
// statement.
#define ORV_INS_OPT_OPT(m, t) ::orv::ColumnValue<t> m = {},
#define ORV_INS_OPT_AUTO(m, t)
// Fills the companion c inside insert(). AUTO slots are not assigned and stay absent.
#define ORV_INS_SET_REQ(m) c.m = std::move(m);
#define ORV_INS_SET_OPT(m) c.m = std::move(m);
#define ORV_INS_SET_AUTO(m)
// Two passes over the list are needed because C++ wants parameters with defaults last. With id
// REQ, status OPT and title REQ in that order, the signature becomes insert(id, title, status =
// {}). Reordering required columns of the same type changes the meaning of existing calls without
// a compile error.
#define ORV_X_INS_REQ(m, sn, ty, nul, def, con, role) ORV_INS_REQ_##role(m, ORV_BASE_T(ty))
#define ORV_X_INS_OPT(m, sn, ty, nul, def, con, role) ORV_INS_OPT_##role(m, ORV_BASE_T(ty))
#define ORV_X_INS_SET(m, sn, ty, nul, def, con, role) ORV_INS_SET_##role(m)

// Only tables flagged ROWID get this extra slot; naming rowid on a NOROWID companion does not
// compile.
#define ORV_ROWID_SLOT_ROWID ::orv::ColumnValue<qint64> rowid{};
#define ORV_ROWID_SLOT_NOROWID
// Passes the same flag word on to the table declaration as a bool, so the slot and the declaration
// must be generated from the same word.
#define ORV_ROWID_FLAG_ROWID true
#define ORV_ROWID_FLAG_NOROWID false

// --- per-table declaration (header) ---------------------------------------
#define ORV_DECLARE_TABLE(sqlname, Table, Row, Companion, rowidFlag)                                  \
    struct Table##Columns {                                                                         \
        enum : int { ORV_COLUMNS_##sqlname(ORV_X_ENUM) kColumnCount_ };                                     \
    };                                                                                              \
    class Row {                                                                                     \
    public:                                                                                         \
        using Cols = Table##Columns;                                                                \
        Row(ORV_COLUMNS_##sqlname(ORV_X_ROW_PARAM)::orv::RowEnd = {});                              \
        ORV_COLUMNS_##sqlname(ORV_X_ROW_GETTER)                                                     \
        /* Builds the record from a result row; keyPrefix is "" or "alias.". */                     \
        static Row fromSql(const ::orv::SqlRow& r, const QString& keyPrefix);                       \
        ::orv::OrderedJson toJson() const;                                                          \
        QString toString() const;                                                                   \
        bool operator==(const Row& o) const;                                                        \
        size_t hash() const;                                                                        \
                                                                                                    \
    private:                                                                                        \
        ORV_COLUMNS_##sqlname(ORV_X_ROW_MEMBER)                                                     \
    };                                                                                              \
    inline size_t qHash(const Row& r, size_t seed = 0) noexcept { return r.hash() ^ seed; }         \
    struct Companion {                                                                              \
        using Cols = Table##Columns;                                                                \
        ORV_COLUMNS_##sqlname(ORV_X_SLOT)                                                           \
        ORV_ROWID_SLOT_##rowidFlag                                                                  \
        static Companion insert(ORV_COLUMNS_##sqlname(ORV_X_INS_REQ)                                \
                                ORV_COLUMNS_##sqlname(ORV_X_INS_OPT)::orv::InsertEnd = {})          \
        {                                                                                           \
            Companion c;                                                                            \
            ORV_COLUMNS_##sqlname(ORV_X_INS_SET) return c;                                          \
        }                                                                                           \
        ::orv::ColumnValues columnValues() const;                                                   \
        QString toString() const;                                                                   \
        bool operator==(const Companion& o) const { return columnValues() == o.columnValues(); }    \
        size_t hash() const { return ::orv::qHash(columnValues()); }                                \
    };                                                                                              \
    inline size_t qHash(const Companion& c, size_t seed = 0) noexcept { return c.hash() ^ seed; }   \
    class Table : public ::orv::TypedTable<Table, Row, Companion> {                                 \
    public:                                                                                         \
        using Cols = Table##Columns;                                                                \
        explicit Table(const void* database = nullptr, const QString& alias = {})                   \
            : TypedTable(declaration(), database, alias) {}                                         \
        static const ::orv::TableDecl& declaration();                                               \
        ORV_COLUMNS_##sqlname(ORV_X_TABLE_ACCESSOR)                                                 \
    };

// --- per-table definitions (one source file) --------------------------------
#define ORV_DEFINE_TABLE(sqlname, Table, Row, Companion, rowidFlag, keys)                            \
    const ::orv::TableDecl& Table::declaration()                                                    \
    {                                                                                               \
        static const ::orv::TableDecl d(#sqlname, #Table, #Row, #Companion, ORV_ROWID_FLAG_##rowidFlag, \
                                        {ORV_COLUMNS_##sqlname(ORV_X_DECL)}, keys);                 \
        return d;                                                                                   \
    }                                                                                               \
    Row::Row(ORV_COLUMNS_##sqlname(ORV_X_ROW_PARAM)::orv::RowEnd) { ORV_COLUMNS_##sqlname(ORV_X_ROW_ASSIGN) } \
    Row Row::fromSql(const ::orv::SqlRow& r, const QString& keyPrefix)                              \
    {                                                                                               \
        const ::orv::TableDecl& d = Table::declaration();                                           \
        return Row(ORV_COLUMNS_##sqlname(ORV_X_ROW_READ)::orv::RowEnd{});                           \
    }                                                                                               \
    ::orv::OrderedJson Row::toJson() const                                                          \
    {                                                                                               \
        ::orv::OrderedJson j;                                                                       \
        ORV_COLUMNS_##sqlname(ORV_X_ROW_JSON) return j;                                             \
    }                                                                                               \
    QString Row::toString() const                                                                   \
    {                                                                                               \
        QStringList parts;                                                                          \
        ORV_COLUMNS_##sqlname(ORV_X_ROW_TEXT) return QStringLiteral(#Row "(")                       \
            + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                                  \
    }                                                                                               \
    bool Row::operator==(const Row& o) const { return ORV_COLUMNS_##sqlname(ORV_X_ROW_EQ) true; }   \
    size_t Row::hash() const                                                                        \
    {                                                                                               \
        size_t h = 0;                                                                               \
        ORV_COLUMNS_##sqlname(ORV_X_ROW_HASH) return h;                                             \
    }                                                                                               \
    ::orv::ColumnValues Companion::columnValues() const                                             \
    {                                                                                               \
        ::orv::ColumnValues v(&Table::declaration());                                               \
        ORV_COLUMNS_##sqlname(ORV_X_SLOT_VALUES) return v;                                          \
    }                                                                                               \
    QString Companion::toString() const                                                             \
    {                                                                                               \
        QStringList parts;                                                                          \
        ORV_COLUMNS_##sqlname(ORV_X_SLOT_TEXT) ORV_ROWID_TEXT_##rowidFlag return QStringLiteral(#Companion "(") \
            + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                                  \
    }

// ORV_DEFINE_TABLE names this macro further up, which works because macros are looked up where
// they are expanded, not where they are defined. It appends to the parts list of the companion's
// toString.
#define ORV_ROWID_TEXT_ROWID parts << QStringLiteral("rowid: ") + rowid.toString();
#define ORV_ROWID_TEXT_NOROWID
