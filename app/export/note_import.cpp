/*
 * Imports a note file as a new meeting: it checks size and lock, unpacks into a staging folder,
 * stores the rows in one transaction and then moves the recordings into place. Nothing reaches the
 * database before the archive has been read and type-checked, and a failed move deletes the new
 * meeting again. The unpacking runs through offThread in readAndStage, which reads entries with
 * ZipReader. Archive trouble travels as ArchiveReadError, and importNoteFile turns it into a
 * password error for a locked file or a general message for a plain one. The staging folder is
 * removed on success and on failure.
 */
#include "app/export/note_import.h"

#include "app/core/time_text.h"
#include "app/database/meeting_repository.h"
#include "app/database/recording_folder.h"
#include "app/database/summary_repository.h"
#include "app/export/off_thread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <zip.h>

namespace orv {

namespace {

// A failure of the archive layer itself (opening, decrypting, inflating) or
// of decoding note.json; how it is reported depends on the file's lock.
ORV_DECLARE_EXCEPTION(ArchiveReadError, AppException)

const QString kStagingPrefix = QStringLiteral(".import-");
// 1 MiB, the buffer size for inflating and for checking authentication codes, so memory use does
// not grow with the length of a recording.
constexpr qint64 kChunk = 1 << 20;

// Owns one libzip handle for its lifetime. Copying is disabled because two owners would discard
// the same handle twice.
class ZipReader {
public:
    // Opening does not test the password; a wrong one shows up when an entry is read.
    ZipReader(const QString& path, const std::optional<QString>& password)
    {
        int code = 0;
        za_ = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &code);
        if (!za_) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw ArchiveReadError(text);
        }
        if (password && !password->isEmpty()) {
            // Kept besides libzip's own copy because authentic() derives keys from it.
            password_ = password->toUtf8();
            zip_set_default_password(za_, password_.constData());
        }
    }
    ~ZipReader()
    {
        // The archive is only read, so it is discarded rather than closed; there is nothing to
        // write back.
        if (za_)
            zip_discard(za_);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::optional<zip_uint64_t> find(const QString& name) const
    {
        // Flags 0 ask for an exact match including case, so "Note.json" is not found as
        // "note.json".
        const zip_int64_t i = zip_name_locate(za_, name.toUtf8().constData(), 0);
        if (i < 0)
            return std::nullopt;
        return zip_uint64_t(i);
    }

    // Streams the entry's inflated bytes to `sink`, refusing an entry whose
    // declared size is above `cap` and one that inflates to more than it
    // declares. The sink returns false to stop early.
    void read(zip_uint64_t index, const QString& name, qint64 cap,
              const std::function<bool(const char*, qint64)>& sink) const
    {
        zip_stat_t st;
        zip_stat_init(&st);
        // Without a declared size neither the cap nor the final length check would work, so such
        // an entry is refused.
        if (zip_stat_index(za_, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
            throw ArchiveReadError(name + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(za_)));
        // Checked before the entry is opened, so an oversized one costs no inflating.
        if (st.size > zip_uint64_t(cap))
            throw FormatException(name + QStringLiteral("이(가) 너무 큽니다 (") + QString::number(st.size) +
                                  QStringLiteral(" 바이트)"));
        zip_file_t* file = zip_fopen_index(za_, index, 0);
        if (!file) {
            // The two lock errors get their own exception, which passes the ArchiveReadError
            // handlers untouched and reaches the caller as a password problem.
            const int code = zip_error_code_zip(zip_get_error(za_));
            if (code == ZIP_ER_NOPASSWD)
                throw NotePasswordException(false);
            if (code == ZIP_ER_WRONGPASSWD)
                throw NotePasswordException(true);
            throw ArchiveReadError(name + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(za_)));
        }
        // Closes the entry on each way out, including an exception thrown by the sink.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owned(file, &zip_fclose);
        QByteArray buffer(kChunk, Qt::Uninitialized);
        zip_uint64_t total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            // The full length has arrived and only the CRC comparison failed, in an entry that
            // stores no CRC. It is accepted if its authentication code proves right; otherwise the
            // error is thrown below.
            if (n < 0 && total == st.size && isAe2CrcError(file, st) && authentic(index, st))
                break;
            if (n < 0)
                throw ArchiveReadError(name + QStringLiteral(": ") + QString::fromUtf8(zip_file_strerror(file)));
            if (n == 0)
                break;
            // Counted before the sink sees the data: if 100 bytes are declared and a chunk brings
            // the total to 101, that chunk is not passed on.
            total += zip_uint64_t(n);
            if (total > st.size)
                throw FormatException(name + QStringLiteral("의 압축을 푼 크기가 적힌 크기보다 큽니다"));
            if (!sink(buffer.constData(), n))
                return;
        }
        // Catches an entry that ends early. An early stop by the sink returns above and skips this
        // test.
        if (total != st.size)
            throw ArchiveReadError(name + QStringLiteral("의 압축을 푼 크기가 적힌 크기와 다릅니다"));
    }

    // Gives -1 when the size is unknown. stageTrack's size cap lets that pass, and read() then
    // refuses the entry.
    qint64 declaredSize(zip_uint64_t index) const
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
            return -1;
        return st.size > zip_uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                            : qint64(st.size);
    }

private:
    // WinZip AES "AE-2" entries store no CRC (0) and rely on their
    // authentication code alone, yet libzip still compares the CRC at the end.
    static bool isAe2CrcError(zip_file_t* file, const zip_stat_t& st)
    {
        // All conditions have to hold, so a CRC mismatch in an entry that does store a nonzero CRC
        // remains an error.
        return zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC && (st.valid & ZIP_STAT_CRC) &&
               st.crc == 0 && st.encryption_method == ZIP_EM_AES_256;
    }

    // Checks the entry's authentication code (HMAC-SHA1 over the encrypted
    // bytes, keys from PBKDF2-SHA1 of the password and the entry's salt).
    bool authentic(zip_uint64_t index, const zip_stat_t& st) const
    {
        // An encrypted entry is laid out as salt, password verifier, ciphertext, code. The
        // overhead is 16 + 2 + 10 = 28 bytes, so a compressed size of 128 means 100 encrypted
        // bytes.
        constexpr qint64 kSalt = 16, kVerifier = 2, kCode = 10, kKey = 32;
        if (password_.isEmpty() || !(st.valid & ZIP_STAT_COMP_SIZE) ||
            st.comp_size < zip_uint64_t(kSalt + kVerifier + kCode))
            return false;
        // A second handle on the same entry that yields the stored bytes without decrypting them;
        // read() keeps its own handle and position.
        zip_file_t* raw = zip_fopen_index(za_, index, ZIP_FL_ENCRYPTED);
        if (!raw)
            return false;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owned(raw, &zip_fclose);
        // zip_fread may return less than asked, so this loops until n bytes are there. An empty
        // array stands for an error or an early end.
        auto readExactly = [raw](qint64 n) {
            QByteArray out(qsizetype(n), Qt::Uninitialized);
            qint64 got = 0;
            while (got < n) {
                const zip_int64_t r = zip_fread(raw, out.data() + got, zip_uint64_t(n - got));
                if (r <= 0)
                    return QByteArray();
                got += r;
            }
            return out;
        };
        const QByteArray salt = readExactly(kSalt);
        const QByteArray verifier = readExactly(kVerifier);
        if (salt.isEmpty() || verifier.isEmpty())
            return false;
        // Derives 66 bytes: 0 to 31 are the encryption key, 32 to 63 the HMAC key and 64 to 65 the
        // verifier.
        const QByteArray keys =
            QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, password_, salt, 1000, 2 * kKey + kVerifier);
        // A verifier that differs means another password, and the ciphertext need not be read.
        if (keys.mid(2 * kKey, kVerifier) != verifier)
            return false;
        QMessageAuthenticationCode mac(QCryptographicHash::Sha1, keys.mid(kKey, kKey));
        // The code covers the ciphertext alone, so salt, verifier and the code itself are taken
        // off the length.
        qint64 left = qint64(st.comp_size) - kSalt - kVerifier - kCode;
        while (left > 0) {
            const QByteArray chunk = readExactly(std::min<qint64>(left, kChunk));
            if (chunk.isEmpty())
                return false;
            mac.addData(chunk);
            left -= chunk.size();
        }
        const QByteArray code = readExactly(kCode);
        // HMAC-SHA1 gives 20 bytes, of which the entry stores the first 10.
        return !code.isEmpty() && mac.result().left(kCode) == code;
    }

    zip_t* za_ = nullptr;
    QByteArray password_;
};

// Result of the unpacking, before anything is stored. The track paths point into the staging
// folder and hold until it is removed; `dropped` lists the entry names whose header was refused.
struct StagedNote {
    NoteContent content;
    std::vector<std::pair<AudioSource, QString>> tracks;  // staged file per source
    QStringList dropped;
};

// Failures here are ArchiveReadError and not FormatException, so that for a locked file unreadable
// content is reported as a password failure.
QJsonObject decodeNoteJson(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion happens on assignment to the QString, so hasError() has a meaning only after
    // this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ArchiveReadError(QStringLiteral("note.json이 UTF-8이 아닙니다"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ArchiveReadError(QStringLiteral("note.json: ") + error.errorString());
    if (!doc.isObject())
        throw ArchiveReadError(QStringLiteral("note.json이 객체가 아닙니다"));
    return doc.object();
}

// Unpacks one track into the staging folder; false when its header is not
// that of a recording (the file is then removed).
bool stageTrack(const ZipReader& zip, zip_uint64_t index, const QString& name, const QString& target,
                const NoteImportLimits& limits, const QString& diskRoot)
{
    const qint64 declared = zip.declaredSize(index);
    if (declared > limits.maxTrackBytes)
        throw FormatException(name + QStringLiteral("이(가) 너무 큽니다 (") + QString::number(declared) +
                              QStringLiteral(" 바이트)"));
    // bytesAvailable() gives -1 when the volume cannot be queried, and the check is then skipped.
    // Otherwise the track plus the reserve must fit: 100 MB with a reserve of 50 MB needs 150 MB
    // free.
    const qint64 available = QStorageInfo(diskRoot).bytesAvailable();
    if (available >= 0 && declared + limits.spareDiskBytes > available)
        throw FormatException(QStringLiteral("저장 공간이 부족해 ") + name + QStringLiteral("을(를) 풀 수 없습니다"));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FormatException(target + QStringLiteral(": ") + out.errorString());
    QByteArray head;
    bool headerChecked = false;
    bool headerOk = false;
    zip.read(index, name, limits.maxTrackBytes, [&](const char* data, qint64 n) {
        // The header may arrive in several pieces, so it is collected until 44 bytes are there.
        // With 10 bytes in hand the next piece adds at most 34. The pieces are written to the file
        // meanwhile, so nothing is lost.
        if (!headerChecked) {
            head.append(data, qsizetype(std::min<qint64>(n, 44 - head.size())));
            if (head.size() >= 44) {
                headerChecked = true;
                headerOk = isRecordingWavHeader(head);
                if (!headerOk)
                    return false;
            }
        }
        if (out.write(data, n) != n)
            throw FormatException(target + QStringLiteral(": ") + out.errorString());
        return true;
    });
    // Reached undecided when the entry has fewer than 44 bytes; the header test then fails on the
    // length.
    if (!headerChecked)
        headerOk = isRecordingWavHeader(head);
    // Closing flushes buffered data, so the error check further down also sees a disk that filled
    // up at the end.
    out.close();
    if (!headerOk) {
        QFile::remove(target);
        return false;
    }
    if (out.error() != QFileDevice::NoError)
        throw FormatException(target + QStringLiteral(": ") + out.errorString());
    return true;
}

// The reader is created and destroyed within this call, so its libzip handle stays on the thread
// that runs it.
StagedNote readAndStage(const QString& path, const std::optional<QString>& password, const QString& staging,
                        const NoteImportLimits& limits, const QString& diskRoot)
{
    ZipReader zip(path, password);
    const std::optional<zip_uint64_t> noteIndex = zip.find(QString::fromLatin1(kNoteJsonEntry));
    if (!noteIndex)
        throw FormatException(QStringLiteral("노트 파일이 아닙니다 (note.json 없음)"));
    QByteArray json;
    // note.json is read before the tracks, so a wrong password or a broken note ends the import
    // before large data is unpacked.
    zip.read(*noteIndex, QString::fromLatin1(kNoteJsonEntry), limits.maxNoteJsonBytes,
             [&json](const char* data, qint64 n) {
                 json.append(data, qsizetype(n));
                 return true;
             });
    StagedNote staged;
    staged.content = parseNoteObject(decodeNoteJson(json), nowMs());
    json.clear();

    // Looks up the known track names and ignores other entries. File names on disk come from
    // trackEntryName, not from the archive.
    for (AudioSource source : kAudioSources) {
        const QString name = trackEntryName(source);
        const std::optional<zip_uint64_t> index = zip.find(name);
        if (!index)
            continue;
        // Created at the first track found, so a note without recordings makes no staging folder.
        if (!QDir().mkpath(staging))
            throw FormatException(staging + QStringLiteral(": 폴더를 만들 수 없습니다"));
        const QString target = QDir(staging).filePath(name);
        // note.json opened, so the password was right: a failure here is the file's.
        bool kept = false;
        try {
            kept = stageTrack(zip, *index, name, target, limits, diskRoot);
        } catch (const ArchiveReadError& e) {
            // Left as ArchiveReadError, importNoteFile would report this as a wrong password for a
            // locked file.
            throw FormatException(e.message());
        }
        // A track with an unsuitable header does not stop the import; its name goes back to the
        // caller.
        if (kept)
            staged.tracks.emplace_back(source, target);
        else
            staged.dropped << name;
    }
    return staged;
}

bool readHead(const QString& path, QByteArray& head, qint64& size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    size = file.size();
    // 16 bytes cover the flag isEncryptedZip looks at. A shorter file gives a shorter head and
    // counts as not encrypted.
    head = file.read(16);
    return true;
}

// Runs inside the transaction opened by importNoteFile. The meeting row goes in first because the
// other rows refer to its id.
void writeRows(SqlSession& s, const AppDatabase& db, const QString& id, const NoteContent& c,
               const std::optional<QString>& workspace)
{
    const qint64 now = nowMs();
    // The set of sources comes from the segments, not from the tracks that were unpacked.
    AudioSourceSet sources;
    for (const SegmentDraft& seg : c.segments)
        sources.insert(seg.source);
    MeetingsCompanion meeting = MeetingsCompanion::insert(id, c.title, c.startedAt, encodeAudioSources(sources));
    meeting.status = QStringLiteral("ended");
    if (c.endedAt)
        meeting.endedAt = *c.endedAt;
    meeting.language = c.language;
    meeting.memo = c.memo;
    meeting.participants = c.participants;
    meeting.origin = QStringLiteral("received");
    meeting.syncWs = workspace;
    s.insert(db.meetings(), meeting);

    for (const SegmentDraft& seg : c.segments) {
        auto row = TranscriptSegmentsCompanion::insert(id, audioSourceName(seg.source), seg.startMs, seg.endMs,
                                                       seg.text, now);
        // Without speaker data in the note the column is left unset instead of being given an
        // empty value.
        if (c.speakerAware)
            row.speaker = seg.speaker;
        s.insert(db.transcriptSegments(), row);
    }
    // With OrIgnore a name that collides with an existing row is skipped and the first one stays.
    if (c.speakerAware)
        for (const auto& [key, name] : c.speakers)
            s.insert(db.meetingSpeakers(), MeetingSpeakersCompanion::insert(id, key, name), InsertMode::OrIgnore);

    // Marks get fresh ids, and a negative time such as -500 is stored as 0.
    auto addMark = [&](const QString& kind, qint64 at, const QString& content, std::optional<qint64> end) {
        auto row = NoteMarksCompanion::insert(newUuid(), id, kind, at < 0 ? 0 : at, now, now);
        row.endMs = end;
        row.content = content.trimmed();
        s.insert(db.noteMarks(), row);
    };
    // The sender's start position becomes an ordinary bookmark. A position of 0 is the beginning
    // anyway and adds none.
    if (c.startAt && *c.startAt > 0)
        addMark(QStringLiteral("bookmark"), *c.startAt, QStringLiteral("공유한 사람이 정한 시작 위치"), std::nullopt);
    for (const NoteMark& m : c.marks)
        addMark(m.kind, m.atMs, m.content, m.endMs);

    if (c.summary) {
        MeetingSummariesCompanion sum;
        // Empty notes are treated like missing ones, and the fields describing how they were made
        // are then left unset too.
        if (c.summary->notes && !c.summary->notes->isEmpty()) {
            sum.notes = *c.summary->notes;
            sum.usedMapReduce = false;
            sum.chunkCount = qint64(0);
            sum.segmentCount = qint64(c.segments.size());
        }
        if (c.summary->brief && !c.summary->brief->isEmpty())
            sum.brief = *c.summary->brief;
        // Back to compact JSON text, the form in which noteJsonBytes later copies the column into
        // a file.
        if (c.summary->keywords)
            sum.keywords = QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(*c.summary->keywords)).toJson(QJsonDocument::Compact));
        sum.status = QStringLiteral("done");
        sum.completedAt = now;
        // Takes the running session, so the summary is committed together with the meeting.
        SummaryRepository::upsertIn(s, db, id, QStringLiteral("done"), sum);
    }
}

}  // namespace

// Accepts one exact layout: 16-bit mono PCM at 16000 Hz with the data chunk right after the format
// chunk. The derived fields must agree: 1 channel of 16 bits is 2 bytes a frame, and 16000 frames
// make 32000 bytes a second. The two length fields at 4 and 40 are not compared.
bool isRecordingWavHeader(const QByteArray& head)
{
    if (head.size() < 44)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    auto u16 = [p](int at) { return qFromLittleEndian<quint16>(p + at); };
    auto u32 = [p](int at) { return qFromLittleEndian<quint32>(p + at); };
    return head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt " && u32(16) == 16 && u16(20) == 1 &&
           u16(22) == 1 && u32(24) == 16000 && u32(28) == 32000 && u16(32) == 2 && u16(34) == 16 &&
           head.mid(36, 4) == "data";
}

NoteImporter::NoteImporter(std::shared_ptr<MeetingRepository> meetings, QString recordingsDir,
                           NoteImportLimits limits)
    : meetings_(std::move(meetings)), recordingsDir_(std::move(recordingsDir)), limits_(limits)
{
}

// Clears folders left by a run that ended before its guard could. It matches by prefix and would
// also take the folder of a running import, so call it when none is in progress.
void NoteImporter::removeStaleStaging(const QString& recordingsDir)
{
    QDir root(recordingsDir);
    // The prefix starts with a dot, so on Unix the folders are listed only with QDir::Hidden.
    const QStringList leftovers =
        root.entryList({kStagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : leftovers)
        QDir(root.filePath(name)).removeRecursively();
}

QCoro::Task<NoteImportResult> NoteImporter::importNoteFile(QString path, std::optional<QString> password)
{
    QByteArray head;
    qint64 size = 0;
    if (!readHead(path, head, size))
        throw FormatException(QStringLiteral("파일을 열 수 없습니다"));
    // Tested before libzip opens the file.
    if (size > limits_.maxFileBytes)
        throw FormatException(QStringLiteral("파일이 너무 큽니다 (") + QString::number(size) + QStringLiteral(" 바이트)"));
    const bool encrypted = isEncryptedZip(head);
    const bool given = password && !password->isEmpty();
    // Asks for the password before anything is created on disk.
    if (encrypted && !given)
        throw NotePasswordException(false);

    if (!QDir().mkpath(recordingsDir_))
        throw FormatException(recordingsDir_ + QStringLiteral(": 폴더를 만들 수 없습니다"));
    // Staging lies inside the recordings folder so that the later move can be a plain rename on
    // the same volume. The fresh id keeps two imports apart.
    const QString staging = QDir(recordingsDir_).filePath(kStagingPrefix + newUuid());
    // Its destructor runs when the coroutine ends, also through an exception. Tracks already moved
    // out are not affected.
    struct StagingGuard {
        QString dir;
        ~StagingGuard() { QDir(dir).removeRecursively(); }
    } guard{staging};

    std::optional<StagedNote> staged;
    std::optional<bool> passwordFailure;  // set for an archive failure of a locked file
    std::optional<QString> plainFailure;
    try {
        auto reading = offThread([path, password, staging, limits = limits_, root = recordingsDir_] {
            return readAndStage(path, password, staging, limits, root);
        });
        staged = co_await reading;
    } catch (const ArchiveReadError& e) {
        // A locked file without a password was refused above, so `given` is true here and the
        // failure is reported as a wrong password.
        if (encrypted)
            passwordFailure = given;
        else
            plainFailure = e.message();
    }
    if (passwordFailure)
        throw NotePasswordException(*passwordFailure);
    if (plainFailure) {
        // The technical cause goes to the log, while the user gets a message that says what to do.
        qWarning().noquote() << "[import]" << path << ":" << *plainFailure;
        throw FormatException(QStringLiteral("노트 파일이 아니거나 손상된 파일입니다. 보낸 사람에게 .sknote 파일을 다시 받아 가져오세요"));
    }

    // A new id on each import, so importing the same file twice makes two meetings.
    const QString id = newUuid();
    const AppDatabase* db = &meetings_->database();
    // Only the content is moved out; tracks and dropped are still needed below.
    const NoteContent content = std::move(staged->content);
    const std::optional<QString> workspace = meetings_->workspaceForNewRows();
    // The closure holds its own copies of the id, content and workspace, so it does not refer to
    // locals of this coroutine.
    auto writing = meetings_->database().transaction(
        [db, id, content, workspace](SqlSession& s) { writeRows(s, *db, id, content, workspace); });
    co_await writing;

    // After the commit: the staged tracks move into the meeting's folder; a
    // failure here takes the new meeting back out.
    std::optional<QString> moveFailure;
    // Declared outside the try block so that the cleanup can tell whether a folder had been
    // determined.
    QString meetingDir;
    try {
        meetingDir = RecordingFolder(recordingsDir_).dirFor(id);
        if (!staged->tracks.empty() && !QDir().mkpath(meetingDir))
            throw FormatException(meetingDir + QStringLiteral(": 폴더를 만들 수 없습니다"));
        for (const auto& [source, file] : staged->tracks) {
            const QString target = QDir(meetingDir).filePath(trackEntryName(source));
            // QFile::rename does not replace an existing file, so a leftover target has to go
            // first.
            QFile::remove(target);
            if (!QFile::rename(file, target))
                throw FormatException(target + QStringLiteral(": 녹음 파일을 옮기지 못했습니다"));
        }
    } catch (const AppException& e) {
        // Only noted here, because co_await is not allowed inside a catch handler and the cleanup
        // below has to wait for the database.
        moveFailure = e.toString();
    }
    if (moveFailure) {
        // An empty path would make QDir mean the current directory, and its contents would be
        // deleted.
        if (!meetingDir.isEmpty())
            QDir(meetingDir).removeRecursively();
        auto removing = meetings_->database().deleteWhere(meetings_->database().meetings(),
                                                          QStringLiteral("\"id\" = ?"), {id});
        co_await removing;
        throw FormatException(*moveFailure);
    }
    // The dropped names go back with the id, so the caller can tell which recordings were left
    // out.
    co_return NoteImportResult{id, staged->dropped};
}

}  // namespace orv
