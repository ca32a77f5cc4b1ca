#pragma once

#include "app/database/tables.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace orv {

using Segments = std::vector<TranscriptSegmentRow>;

// System prompts of the notes generators.
namespace notes_system {
extern const QString notes;        // notes (map, reduce, single pass) and template summaries
extern const QString actionItems;
extern const QString actionRepair;
extern const QString brief;        // from notes, rolling and live
extern const QString keywords;
}  // namespace notes_system

// "auto" follows the meeting's own language; anything else is the setting.
QString resolveOutputLanguage(const QString& setting, const QString& meetingLanguage);
QString languageLine(const QString& code);

// One transcript line as the model sees it: "* **<speaker>** [mm:ss]: text".
QString promptTranscriptLine(const TranscriptSegmentRow& segment);
// Every segment's line, joined by line breaks.
QString promptTranscriptLines(const Segments& segments);

// The user's note style ("noteStyle"): concise asks for fewer, shorter items.
enum class NoteStyle { standard, concise };
// "concise" is concise; any other name is standard.
NoteStyle noteStyleNamed(const QString& name);

QString notesRules(const QString& code, NoteStyle style = NoteStyle::standard);
QString briefRules(const QString& code);

QString wholeTranscriptPrompt(const QString& lines, const QString& code, NoteStyle style = NoteStyle::standard);
// A total of 0 leaves the count of all chunks out of the header.
QString chunkPrompt(const QString& lines, const QString& context, const QString& code, int index, int total,
                    NoteStyle style = NoteStyle::standard);
QString mergePrompt(const QStringList& parts, const QString& code, NoteStyle style = NoteStyle::standard);
QString runningBriefPrompt(const std::optional<QString>& brief, const QString& lines, const QString& code);
QString briefFromNotesPrompt(const QString& notes, const QString& code);
QString keywordsPrompt(const QString& lines);
QString actionItemsPrompt(const QString& lines, const QString& code, const QString& context = {});
// The action items asked as the next turn of a chunk's notes conversation:
// the chunk's lines are already in it.
QString actionItemsFollowUpPrompt(const QString& code);
QString actionItemsRepairPrompt(const QString& broken);
QString templatePrompt(const QString& text, const QString& body, const QString& code, bool useNotes = false);

// Drops an unfinished last sentence (a reply cut off by its cap).
QString trimToLastSentence(const QString& text);

}  // namespace orv
