#pragma once

#include "app/database/action_item_draft.h"
#include "app/database/meeting_repository.h"
#include "app/database/tables.h"
#include "app/notes/action_items.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

class MeetingChannel;
class MeetingRecorder;
class SettingsStore;
class SummaryRepository;

enum class NoteDownload { transcript, summary, audio };

// What a download needs of the screen it was started from. Every member
// may be empty: no snack bar, no dialog (a missing dialog cancels).
struct DownloadContext {
    std::function<bool()> shown;                // the screen is still shown
    std::function<void(QString)> snack;         // a message for 4 s
    // showSummaryDownloadOptions: (memo times, true) or none.
    std::function<QCoro::Task<std::optional<std::pair<bool, bool>>>()> summaryOptions;
    // showTranscriptDownloadOptions: (times, speakers) or none.
    std::function<QCoro::Task<std::optional<std::pair<bool, bool>>>()> transcriptOptions;
    // The file lock dialog for that file name: the trimmed password (6
    // characters or more) or none.
    std::function<QCoro::Task<std::optional<QString>>(QString)> exportPassword;

    bool isShown() const { return !shown || shown(); }
};

// "2024-03-05 09:07" in local time.
QString formatNoteDateTime(qint64 ms);
QString transcriptLine(const TranscriptSegmentRow& segment, const OrderedSpeakerNames& names, bool includeTime = true,
                       bool includeSpeaker = true);
QString buildTranscriptText(const MeetingRow& meeting, const std::vector<TranscriptSegmentRow>& segments,
                            const OrderedSpeakerNames& names, bool includeTimes, bool includeSpeakers);
QString summaryMarkdownHeader(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                              const std::vector<ActionItemRow>& items);
QString buildSummaryMarkdown(const MeetingRow& meeting, const std::optional<MeetingSummaryRow>& summary,
                             const std::vector<ActionItemRow>& items,
                             const std::vector<std::pair<QString, QString>>& templateSummaries,
                             const std::vector<NoteMarkRow>& marks, bool includeMemoTimes);

// The name a locked download proposes: "회의.txt" is "회의 (음성 기록).zip",
// "회의.md" "회의 (요약·메모).zip", "회의.wav" "회의 (음성 파일).zip".
QString lockedFileName(const QString& fileName);

// The note's transcript, summary and recording as ordinary files, each
// saved where the user chooses, locked in a ZIP when the file lock is on.
class NoteDownloads {
public:
    NoteDownloads(std::shared_ptr<MeetingRepository> meetings, std::shared_ptr<SummaryRepository> summaries,
                  std::shared_ptr<MeetingRecorder> recorder, SettingsStore& settings,
                  std::shared_ptr<MeetingChannel> channel);

    // One download from its options to its message; failures end in the
    // snack "내려받지 못했습니다: …" and are not rethrown.
    QCoro::Task<void> downloadNote(DownloadContext context, MeetingRow meeting, NoteDownload kind);

    QCoro::Task<QString> transcriptTextFor(MeetingRow meeting, bool includeTimes, bool includeSpeakers);
    QCoro::Task<QString> summaryMarkdownFor(MeetingRow meeting, bool includeMemoTimes);

    // The file's bytes, or a file on disk that is copied (not read into memory).
    struct Content {
        std::function<QCoro::Task<QByteArray>()> bytes;
        QString filePath;
    };
    // Asks the password (with the lock) and the place, then writes; gives the
    // saved path or none when cancelled. The target is replaced only by a
    // complete file.
    QCoro::Task<std::optional<QString>> saveWithOptionalLock(DownloadContext context, QString fileName, bool locked,
                                                             Content content);

private:
    std::shared_ptr<MeetingRepository> meetings_;
    std::shared_ptr<SummaryRepository> summaries_;
    std::shared_ptr<MeetingRecorder> recorder_;
    SettingsStore& settings_;
    std::shared_ptr<MeetingChannel> channel_;
};

}  // namespace orv
