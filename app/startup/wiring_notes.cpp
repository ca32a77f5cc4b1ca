/*
 * Wires up the services that turn a transcript into corrected text, summaries and briefs. They
 * share one language model: NotesLlm wraps it, and the correction, the map-reduce, the brief
 * writer and the extractors are built on that wrapper, then combined by the wrap-up, the template
 * summary and the live brief. Steps fetch earlier results from the service map, so their order
 * matters. Whether the model is usable and what the settings say is asked through functions at the
 * time of use. MeetingPrework links the live brief, the wrap-up and the correction, so work done
 * during a meeting can be used after it.
 */
#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/meeting/meeting_controller.h"
#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/live_brief.h"
#include "app/notes/map_reduce.h"
#include "app/notes/material_term_extractor.h"
#include "app/notes/notes_llm.h"
#include "app/notes/template_summary.h"
#include "app/notes/transcript_corrector.h"
#include "app/notes/wrap_up.h"
#include "app/speech/glossary_store.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_adapters.h"

#include <QDateTime>
#include <QPointer>

namespace orv {

namespace {

// A busy model counts as usable: it is up and merely occupied, so work need not be held back or
// given up.
bool modelUsable(const LlmService& llm)
{
    return llm.status() == LlmStatus::ready || llm.status() == LlmStatus::busy;
}

// Why the model is down for good (its worker died and every restart
// failed), in the user's words; none while it is up or coming back.
std::optional<QString> modelStoppedReason(const LlmService& llm)
{
    // Both tests count: a model that is ready or busy gives no reason, even if hasGivenUp() still
    // holds, and one that is down but has not given up gives none either.
    if (!llm.hasGivenUp() || modelUsable(llm))
        return std::nullopt;
    return llmUserText(llm.errorTextOrEmpty());
}

// One setting, read afresh at every use.
template <typename T> QCoro::Task<T> readSetting(SettingsStore* settings, const T& (AppSettings::*get)() const)
{
    // The getter arrives as a member pointer, such as &AppSettings::noteStyle, and T follows from
    // its return type. The value is returned as a copy, because the settings object it refers to
    // ends with this coroutine.
    auto loading = settings->load();
    const AppSettings s = co_await loading;
    co_return (s.*get)();
}

// The meeting memory's terms of the meeting's related and pinned meetings.
QCoro::Task<QStringList> referenceTermsOf(std::shared_ptr<MeetingMemory> memory, QString meetingId, int limit)
{
    // Nothing is caught here, unlike in the hot words of a meeting: a failure of the memory
    // reaches whoever awaits the terms.
    auto reading = memory->referenceTerms(meetingId, limit);
    QStringList terms = co_await reading;
    co_return terms;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The correction takes back the answers made while the meeting ran.
class CorrectorAdapter : public CorrectorPort {
public:
    CorrectorAdapter(std::shared_ptr<TranscriptCorrector> corrector, std::shared_ptr<MeetingPrework> prework = nullptr)
        : corrector_(std::move(corrector)), prework_(std::move(prework))
    {
    }
    QCoro::Task<int> correct(QString meetingId, std::shared_ptr<JobToken> token, bool aiCorrection) override
    {
        auto corrector = corrector_;
        // Without a prework the corrector gets a null memo. That is the case for the adapter made
        // in the TranscriptCorrector step, until the WrapUp step replaces it.
        auto memo = prework_ ? prework_->memoFor(meetingId) : nullptr;
        auto run = corrector->correct(meetingId, token, aiCorrection, memo);
        const int n = co_await run;
        co_return n;
    }

private:
    std::shared_ptr<TranscriptCorrector> corrector_;
    std::shared_ptr<MeetingPrework> prework_;
};

class WrapUpAdapter : public WrapUpPort {
public:
    explicit WrapUpAdapter(std::shared_ptr<WrapUp> wrapUp) : wrapUp_(std::move(wrapUp)) {}
    QCoro::Task<void> enqueue(QString meetingId) override
    {
        // The local copy keeps the service alive across the wait, since the coroutine itself holds
        // just a pointer to the adapter. The adapters below do the same.
        auto wrapUp = wrapUp_;
        auto queued = wrapUp->enqueue(meetingId);
        co_await queued;
    }
    // Both parts are needed: when the last summary is running and nothing else waits, the queue
    // alone could look empty.
    bool hasWork() const override { return wrapUp_->runningId() || !wrapUp_->queue().isEmpty(); }
    Subscription onChanged(std::function<void()> listener) override
    {
        auto connection = QObject::connect(wrapUp_.get(), &WrapUp::changed, wrapUp_.get(), std::move(listener));
        return Subscription([connection] { QObject::disconnect(connection); });
    }

private:
    std::shared_ptr<WrapUp> wrapUp_;
};

class TemplateSummaryAdapter : public TemplateSummaryPort {
public:
    explicit TemplateSummaryAdapter(std::shared_ptr<TemplateSummary> summaries) : summaries_(std::move(summaries)) {}
    QCoro::Task<void> create(QString meetingId, SummaryTemplate summaryTemplate) override
    {
        auto summaries = summaries_;
        auto creating = summaries->create(meetingId, summaryTemplate);
        co_await creating;
    }

private:
    std::shared_ptr<TemplateSummary> summaries_;
};

// The live brief and the wrap-up's work during the meeting both follow the
// recording meeting's lines.
class LiveBriefAdapter : public LiveBriefPort {
public:
    LiveBriefAdapter(std::shared_ptr<LiveBrief> brief, std::shared_ptr<MeetingPrework> prework)
        : brief_(std::move(brief)), prework_(std::move(prework))
    {
    }
    void onTranscriptChanged(QString meetingId) override
    {
        // The notes' work first: the brief gives way to a pass it starts.
        if (prework_)
            prework_->onTranscriptChanged(meetingId);
        brief_->onTranscriptChanged(meetingId);
    }
    void stop(QString meetingId) override
    {
        // The brief goes first, here and in dispose, while the prework it consults through
        // givesWay is still at work. The prework may be null, the brief may not.
        brief_->stop(meetingId);
        if (prework_)
            prework_->stop(meetingId);
    }
    void dispose() override
    {
        brief_->dispose();
        if (prework_)
            prework_->dispose();
    }

private:
    std::shared_ptr<LiveBrief> brief_;
    std::shared_ptr<MeetingPrework> prework_;
};

// The old hot-word list's lines into the glossary.
class GlossaryImportAdapter : public GlossaryImportPort {
public:
    explicit GlossaryImportAdapter(std::shared_ptr<GlossaryStore> glossary) : glossary_(std::move(glossary)) {}
    QCoro::Task<void> importLines(QString lines) override
    {
        auto glossary = glossary_;
        auto importing = glossary->importLines(lines);
        co_await importing;
    }

private:
    std::shared_ptr<GlossaryStore> glossary_;
};

}  // namespace

// LlmService, MeetingRepository, MeetingMemory and SummaryRepository come from other steps and
// must be in the map first. MeetingController and WrapUpCanceller are optional, but they are
// looked up once, while the WrapUp step runs; if they were added later, they would not be
// connected.
void addNotesSteps(ServiceCatalog& catalog)
{
    catalog.add(QStringLiteral("GlossaryStore"), [](ServiceLocator& l) {
        auto glossary = std::make_shared<GlossaryStore>(l.database());
        l.services().put(glossary);
        l.ports().glossary = std::make_shared<GlossaryImportAdapter>(glossary);
    });
    catalog.add(QStringLiteral("NotesLlm"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        // The lambdas of this and the following steps capture the raw pointer, so they rely on the
        // service map to keep the model alive.
        LlmService* model = llm.get();
        // Filled by position: the model, whether it is usable, whether work of higher priority
        // waits, and whether it is restarting. The first and last tests have the same shape, so
        // swapping them would still compile.
        NotesLlm::Model m{model, [model] { return modelUsable(*model); },
                          [model](LlmPriority p) { return model->hasWaitingHigherPriority(p); },
                          [model] { return model->isRestarting(); }};
        l.services().put(std::make_shared<NotesLlm>(std::move(m), l.console()));
    });
    catalog.add(QStringLiteral("MapReduce"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        // Tokens are counted by the model itself, and at background priority, so counting a long
        // transcript ranks behind more urgent requests.
        auto counter = [model](QString text) { return model->countTokens(std::move(text), LlmPriority::background); };
        l.services().put(std::make_shared<MapReduce>(*l.services().get<NotesLlm>(), counter, l.console()));
    });
    catalog.add(QStringLiteral("BriefWriter"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<BriefWriter>(*l.services().get<NotesLlm>()));
    });
    catalog.add(QStringLiteral("TranscriptCorrector"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        TranscriptCorrector::Deps deps;
        auto meetings = l.services().get<MeetingRepository>();
        deps.meetings = meetings.get();
        deps.glossary = l.services().get<GlossaryStore>().get();
        auto memory = l.services().get<MeetingMemory>();
        // The lambda shares ownership of the memory; the other services in these deps are raw
        // pointers whose objects the map owns.
        deps.referenceTerms = [memory](QString id, int limit) { return referenceTermsOf(memory, id, limit); };
        deps.llm = l.services().get<NotesLlm>().get();
        deps.isModelUsable = [model] { return modelUsable(*model); };
        deps.log = l.meetingLogger();
        auto corrector = std::make_shared<TranscriptCorrector>(std::move(deps));
        l.services().put(corrector);
        // Provisional: the WrapUp step sets this port again, with an adapter that also passes on
        // the answers made during the meeting. Without that step the correction still works, just
        // with no memo.
        l.ports().corrector = std::make_shared<CorrectorAdapter>(corrector);
    });
    catalog.add(QStringLiteral("MaterialTermExtractor"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        l.services().put(std::make_shared<MaterialTermExtractor>(*l.services().get<NotesLlm>(),
                                                                 [model] { return modelUsable(*model); }));
    });
    catalog.add(QStringLiteral("ActionItems"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<ActionItems>(*l.services().get<NotesLlm>(), *l.services().get<MapReduce>(),
                                                       l.console()));
    });
    catalog.add(QStringLiteral("KeywordExtractor"), [](ServiceLocator& l) {
        l.services().put(std::make_shared<KeywordExtractor>(*l.services().get<NotesLlm>()));
    });
    catalog.add(QStringLiteral("WrapUp"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        SettingsStore* settings = &l.settings();
        // The callbacks below can be called late, so they test this pointer before using the
        // locator.
        QPointer<ServiceLocator> locator(&l);
        MeetingPrework::Deps early;
        early.mapReduce = l.services().get<MapReduce>().get();
        early.actionItems = l.services().get<ActionItems>().get();
        auto corrector = l.services().get<TranscriptCorrector>();
        early.corrector = corrector.get();
        // The setting is read each time the function is called, so a change applies without
        // rebuilding the services. The other settings below work in the same way.
        early.aiCorrection = [settings] { return readSetting(settings, &AppSettings::aiCorrection); };
        early.meetings = l.services().get<MeetingRepository>().get();
        early.llm = l.services().get<NotesLlm>().get();
        early.keywords = l.services().get<KeywordExtractor>().get();
        early.isModelUsable = [model] { return modelUsable(*model); };
        early.outputLanguage = [settings] { return readSetting(settings, &AppSettings::summaryLanguage); };
        early.noteStyle = [settings] { return readSetting(settings, &AppSettings::noteStyle); };
        early.log = l.console();
        auto prework = std::make_shared<MeetingPrework>(std::move(early));
        l.services().put(prework);
        // Replaces the adapter without a prework, and so has to run after the TranscriptCorrector
        // step.
        l.ports().corrector = std::make_shared<CorrectorAdapter>(corrector, prework);
        WrapUp::Deps deps;
        // The same object that the live brief's adapter feeds with transcript changes, which is
        // how the wrap-up gets at work done during the meeting.
        deps.prework = prework.get();
        deps.mapReduce = l.services().get<MapReduce>().get();
        deps.actionItems = l.services().get<ActionItems>().get();
        deps.briefWriter = l.services().get<BriefWriter>().get();
        deps.keywordExtractor = l.services().get<KeywordExtractor>().get();
        deps.meetings = l.services().get<MeetingRepository>().get();
        deps.summaries = l.services().get<SummaryRepository>().get();
        // When the locator is gone the answer is false, that is, no meeting is active.
        deps.isMeetingActive = [locator] { return locator && locator->isMeetingActive(); };
        deps.isLlmReady = [model] { return modelUsable(*model); };
        deps.modelStopped = [model] { return modelStoppedReason(*model); };
        deps.autoSummarize = [settings] { return readSetting(settings, &AppSettings::autoSummarize); };
        deps.outputLanguage = [settings] { return readSetting(settings, &AppSettings::summaryLanguage); };
        deps.noteStyle = [settings] { return readSetting(settings, &AppSettings::noteStyle); };
        deps.nowMs = &nowMs;
        deps.log = l.console();
        auto wrapUp = std::make_shared<WrapUp>(std::move(deps));
        // Example: "failed" with a model that has given up passes its reason to the notifier;
        // "failed" with a model that is up, or another outcome, passes none. The notification is
        // detached, so the wrap-up does not wait for it.
        wrapUp->onFinished = [locator, model](QString meetingId, QString outcome) {
            if (!locator)
                return;
            // A summary that failed for a model that stayed down says so.
            const auto reason = outcome == QLatin1String("failed") ? modelStoppedReason(*model) : std::nullopt;
            detach(locator->summaryNotifier(meetingId, outcome, reason));
        };
        WrapUp* raw = wrapUp.get();
        // The raw pointer serves as context as well, so Qt drops the connection when the wrap-up
        // is destroyed. Capturing the shared pointer would let the model's connection keep the
        // wrap-up alive.
        QObject::connect(model, &LlmService::statusChanged, raw, [raw] { raw->conditionsChanged(); });
        QObject::connect(model, &LlmService::statusChanged, raw, [model, prework] {
            // Applies to each status other than ready and busy, so a restart also drops the
            // prework. In direct connections Qt calls slots in the order they were connected,
            // which puts the wrap-up's conditionsChanged() before this.
            if (!modelUsable(*model))
                prework->forgetAll();
        });
        // The wrap-up depends on whether a meeting is active, and a change in the controller is
        // its cue to look again. Without a controller that cue is simply absent.
        if (auto controller = l.services().find<MeetingController>())
            QObject::connect(controller.get(), &MeetingController::changed, raw, [raw] { raw->conditionsChanged(); });
        l.services().put(wrapUp);
        // Deleting a note for good drops its summary work from here on.
        if (auto canceller = l.services().find<WrapUpCanceller>())
            canceller->setWrapUp(wrapUp);
        l.ports().wrapUp = std::make_shared<WrapUpAdapter>(wrapUp);
        l.addAttach(QStringLiteral("WrapUp"), [wrapUp] { return wrapUp->attach(); });
        l.disposePlan().add(QStringLiteral("notes"), QStringLiteral("WrapUp.dispose"), [wrapUp] { return wrapUp->dispose(); });
    });
    catalog.add(QStringLiteral("TemplateSummary"), [](ServiceLocator& l) {
        auto llm = l.services().get<LlmService>();
        LlmService* model = llm.get();
        SettingsStore* settings = &l.settings();
        QPointer<ServiceLocator> locator(&l);
        // Fetched with get, so the WrapUp step has to come first. The weak pointer keeps the hook
        // below from prolonging the life of the wrap-up.
        std::weak_ptr<WrapUp> wrapUp = l.services().get<WrapUp>();
        TemplateSummary::Deps deps;
        deps.llm = l.services().get<NotesLlm>().get();
        deps.meetings = l.services().get<MeetingRepository>().get();
        deps.summaries = l.services().get<SummaryRepository>().get();
        // Example: with a usable model a template summary waits during an active meeting and goes
        // on after it. With a model that is down it waits in either case. Once the locator is gone
        // the model alone decides.
        deps.shouldWait = [locator, model] { return (locator && locator->isMeetingActive()) || !modelUsable(*model); };
        deps.modelStopped = [model] { return modelStoppedReason(*model); };
        deps.wrapUpBusy = [wrapUp](const QString& id) {
            auto w = wrapUp.lock();
            // A wrap-up that no longer exists cannot be busy, so the answer is then false.
            return w && w->isQueuedOrRunning(id);
        };
        deps.outputLanguage = [settings] { return readSetting(settings, &AppSettings::summaryLanguage); };
        deps.log = l.console();
        auto summaries = std::make_shared<TemplateSummary>(std::move(deps));
        summaries->onFinished = [locator](QString meetingId, QString title, bool succeeded) {
            if (locator)
                detach(locator->templateNotifier(meetingId, title, succeeded));
        };
        l.services().put(summaries);
        l.ports().templateSummary = std::make_shared<TemplateSummaryAdapter>(summaries);
        l.addAttach(QStringLiteral("TemplateSummary"), [summaries] { return summaries->attach(); });
        l.disposePlan().add(QStringLiteral("notes"), QStringLiteral("TemplateSummary.dispose"), [summaries] { return summaries->dispose(); });
    });
    catalog.add(QStringLiteral("LiveBrief"), [](ServiceLocator& l) {
        SettingsStore* settings = &l.settings();
        LiveBrief::Deps deps;
        deps.briefWriter = l.services().get<BriefWriter>().get();
        deps.summaries = l.services().get<SummaryRepository>().get();
        deps.meetings = l.services().get<MeetingRepository>().get();
        deps.enabled = [settings] { return readSetting(settings, &AppSettings::liveBrief); };
        deps.nowMs = &nowMs;
        deps.log = l.console();
        // Looked up with find, so the brief also works without a prework. If the WrapUp step ran
        // later, this would be null and the adapter would pass transcript changes to the brief
        // alone.
        const std::shared_ptr<MeetingPrework> prework = l.services().find<MeetingPrework>();
        if (prework)
            deps.givesWay = [weak = std::weak_ptr<MeetingPrework>(prework)] {
                // The hook holds the prework weakly and gives no way once it is gone. While it
                // exists, the brief holds back both during a running pass and when the prework has
                // lines to catch up on.
                const auto p = weak.lock();
                return p && (p->isRunning() || p->isBehind());
            };
        auto brief = std::make_shared<LiveBrief>(std::move(deps));
        l.services().put(brief);
        l.ports().liveBrief = std::make_shared<LiveBriefAdapter>(brief, prework);
    });
}

}  // namespace orv
