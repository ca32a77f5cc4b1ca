#pragma once

// The engine pack "engine.tpk": one file holding every model, table and
// settings file of the second speech engine, read in place by entry name.
// Layout: "ORVTPK01", u32 entry count, then per entry u16 name length, the
// UTF-8 name, u64 offset and u64 length (little-endian); data anywhere after.

#include "app/core/app_exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orv {

// Unreadable or malformed pack or entry text.
ORV_DECLARE_EXCEPTION(EnginePackException, AppException)

// A model, table or settings file: a plain file (entry empty) or an entry of a
// pack file. Carried as the pair so a folder name holding "!/" is no problem.
struct EnginePath {
    QString file;
    QString entry;

    bool isPackEntry() const { return !entry.isEmpty(); }
    // Display form: the file, or the file, "!/" and the entry.
    QString text() const;
    bool operator==(const EnginePath&) const = default;
};

// Text form to pair, split at the first "!/"; none for a plain path.
std::optional<std::pair<QString, QString>> splitPackPath(const QString& path);
EnginePath enginePathFromText(const QString& path);

namespace engine_pack {
// Whether the pack holds the entry; false for a file that is not a pack.
// File system failures other than a missing file raise EnginePackException.
bool hasEntry(const QString& packFile, const QString& entry);
QByteArray readEntry(const QString& packFile, const QString& entry);
qint64 entryLength(const QString& packFile, const QString& entry);
// Why the file cannot serve as a pack, in words for the user, or none: it
// must be a pack whose entries have valid, distinct UTF-8 names and lie
// inside the file after the directory without overlapping, and every entry
// but the optional hot-word vocabulary (a/7) must hold data.
std::optional<QString> layoutProblem(const QString& packFile);
// Writes a pack (tests and tools).
void write(const QString& packFile, const std::vector<std::pair<QString, QByteArray>>& entries);
}  // namespace engine_pack

bool engineEntryExists(const EnginePath& path);
QByteArray readEngineBytes(const EnginePath& path);
// Strict UTF-8; a malformed sequence raises EnginePackException.
QString readEngineText(const EnginePath& path);
// Split at "\n", "\r\n" and "\r"; a final line ending adds no empty line.
QStringList readEngineLines(const EnginePath& path);

struct VqOfflineModelFiles {
    EnginePath encoder, decoder, joiner, tokens, vocabulary;
    bool operator==(const VqOfflineModelFiles&) const = default;
};
struct VqStreamModelFiles {
    EnginePath encoder, preprocessor, settings, decoder, joiner, tokens, vocabulary;
    bool operator==(const VqStreamModelFiles&) const = default;
};
struct VqDiarModelFiles {
    EnginePath segmentation, embedding, settings;
    bool operator==(const VqDiarModelFiles&) const = default;
};

class EnginePackRoot {
public:
    explicit EnginePackRoot(QString packFile) : packFile_(std::move(packFile)) {}
    const QString& packFile() const { return packFile_; }
    // The pack file's path followed by "!".
    QString path() const { return packFile_ + QLatin1Char('!'); }
    EnginePath entry(const QString& folder, int number) const;

    bool hasRecognizer() const;
    bool hasDiarizer() const;
    bool hasStreaming() const;
    VqOfflineModelFiles offlineFiles() const;
    VqStreamModelFiles streamFiles() const;
    VqDiarModelFiles diarFiles() const;
    bool operator==(const EnginePackRoot&) const = default;

private:
    QString packFile_;
};

class EnginePackStore {
public:
    explicit EnginePackStore(QString speechDir) : speechDir_(std::move(speechDir)) {}
    QString packFile() const { return speechDir_ + QStringLiteral("/engine.tpk"); }
    template <typename Test> std::optional<EnginePackRoot> findRoot(Test test) const
    {
        EnginePackRoot root(packFile());
        if (test(root))
            return root;
        return std::nullopt;
    }

private:
    QString speechDir_;
};

}  // namespace orv
