/*
 * Converts stored values between SQLite's storage types and finds row values by column name. Each
 * conversion tests which alternative the variant holds and falls back to zero or an empty result
 * for NULL or unparsable input, without reporting it. Rows share one SqlColumns, whose index maps
 * a name to a position in the row's own values.
 */
#include "app/database/sql_value.h"

#include <QLocale>

namespace orv {

qint64 SqlValue::toInteger() const
{
    if (auto p = std::get_if<qint64>(&v_))
        return *p;
    if (auto p = std::get_if<double>(&v_))
        return qint64(*p);
    if (auto p = std::get_if<QString>(&v_)) {
        bool ok = false;
        // Parsing as an integer first keeps large numbers exact, which a double could round. "3.7"
        // fails here and becomes 3 below; "abc" becomes 0.
        qint64 n = p->trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return qint64(p->trimmed().toDouble());
    }
    if (auto p = std::get_if<QByteArray>(&v_))
        return p->trimmed().toLongLong();
    return 0;
}

double SqlValue::toReal() const
{
    if (auto p = std::get_if<double>(&v_))
        return *p;
    if (auto p = std::get_if<qint64>(&v_))
        return double(*p);
    if (auto p = std::get_if<QString>(&v_))
        return p->trimmed().toDouble();
    if (auto p = std::get_if<QByteArray>(&v_))
        return p->trimmed().toDouble();
    return 0.0;
}

QString SqlValue::toText() const
{
    if (auto p = std::get_if<QString>(&v_))
        return *p;
    if (auto p = std::get_if<qint64>(&v_))
        return QString::number(*p);
    // Writes the fewest digits that read back as the same double, so 0.1 gives "0.1".
    if (auto p = std::get_if<double>(&v_))
        return QString::number(*p, 'g', QLocale::FloatingPointShortest);
    if (auto p = std::get_if<QByteArray>(&v_))
        return QString::fromUtf8(*p);
    return {};
}

QByteArray SqlValue::toBlob() const
{
    if (auto p = std::get_if<QByteArray>(&v_))
        return *p;
    if (isNull())
        return {};
    return toText().toUtf8();
}

QString SqlValue::debugText() const
{
    if (isNull())
        return QStringLiteral("null");
    if (isText())
        return QLatin1Char('\'') + std::get<QString>(v_) + QLatin1Char('\'');
    if (isBlob())
        return QStringLiteral("x'") + QString::fromLatin1(std::get<QByteArray>(v_).toHex()) + QLatin1Char('\'');
    return toText();
}

size_t qHash(const SqlValue& v, size_t seed) noexcept
{
    // Must agree with operator==, which also compares the alternative: integer 1 and real 1.0 are
    // different keys.
    const auto& s = v.storage();
    switch (s.index()) {
    case 0: return ::qHash(0, seed);
    case 1: return ::qHash(std::get<qint64>(s), seed);
    case 2: return ::qHash(std::get<double>(s), seed);
    case 3: return ::qHash(std::get<QString>(s), seed);
    default: return ::qHash(std::get<QByteArray>(s), seed ^ 0x9e37);
    }
}

SqlColumns::SqlColumns(QStringList n) : names(std::move(n))
{
    index.reserve(names.size());
    // For columns a, b, a the index maps a to 2, while at(0) still reaches the first.
    for (int i = 0; i < names.size(); ++i)
        index.insert(names[i], i);  // a later duplicate name wins, as in SQLite rows
}

const SqlValue* SqlRow::find(const QString& name) const
{
    auto it = columns_->index.constFind(name);
    if (it == columns_->index.constEnd())
        return nullptr;
    // The pointer refers into this row and must not outlive it.
    return &values_[size_t(it.value())];
}

SqlValue SqlRow::value(const QString& name) const
{
    const SqlValue* v = find(name);
    // A missing column and a stored NULL look alike here; find() tells them apart.
    return v ? *v : SqlValue();
}

}  // namespace orv
