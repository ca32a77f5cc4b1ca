// The whole wrap-up of a long synthetic Korean meeting (transcript correction,
// notes, action items, brief, keywords) through the real language-model
// worker and runtime on a random-weight model of a catalog preset's shapes in
// Q4_K blocks, twice in one run: with the work the app does while the meeting
// runs (the chunks' notes and action items, finished merges, the correction
// of finished batches), and the same meeting with everything left for after
// the stop (the reference). Prints calls, prompt and generated tokens and the
// time from the stop to the end of each stage.
//
// What is real and what is simulated: every model call runs for real on this
// machine's CPU. The meeting's clock is simulated: one line every 3 s is
// stored at its time on that clock; while the model works the clock runs with
// the wall clock, and while it would wait for new lines it jumps to the next
// batch of them. Work still running at the meeting's end counts after the
// stop. The live brief runs every 90 s of the clock as the app runs it. A
// random model's answers never end by themselves, so each kind of call is cut
// after as many tokens as a real model gives (printed). With --live the live
// recogniser's own benchmark (bench_live_speech, the app's defaults, the live
// model) runs beside the meeting's work, so its figures are measured while
// the model works.
//
// bench_wrapup [--preset e2b|e4b|tiny] [--lines N] [--threads N] [--model FILE]
//              [--live] [--no-reference] [--no-warm] [--random-answers] [--speed PROMPT,GENERATED]...
//              [--clock PROMPT,GENERATED[,PROMPT_AFTER,GENERATED_AFTER]]
//
// --no-warm leaves out the prefills of the open prompts after each pass.
// --random-answers hands the random model's action items to the app as they
// are (never JSON, so each is repaired) instead of a well-formed answer.
// --speed also prints the time the counted tokens take at those speeds
// (tokens per second measured elsewhere), after the stop and for the work
// during the meeting, with and without the action items' repair calls (a
// random model's answers are never JSON; a real model's are). The prompt
// tokens converted are the ones the engine decoded (its figures of each
// call), not the requests' length: a chunk's action items, a follow-up turn
// of its notes conversation, find the chunk in the model's cache.
//
// --clock runs the meeting's clock and the clock after the stop at those
// speeds instead of the wall clock: each call takes as long as its decoded
// and generated tokens would at them. So a model too slow for the meeting's
// work falls behind while it runs, and what it has not done by the end comes
// after the stop, as it would on that machine. A second pair of speeds is the
// clock after the stop (and the reference's): the engine takes the cores the
// live recogniser leaves while a meeting records, and all of them after it.

#include "tests/support/run_task.h"
#include "app/core/task_helpers.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/live_brief.h"
#include "app/notes/map_reduce.h"
#include "app/notes/meeting_prework.h"
#include "app/notes/note_prompts.h"
#include "app/notes/notes_llm.h"
#include "app/notes/transcript_corrector.h"
#include "app/notes/wrap_up.h"
#include "app/speech/glossary_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace {

using namespace orv;

template <typename T> T run(QCoro::Task<T> task)
{
    return orv::test::runTask(std::move(task), std::chrono::hours(6));
}

// Tokens a real model answers per kind of call.
struct Kind {
    const char* name;
    int cap;
};
const Kind kChunkNotes{"chunk notes", 300};
const Kind kMerge{"merge", 600};
const Kind kWhole{"single-pass notes", 600};
const Kind kChunkActions{"chunk action items", 120};
const Kind kRepair{"action-item repair", 120};
const Kind kBrief{"brief", 200};
const Kind kKeywords{"keywords", 60};
const Kind kCorrection{"correction batch", 40};
const Kind kSuspect{"correction question", 40};
const Kind kOther{"other", 200};
const Kind kWarm{"warm-up", 0};
const QString kActionItemsAnswer = QStringLiteral(
    "[{\"task\": \"배포 일정 재확인\", \"owner\": \"박 과장\", \"due\": \"다음 주 화요일\", \"type\": \"task\", "
    "\"confirmed\": true, \"time\": \"00:03\"}]");

const Kind& kindOf(const QString& system, const QString& prompt)
{
    if (system == notes_system::notes) {
        if (prompt.startsWith(QStringLiteral("[회의 전사 조각")))
            return kChunkNotes;
        if (prompt.startsWith(QStringLiteral("[부분 노트]")))
            return kMerge;
        if (prompt == actionItemsFollowUpPrompt(QStringLiteral("ko")))
            return kChunkActions;
        return kWhole;
    }
    if (system == notes_system::actionItems)
        return kChunkActions;
    if (system == notes_system::actionRepair)
        return kRepair;
    if (system == notes_system::brief)
        return kBrief;
    if (system == notes_system::keywords)
        return kKeywords;
    if (prompt.startsWith(QStringLiteral("[음성 인식 문장]")))
        return kSuspect;
    if (prompt.contains(QStringLiteral("[음성 인식 결과]")))
        return kCorrection;
    return kOther;
}

struct Tokens {
    int64_t prompt = 0;     // the requests' length
    int64_t generated = 0;  // the answers' length
    int64_t decoded = 0;    // the engine's figures: prompt tokens decoded,
    int64_t cached = 0;     // taken from its cache instead,
    int64_t made = 0;       // and tokens generated
    void add(const Tokens& o)
    {
        prompt += o.prompt;
        generated += o.generated;
        decoded += o.decoded;
        cached += o.cached;
        made += o.made;
    }
};

struct Tally {
    int calls = 0;
    Tokens tokens;
    std::map<QString, int> callsByKind;
    std::map<QString, Tokens> tokensByKind;
    void add(const Tally& o)
    {
        calls += o.calls;
        tokens.add(o.tokens);
        for (const auto& [k, n] : o.callsByKind)
            callsByKind[k] += n;
        for (const auto& [k, t] : o.tokensByKind)
            tokensByKind[k].add(t);
    }
    // The calls of one kind only.
    Tally only(const Kind& kind) const
    {
        const QString name = QString::fromLatin1(kind.name);
        Tally t;
        t.calls = callsByKind.count(name) ? callsByKind.at(name) : 0;
        if (tokensByKind.count(name))
            t.tokens = tokensByKind.at(name);
        return t;
    }
};

// The real service with each reply cut at its kind's length; counts calls,
// the requests' and answers' tokens, and the engine's figures of each call.
class CappedModel : public LanguageModel {
public:
    explicit CappedModel(LlmService& llm) : llm_(llm) {}

    QCoro::Task<LlmConversation> openConversation(SamplingParams sampling, std::optional<QString> systemPrompt,
                                                  QList<ChatTurn> history) override
    {
        const LlmConversation c = co_await llm_.openConversation(sampling, systemPrompt, history);
        QString before = systemPrompt.value_or(QString());
        systems_[c.id()] = before;
        for (const ChatTurn& turn : history)
            before += turn.text;
        earlier_[c.id()] = before;
        co_return c;
    }
    QCoro::Task<void> disposeConversation(LlmConversation c) override
    {
        systems_.remove(c.id());
        earlier_.remove(c.id());
        return llm_.disposeConversation(c);
    }
    ReplyStreamPtr streamReply(LlmConversation c, QString text, std::function<void(GenerationStats)> onStats,
                               LlmPriority priority) override
    {
        const Kind& kind = kindOf(systems_.value(c.id()), text);
        count(kind, earlier_.value(c.id()) + text);
        ReplyStreamPtr inner = llm_.streamReply(c, text, figuresOf(kind, std::move(onStats)), priority);
        ReplyStreamPtr outer = ReplyStream::create();
        outer->setCancelHook([inner] { inner->cancel(); });
        if (qEnvironmentVariableIsSet("BENCH_WRAPUP_TRACE"))
            std::fprintf(stderr, "call: %s (%lld chars)\n", kind.name, static_cast<long long>(text.size()));
        forward(inner, outer, kind);
        return outer;
    }
    // The warm-ups of the open prompts while the meeting runs.
    ReplyStreamPtr streamPrefill(SamplingParams sampling, std::optional<QString> systemPrompt, QString text,
                                 std::function<void(GenerationStats)> onStats, LlmPriority priority) override
    {
        count(kWarm, systemPrompt.value_or(QString()) + text);
        return llm_.streamPrefill(sampling, std::move(systemPrompt), std::move(text), figuresOf(kWarm, std::move(onStats)),
                                  priority);
    }
    QCoro::Task<int64_t> countTokens(QString text, LlmPriority priority) override
    {
        return llm_.countTokens(text, priority);
    }
    QCoro::Task<int64_t> conversationTokenCount(LlmConversation c) override { return llm_.conversationTokenCount(c); }

    // Counts the prompts and answers of the calls so far (after the timing).
    Tally take()
    {
        // A stopped reply's figures come once its worker has ended it.
        QElapsedTimer waited;
        waited.start();
        while (figures_->unreported > 0 && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        for (const auto& [kind, st] : std::as_const(figures_->reported)) {
            Tokens t;
            t.decoded = st.promptTokens;
            t.cached = st.cachedTokens;
            t.made = st.generatedTokens;
            tally.tokens.add(t);
            tally.tokensByKind[QString::fromLatin1(kind)].add(t);
        }
        figures_->reported.clear();
        for (const auto& [kind, t] : std::as_const(pending_)) {
            const int64_t n = run(llm_.countTokens(t, LlmPriority::normal));
            tally.tokens.prompt += n;
            tally.tokensByKind[QString::fromLatin1(kind)].prompt += n;
        }
        for (const auto& [kind, t] : std::as_const(answers_)) {
            const int64_t n = run(llm_.countTokens(t, LlmPriority::normal));
            tally.tokens.generated += n;
            tally.tokensByKind[QString::fromLatin1(kind)].generated += n;
        }
        pending_.clear();
        answers_.clear();
        return std::exchange(tally, Tally{});
    }

    Tally tally;
    // Action items answered as a real model answers them (JSON), so no
    // repair call follows; off, the random model's text goes to the caller.
    bool wellFormedActionItems = true;

    // Calls take the time their tokens take at these speeds (--clock).
    void setClock(std::pair<double, double> speeds) { figures_->speeds = speeds; }
    bool isClocked() const { return figures_->speeds.has_value(); }
    // Seconds on that clock so far, once the calls in flight have reported.
    double clockSeconds()
    {
        QElapsedTimer waited;
        waited.start();
        while (figures_->unreported > 0 && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return figures_->seconds;
    }
    // Without waiting, for a stage's end seen inside the wrap-up's signal.
    double clockSecondsNow() const { return figures_->seconds; }

private:
    struct Figures {
        std::vector<std::pair<const char*, GenerationStats>> reported;
        int unreported = 0;  // calls whose figures have not come yet
        std::optional<std::pair<double, double>> speeds;  // --clock
        double seconds = 0;  // the calls' time at those speeds
    };
    void count(const Kind& kind, const QString& request)
    {
        ++tally.calls;
        ++tally.callsByKind[QString::fromLatin1(kind.name)];
        pending_.push_back({kind.name, request});
        ++figures_->unreported;
    }
    std::function<void(GenerationStats)> figuresOf(const Kind& kind, std::function<void(GenerationStats)> onStats)
    {
        return [figures = figures_, name = kind.name, onStats = std::move(onStats)](GenerationStats st) {
            figures->reported.push_back({name, st});
            --figures->unreported;
            if (figures->speeds)
                figures->seconds += double(st.promptTokens) / figures->speeds->first +
                                    double(st.generatedTokens) / figures->speeds->second;
            if (onStats)
                onStats(st);
        };
    }
    QCoro::Task<void> forwardTask(ReplyStreamPtr inner, ReplyStreamPtr outer, Kind kind)
    {
        const int cap = kind.cap;
        // The model's tokens are all generated; the caller reads a real
        // model's well-formed answer in their place.
        const bool standIn = wellFormedActionItems && std::strcmp(kind.name, kChunkActions.name) == 0;
        QString answer;
        int pieces = 0;
        try {
            while (true) {
                std::optional<QString> piece = co_await inner->next();
                if (!piece || outer->isClosed())
                    break;
                answer += *piece;
                if (!standIn)
                    outer->push(*piece);
                if (qEnvironmentVariableIsSet("BENCH_WRAPUP_TRACE") && pieces % 25 == 0)
                    std::fprintf(stderr, "  %d pieces\n", pieces);
                if (++pieces >= cap) {
                    inner->cancel();
                    break;
                }
            }
            if (standIn && !outer->isClosed())
                outer->push(kActionItemsAnswer);
            outer->finish();
            if (qEnvironmentVariableIsSet("BENCH_WRAPUP_TRACE"))
                std::fprintf(stderr, "  ended after %d pieces\n", pieces);
        } catch (...) {
            --figures_->unreported;  // a failed call has none
            outer->fail(std::current_exception());
        }
        answers_.push_back({kind.name, answer});
    }
    void forward(ReplyStreamPtr inner, ReplyStreamPtr outer, Kind kind)
    {
        auto task = forwardTask(std::move(inner), std::move(outer), kind);
        detach(std::move(task));
    }

    LlmService& llm_;
    QHash<int64_t, QString> systems_;
    QHash<int64_t, QString> earlier_;  // system prompt and history of each conversation
    std::shared_ptr<Figures> figures_ = std::make_shared<Figures>();
    std::vector<std::pair<const char*, QString>> pending_;  // kind, counted prompt
    std::vector<std::pair<const char*, QString>> answers_;  // kind, answer
};

const QStringList kSaid = {
    QStringLiteral("이번 분기 매출 목표는 %1억 원으로 잡고 다음 달에 다시 보겠습니다"),
    QStringLiteral("그 부분은 다음 주 화요일까지 박 과장님이 다시 확인해 주세요"),
    QStringLiteral("고객사 %1곳에서 같은 요청이 들어와서 우선순위를 올려야 할 것 같아요"),
    QStringLiteral("배포 일정은 %1일로 미루고 테스트를 한 번 더 하는 게 좋겠습니다"),
    QStringLiteral("네 알겠습니다 제가 회의 끝나고 정리해서 팀 채널에 공유드릴게요"),
    QStringLiteral("예산이 %1퍼센트 초과한 이유를 다음 회의 전까지 설명해 주실 수 있나요"),
    QStringLiteral("테스트 서버는 아직 준비가 안 됐고 목요일 오전에나 쓸 수 있습니다"),
    QStringLiteral("디자인 시안 %1번이 사용자 조사에서 제일 반응이 좋았다고 들었어요"),
};
constexpr qint64 kLineMs = 3000;
constexpr qint64 kLiveBriefMs = 90'000;

QString lineText(int i)
{
    QString text = kSaid[i % kSaid.size()];
    if (text.contains(QLatin1String("%1")))
        text = text.arg(i % 97 + 3);
    return text;
}

QString clock(double seconds)
{
    return seconds >= 120 ? QStringLiteral("%1 min").arg(seconds / 60.0, 0, 'f', 1)
                          : QStringLiteral("%1 s").arg(seconds, 0, 'f', 0);
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Stages {
    double correction = 0;
    std::map<WrapUpStage, double> endOf;  // seconds after the stop at which the stage ended
    double total = 0;
    Tally tally;
};

struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<MeetingRepository> meetings;
    std::unique_ptr<SummaryRepository> summaries;
    std::unique_ptr<GlossaryStore> glossary;
    LlmService* llm = nullptr;
    std::unique_ptr<CappedModel> model;
    std::unique_ptr<NotesLlm> notes;
    std::unique_ptr<MapReduce> mapReduce;
    std::unique_ptr<ActionItems> actionItems;
    std::unique_ptr<BriefWriter> briefWriter;
    std::unique_ptr<KeywordExtractor> keywords;
    std::unique_ptr<TranscriptCorrector> corrector;
    std::unique_ptr<MeetingPrework> prework;
    std::unique_ptr<WrapUp> wrapUp;

    static QCoro::Task<bool> yes() { co_return true; }
    static QCoro::Task<QString> korean() { co_return QStringLiteral("ko"); }

    explicit Rig(LlmService& service, bool warm = true) : llm(&service)
    {
        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")));
        meetings = std::make_unique<MeetingRepository>(*db);
        summaries = std::make_unique<SummaryRepository>(*db);
        glossary = std::make_unique<GlossaryStore>(*db);
        model = std::make_unique<CappedModel>(service);
        auto usable = [&service] { return service.status() == LlmStatus::ready || service.status() == LlmStatus::busy; };
        auto quiet = [](const QString&) {};
        notes = std::make_unique<NotesLlm>(
            NotesLlm::Model{model.get(), usable, [&service](LlmPriority p) { return service.hasWaitingHigherPriority(p); }},
            quiet);
        notes->setCallLimit(std::chrono::hours(1));
        CappedModel* counter = model.get();
        mapReduce = std::make_unique<MapReduce>(
            *notes, [counter](QString t) { return counter->countTokens(t, LlmPriority::background); }, quiet);
        actionItems = std::make_unique<ActionItems>(*notes, *mapReduce, quiet);
        briefWriter = std::make_unique<BriefWriter>(*notes);
        keywords = std::make_unique<KeywordExtractor>(*notes);
        TranscriptCorrector::Deps c;
        c.meetings = meetings.get();
        c.glossary = glossary.get();
        c.llm = notes.get();
        c.isModelUsable = usable;
        corrector = std::make_unique<TranscriptCorrector>(std::move(c));
        MeetingPrework::Deps p;
        p.mapReduce = mapReduce.get();
        p.actionItems = actionItems.get();
        p.corrector = corrector.get();
        p.meetings = meetings.get();
        if (warm) {
            p.llm = notes.get();
            p.keywords = keywords.get();
        }
        p.isModelUsable = usable;
        p.aiCorrection = [] { return yes(); };
        p.outputLanguage = [] { return korean(); };
        prework = std::make_unique<MeetingPrework>(std::move(p));
        WrapUp::Deps w;
        w.mapReduce = mapReduce.get();
        w.actionItems = actionItems.get();
        w.briefWriter = briefWriter.get();
        w.keywordExtractor = keywords.get();
        w.prework = prework.get();
        w.meetings = meetings.get();
        w.summaries = summaries.get();
        w.isMeetingActive = [] { return false; };
        w.isLlmReady = usable;
        w.autoSummarize = [] { return yes(); };
        w.outputLanguage = [] { return korean(); };
        w.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
        wrapUp = std::make_unique<WrapUp>(std::move(w));
    }

    QString newMeeting(const QString& title)
    {
        const QString id = run(meetings->createMeeting({AudioSource::mic, AudioSource::system}, 1'000'000, title, {}));
        // A briefing written before the meeting: the correction's material.
        run(meetings->saveBriefing(id,
                                   QStringLiteral("3분기 매출 목표, 배포 일정, 테스트 서버 준비, 디자인 시안 사용자 조사 결과, "
                                                  "예산 초과 원인과 고객사 요청의 우선순위를 다룬다."),
                                   {}));
        return id;
    }
    void addLine(const QString& id, int i)
    {
        const qint64 line = run(meetings->addSegment(id, i % 2 ? AudioSource::system : AudioSource::mic, i * kLineMs,
                                                     i * kLineMs + kLineMs - 200, lineText(i)));
        run(db->execute(QStringLiteral("UPDATE transcript_segments SET speaker = ? WHERE id = ?"),
                        {QStringLiteral("S0%1").arg(i % 4 + 1), line}));
    }

    // Correction then the wrap-up, timed from now.
    Stages afterTheStop(const QString& id, double startedLate)
    {
        Stages s;
        QElapsedTimer t;
        t.start();
        const double clockAtStop = model->isClocked() ? model->clockSeconds() : 0;
        // Seconds since the stop, on the wall clock or on the model's (--clock).
        auto since = [&](bool settled) {
            if (!model->isClocked())
                return double(t.elapsed()) / 1000.0;
            return (settled ? model->clockSeconds() : model->clockSecondsNow()) - clockAtStop;
        };
        run(corrector->correct(id, std::make_shared<JobToken>(), true, prework->memoFor(id)));
        s.correction = startedLate + since(true);
        std::optional<WrapUpStage> current;
        auto connection = QObject::connect(wrapUp.get(), &WrapUp::changed, [&] {
            const auto& p = wrapUp->progress();
            const std::optional<WrapUpStage> now = p ? std::optional(p->stage) : std::nullopt;
            if (now != current) {
                if (current)
                    s.endOf[*current] = startedLate + since(false);
                current = now;
            }
        });
        run(wrapUp->enqueue(id));
        QEventLoop loop;
        while (wrapUp->hasWork())
            loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
        QObject::disconnect(connection);
        s.total = startedLate + since(true);
        return s;
    }
};

void printStages(const char* name, const Stages& s)
{
    auto at = [&s](WrapUpStage stage) {
        const auto it = s.endOf.find(stage);
        return it == s.endOf.end() ? QStringLiteral("-") : clock(it->second);
    };
    std::printf("  %-38s correction %8s  notes %8s  action items %8s  brief %8s  keywords %8s  (whole wrap-up %s)\n", name,
                qPrintable(clock(s.correction)), qPrintable(at(WrapUpStage::notes)), qPrintable(at(WrapUpStage::actions)),
                qPrintable(at(WrapUpStage::brief)), qPrintable(at(WrapUpStage::keywords)), qPrintable(clock(s.total)));
}

void printTally(const char* name, const Tally& t)
{
    QStringList kinds;
    for (const auto& [k, n] : t.callsByKind)
        kinds << QStringLiteral("%1 %2").arg(n).arg(k);
    std::printf("  %-38s %4d calls, %8lld prompt tokens asked, %8lld decoded (%lld from the cache), %6lld generated (%s)\n",
                name, t.calls, static_cast<long long>(t.tokens.prompt), static_cast<long long>(t.tokens.decoded),
                static_cast<long long>(t.tokens.cached), static_cast<long long>(t.tokens.made),
                qPrintable(kinds.join(", ")));
}

void printKinds(const char* name, const Tally& t, std::optional<std::pair<double, double>> speeds)
{
    std::printf("  %s:\n", name);
    for (const auto& [kind, tokens] : t.tokensByKind) {
        const int calls = t.callsByKind.count(kind) ? t.callsByKind.at(kind) : 0;
        std::printf("    %-22s %4d calls %8lld decoded %8lld cached %6lld generated", qPrintable(kind), calls,
                    static_cast<long long>(tokens.decoded), static_cast<long long>(tokens.cached),
                    static_cast<long long>(tokens.made));
        if (speeds)
            std::printf("  %s", qPrintable(clock(double(tokens.decoded) / speeds->first +
                                                 double(tokens.made) / speeds->second)));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString preset = QStringLiteral("e2b");
    int lines = 1200;
    QByteArray threads;
    QString modelPath;
    bool live = false;
    bool reference = true;
    bool warm = true;
    bool randomAnswers = false;
    std::vector<std::pair<double, double>> speeds;  // prompt and generated tokens per second
    std::optional<std::pair<double, double>> clockSpeeds;
    std::optional<std::pair<double, double>> afterSpeeds;  // the clock after the stop
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        auto value = [&]() -> QString { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
        if (k == "--preset")
            preset = value();
        else if (k == "--lines")
            lines = value().toInt();
        else if (k == "--threads")
            threads = value().toLatin1();
        else if (k == "--model")
            modelPath = value();
        else if (k == "--live")
            live = true;
        else if (k == "--no-reference")
            reference = false;
        else if (k == "--no-warm")
            warm = false;
        else if (k == "--random-answers")
            randomAnswers = true;
        else if (k == "--speed" || k == "--clock") {
            const QStringList pg = value().split(QLatin1Char(','));
            const bool twoPairs = k == "--clock" && pg.size() == 4;
            bool valid = pg.size() == 2 || twoPairs;
            for (const QString& v : pg)
                valid = valid && v.toDouble() > 0;
            if (!valid) {
                std::fprintf(stderr, "%s takes PROMPT,GENERATED tokens per second%s\n", k.c_str(),
                             k == "--clock" ? " (and a second pair for after the stop)" : "");
                return 2;
            }
            if (k == "--speed") {
                speeds.emplace_back(pg[0].toDouble(), pg[1].toDouble());
            } else {
                clockSpeeds = std::pair(pg[0].toDouble(), pg[1].toDouble());
                afterSpeeds = twoPairs ? std::pair(pg[2].toDouble(), pg[3].toDouble()) : *clockSpeeds;
            }
        }
    }
    if (!threads.isEmpty())
        qputenv("ORVANE_LLM_THREADS", threads);

    // The model of the preset's shapes, written once into the build's bench cache.
    if (modelPath.isEmpty()) {
        const QString cache = QStringLiteral(ORVANE_BENCH_CACHE_DIR);
        QDir().mkpath(cache);
        modelPath = cache + QStringLiteral("/wrapup-%1-q4k.gguf").arg(preset);
        if (!QFileInfo::exists(modelPath)) {
            QStringList args{QStringLiteral(ORVANE_BENCH_SOURCE_DIR) + QStringLiteral("/scripts/fixtures/make_gguf.py"),
                             modelPath, QStringLiteral("--seed"), QStringLiteral("5")};
            if (preset == QLatin1String("tiny"))
                args << QStringLiteral("--layers") << QStringLiteral("2") << QStringLiteral("--embd") << QStringLiteral("256")
                     << QStringLiteral("--heads") << QStringLiteral("4") << QStringLiteral("--ff") << QStringLiteral("512");
            else
                args << QStringLiteral("--preset") << preset;
            args << QStringLiteral("--dtype") << QStringLiteral("q4_k");
            QProcess gen;
            gen.start(QStringLiteral("/usr/bin/python3"), args);
            if (!gen.waitForFinished(1'800'000) || gen.exitCode() != 0) {
                std::fprintf(stderr, "make_gguf.py failed: %s\n", gen.readAllStandardError().constData());
                return 1;
            }
        }
    }

    QTemporaryDir cacheDir;
    LlmService llm(new LlmWorkerHost());
    run(llm.load({modelPath, cacheDir.filePath(QStringLiteral("cache")), Backend::cpu, 4096}));
    const qint64 meetingMs = qint64(lines) * kLineMs;
    std::printf("bench_wrapup: %s (%s), random weights in Q4_K; %s threads; load average %s at the start\n",
                qPrintable(preset), qPrintable(QFileInfo(modelPath).fileName()),
                threads.isEmpty() ? "the app's default" : threads.constData(), qPrintable(loadAverage()));
    qint64 chars = 0;
    for (int i = 0; i < lines; ++i)
        chars += lineText(i).size();
    std::printf("meeting: %d lines of %.0f characters on average, one per 3 s: %s on a simulated clock\n", lines,
                double(chars) / std::max(lines, 1), qPrintable(clock(double(meetingMs) / 1000.0)));
    if (clockSpeeds)
        std::printf("clock: every call takes as long as its decoded and generated tokens at %.1f and %.1f tokens/s "
                    "during the meeting, %.1f and %.1f after the stop (not the wall clock)\n",
                    clockSpeeds->first, clockSpeeds->second, afterSpeeds->first, afterSpeeds->second);
    std::printf("answer lengths (tokens per kind of call): chunk notes %d, merge %d, chunk action items %d, brief %d, "
                "keywords %d, correction %d\n",
                kChunkNotes.cap, kMerge.cap, kChunkActions.cap, kBrief.cap, kKeywords.cap, kCorrection.cap);
    std::printf(randomAnswers ? "action items: the random model's text, so each is repaired\n"
                              : "action items: the tokens generated, then a well-formed JSON answer in their place, as a real "
                                "model gives (--random-answers: the random text and its repair)\n");
    std::fflush(stdout);

    // With the work during the meeting.
    Rig during(llm, warm);
    during.model->wellFormedActionItems = !randomAnswers;
    if (clockSpeeds)
        during.model->setClock(*clockSpeeds);
    const QString id = during.newMeeting(QStringLiteral("진행 중에 정리한 회의"));
    QProcess liveBench;
    if (live) {
        liveBench.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_live_speech"),
                        {QStringLiteral("--no-q8"), QStringLiteral("--no-steps"), QStringLiteral("--cores"), QString()});
    }
    // As the app while a meeting records: the model computes at a low priority.
    llm.host()->setBackground(true);
    double simMs = 0;  // the meeting's clock
    double busyMs = 0;
    int stored = 0;
    int sinceBrief = 0;
    int sincePass = 0;
    std::optional<QString> liveBrief;
    qint64 nextBriefMs = kLiveBriefMs;
    std::optional<qint64> lastBriefMs;
    double briefBehindMs = 0;  // the longest the brief lagged the meeting: now less its newest line
    auto noteBriefLag = [&] {
        briefBehindMs = std::max(briefBehindMs, simMs - double(stored - sinceBrief) * kLineMs);
    };
    const double loadBefore = loadAverage().section(QLatin1Char(' '), 0, 0).toDouble();
    Tally liveBriefTally;
    Tally duringTally;
    while (true) {
        while (stored < lines && double(stored) * kLineMs + kLineMs <= simMs) {
            during.addLine(id, stored);
            ++stored;
            ++sinceBrief;
            ++sincePass;
        }
        if (simMs >= double(meetingMs))
            break;
        // As in the app: a pass every 12 new lines, and the live brief gives
        // way to it and to a model behind the meeting (the first brief five
        // minutes at most), so it runs while no pass has lines to work on.
        const bool passDue = sincePass >= MeetingPrework::kLinesPerPass;
        const bool givesWay = passDue || during.prework->isBehind();
        const bool waits = givesWay && LiveBrief::keepsGivingWay(lastBriefMs, 0, qint64(simMs));
        const bool briefDue = !waits && simMs >= double(nextBriefMs) && sinceBrief > 0;
        if (briefDue)
            duringTally.add(during.model->take());
        QElapsedTimer t;
        t.start();
        const double clockBefore = clockSpeeds ? during.model->clockSeconds() : 0;
        // Settled: once the calls in flight have reported (clockSeconds).
        auto spentMs = [&](bool settled = true) {
            if (!clockSpeeds)
                return double(t.elapsed());
            return ((settled ? during.model->clockSeconds() : during.model->clockSecondsNow()) - clockBefore) * 1000.0;
        };
        bool worked = false;
        if (briefDue) {
            noteBriefLag();
            const Segments all = run(during.meetings->getSegments(id));
            // As the app folds them: passes of at most 1,200 estimated
            // tokens from the first new line, three at most; the rest waits.
            auto next = all.end() - std::min<qsizetype>(sinceBrief, qsizetype(all.size()));
            for (int pass = 0; pass < LiveBrief::kMaxPasses && next != all.end(); ++pass) {
                Segments batch;
                int64_t tokens = 0;
                while (next != all.end()) {
                    const int64_t t = NotesLlm::estimateTokens(promptTranscriptLine(*next));
                    if (!batch.empty() && tokens + t > LiveBrief::kMaxBatchTokens)
                        break;
                    batch.push_back(*next++);
                    tokens += t;
                }
                liveBrief = run(during.briefWriter->update(liveBrief, batch, nullptr, QStringLiteral("ko")));
            }
            sinceBrief = int(all.end() - next);
            lastBriefMs = qint64(simMs);
            nextBriefMs = qint64(simMs) + kLiveBriefMs;
            worked = true;
            const double spent = spentMs();
            liveBriefTally.add(during.model->take());
            simMs += spent;
            busyMs += spent;
            continue;
        } else if (passDue) {
            // As the app: a pass for every 12 new lines, none in between.
            sincePass = 0;
            // As in the app, its warm-ups stop once the next pass's lines have
            // come, or the meeting has stopped (which ends the pass in flight).
            const double nextPassMs =
                std::min(double(stored + MeetingPrework::kLinesPerPass) * kLineMs, double(meetingMs));
            run(during.prework->catchUp(id, [&] { return simMs + spentMs(false) >= nextPassMs; }));
            worked = true;
        }
        const double spent = spentMs();
        if (worked && spent > 0) {
            simMs += spent;
            busyMs += spent;
        } else {
            // Nothing to do until the next lines: the clock jumps to them (or the live brief).
            const double nextLines = double(stored + MeetingPrework::kLinesPerPass - sincePass) * kLineMs;
            // A brief that gives way waits for the next pass (or the first one's limit).
            const double briefAt =
                !givesWay ? double(nextBriefMs)
                          : std::max(double(nextBriefMs),
                                     double(LiveBrief::givesWayUntil(lastBriefMs, 0).value_or(meetingMs)));
            simMs = std::max(simMs + spent, std::min({nextLines, briefAt, double(meetingMs)}));
        }
    }
    noteBriefLag();
    const int briefLeft = sinceBrief + (lines - stored);
    while (stored < lines) {
        during.addLine(id, stored);
        ++stored;
    }
    const double lateS = std::max(0.0, (simMs - double(meetingMs)) / 1000.0);
    duringTally.add(during.model->take());
    std::printf("during the meeting: the model worked %s of the meeting's %s (%.0f%%), live brief every 90 s included "
                "(%d calls)\n",
                qPrintable(clock(busyMs / 1000.0)), qPrintable(clock(double(meetingMs) / 1000.0)),
                100.0 * busyMs / double(meetingMs), liveBriefTally.calls);
    std::printf("live brief: at most %s behind the meeting (its newest line to the clock), %d lines not in it at the stop\n",
                qPrintable(clock(briefBehindMs / 1000.0)), briefLeft);
    std::fflush(stdout);
    if (afterSpeeds)
        during.model->setClock(*afterSpeeds);
    llm.host()->setBackground(false);  // as the app: the meeting has ended
    const Stages withWork = during.afterTheStop(id, lateS);
    const Tally after = during.model->take();
    std::printf("\nfrom the stop, with the work during the meeting (load average %s now):\n", qPrintable(loadAverage()));
    printStages("with the work during the meeting", withWork);
    if (lateS > 0)
        std::printf("  (the work of the meeting ran %s past its end; counted above)\n", qPrintable(clock(lateS)));
    printTally("during the meeting", duringTally);
    printTally("live brief during the meeting", liveBriefTally);
    printTally("after the stop, with it", after);
    std::fflush(stdout);

    std::optional<Stages> plain;
    Tally plainTally;
    if (reference) {
        Rig ref(llm);
        ref.model->wellFormedActionItems = !randomAnswers;
        if (afterSpeeds)
            ref.model->setClock(*afterSpeeds);
        const QString other = ref.newMeeting(QStringLiteral("끝나고 정리한 회의"));
        for (int i = 0; i < lines; ++i)
            ref.addLine(other, i);
        plain = ref.afterTheStop(other, 0);
        plainTally = ref.model->take();
    }

    if (afterSpeeds)
        std::printf("\nfrom the stop (on the clock of %.1f and %.1f tokens/s; load average %s at the end):\n",
                    afterSpeeds->first, afterSpeeds->second, qPrintable(loadAverage()));
    else
        std::printf("\nfrom the stop (the wall clock of this machine; load average %s at the end, %.1f before the meeting):\n",
                    qPrintable(loadAverage()), loadBefore);
    if (plain)
        printStages("everything after the stop (reference)", *plain);
    printStages("with the work during the meeting", withWork);
    std::printf("\nmodel calls:\n");
    if (plain)
        printTally("everything after the stop (reference)", plainTally);
    printTally("during the meeting (live brief apart)", duringTally);
    printTally("after the stop, with it", after);
    if (plain)
        std::printf("  whole wrap-up after the stop: %.2f of the reference's time\n", withWork.total / plain->total);
    std::printf("\nby kind of call (decoded / from the cache / generated tokens%s):\n",
                clockSpeeds ? ", and their time on the clock" : "");
    if (plain)
        printKinds("everything after the stop (reference)", plainTally, afterSpeeds);
    printKinds("during the meeting (live brief apart)", duringTally, clockSpeeds);
    printKinds("live brief during the meeting", liveBriefTally, clockSpeeds);
    printKinds("after the stop, with it", after, afterSpeeds);
    // A random model's action items are never JSON, so each is repaired; a
    // real model's mostly are.
    auto printRepairs = [](const char* name, const Tally& t) {
        const Tally r = t.only(kRepair);
        std::printf("  %-38s %4d repair calls, %8lld prompt tokens decoded, %6lld generated\n", name, r.calls,
                    static_cast<long long>(r.tokens.decoded), static_cast<long long>(r.tokens.made));
    };
    std::printf("\naction-item repairs (in the calls above):\n");
    if (plain)
        printRepairs("everything after the stop (reference)", plainTally);
    printRepairs("during the meeting", duringTally);
    printRepairs("after the stop, with it", after);
    // The tokens the engine decoded and generated, at speeds measured
    // elsewhere (another model or machine).
    if (!speeds.empty())
        std::printf("\nat given speeds (the engine's decoded prompt and generated tokens; the repairs left out in brackets):\n");
    for (const auto& [prompt, gen] : speeds) {
        auto at = [&](const Tally& t) { return double(t.tokens.decoded) / prompt + double(t.tokens.made) / gen; };
        auto withoutRepairs = [&](const Tally& t) { return at(t) - at(t.only(kRepair)); };
        std::printf("  at %.1f prompt and %.1f generated tokens/s: after the stop %s (%s)", prompt, gen,
                    qPrintable(clock(at(after))), qPrintable(clock(withoutRepairs(after))));
        if (plain)
            std::printf(", reference %s (%s)", qPrintable(clock(at(plainTally))), qPrintable(clock(withoutRepairs(plainTally))));
        std::printf("; the meeting's own work %s (%s) of its %s\n",
                    qPrintable(clock(at(duringTally) + at(liveBriefTally))),
                    qPrintable(clock(withoutRepairs(duringTally) + at(liveBriefTally))),
                    qPrintable(clock(double(meetingMs) / 1000.0)));
    }
    if (live) {
        liveBench.waitForFinished(-1);
        std::printf("\nthe live recogniser beside the meeting's work (bench_live_speech, the app's defaults):\n%s",
                    liveBench.readAllStandardOutput().constData());
    }
    run(llm.host()->dispose());
    return 0;
}
