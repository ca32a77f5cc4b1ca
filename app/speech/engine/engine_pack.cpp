/*
 * Reads and writes packs, single files that hold many named entries, and lets callers address a
 * plain file and a pack entry through the same path type. A pack is an 8-byte magic, a
 * little-endian 32-bit count, one directory record per entry (16-bit name length, UTF-8 name,
 * 64-bit offset, 64-bit length), then the data. Nothing is cached: each lookup opens the file
 * again and walks the directory from the start. Failed reads throw EnginePackException, while the
 * stricter whole-file check returns its finding as text. The pack root at the end maps model roles
 * to numbered entries on top of these lookups.
 */
#include "app/speech/engine/engine_pack.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// Exactly 8 bytes with no terminating zero, so it must be compared and copied by length, never as
// a C string.
constexpr char kMagic[8] = {'O', 'R', 'V', 'T', 'P', 'K', '0', '1'};

// The offset counts from the start of the file, not from the end of the directory.
struct EntryLocation {
    quint64 offset = 0;
    quint64 length = 0;
};

// Reads the directory and finds the entry. nullopt: not a pack, or no such entry.
std::optional<EntryLocation> locate(QFile& file, const QString& entry, bool& isPack)
{
    // Turns true only once the whole directory has been walked; readEntry uses it to tell a
    // missing entry from a malformed file.
    isPack = false;
    const qint64 size = file.size();
    char magic[8];
    if (file.read(magic, 8) != 8 || memcmp(magic, kMagic, 8) != 0)
        return std::nullopt;
    uchar countBytes[4];
    if (file.read(reinterpret_cast<char*>(countBytes), 4) != 4)
        return std::nullopt;
    // The count is not limited here: one that is too large ends the loop at the first short read.
    const quint32 count = qFromLittleEndian<quint32>(countBytes);
    const QByteArray wanted = entry.toUtf8();
    std::optional<EntryLocation> found;
    for (quint32 i = 0; i < count; ++i) {
        uchar lenBytes[2];
        if (file.read(reinterpret_cast<char*>(lenBytes), 2) != 2)
            return std::nullopt;
        const quint16 nameLength = qFromLittleEndian<quint16>(lenBytes);
        const QByteArray name = file.read(nameLength);
        uchar loc[16];
        if (name.size() != nameLength || file.read(reinterpret_cast<char*>(loc), 16) != 16)
            return std::nullopt;
        // The bounds test below subtracts rather than adds, because offset + length could wrap.
        // With size 100, offset 90 and length 20, 20 > 10 rejects the file.
        EntryLocation l{qFromLittleEndian<quint64>(loc), qFromLittleEndian<quint64>(loc + 8)};
        // An entry reaching past the end makes the whole file not a pack.
        if (l.offset > quint64(size) || l.length > quint64(size) - l.offset)
            return std::nullopt;
        // The first of several equal names wins. The walk goes on after a match, so a bad later
        // record still rejects the file.
        if (!found && name == wanted)
            found = l;
    }
    isPack = true;
    return found;
}

void openPack(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw EnginePackException(QStringLiteral("cannot open ") + file.fileName() + QStringLiteral(": ") + file.errorString());
}

}  // namespace

QString EnginePath::text() const
{
    // Inverse of enginePathFromText: file "m.bin" with entry "a/4" gives "m.bin!/a/4".
    return entry.isEmpty() ? file : file + QStringLiteral("!/") + entry;
}

std::optional<std::pair<QString, QString>> splitPackPath(const QString& path)
{
    // The first "!/" separates the two parts, so a file path containing that pair itself would be
    // cut there.
    const int at = path.indexOf(QStringLiteral("!/"));
    if (at < 0)
        return std::nullopt;
    return std::make_pair(path.left(at), path.mid(at + 2));
}

EnginePath enginePathFromText(const QString& path)
{
    if (auto split = splitPackPath(path))
        return {split->first, split->second};
    return {path, {}};
}

namespace engine_pack {

// A missing file or a malformed pack gives false, but a file that exists and cannot be opened
// throws. The has... checks of EnginePackRoot inherit this.
bool hasEntry(const QString& packFile, const QString& entry)
{
    if (!QFileInfo::exists(packFile))
        return false;
    QFile file(packFile);
    openPack(file);
    bool isPack = false;
    return locate(file, entry, isPack).has_value();
}

QByteArray readEntry(const QString& packFile, const QString& entry)
{
    QFile file(packFile);
    openPack(file);
    bool isPack = false;
    auto where = locate(file, entry, isPack);
    if (!where)
        throw EnginePackException((isPack ? QStringLiteral("no entry ") : QStringLiteral("not an engine pack, entry "))
                                  + entry + QStringLiteral(" in ") + packFile);
    if (!file.seek(qint64(where->offset)))
        throw EnginePackException(QStringLiteral("cannot read ") + entry);
    QByteArray bytes = file.read(qint64(where->length));
    // A read may return fewer bytes than asked for, so a partial entry is refused instead of
    // handed on. An entry of length 0 passes and yields an empty array.
    if (quint64(bytes.size()) != where->length)
        throw EnginePackException(QStringLiteral("short entry ") + entry);
    return bytes;
}

// Reads only the directory, so asking for the size of a large entry does not load it.
qint64 entryLength(const QString& packFile, const QString& entry)
{
    QFile file(packFile);
    openPack(file);
    bool isPack = false;
    auto where = locate(file, entry, isPack);
    if (!where)
        throw EnginePackException(QStringLiteral("no entry ") + entry);
    return qint64(where->length);
}

// Unlike locate, this also refuses empty directories, duplicate or undecodable names, and
// overlapping data. The contents of the entries are not examined.
std::optional<QString> layoutProblem(const QString& packFile)
{
    QFile file(packFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("파일을 열지 못했습니다: ") + file.errorString();
    const quint64 size = quint64(file.size());
    const QString notAPack = QStringLiteral("음성 엔진 팩 형식이 아닙니다");
    char magic[8];
    uchar countBytes[4];
    if (file.read(magic, 8) != 8 || memcmp(magic, kMagic, 8) != 0
        || file.read(reinterpret_cast<char*>(countBytes), 4) != 4)
        return notAPack;
    // Twelve bytes have been read by now, so size - 12 below cannot wrap. A 48-byte file has room
    // for (48 - 12) / 18 = 2 records, so a count of 3 is refused before the loop.
    const quint32 count = qFromLittleEndian<quint32>(countBytes);
    // Each directory record takes at least 18 bytes.
    if (count == 0 || quint64(count) > (size - 12) / 18)
        return notAPack;
    // A pack holds a few dozen entries; a huge directory is no pack.
    if (count > 4096)
        return QStringLiteral("항목이 너무 많습니다 (%1개)").arg(count);
    struct Entry {
        QString name;
        quint64 offset, length;
    };
    std::vector<Entry> entries;
    QSet<QString> names;
    // Stateless makes a name that ends in the middle of a character an error, instead of carrying
    // its bytes over into the next name.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (quint32 i = 0; i < count; ++i) {
        uchar lenBytes[2];
        if (file.read(reinterpret_cast<char*>(lenBytes), 2) != 2)
            return notAPack;
        const quint16 nameLength = qFromLittleEndian<quint16>(lenBytes);
        const QByteArray raw = file.read(nameLength);
        uchar loc[16];
        if (raw.size() != nameLength || file.read(reinterpret_cast<char*>(loc), 16) != 16)
            return notAPack;
        const QString name = utf8.decode(raw);
        if (utf8.hasError() || name.isEmpty() || raw.contains('\0'))
            return QStringLiteral("항목 이름이 올바른 UTF-8 글자가 아닙니다");
        if (names.contains(name))
            return QStringLiteral("항목 %1이(가) 두 번 들어 있습니다").arg(name);
        names.insert(name);
        entries.push_back({name, qFromLittleEndian<quint64>(loc), qFromLittleEndian<quint64>(loc + 8)});
    }
    // The position after the last record is the first byte where data may lie; an entry starting
    // earlier would overlap the header or directory.
    const quint64 dataStart = quint64(file.pos());
    for (const Entry& e : entries) {
        if (e.offset < dataStart || e.offset > size || e.length > size - e.offset)
            return QStringLiteral("항목 %1이(가) 파일의 데이터 영역 밖에 있습니다").arg(e.name);
        // Only "a/7" may be empty; hasRecognizer and hasStreaming do not require it either.
        if (e.length == 0 && e.name != QStringLiteral("a/7"))
            return QStringLiteral("항목 %1이(가) 비어 있습니다").arg(e.name);
    }
    // Sorting by offset lets one pass find overlaps. The end sums below cannot wrap, since each
    // entry was already held within the file size.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    const Entry* furthest = nullptr;  // the entry reaching furthest so far
    for (const Entry& e : entries) {
        if (e.length == 0)
            continue;
        // Touching is allowed: after an entry covering 100 to 150, one at 150 passes and one at
        // 140 is reported.
        if (furthest && e.offset < furthest->offset + furthest->length)
            return QStringLiteral("항목 %1과(와) %2이(가) 겹칩니다").arg(furthest->name, e.name);
        if (!furthest || e.offset + e.length > furthest->offset + furthest->length)
            furthest = &e;
    }
    return std::nullopt;
}

void write(const QString& packFile, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    QByteArray head(kMagic, 8);
    // The argument's type decides how many bytes are written, hence the explicit casts at each
    // call.
    auto putLe = [&head](auto value) {
        uchar b[sizeof(value)];
        qToLittleEndian(value, b);
        head.append(reinterpret_cast<const char*>(b), sizeof(value));
    };
    putLe(quint32(entries.size()));
    // Offsets depend on the full directory size, so it is summed first, in UTF-8 bytes. Entries
    // "a/0" of 5 bytes and "a/1" of 7 give 12 + 2 * 21 = 54, hence offsets 54 and 59.
    qint64 directory = 12;
    for (const auto& [name, bytes] : entries)
        directory += 2 + name.toUtf8().size() + 16;
    quint64 offset = quint64(directory);
    for (const auto& [name, bytes] : entries) {
        const QByteArray n = name.toUtf8();
        putLe(quint16(n.size()));
        head.append(n);
        putLe(quint64(offset));
        putLe(quint64(bytes.size()));
        offset += quint64(bytes.size());
    }
    QFile file(packFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EnginePackException(QStringLiteral("cannot write ") + packFile);
    file.write(head);
    for (const auto& entry : entries)
        file.write(entry.second);
}

}  // namespace engine_pack

bool engineEntryExists(const EnginePath& path)
{
    if (!path.isPackEntry())
        return QFileInfo(path.file).isFile();
    return engine_pack::hasEntry(path.file, path.entry);
}

QByteArray readEngineBytes(const EnginePath& path)
{
    if (path.isPackEntry())
        return engine_pack::readEntry(path.file, path.entry);
    QFile file(path.file);
    if (!file.open(QIODevice::ReadOnly))
        throw EnginePackException(QStringLiteral("cannot open ") + path.file + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

QString readEngineText(const EnginePath& path)
{
    const QByteArray bytes = readEngineBytes(path);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInvalidToNull);
    QString text = decoder.decode(bytes);
    // Checked only after the assignment to QString, which is what runs the decoding.
    if (decoder.hasError())
        throw EnginePackException(QStringLiteral("malformed UTF-8 in ") + path.text());
    return text;
}

QStringList readEngineLines(const EnginePath& path)
{
    QString text = readEngineText(path);
    // The pair must be replaced first; otherwise each "\r\n" would become two line breaks and add
    // an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // Drops just the one empty piece after a final line break: "a\n\n" gives "a" and "", and empty
    // text gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

EnginePath EnginePackRoot::entry(const QString& folder, int number) const
{
    return {packFile_, folder + QLatin1Char('/') + QString::number(number)};
}

// Goes through offlineFiles, so a pack with only the alternative encoder entry also counts.
bool EnginePackRoot::hasRecognizer() const
{
    const auto f = offlineFiles();
    return engineEntryExists(f.encoder) && engineEntryExists(f.decoder) && engineEntryExists(f.joiner)
           && engineEntryExists(f.tokens);
}

bool EnginePackRoot::hasDiarizer() const
{
    for (int i = 0; i < 3; ++i)
        if (!engineEntryExists(entry(QStringLiteral("d"), i)))
            return false;
    return true;
}

bool EnginePackRoot::hasStreaming() const
{
    // The same entries streamFiles hands out, apart from "a/7".
    for (int n : {3, 0, 8, 1, 2, 6})
        if (!engineEntryExists(entry(QStringLiteral("a"), n)))
            return false;
    return true;
}

VqOfflineModelFiles EnginePackRoot::offlineFiles() const
{
    const QString a = QStringLiteral("a");
    EnginePath encoder = entry(a, 4);
    // Entry 5 is used only when 4 is absent and 5 is present. With neither, the path stays at 4,
    // and hasRecognizer then returns false.
    if (!engineEntryExists(encoder) && engineEntryExists(entry(a, 5)))
        encoder = entry(a, 5);
    return {encoder, entry(a, 1), entry(a, 2), entry(a, 6), entry(a, 7)};
}

// Only builds paths, without looking into the pack; hasStreaming tells whether they exist. Entries
// 1, 2, 6 and 7 are shared with offlineFiles.
VqStreamModelFiles EnginePackRoot::streamFiles() const
{
    const QString a = QStringLiteral("a");
    return {entry(a, 3), entry(a, 0), entry(a, 8), entry(a, 1), entry(a, 2), entry(a, 6), entry(a, 7)};
}

VqDiarModelFiles EnginePackRoot::diarFiles() const
{
    const QString d = QStringLiteral("d");
    return {entry(d, 0), entry(d, 1), entry(d, 2)};
}

}  // namespace orv
