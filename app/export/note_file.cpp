/*
 * Packs a stored meeting into a ZIP archive holding note.json and, on request, its recordings, and
 * turns a decoded note object back into NoteContent. Both public writer calls gather a ZipEntry
 * list in entriesFor, awaiting the database reads, and then hand the blocking archive work to
 * offThread. writeZipFile and zipToBytes differ in where the archive ends up and share
 * fillAndClose, which takes over the open handle. libzip reads its sources at zip_close, so the
 * entry list has to stay alive until then. JSON is written by hand to fix the key order, while
 * parsing looks keys up by name.
 */
#include "app/export/note_file.h"

#include "app/database/summary_repository.h"
#include "app/meeting/meeting_recorder.h"

#include "app/export/off_thread.h"
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <memory>
#include <zip.h>

namespace orv {

// The flag picks the message and stays readable, so a caller can tell a missing password (false)
// from one that did not fit (true).
NotePasswordException::NotePasswordException(bool wrongPassword)
    : AppException(wrongPassword ? QStringLiteral("비밀번호가 맞지 않습니다")
                                 : QStringLiteral("비밀번호가 필요한 노트 파일입니다")),
      wrongPassword_(wrongPassword)
{
}

// The writer stores tracks under this name and the importer looks them up by it, so a change here
// also changes which entries of existing files are found.
QString trackEntryName(AudioSource source)
{
    return audioSourceName(source) + QStringLiteral(".wav");
}

// --- writing archives --------------------------------------------------------

namespace {

// Declared inside this file's unnamed namespace, so code elsewhere can catch it just as
// AppException.
ORV_DECLARE_EXCEPTION(ArchiveWriteException, AppException)

QString zipErrorText(zip_error_t* error)
{
    // The C string belongs to the error object; fromUtf8 copies it, so the result outlives
    // zip_error_fini and zip_discard.
    return QString::fromUtf8(zip_error_strerror(error));
}

// Takes the text from the archive's own error state, so it has to run while the handle is still
// open. fillAndClose discards the archive in its handler, after this message has been built.
[[noreturn]] void failWith(zip_t* za, const QString& what)
{
    throw ArchiveWriteException(what + QStringLiteral(": ") + zipErrorText(zip_get_error(za)));
}

// Registers the entries and their settings; compressing and encrypting happen later, in zip_close.
// Throws on the first entry that fails and leaves discarding the archive to fillAndClose.
void addEntries(zip_t* za, const std::vector<ZipEntry>& entries, const QString& password)
{
    // libzip keeps its own copy of the password per entry, so this buffer may go when the function
    // returns, although zip_close runs later.
    const QByteArray secret = password.toUtf8();
    for (const ZipEntry& entry : entries) {
        // An entry with a path is streamed from disk and its bytes are ignored. The final 0 of
        // zip_source_buffer means libzip neither copies nor frees the data, so entry.bytes must
        // stay unchanged until the archive is closed. The two zeros of zip_source_file mean from
        // the start to the end of the file.
        zip_source_t* source = entry.filePath.isEmpty()
                                   ? zip_source_buffer(za, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0)
                                   : zip_source_file(za, entry.filePath.toLocal8Bit().constData(), 0, 0);
        if (!source)
            failWith(za, entry.name);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so
        // the last one in the list wins.
        const zip_int64_t index = zip_file_add(za, entry.name.toUtf8().constData(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source once zip_file_add has succeeded. After a failure it is
            // still ours and has to be freed here; freeing it after a success would release it
            // twice.
            zip_source_free(source);
            failWith(za, entry.name);
        }
        const auto i = zip_uint64_t(index);
        // Recordings hardly deflate: the fastest level keeps a long meeting's
        // export near the archiver's time at almost the same size.
        const zip_uint32_t level = entry.filePath.isEmpty() ? 0 : 1;
        // Level 0 is libzip's default level, not "no compression". The Unix mode belongs in the
        // upper 16 bits of the attributes: 0100644 is 0x81A4, a regular file with rw-r--r--, and
        // becomes 0x81A40000 after the shift.
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, level) < 0 ||
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16) < 0)
            failWith(za, entry.name);
        // note.json is encrypted like the tracks. An empty password skips this call and leaves the
        // entry plain.
        if (!secret.isEmpty() && zip_file_set_encryption(za, i, ZIP_EM_AES_256, secret.constData()) < 0)
            failWith(za, entry.name);
    }
}

// Adds the entries and writes the archive out; on failure it is discarded.
void fillAndClose(zip_t* za, const std::vector<ZipEntry>& entries, const QString& password, const QString& where)
{
    // The handle is gone when this function ends, whether it returns or throws, so the callers
    // must not close or discard it themselves.
    try {
        addEntries(za, entries, password);
    } catch (...) {
        zip_discard(za);
        throw;
    }
    // A failed zip_close leaves the archive open, hence the discard below. The text is copied
    // first because discarding also frees the error it comes from.
    if (zip_close(za) < 0) {
        const QString text = zipErrorText(zip_get_error(za));
        zip_discard(za);
        throw ArchiveWriteException(where + text);
    }
}

// For failures before a zip_t exists, when the cause sits in a separate error object. It finalises
// that object, so the caller must not do so again.
[[noreturn]] void failOpening(zip_error_t* error, const QString& where)
{
    const QString text = zipErrorText(error);
    zip_error_fini(error);
    throw ArchiveWriteException(where + text);
}

}  // namespace

void writeZipFile(const QString& path, const std::vector<ZipEntry>& entries, const QString& password)
{
    // zip_open reports its failure as a bare code, which is turned into a zip_error_t below to get
    // a readable text.
    int code = 0;
    const QString where = path + QStringLiteral(": ");
    // libzip writes the archive to a temporary file beside the path and
    // renames it over the path on close, so the old file survives a failure.
    zip_t* za = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        failOpening(&error, where);
    }
    fillAndClose(za, entries, password, where);
}

// Lets libzip write the archive into a growing memory source and then reads that source back as
// one QByteArray. The result therefore has to fit in memory, unlike the output of writeZipFile.
QByteArray zipToBytes(const std::vector<ZipEntry>& entries, const QString& password)
{
    zip_error_t error;
    zip_error_init(&error);
    // A null pointer with length 0 makes an empty buffer source that libzip can write to.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        failOpening(&error, {});
    // The open archive takes one reference and drops it in zip_close or zip_discard. This second
    // reference keeps the finished bytes readable after the close, and the unique_ptr below
    // releases it.
    zip_source_keep(buffer);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owned(buffer, &zip_source_free);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!za)
        failOpening(&error, {});
    // From here on errors come from the archive or the buffer itself, so this object is no longer
    // needed.
    zip_error_fini(&error);
    fillAndClose(za, entries, password, {});
    zip_stat_t st;
    // The size is known after the close has written the central directory, so the stat must come
    // after fillAndClose.
    if (zip_source_stat(buffer, &st) < 0 || zip_source_open(buffer) < 0)
        throw ArchiveWriteException(zipErrorText(zip_source_error(buffer)));
    QByteArray out;
    out.resize(qsizetype(st.size));
    const zip_int64_t read = zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
    // A short read counts as a failure too; otherwise the tail of the resized, unfilled array
    // would be returned as archive data.
    if (read < 0 || zip_uint64_t(read) != st.size)
        throw ArchiveWriteException(zipErrorText(zip_source_error(buffer)));
    return out;
}

QByteArray zipWithPassword(const QString& entryName, const QByteArray& bytes, const QString& password)
{
    // size() counts UTF-16 units, not UTF-8 bytes: six Hangul syllables pass, although they become
    // 18 bytes, and five are refused.
    if (password.size() < 6)
        throw InvalidArgumentException(QStringLiteral("비밀번호는 6자 이상이어야 합니다"));
    return zipToBytes({ZipEntry{entryName, bytes, {}}}, password);
}

bool isEncryptedZip(const QByteArray& head)
{
    // Byte 6 is the low byte of the flag field in a local file header, and its bit 0 marks an
    // encrypted entry. A file starting 50 4B 03 04 33 00 01 00 counts as locked, one with 00 at
    // offset 6 does not. The UTF-8 name flag lies in byte 7 and does not disturb the test.
    return head.size() > 8 && head.at(0) == 'P' && head.at(1) == 'K' && (uchar(head.at(6)) & 1) != 0;
}

bool hasSpeakerKeys(const QJsonObject& segment)
{
    const auto it = segment.constFind(QLatin1String("speaker"));
    // noteJsonBytes writes "speaker":null for a segment without a speaker, so a null has to count
    // the same as a missing key.
    return it != segment.constEnd() && !it->isNull() && !it->isUndefined();
}

// --- note.json -----------------------------------------------------------------

namespace {

// Compact JSON with the keys in the order given (QJsonObject sorts them).
class JsonWriter {
public:
    // Moves the text out and leaves the writer spent, so it belongs after the last end().
    QByteArray take() { return std::move(out_); }

    // The key takes the comma of its object; the flag set at the end makes the value that follows
    // skip its own.
    void key(const QString& name)
    {
        separate();
        quoted(name);
        out_ += ':';
        afterKey_ = true;
    }
    void key(const char* name) { key(QString::fromLatin1(name)); }
    // The bracket is first counted as an element of the enclosing level, and then a new level
    // without elements is opened.
    void begin(char bracket)
    {
        separate();
        out_ += bracket;
        comma_.push_back(false);
    }
    // No separate() here: a closing bracket takes no comma, and the container was already counted
    // when it was opened. Calls must pair with begin(), because pop_back needs an open level.
    void end(char bracket)
    {
        comma_.pop_back();
        out_ += bracket;
    }
    void string(const QString& text)
    {
        separate();
        quoted(text);
    }
    void optString(const std::optional<QString>& text)
    {
        if (text)
            string(*text);
        else
            null();
    }
    void number(qint64 v)
    {
        separate();
        out_ += QByteArray::number(v);
    }
    void optNumber(const std::optional<qint64>& v)
    {
        if (v)
            number(*v);
        else
            null();
    }
    void null()
    {
        separate();
        out_ += "null";
    }

private:
    // Runs before each key, value and opening bracket and decides about the comma. For
    // {"a":1,"b":2}: "a" finds false and sets it to true, 1 follows a key and is skipped, "b"
    // finds true and writes the comma, 2 is skipped again.
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!comma_.empty()) {
            if (comma_.back())
                out_ += ',';
            comma_.back() = true;
        }
    }
    // Writes a JSON string by copying the stretches between characters that need an escape.
    // Characters beyond ASCII are written as plain UTF-8.
    void quoted(const QString& text)
    {
        out_ += '"';
        qsizetype runStart = 0;
        // Converts a whole stretch at once. Surrogates are above 0x20 and have no escape, so a
        // pair is not split between two conversions.
        auto flush = [&](qsizetype upTo) {
            if (upTo > runStart)
                out_ += QStringView(text).mid(runStart, upTo - runStart).toUtf8();
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text.at(i).unicode();
            const char* escape = nullptr;
            switch (u) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            default: break;
            }
            // Only characters with a short escape and control characters below 0x20 end the
            // current stretch.
            if (!escape && u >= 0x20)
                continue;
            // For a, newline, b: at i = 1 this writes "a", moves runStart to 2 and adds the
            // escape; the flush after the loop writes "b".
            flush(i);
            runStart = i + 1;
            if (escape)
                out_ += escape;
            else
                out_ += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1();
        }
        flush(text.size());
        out_ += '"';
    }

    QByteArray out_;
    // One entry per open bracket, true once that level holds an element.
    std::vector<bool> comma_;
    // Set by key() and cleared by the value that follows it.
    bool afterKey_ = false;
};

}  // namespace

// Missing optional values are written as null rather than left out, so the set of keys is the same
// for each note. The speakers keep the order in which they are passed in.
QByteArray noteJsonBytes(const MeetingRow& meeting, const OrderedSpeakerNames& speakers,
                         const std::optional<MeetingSummaryRow>& summary,
                         const std::vector<TranscriptSegmentRow>& segments, const std::vector<NoteMarkRow>& marks,
                         std::optional<qint64> startAt)
{
    JsonWriter w;
    w.begin('{');
    w.key("format");
    w.string(QString::fromLatin1(kNoteFormat));
    // parseNoteObject goes by the format name and does not look at this number, so raising it does
    // not make that reader refuse a file.
    w.key("version");
    w.number(1);
    w.key("startAt");
    w.optNumber(startAt);
    w.key("title");
    w.string(meeting.title());
    w.key("startedAt");
    w.number(meeting.startedAt());
    w.key("endedAt");
    w.optNumber(meeting.endedAt());
    w.key("language");
    w.string(meeting.language());
    w.key("participants");
    w.string(meeting.participants());
    w.key("memo");
    w.optString(meeting.memo());
    w.key("speakers");
    w.begin('{');
    for (const auto& [speakerKey, name] : speakers) {
        w.key(speakerKey);
        w.string(name);
    }
    w.end('}');
    w.key("segments");
    w.begin('[');
    for (const TranscriptSegmentRow& s : segments) {
        w.begin('{');
        w.key("source");
        w.string(s.source());
        w.key("start");
        w.number(s.startMs());
        w.key("end");
        w.number(s.endMs());
        w.key("text");
        w.string(s.content());
        w.key("speaker");
        w.optString(s.speaker());
        w.end('}');
    }
    w.end(']');
    w.key("marks");
    w.begin('[');
    for (const NoteMarkRow& m : marks) {
        w.begin('{');
        w.key("kind");
        w.string(m.kind());
        w.key("at");
        w.number(m.atMs());
        w.key("end");
        w.optNumber(m.endMs());
        w.key("content");
        w.string(m.content());
        w.end('}');
    }
    w.end(']');
    w.key("summary");
    if (summary) {
        w.begin('{');
        w.key("brief");
        w.optString(summary->brief());
        w.key("notes");
        w.optString(summary->notes());
        // The stored keywords are already JSON text and are written as a string, not as a nested
        // array. The reader therefore has to parse them a second time.
        w.key("keywords");
        w.optString(summary->keywords());
        w.end('}');
    } else {
        w.null();
    }
    w.end('}');
    return w.take();
}

namespace {

// `where` is the path of the value, such as segments[3].start. Being noreturn, it lets callers use
// the checked value right after the test.
[[noreturn]] void typeError(const QString& where, const char* expected)
{
    throw FormatException(QStringLiteral("note.json: ") + where + QStringLiteral("의 값이 ") +
                          QString::fromLatin1(expected) + QStringLiteral("이(가) 아닙니다"));
}

// A JSON value in its text form.
QString textForm(const QJsonValue& v)
{
    // The lenient conversion: it accepts whatever type was sent, while optionalString refuses
    // anything but a string.
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 2^53 are exact in a double and print without exponent or fraction:
        // 5.0 gives "5", 2.5 falls through and gives "2.5".
        if (std::trunc(d) == d && std::fabs(d) < 9.007199254740992e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined both end up as the word "null", so callers with a default have to test
    // isAbsent first.
    default: return QStringLiteral("null");
    }
}

// A missing key reads as undefined and an explicit null as null; the optional readers below treat
// the two alike.
bool isAbsent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// A number with its fraction dropped, kept inside the 64-bit range.
qint64 wholeNumber(const QJsonValue& v)
{
    // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d))
        return 0;
    // Casting a double beyond the 64-bit range is undefined behaviour, so the test stops short of
    // 2^63, about 9.22e18. The replacement is half the limit, so 1e19 becomes about 4.6e18 and two
    // such values can still be added without overflow.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max() / 2;
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min() / 2;
    return qint64(d);
}

qint64 requiredNumber(const QJsonValue& v, const QString& where)
{
    // A missing key is undefined and not a double, so it fails here just as a number in quotes
    // does.
    if (!v.isDouble())
        typeError(where, "숫자");
    return wholeNumber(v);
}

std::optional<qint64> optionalNumber(const QJsonValue& v, const QString& where)
{
    // Absence is accepted, but a value of another type still throws.
    if (isAbsent(v))
        return std::nullopt;
    return requiredNumber(v, where);
}

std::optional<QString> optionalString(const QJsonValue& v, const QString& where)
{
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        typeError(where, "문자열");
    return v.toString();
}

QJsonArray optionalArray(const QJsonValue& v, const QString& where)
{
    // An absent list reads as empty, so the loops over segments and marks simply do not run.
    if (isAbsent(v))
        return {};
    if (!v.isArray())
        typeError(where, "배열");
    return v.toArray();
}

QJsonObject elementObject(const QJsonValue& v, const QString& where)
{
    if (!v.isObject())
        typeError(where, "객체");
    return v.toObject();
}

}  // namespace

// The format name is checked before anything else. `now` stands in for a missing startedAt, so the
// result depends on nothing but the two arguments.
NoteContent parseNoteObject(const QJsonObject& note, qint64 now)
{
    const QJsonValue format = note.value(QLatin1String("format"));
    if (!format.isString() || format.toString() != QLatin1String(kNoteFormat))
        throw FormatException(QStringLiteral("Orvane 노트 파일이 아닙니다"));

    NoteContent c;
    c.startAt = optionalNumber(note.value(QLatin1String("startAt")), QStringLiteral("startAt"));
    const QJsonValue title = note.value(QLatin1String("title"));
    // The default replaces an absent title, not an empty one, and a title sent as the number 2024
    // becomes "2024".
    c.title = isAbsent(title) ? QStringLiteral("받은 노트") : textForm(title);
    c.startedAt = optionalNumber(note.value(QLatin1String("startedAt")), QStringLiteral("startedAt")).value_or(now);
    c.endedAt = optionalNumber(note.value(QLatin1String("endedAt")), QStringLiteral("endedAt"));
    c.language = optionalString(note.value(QLatin1String("language")), QStringLiteral("language"))
                     .value_or(QStringLiteral("ko"));
    c.participants =
        optionalString(note.value(QLatin1String("participants")), QStringLiteral("participants")).value_or(QString());
    c.memo = optionalString(note.value(QLatin1String("memo")), QStringLiteral("memo"));

    const QJsonValue speakers = note.value(QLatin1String("speakers"));
    if (!isAbsent(speakers)) {
        if (!speakers.isObject())
            typeError(QStringLiteral("speakers"), "객체");
        const QJsonObject map = speakers.toObject();
        // QJsonObject iterates in key order, so the speakers come out sorted by key and not in the
        // order of the file.
        for (auto it = map.begin(); it != map.end(); ++it)
            c.speakers.emplace_back(it.key(), textForm(it.value()));
    }

    const QJsonArray segments = optionalArray(note.value(QLatin1String("segments")), QStringLiteral("segments"));
    c.segments.reserve(size_t(segments.size()));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString where = QStringLiteral("segments[%1]").arg(i);
        const QJsonObject s = elementObject(segments.at(i), where);
        SegmentDraft seg;
        const QJsonValue source = s.value(QLatin1String("source"));
        // A source that is missing or not a string counts as system audio.
        seg.source = source.isString() ? audioSourceFromName(source.toString()) : AudioSource::system;
        seg.startMs = requiredNumber(s.value(QLatin1String("start")), where + QStringLiteral(".start"));
        seg.endMs = requiredNumber(s.value(QLatin1String("end")), where + QStringLiteral(".end"));
        const QJsonValue text = s.value(QLatin1String("text"));
        if (text.isUndefined())
            typeError(where + QStringLiteral(".text"), "문자열");
        seg.text = textForm(text);
        // One segment with a speaker makes the whole note speaker-aware; segments without one keep
        // an empty speaker. writeRows uses the flag to decide whether speakers are stored.
        if (hasSpeakerKeys(s)) {
            seg.speaker = textForm(s.value(QLatin1String("speaker")));
            c.speakerAware = true;
        }
        c.segments.push_back(std::move(seg));
    }

    const QJsonArray marks = optionalArray(note.value(QLatin1String("marks")), QStringLiteral("marks"));
    c.marks.reserve(size_t(marks.size()));
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const QString where = QStringLiteral("marks[%1]").arg(i);
        const QJsonObject m = elementObject(marks.at(i), where);
        NoteMark mark;
        const QJsonValue kind = m.value(QLatin1String("kind"));
        // A mark without a kind is refused, whereas missing content below becomes an empty string.
        if (isAbsent(kind))
            typeError(where + QStringLiteral(".kind"), "문자열");
        mark.kind = textForm(kind);
        mark.atMs = requiredNumber(m.value(QLatin1String("at")), where + QStringLiteral(".at"));
        mark.endMs = optionalNumber(m.value(QLatin1String("end")), where + QStringLiteral(".end"));
        const QJsonValue content = m.value(QLatin1String("content"));
        mark.content = isAbsent(content) ? QString() : textForm(content);
        c.marks.push_back(std::move(mark));
    }

    const QJsonValue summary = note.value(QLatin1String("summary"));
    // An absent summary leaves c.summary unset. An empty object still yields a NoteSummary without
    // values, for which the importer writes a summary row.
    if (!isAbsent(summary)) {
        if (!summary.isObject())
            typeError(QStringLiteral("summary"), "객체");
        const QJsonObject s = summary.toObject();
        NoteSummary sum;
        sum.brief = optionalString(s.value(QLatin1String("brief")), QStringLiteral("summary.brief"));
        sum.notes = optionalString(s.value(QLatin1String("notes")), QStringLiteral("summary.notes"));
        const std::optional<QString> keywords =
            optionalString(s.value(QLatin1String("keywords")), QStringLiteral("summary.keywords"));
        // Second parse of the text inside the string: ["a",3] gives the keywords "a" and "3",
        // while text that is not a JSON array throws.
        if (keywords) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(keywords->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !doc.isArray())
                typeError(QStringLiteral("summary.keywords"), "목록");
            QStringList list;
            for (const QJsonValue& k : doc.array())
                list << textForm(k);
            sum.keywords = list;
        }
        c.summary = std::move(sum);
    }
    return c;
}

// --- the writer of stored meetings ----------------------------------------------

NoteFileWriter::NoteFileWriter(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<SummaryRepository> summaries,
                               std::shared_ptr<MeetingRecorder> recorder)
    : meetings_(std::move(meetings)), summaries_(std::move(summaries)), recorder_(std::move(recorder))
{
}

// The meeting is taken by value because parameters live in the coroutine frame across the awaits.
// The reads run one after another, each awaited before the next is started.
QCoro::Task<std::vector<ZipEntry>> NoteFileWriter::entriesFor(MeetingRow meeting, bool includeAudio,
                                                              std::optional<qint64> startAt)
{
    const QString id = meeting.id();
    auto readingSpeakers = meetings_->speakerNames(id);
    const OrderedSpeakerNames speakers = co_await readingSpeakers;
    auto readingSummary = summaries_->getSummary(id);
    const std::optional<MeetingSummaryRow> summary = co_await readingSummary;
    auto readingSegments = meetings_->getSegments(id);
    const std::vector<TranscriptSegmentRow> segments = co_await readingSegments;
    auto readingMarks = meetings_->getMarks(id);
    const std::vector<NoteMarkRow> marks = co_await readingMarks;

    // note.json goes in first because isEncryptedZip judges a file by its first entry.
    std::vector<ZipEntry> entries;
    entries.push_back(ZipEntry{QString::fromLatin1(kNoteJsonEntry),
                               noteJsonBytes(meeting, speakers, summary, segments, marks, startAt), {}});
    // Without a recorder the note is written without tracks. Tracks are listed by path and read
    // while zipping, so the files must still exist then.
    if (includeAudio && recorder_) {
        for (const auto& [source, path] : recorder_->existingTracks(id))
            entries.push_back(ZipEntry{trackEntryName(source), {}, path});
    }
    co_return entries;
}

QCoro::Task<QByteArray> NoteFileWriter::encodeNoteFile(MeetingRow meeting, bool includeAudio,
                                                       std::optional<QString> password, std::optional<qint64> startAt)
{
    auto building = entriesFor(std::move(meeting), includeAudio, startAt);
    std::vector<ZipEntry> entries = co_await building;
    // No password and an empty one become the same value here, which addEntries takes as unlocked.
    const QString secret = password.value_or(QString());
    // The closure owns the entries and the password, so the byte buffers libzip points to last as
    // long as the zipping does.
    auto zipping = offThread([entries = std::move(entries), secret] { return zipToBytes(entries, secret); });
    co_return co_await zipping;
}

QCoro::Task<void> NoteFileWriter::writeNoteFile(QString path, MeetingRow meeting, bool includeAudio,
                                                std::optional<QString> password, std::optional<qint64> startAt)
{
    auto building = entriesFor(std::move(meeting), includeAudio, startAt);
    std::vector<ZipEntry> entries = co_await building;
    const QString secret = password.value_or(QString());
    // Same entries as in encodeNoteFile, but the archive goes straight to disk, so its size does
    // not have to fit in memory.
    auto zipping = offThread([path, entries = std::move(entries), secret] { writeZipFile(path, entries, secret); });
    co_await zipping;
}

}  // namespace orv
