// Notes for a synthetic one-hour Korean meeting (about 9,000 lines): the
// map-reduce path against one single-pass call over the same transcript cut
// to the prompt limit, in one run on one random-weight model through the
// real language-model worker. Prints model calls, prompt tokens, wall time
// and how much of the transcript each path read.
//
// bench_notes [--lines N] [--threads N]

#include "tests/support/run_task.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/notes/map_reduce.h"
#include "app/notes/note_prompts.h"
#include "app/notes/notes_llm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace orv;

// Benchmarks wait as long as their work takes.
template <typename T> T run(QCoro::Task<T> task)
{
    return orv::test::runTask(std::move(task), std::chrono::hours(2));
}

// The model as the notes code sees it, counting what it is asked.
class CountingModel : public LanguageModel {
public:
    // Only a reference to the service is kept, so the service must outlive this wrapper. Both
    // measured paths get a wrapper of their own, which keeps their tallies apart.
    explicit CountingModel(LlmService& llm) : llm_(llm) {}
    QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history) override
    {
        // Recorded per conversation, so a system prompt used for ten conversations is counted ten
        // times in the token total.
        if (systemPrompt)
            systems << *systemPrompt;
        return llm_.openConversation(sampling, systemPrompt, history);
    }
    QCoro::Task<void> disposeConversation(LlmConversation c) override { return llm_.disposeConversation(c); }
    ReplyStreamPtr streamReply(LlmConversation c, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority priority) override
    {
        // Noted before the stream starts, so a call that fails later still counts. The number of
        // recorded prompts is what the results report as model calls.
        prompts << text;
        return llm_.streamReply(c, text, std::move(onStats), priority);
    }
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority) override
    {
        // Counts just the requests made through this wrapper. The totals worked out after timing
        // go to the service directly and leave this number alone.
        ++counts;
        return llm_.countTokens(text, priority);
    }
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation c) override { return llm_.conversationTokenCount(c); }

    QStringList prompts;
    QStringList systems;
    int counts = 0;

private:
    LlmService& llm_;
};

// Builds the transcript without randomness, so each run with the same line count reads the same
// text. The count must be above zero because the hour is divided by it.
Segments oneHourMeeting(int lines)
{
    const QStringList said = {
        QStringLiteral("이번 분기 매출 목표는 %1억 원으로 잡았습니다"),
        QStringLiteral("그 부분은 다음 주 화요일까지 다시 확인해 주세요"),
        QStringLiteral("고객사 %1곳에서 같은 요청이 들어왔어요"),
        QStringLiteral("배포 일정은 %1일로 미루는 게 좋겠습니다"),
        QStringLiteral("네 알겠습니다 제가 정리해서 공유드릴게요"),
        QStringLiteral("예산이 %1퍼센트 초과한 이유를 설명해 주실 수 있나요"),
        QStringLiteral("테스트 서버는 아직 준비가 안 됐습니다"),
        QStringLiteral("디자인 시안 %1번이 제일 반응이 좋았어요"),
    };
    Segments out;
    const qint64 step = 3'600'000 / lines;
    for (int i = 0; i < lines; ++i) {
        // The eight sentences repeat in turn, and those with a placeholder get a number from 3 to
        // 99. As 8 and 97 share no factor, a numbered sentence comes back with the same number
        // only after 776 lines. Sentences without a placeholder are skipped, since arg() would
        // print a warning for them.
        QString text = said[i % said.size()];
        if (text.contains(QLatin1String("%1")))
            text = text.arg(i % 97 + 3);
        out.emplace_back(qint64(i + 1), QStringLiteral("bench"), (i % 2) ? QStringLiteral("system") : QStringLiteral("mic"),
                         i * step, i * step + step - 50, text, 0,
                         std::optional<QString>(QStringLiteral("S0%1").arg(i % 4 + 1)));
    }
    return out;
}

struct Measure {
    int calls = 0;
    int64_t promptTokens = 0;
    double seconds = 0;
    double coverage = 0;  // share of the transcript's lines the model read
};

// Adds up the tokens of recorded prompts by asking the service again. It is called after the
// elapsed time has been read, so this extra work isn't charged to the path being measured.
int64_t tokensOf(LlmService& llm, const QStringList& prompts)
{
    int64_t sum = 0;
    for (const QString& p : prompts)
        sum += run(llm.countTokens(p, LlmPriority::normal));
    return sum;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int lines = 9000;
    QByteArray threads = "4";
    // Options are read in name and value pairs. A last name without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--lines")
            lines = std::atoi(argv[i + 1]);
        else if (k == "--threads")
            threads = argv[i + 1];
    }
    // Set before the worker host is created, so the setting is already in the environment the
    // worker starts from.
    qputenv("ORVANE_LLM_THREADS", threads);

    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model.gguf"));
    QProcess gen;
    // The weights come from a fixed seed, so the model is the same on each run. Its text has no
    // meaning, which is why the results cover cost and coverage but not quality.
    gen.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(ORVANE_BENCH_SOURCE_DIR) + QStringLiteral("/scripts/fixtures/make_gguf.py"), model,
               QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"), QStringLiteral("3")});
    // A false return covers both a script that couldn't start and one still running after five
    // minutes. The exit code is looked at only once the process has finished.
    if (!gen.waitForFinished(300'000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "make_gguf.py failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }
    LlmService llm(new LlmWorkerHost());
    run(llm.load({model, dir.filePath(QStringLiteral("cache")), Backend::cpu, 4096}));
    // A busy service counts as usable too: it has its model loaded and is merely working on
    // another request.
    auto usable = [&llm] { return llm.status() == LlmStatus::ready || llm.status() == LlmStatus::busy; };
    auto waiting = [&llm](LlmPriority p) { return llm.hasWaitingHigherPriority(p); };
    const Segments transcript = oneHourMeeting(lines);
    const QString allLines = promptTranscriptLines(transcript);
    std::printf("synthetic meeting: %d lines over 60 min, %lld characters; random-weight model, %s threads\n", lines,
                static_cast<long long>(allLines.size()), threads.constData());

    // One single-pass call over the transcript cut to the limit (the reference).
    Measure single;
    {
        CountingModel counting(llm);
        NotesLlm notes({&counting, usable, waiting}, [](const QString&) {});
        QElapsedTimer t;
        t.start();
        // Fitting happens inside the timed part, as cutting the transcript to the limit belongs to
        // the cost of this path. The prompt is rebuilt from the kept lines through the callback,
        // and its token count is passed on to the generation below.
        const FittedPrompt fitted = run(notes.fitPrompt(
            notes_system::notes, allLines, [](const QString& l) { return wholeTranscriptPrompt(l, QStringLiteral("ko")); },
            nullptr));
        NotesLlm::Options o;
        o.promptTokens = fitted.tokens;
        run(notes.generate(fitted.prompt, notes_system::notes, o));
        single.seconds = double(t.elapsed()) / 1000.0;
        single.calls = int(counting.prompts.size());
        single.promptTokens = tokensOf(llm, counting.prompts) + tokensOf(llm, counting.systems);
        // A line counts as read if its rendered form is found in the prompt that was really sent,
        // so lines cut off by the limit lower the share.
        int read = 0;
        for (const auto& s : transcript)
            read += fitted.prompt.contains(promptTranscriptLine(s)) ? 1 : 0;
        single.coverage = double(read) / double(transcript.size());
    }

    // Map over token-budgeted chunks, then reduce.
    Measure mapped;
    MapReduceResult result;
    {
        CountingModel counting(llm);
        NotesLlm notes({&counting, usable, waiting}, [](const QString&) {});
        // Chunk sizing asks for its token counts through the same wrapper, at background priority,
        // so they show up in the printed number of counts.
        MapReduce mr(notes, [&counting](QString text) { return counting.countTokens(text, LlmPriority::background); },
                     [](const QString&) {});
        QElapsedTimer t;
        t.start();
        result = run(mr.summarize(transcript, nullptr, QStringLiteral("ko"), {}));
        mapped.seconds = double(t.elapsed()) / 1000.0;
        mapped.calls = int(counting.prompts.size());
        mapped.promptTokens = tokensOf(llm, counting.prompts) + tokensOf(llm, counting.systems);
        // Coverage is taken by chunks here, not by lines: 1 failed chunk out of 10 gives 0.9. The
        // max() avoids dividing by zero when there were no chunks.
        mapped.coverage = 1.0 - double(result.failedChunks) / double(std::max(1, result.chunkCount));
        std::printf("map-reduce: %d chunks (%d failed), %d token counts asked\n", result.chunkCount,
                    result.failedChunks, counting.counts);
    }

    // Prints one path with its time and tokens relative to the reference. The single pass is
    // printed against itself, so its two ratios come out as 1.00.
    auto line = [](const char* name, const Measure& m, const Measure& ref) {
        std::printf("  %-44s %4d calls  %8lld prompt tokens  %8.1f s  reads %5.1f%% of the transcript  "
                    "(time %.2f, tokens %.2f of the reference)\n",
                    name, m.calls, static_cast<long long>(m.promptTokens), m.seconds, 100.0 * m.coverage,
                    m.seconds / ref.seconds, double(m.promptTokens) / double(ref.promptTokens));
    };
    line("single pass, transcript cut (reference)", single, single);
    line("map-reduce over every line", mapped, single);
    // Shutting the worker down is asynchronous, so it is waited for here, while the application
    // and its event handling still exist.
    run(llm.host()->dispose());
    return 0;
}
