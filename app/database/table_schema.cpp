/*
 * Turns static table declarations into SQL text and checks values against them before a write. The
 * TableDecl constructor derives names, constraints, definitions and required flags once.
 * ColumnSpec and TableSchema read these by column index through pointers, so a declaration must
 * outlive them. ColumnValues holds the slots a write sets, and checkIntegrity() compares those
 * with the flags.
 */
#include "app/database/table_schema.h"

#include <QJsonDocument>

namespace orv {

namespace {

// Nothing is escaped, so a name must not contain a double quote itself.
QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

const char* typeText(SqlType t)
{
    switch (t) {
    case SqlType::Text: return "TEXT";
    case SqlType::Integer:
    case SqlType::Boolean: return "INTEGER";
    case SqlType::Real: return "REAL";
    case SqlType::Blob: return "BLOB";
    }
    return "TEXT";
}

}  // namespace

TableDecl::TableDecl(const char* sql, const char* tableCls, const char* rowCls, const char* companionCls,
                     bool rowid, std::vector<ColumnDecl> cols, const char* keyNames)
    : sqlName(QString::fromUtf8(sql)),
      tableClass(QString::fromUtf8(tableCls)),
      rowClass(QString::fromUtf8(rowCls)),
      companionClass(QString::fromUtf8(companionCls)),
      rowidSlot(rowid),
      columns(std::move(cols))
{
    // Runs first because the key lookup searches names, and the definitions loop needs both the
    // constraints and the keys.
    for (const ColumnDecl& c : columns) {
        names.push_back(QString::fromUtf8(c.name));
        jsonNames.push_back(QString::fromUtf8(c.jsonName));
        QString cons = QString::fromUtf8(c.constraint);
        // A boolean with its own constraint gets no CHECK; one without, such as done, gets CHECK
        // ("done" IN (0, 1)).
        if (c.type == SqlType::Boolean && cons.isEmpty())
            cons = QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(names.back());
        constraints.push_back(cons);
    }
    // Key names come as one comma-separated text: "source_id,target_id" in document_edges gives
    // keys {0, 1}.
    for (const QString& k : QString::fromUtf8(keyNames).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int i = indexOf(k.trimmed());
        Q_ASSERT(i >= 0);
        keys.push_back(i);
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDecl& c = columns[i];
        QString def = quoted(names[i]) + QLatin1Char(' ') + QLatin1String(typeText(c.type))
            + (c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        // Reads the first character, so defaultSql must not be a null pointer. "" means no
        // default, while "''" is a default of empty text.
        if (*c.defaultSql)
            def += QStringLiteral(" DEFAULT ") + QString::fromUtf8(c.defaultSql);
        if (!constraints[i].isEmpty())
            def += QLatin1Char(' ') + constraints[i];
        definitions.push_back(def);
        // SQLite fills in a lone INTEGER primary key that is left out, so an insert may omit it,
        // as with sync_guard.
        const bool soleIntegerKey = keys.size() == 1 && keys[0] == int(i) && c.type == SqlType::Integer;
        required.push_back(!c.nullable && !*c.defaultSql && !autoIncrement(int(i)) && !soleIntegerKey);
    }
}

int TableDecl::indexOf(const QString& sqlColumn) const
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == sqlColumn)
            return int(i);
    return -1;
}

bool TableDecl::autoIncrement(int column) const
{
    return constraints[size_t(column)].contains(QLatin1String("AUTOINCREMENT"));
}

QString ColumnSpec::reference(bool qualified) const
{
    if (!qualified)
        return quoted(name());
    return quoted(qualifier_) + QLatin1Char('.') + quoted(name());
}

bool ColumnValues::contains(const QString& sqlColumn) const
{
    for (const Entry& e : entries_)
        if (table_->names[size_t(e.column)] == sqlColumn)
            return true;
    return false;
}

// Gives an empty SqlValue both for an absent column and for one set to null; contains() tells the
// two apart.
SqlValue ColumnValues::value(const QString& sqlColumn) const
{
    for (const Entry& e : entries_)
        if (table_->names[size_t(e.column)] == sqlColumn)
            return e.value;
    return {};
}

QStringList ColumnValues::names() const
{
    QStringList out;
    for (const Entry& e : entries_)
        out << table_->names[size_t(e.column)];
    return out;
}

// Bit i stands for column i: title and status of meetings, columns 1 and 4, give 2 + 16 = 18. A
// table must stay within 64 columns, the width of the result.
quint64 ColumnValues::mask() const
{
    quint64 m = 0;
    for (const Entry& e : entries_)
        m |= quint64(1) << e.column;
    return m;
}

size_t qHash(const ColumnValues& v, size_t seed) noexcept
{
    size_t h = seed;
    for (const auto& e : v.entries())
        h = record::combine(h, record::combine(size_t(e.column), qHash(e.value)));
    return h;
}

// The base class needs the message before failures_ exists, so the lambda reads the parameter
// first and it is moved only afterwards.
IntegrityError::IntegrityError(const QString& companionText, std::vector<IntegrityFailure> failures)
    : AppException([&] {
          QString m = QStringLiteral("Sorry, ") + companionText + QStringLiteral(" cannot be used for that because: \n");
          for (const auto& f : failures)
              m += QStringLiteral("• ") + f.column + QStringLiteral(": ") + f.message + QLatin1Char('\n');
          return m;
      }()),
      failures_(std::move(failures))
{
}

// The first of several equal keys wins here, whereas toObject() keeps the last, since insert
// replaces.
QJsonValue OrderedJson::value(const QString& key) const
{
    for (const auto& [k, v] : fields_)
        if (k == key)
            return v;
    return QJsonValue(QJsonValue::Undefined);
}

QStringList OrderedJson::keys() const
{
    QStringList out;
    for (const auto& f : fields_)
        out << f.first;
    return out;
}

QJsonObject OrderedJson::toObject() const
{
    QJsonObject o;
    for (const auto& [k, v] : fields_)
        o.insert(k, v);
    return o;
}

QByteArray OrderedJson::toText() const
{
    QByteArray out = "{";
    bool first = true;
    for (const auto& [k, v] : fields_) {
        if (!first)
            out += ',';
        first = false;
        // Each scalar is written by Qt's own writer, inside a one-element array.
        QByteArray key = QJsonDocument(QJsonArray{k}).toJson(QJsonDocument::Compact);
        QByteArray val = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        out += key.mid(1, key.size() - 2) + ':' + val.mid(1, val.size() - 2);
    }
    out += '}';
    return out;
}

namespace record {

QString fieldText(const QByteArray& v)
{
    QStringList parts;
    parts.reserve(v.size());
    // The cast keeps bytes above 127 from turning negative where char is signed: 0xFF is written
    // as 255.
    for (char c : v)
        parts << QString::number(uchar(c));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QJsonValue fieldJson(const QByteArray& v)
{
    QJsonArray a;
    for (char c : v)
        a.append(int(uchar(c)));
    return a;
}

void throwNullField(const TableDecl& table, int column, const QString& key)
{
    throw RowMappingError(QStringLiteral("Null value in %1 for non-nullable column %2 (key %3)")
                              .arg(table.rowClass, table.jsonNames[size_t(column)], key));
}

}  // namespace record

TableSchema::TableSchema(const TableDecl& decl, const void* database, QString alias)
    : decl_(&decl), database_(database), alias_(std::move(alias))
{
    columns_.reserve(decl.columns.size());
    // nameInUse() reads decl_ and alias_, both set by now, so columns are qualified by the alias,
    // or by the table name without one.
    for (size_t i = 0; i < decl.columns.size(); ++i)
        columns_.emplace_back(decl_, int(i), nameInUse());
}

std::vector<ColumnSpec> TableSchema::keyColumns() const
{
    std::vector<ColumnSpec> out;
    for (int k : decl_->keys)
        out.push_back(columns_[size_t(k)]);
    return out;
}

QString TableSchema::createStatement() const
{
    QString s = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(decl_->sqlName) + QStringLiteral(" (");
    bool anyAuto = false;
    for (size_t i = 0; i < decl_->definitions.size(); ++i) {
        if (i)
            s += QStringLiteral(", ");
        s += decl_->definitions[i];
        anyAuto = anyAuto || decl_->autoIncrement(int(i));
    }
    // An AUTOINCREMENT column already carries PRIMARY KEY in its definition, and SQLite rejects a
    // second one.
    if (!anyAuto && !decl_->keys.empty()) {
        s += QStringLiteral(", PRIMARY KEY (");
        for (size_t k = 0; k < decl_->keys.size(); ++k) {
            if (k)
                s += QStringLiteral(", ");
            s += quoted(decl_->names[size_t(decl_->keys[k])]);
        }
        s += QLatin1Char(')');
    }
    s += QStringLiteral(");");
    return s;
}

QString TableSchema::selectList() const
{
    QStringList parts;
    for (const ColumnSpec& c : columns_) {
        // With alias m, title becomes "m"."title" AS "m.title", the key map() looks up for prefix
        // m.
        if (alias_.isEmpty())
            parts << quoted(c.name());
        else
            parts << c.reference(true) + QStringLiteral(" AS ") + quoted(alias_ + QLatin1Char('.') + c.name());
    }
    return parts.join(QStringLiteral(", "));
}

QString TableSchema::fromItem() const
{
    if (alias_.isEmpty())
        return quoted(decl_->sqlName);
    return quoted(decl_->sqlName) + QStringLiteral(" AS ") + quoted(alias_);
}

// Walks columns and entries together, so entries must be in ascending column order. A null in a
// NOT NULL column fails even if the column has a default, since SQLite applies DEFAULT to omitted
// columns. Missing columns count only when inserting, as an update may set just a few.
std::vector<IntegrityFailure> TableSchema::checkIntegrity(const ColumnValues& values, bool inserting) const
{
    std::vector<IntegrityFailure> out;
    const auto& entries = values.entries();
    size_t e = 0;
    for (size_t i = 0; i < decl_->columns.size(); ++i) {
        // With entries for columns 0 and 3, e rests at 1 while i is 1 and 2, so those two count as
        // absent.
        while (e < entries.size() && entries[e].column < int(i))
            ++e;
        const bool present = e < entries.size() && entries[e].column == int(i);
        if (present) {
            if (entries[e].value.isNull() && !decl_->columns[i].nullable)
                out.push_back({decl_->jsonNames[i], kNotNullableMessage});
        } else if (inserting && decl_->required[i]) {
            out.push_back({decl_->jsonNames[i], kRequiredMessage});
        }
    }
    return out;
}

// Combines the same three parts that operator== compares, so equal schemas hash alike.
size_t TableSchema::hash() const
{
    return record::combine(record::combine(::qHash(alias_), ::qHash(decl_->sqlName)), ::qHash(quintptr(database_)));
}

}  // namespace orv
