/*
 * Builds the transcript text or summary Markdown of a meeting and saves it, or the recording, to a
 * chosen path, optionally inside a ZIP with a password. downloadNote() drives this: it loads the
 * settings, asks for options where the kind has them, and hands a Content to
 * saveWithOptionalLock(), which asks for a password, then a path, and only then produces or reads
 * the data. The text builders work on rows already read; transcriptTextFor() and
 * summaryMarkdownFor() fetch those rows. A cancelled step comes back as an empty optional, while a
 * failure travels as an exception that downloadNote() turns into a message.
 */
#include "app/export/note_downloads.h"

#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/speaker_labels.h"
#include "app/database/summary_repository.h"
#include "app/export/note_file.h"
#include "app/export/off_thread.h"
#include "app/export/share_actions.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/notes/action_items.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace orv {

// Uses local time and drops the seconds: 5 March 2024, 09:07:59 becomes "2024-03-05 09:07".
QString formatNoteDateTime(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const QDate d = t.date();
    const QTime h = t.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) +
           QLatin1Char(' ') + two(h.hour()) + QLatin1Char(':') + two(h.minute());
}

namespace {

SpeakerNames speakerMap(const OrderedSpeakerNames& names)
{
    SpeakerNames map;
    for (const auto& [key, name] : names)
        map.insert(key, name);
    return map;
}

// Joins the chosen pieces with single spaces, giving "[time] speaker: text" with both flags on and
// the bare content with both off.
QString lineWith(const TranscriptSegmentRow& segment, const SpeakerNames& names, bool time, bool speaker)
{
    QStringList pieces;
    if (time)
        pieces << QStringLiteral("[") + formatDuration(segment.startMs()) + QStringLiteral("]");
    if (speaker)
        pieces << speakerLabel(segment.meetingId(), segment.source(), segment.speaker(), names) + QStringLiteral(":");
    pieces << segment.content();
    return pieces.join(QLatin1Char(' '));
}

}  // namespace

// Builds the name lookup anew on each call, which suits single lines; buildTranscriptText() shares
// one lookup across a whole transcript.
QString transcriptLine(const TranscriptSegmentRow& segment, const OrderedSpeakerNames& names, bool includeTime,
                       bool includeSpeaker)
{
    return lineWith(segment, speakerMap(names), includeTime, includeSpeaker);
}

// Segments keep the order they are passed in. The participants line is left out when the list is
// empty, but the blank line after the head stays, so a meeting without segments or participants
// yields its title and one line break.
QString buildTranscriptText(const MeetingRow& meeting, const std::vector<TranscriptSegmentRow>& segments,
                            const OrderedSpeakerNames& names, bool includeTimes, bool includeSpeakers)
{
    QStringList lines;
    lines << displayMeetingTitle(meeting.title(), QDateTime::fromMSecsSinceEpoch(meeting.startedAt()));
    const QStringList participants = splitList(meeting.participants());
    if (!participants.isEmpty())
        lines << QStringLiteral("참석자: ") + participants.join(QStringLiteral(", "));
    lines << QString();
    const SpeakerNames map = speakerMap(names);
    for (const TranscriptSegmentRow& s : segments)
        lines << lineWith(s, map, includeTimes, includeSpeakers);
    return lines.join(QLatin1Char('\n'));
}

// Each section brings its own leading line break, which makes the blank line before its heading,
// so a missing section leaves no gap.
QString summaryMarkdownHeader(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                              const std::vector<ActionItemRow>& items)
{
    // A Markdown heading ends at the first line break, so the title is collapsed to keep it in one
    // heading.
    QString out = QStringLiteral("# ") + collapseLineBreaks(meeting.title()) + QStringLiteral("\n\n- 일시: ") +
                  formatNoteDateTime(meeting.startedAt());
    // Without an end time there is no length to compute, and the line stops after the start time.
    if (meeting.endedAt())
        out += QStringLiteral(" · ") + formatDuration(*meeting.endedAt() - meeting.startedAt());
    out += QStringLiteral("\n");
    if (summary) {
        const QString brief = summary->brief().value_or(QString());
        // Trimming is only for the test: a brief of nothing but spaces gets no heading, while a
        // real one is written with its spacing intact. The notes below follow the same rule.
        if (!brief.trimmed().isEmpty())
            out += QStringLiteral("\n## 브리프\n\n") + brief + QStringLiteral("\n");
        const QString notes = summary->notes().value_or(QString());
        if (!notes.trimmed().isEmpty())
            out += QStringLiteral("\n## 노트\n\n") + notes + QStringLiteral("\n");
    }
    if (!items.empty()) {
        QStringList lines;
        for (const ActionItemRow& item : items)
            lines << actionItemMarkdownLine(item);
        out += QStringLiteral("\n## 액션 아이템\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n");
    }
    return out;
}

QString buildSummaryMarkdown(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                             const std::vector<ActionItemRow>& items,
                             const std::vector<std::pair<QString, QString>>& templateSummaries,
                             const std::vector<NoteMarkRow>& marks, bool includeMemoTimes)
{
    QStringList parts;
    // The final join adds one line break and each later part starts with another, which together
    // make one blank line. Trimming the header removes its own trailing break, which would
    // otherwise add a second blank line.
    parts << summaryMarkdownHeader(meeting, summary, items).trimmed();
    for (const auto& [title, content] : templateSummaries)
        if (!content.trimmed().isEmpty())
            parts << QStringLiteral("\n## ") + title + QStringLiteral("\n\n") + content.trimmed();
    const QString memo = meeting.memo().value_or(QString());
    if (!memo.isEmpty())
        parts << QStringLiteral("\n## 노트 메모\n\n") + memo;
    QStringList memoLines;
    // Marks of other kinds are skipped, and if no memo is left the section heading is dropped too.
    for (const NoteMarkRow& m : marks) {
        if (m.kind() != QLatin1String("memo"))
            continue;
        memoLines << (includeMemoTimes ? QStringLiteral("- [") + formatDuration(m.atMs()) + QStringLiteral("] ") +
                                             m.content()
                                       : QStringLiteral("- ") + m.content());
    }
    if (!memoLines.isEmpty())
        parts << QStringLiteral("\n## 메모\n\n") + memoLines.join(QLatin1Char('\n'));
    return parts.join(QLatin1Char('\n'));
}

NoteDownloads::NoteDownloads(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<SummaryRepository> summaries,
                             std::shared_ptr<MeetingRecorder> recorder, SettingsStore& settings,
                             std::shared_ptr<MeetingChannel> channel)
    : meetings_(std::move(meetings)),
      summaries_(std::move(summaries)),
      recorder_(std::move(recorder)),
      settings_(settings),
      channel_(std::move(channel))
{
}

// The meeting is taken by value so that the coroutine holds its own copy across both reads. A
// failed read throws out of its await, and no partial text is returned.
QCoro::Task<QString> NoteDownloads::transcriptTextFor(MeetingRow meeting, bool includeTimes, bool includeSpeakers)
{
    auto readingSegments = meetings_->getSegments(meeting.id());
    const std::vector<TranscriptSegmentRow> segments = co_await readingSegments;
    auto readingNames = meetings_->speakerNames(meeting.id());
    const OrderedSpeakerNames names = co_await readingNames;
    co_return buildTranscriptText(meeting, segments, names, includeTimes, includeSpeakers);
}

// Reads the summary, action items, extra summaries and marks one after another, then passes them
// to buildSummaryMarkdown(). A meeting without a summary still gets a document with its title,
// date and whatever else was found.
QCoro::Task<QString> NoteDownloads::summaryMarkdownFor(MeetingRow meeting, bool includeMemoTimes)
{
    const QString id = meeting.id();
    auto readingSummary = summaries_->getSummary(id);
    const std::optional<MeetingSummaryRow> summary = co_await readingSummary;
    auto readingItems = summaries_->actionItemsFor(id);
    const std::vector<ActionItemRow> items = co_await readingItems;
    AppDatabase& db = summaries_->database();
    // The id is bound as an argument rather than pasted into the SQL. Oldest first is also the
    // order of the template sections in the document.
    SqlSelect byMeeting{.where = QStringLiteral("\"meeting_id\" = ?"), .args = {id},
                        .orderBy = QStringLiteral("\"created_at\" ASC")};
    auto readingExtras = db.select(db.extraSummaries(), byMeeting);
    const std::vector<ExtraSummaryRow> extras = co_await readingExtras;
    auto readingMarks = meetings_->getMarks(id);
    const std::vector<NoteMarkRow> marks = co_await readingMarks;
    std::vector<std::pair<QString, QString>> templates;
    for (const ExtraSummaryRow& e : extras)
        templates.emplace_back(e.title(), e.content());
    co_return buildSummaryMarkdown(meeting, summary, items, templates, marks, includeMemoTimes);
}

namespace {

// QSaveFile writes to a temporary file and replaces the target only in commit(). The conditions
// run left to right, so a failed open or short write stops before the commit and a file already at
// the path keeps its content.
void saveBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw MeetingPlatformException(path + QStringLiteral(": ") + out.errorString());
}

// Copies in pieces of 1 MiB (1 << 20 bytes), so the size of a recording does not decide the memory
// used. A 2.5 MiB file takes three writes, and a fourth, empty read ends the loop.
void copyFile(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw MeetingPlatformException(from + QStringLiteral(": ") + in.errorString());
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw MeetingPlatformException(to + QStringLiteral(": ") + out.errorString());
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (out.write(chunk) != chunk.size())
            throw MeetingPlatformException(to + QStringLiteral(": ") + out.errorString());
    // An empty read means either the end of the file or an error. This check must come before
    // commit(), or a copy cut short by a read error would replace the target.
    if (in.error() != QFileDevice::NoError)
        throw MeetingPlatformException(from + QStringLiteral(": ") + in.errorString());
    if (!out.commit())
        throw MeetingPlatformException(to + QStringLiteral(": ") + out.errorString());
}


// Holds a plain pointer, so the NoteDownloads object must stay alive until the task ends.
QCoro::Task<QByteArray> markdownBytes(NoteDownloads* downloads, MeetingRow meeting, bool memoTimes)
{
    auto building = downloads->summaryMarkdownFor(std::move(meeting), memoTimes);
    const QString text = co_await building;
    co_return text.toUtf8();
}

QCoro::Task<QByteArray> transcriptBytes(NoteDownloads* downloads, MeetingRow meeting, bool times, bool speakers)
{
    auto building = downloads->transcriptTextFor(std::move(meeting), times, speakers);
    const QString text = co_await building;
    co_return text.toUtf8();
}

}  // namespace

// "a.b.md" splits at the last dot and becomes "a.b (요약·메모).zip"; "x.pdf" has no known kind and
// becomes "x.zip". A dot in first place does not count as an extension, so ".md" becomes
// ".md.zip".
QString lockedFileName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot + 1).toLower() : QString();
    // Every locked download is a ZIP: the name says what is inside, so the
    // summary and the transcript of one note are not proposed alike.
    QString kind;
    if (ext == QLatin1String("md"))
        kind = QStringLiteral("요약·메모");
    else if (ext == QLatin1String("txt"))
        kind = QStringLiteral("음성 기록");
    else if (ext == QLatin1String("wav"))
        kind = QStringLiteral("음성 파일");
    return kind.isEmpty() ? stem + QStringLiteral(".zip") : stem + QStringLiteral(" (") + kind + QStringLiteral(").zip");
}

// Returns the path written, or none when the password or the path was not given; errors are
// thrown. Content has two forms: a non-empty filePath is read from disk, otherwise bytes must hold
// a callable. It is called only after a path is chosen, so a cancelled save builds nothing.
QCoro::Task<std::optional<QString>> NoteDownloads::saveWithOptionalLock(DownloadContext context, QString fileName,
                                                                        bool locked, Content content)
{
    std::optional<QString> password;
    if (locked) {
        // A locked save that cannot ask for a password stops here instead of falling back to an
        // unlocked file.
        if (!context.isShown() || !context.exportPassword)
            co_return std::nullopt;
        auto asking = context.exportPassword(fileName);
        password = co_await asking;
        if (!password)
            co_return std::nullopt;
    }
    const QString proposed = locked ? lockedFileName(fileName) : fileName;
    auto panel = channel_->saveFilePanel(proposed);
    const std::optional<QString> path = co_await panel;
    if (!path)
        co_return std::nullopt;
    const QString target = *path;
    if (!content.filePath.isEmpty()) {
        const QString source = content.filePath;
        if (locked) {
            // size() counts UTF-16 units: "abcde" is refused, "abcdef" passes. The throw comes
            // before any writing to the target starts.
            if (password->size() < 6)
                throw InvalidArgumentException(QStringLiteral("비밀번호는 6자 이상이어야 합니다"));
            const QString secret = *password;
            auto writing = offThread([target, fileName, source, secret] {
                // The entry inside the archive keeps the plain name, such as "note.wav", whatever
                // name was picked for the ZIP.
                writeZipFile(target, {ZipEntry{fileName, {}, source}}, secret);
            });
            co_await writing;
        } else {
            auto copying = offThread([source, target] { copyFile(source, target); });
            co_await copying;
        }
        co_return target;
    }
    auto producing = content.bytes();
    QByteArray bytes = co_await producing;
    if (locked)
        bytes = zipWithPassword(fileName, bytes, *password);
    // The lambda owns the bytes and the path, so the worker does not depend on this coroutine's
    // locals.
    auto writing = offThread([target, bytes = std::move(bytes)] { saveBytes(target, bytes); });
    co_await writing;
    co_return target;
}

// Cancelling at any step ends quietly, and an exception from inside the try block becomes a
// message. The window may go away while a step is awaited, so isShown() is asked again before the
// next dialog is opened.
QCoro::Task<void> NoteDownloads::downloadNote(DownloadContext context, MeetingRow meeting, NoteDownload kind)
{
    // Capturing by reference works across the awaits because context is a by-value parameter kept
    // in the coroutine frame.
    auto snack = [&context](const QString& text) {
        if (context.snack)
            context.snack(text);
    };
    const QString base = noteBaseName(meeting);
    std::optional<QString> failure;
    std::optional<QString> saved;
    QString kindWord;
    // Declared outside the try block because the closing message needs it as well.
    bool locked = false;
    try {
        auto loading = settings_.load();
        const AppSettings settings = co_await loading;
        locked = settings.fileLock();
        if (!context.isShown())
            co_return;
        if (kind == NoteDownload::audio) {
            kindWord = QStringLiteral("음성 파일을");
            auto finding = recorder_->playableFile(meeting.id());
            const std::optional<QString> file = co_await finding;
            // Unlike a cancelled dialog, a missing recording is reported, since the user would
            // otherwise see nothing happen.
            if (!file) {
                snack(QStringLiteral("이 노트에는 녹음이 없습니다"));
                co_return;
            }
            if (!context.isShown())
                co_return;
            // The empty first member leaves bytes unset; the path alone sends the save down the
            // file branch.
            auto saving = saveWithOptionalLock(context, base + QStringLiteral(".wav"), locked, Content{{}, *file});
            saved = co_await saving;
        } else if (kind == NoteDownload::summary) {
            kindWord = QStringLiteral("요약·메모를");
            std::optional<std::pair<bool, bool>> options;
            if (context.summaryOptions) {
                auto asking = context.summaryOptions();
                options = co_await asking;
            }
            // No options means the dialog was cancelled or the context offers none; both end the
            // download without a message.
            if (!options || !context.isShown())
                co_return;
            const bool memoTimes = options->first;
            Content content;
            // The lambda is not a coroutine itself: it copies its captures into the parameters of
            // markdownBytes(), whose frame then owns them. A co_await directly in here would use
            // captures that live only as long as the lambda object.
            content.bytes = [this, meeting, memoTimes]() -> QCoro::Task<QByteArray> {
                return markdownBytes(this, meeting, memoTimes);
            };
            auto saving = saveWithOptionalLock(context, base + QStringLiteral(".md"), locked, content);
            saved = co_await saving;
        } else {
            kindWord = QStringLiteral("음성 기록을");
            std::optional<std::pair<bool, bool>> options;
            if (context.transcriptOptions) {
                auto asking = context.transcriptOptions();
                options = co_await asking;
            }
            if (!options || !context.isShown())
                co_return;
            const bool times = options->first;
            const bool speakers = options->second;
            Content content;
            // Same arrangement as for the summary: transcriptBytes() receives its own copy of the
            // meeting and both flags.
            content.bytes = [this, meeting, times, speakers]() -> QCoro::Task<QByteArray> {
                return transcriptBytes(this, meeting, times, speakers);
            };
            auto saving = saveWithOptionalLock(context, base + QStringLiteral(".txt"), locked, content);
            saved = co_await saving;
        }
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    if (failure) {
        snack(QStringLiteral("내려받지 못했습니다: ") + *failure);
        co_return;
    }
    if (!saved)
        co_return;
    // Drops the one-character particle "을" before adding the lock wording: "음성 파일을" becomes "음성 파일
    // 잠금 파일을". A new kindWord must therefore end in a particle of exactly one character.
    const QString word = locked ? kindWord.left(kindWord.size() - 1) + QStringLiteral(" 잠금 파일을") : kindWord;
    snack(word + QStringLiteral(" 저장했습니다: ") + fileNameOf(*saved));
}

}  // namespace orv
