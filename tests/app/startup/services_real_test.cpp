// The paths from the screens into the services, over the locator exactly as
// the app builds it: the app library's own catalog, a real database on a
// temporary HOME, the real language-model worker with random-weight models
// placed where the catalog expects them. Nothing is faked.

#include "app/chat/chat_controller.h"
#include "app/chat/chat_store.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/memory/meeting_memory.h"
#include "app/llm/llm_exception.h"
#include "app/llm/llm_service.h"
#include "app/llm/llm_worker_host.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/llm/provisioning/startup_controller.h"
#include "app/notes/meeting_prework.h"
#include "app/notes/wrap_up.h"
#include "app/startup/service_ports.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/screens/note/models/summary_panel_model.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/screens/notes/models/note_menu_state.h"
#include "app/screens/notes/models/trash_state.h"
#include "app/screens/settings/models/settings_view_model.h"
#include "app/speech/glossary_store.h"
#include "app/startup/dispose_plan.h"
#include "app/startup/live_hotwords.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring_screens.h"
#include "app/startup/wiring_screens_settings.h"
#include "tests/lm_runtime/gguf_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace orv::test {
namespace {

template <typename T> T await(QCoro::Task<T> task)
{
    return runTask(std::move(task), 240'000);
}

// Short answers (the end-of-turn token comes soon) or answers that run on.
const QStringList kShort = {QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"),
                            QStringLiteral("3")};
const QStringList kOtherShort = {QStringLiteral("--eos-scale"), QStringLiteral("3"), QStringLiteral("--seed"),
                                 QStringLiteral("11")};
const QStringList kEndless = {QStringLiteral("--seed"), QStringLiteral("5")};

class ServicesRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        qputenv("ORVANE_LLM_THREADS", "2");
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, db, std::nullopt, {}, nullptr, [this](const QString& l) { log << l; }, nullptr});
    }
    void TearDown() override
    {
        if (locator)
            await(locator->disposeOnce());
    }

    template <typename T> std::shared_ptr<T> get() { return locator->services().get<T>(); }

    // The catalog's language model, its file being a generated model grown
    // (sparsely) to the catalog's size, so the start-up takes it as installed.
    CatalogModel install(int index, const QStringList& fixture)
    {
        const CatalogModel model = get<ModelCatalog>()->llmModels().at(index);
        const QString path = get<ModelFiles>()->pathOf(model);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(ggufFixture(fixture), path));
        QFile file(path);
        EXPECT_TRUE(file.resize(model.sizeBytes));
        return model;
    }
    void chooseModel(const CatalogModel& model)
    {
        AppSettings::Changes c;
        c.modelId = std::optional<QString>(model.id);
        await(locator->settings().update([c](const AppSettings& s) { return s.copyWith(c); }));
    }
    void startModel()
    {
        auto startup = get<StartupController>();
        await(startup->start());
        ASSERT_EQ(startup->stage(), InitStage::ready) << startup->errorTextOrEmpty().toStdString();
    }
    // An ended meeting with a few lines, as the meeting memory takes it in.
    QString endedMeeting(const QString& title)
    {
        auto meetings = get<MeetingRepository>();
        NewMeetingOptions ended;
        ended.status = QStringLiteral("ended");
        const QString id = await(meetings->createMeeting({AudioSource::mic}, 1'700'000'000'000, title, ended));
        for (int i = 0; i < 6; ++i)
            await(meetings->addSegment(id, AudioSource::mic, i * 4000, i * 4000 + 3500,
                                       QStringLiteral("%1 예산안 %2번 항목을 검토하고 일정과 담당을 정했습니다").arg(title).arg(i)));
        await(meetings->setStatus(id, QStringLiteral("ended"), 1'700'000'030'000));
        return id;
    }
    // The meeting's notes queued and running, the model streaming for them.
    void summariseUntilTheModelWorks(const QString& id)
    {
        auto wrapUp = get<WrapUp>();
        await(wrapUp->enqueue(id));
        ASSERT_TRUE(waitUntil([&] { return wrapUp->runningId() == std::optional<QString>(id); }, 20'000));
        ASSERT_TRUE(waitUntil([&] { return get<LlmService>()->status() == LlmStatus::busy; }, 20'000));
    }
    // The notifications (kind, title, failed) once the first has been posted.
    SqlRows postedNotifications()
    {
        auto read = [this] {
            return await(locator->database().query(QStringLiteral("SELECT kind, title, failed FROM app_notifications")));
        };
        EXPECT_TRUE(waitUntil([&] { return !read().empty(); }, 20'000));
        return read();
    }
    QStringList meetingDocuments()
    {
        QStringList ids = await(get<DocumentStore>()->meetingDocuments()).keys();
        ids.sort();
        return ids;
    }
    static QStringList sorted(QStringList ids)
    {
        ids.sort();
        return ids;
    }

    QTemporaryDir home;
    AppPaths paths{QString()};
    QStringList log;
    std::unique_ptr<ServiceLocator> locator;
};

// "저장" with another model while a chat is open: the chat lets go of its
// conversation before the old model is unloaded, and the chat, opened again,
// is answered by the new model's worker.
TEST_F(ServicesRealTest, AModelChangedOnTheSettingsPageAnswersTheOpenChatFromTheNewModel)
{
    const CatalogModel first = install(0, kShort);
    const CatalogModel second = install(1, kOtherShort);
    ASSERT_NE(first.id, second.id);
    chooseModel(first);
    startModel();
    auto chat = get<ChatController>();
    auto llm = get<LlmService>();
    await(chat->send(QStringLiteral("첫 질문입니다")));
    ASSERT_TRUE(chat->chatId());
    const QString chatId = *chat->chatId();
    ASSERT_EQ(chat->messages().size(), 2u);
    EXPECT_EQ(chat->messages().back().status(), QStringLiteral("ok"));
    ASSERT_TRUE(chat->conversation());
    const LlmConversation before = *chat->conversation();
    const qint64 oldWorker = llm->host()->workerProcessId();

    auto services = settingsServicesOf(*locator);
    SettingsViewModel page(locator->settings(), *services);
    QStringList messages;
    QObject::connect(&page, &SettingsViewModel::message, [&](const QString& m) { messages << m; });
    await(page.loading());
    page.setStaged(QStringLiteral("model-select"), second.id);
    await(page.saveStaged(QString()));
    EXPECT_EQ(messages, QStringList{QStringLiteral("저장했습니다")});
    EXPECT_EQ(page.savedModelId(), std::optional<QString>(second.id));
    EXPECT_EQ(await(locator->settings().load()).modelId(), std::optional<QString>(second.id));
    // The chat was left before the unload: a new chat, no conversation.
    EXPECT_FALSE(chat->chatId());
    EXPECT_FALSE(chat->conversation());
    EXPECT_FALSE(before.isLive());
    EXPECT_EQ(get<StartupController>()->stage(), InitStage::ready);
    EXPECT_NE(llm->host()->workerProcessId(), oldWorker);
    // Only the new model is left to answer from.
    ASSERT_TRUE(QFile::remove(get<ModelFiles>()->pathOf(first)));

    await(chat->openChat(chatId));
    await(chat->send(QStringLiteral("두 번째 질문입니다")));
    EXPECT_FALSE(chat->error()) << chat->error().value_or(QString()).toStdString();
    const auto stored = await(get<ChatStore>()->messages(chatId));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2].content(), QStringLiteral("두 번째 질문입니다"));
    EXPECT_EQ(stored[3].role(), QStringLiteral("assistant"));
    EXPECT_EQ(stored[3].status(), QStringLiteral("ok"));
    EXPECT_FALSE(stored[3].content().startsWith(QStringLiteral("오류")));
}

// A model reloaded under an open chat (no new chat first): the chat's old
// conversation id now names another job's conversation in the new worker.
// It is refused there, the other conversation is left as it was, and the
// chat goes on in a conversation of its own.
TEST_F(ServicesRealTest, AStaleConversationIsRefusedAndTheChatAnswersInANewOne)
{
    chooseModel(install(0, kShort));
    startModel();
    auto chat = get<ChatController>();
    auto llm = get<LlmService>();
    await(chat->send(QStringLiteral("처음 질문")));
    const QString chatId = *chat->chatId();
    const LlmConversation stale = *chat->conversation();

    await(llm->unload());
    startModel();
    // The job that now holds the same id in the new worker.
    const LlmConversation other = await(llm->openConversation(SamplingParams::defaults(), QStringLiteral("다른 작업")));
    ASSERT_EQ(other.id(), stale.id());
    const int64_t otherTokens = await(other.tokenCount());

    const QString refused =
        QStringLiteral("conversation %1 belongs to a worker that has ended").arg(stale.id());
    try {
        await(llm->streamReply(stale, QStringLiteral("옛 대화로 보내기"))->readAll());
        ADD_FAILURE() << "the stale conversation was answered";
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), refused);
    }
    try {
        await(llm->conversationTokenCount(stale));
        ADD_FAILURE() << "the stale conversation was counted";
    } catch (const LlmException& e) {
        EXPECT_EQ(e.message(), refused);
    }
    await(llm->disposeConversation(stale));  // nothing of it is left to delete

    // The same chat, still open with its old conversation, asks again.
    EXPECT_EQ(chat->conversation(), std::optional<LlmConversation>(stale));
    await(chat->send(QStringLiteral("다시 묻는 질문")));
    EXPECT_FALSE(chat->error()) << chat->error().value_or(QString()).toStdString();
    ASSERT_TRUE(chat->conversation());
    EXPECT_TRUE(chat->conversation()->isLive());
    const auto stored = await(get<ChatStore>()->messages(chatId));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3].status(), QStringLiteral("ok"));
    // Nothing reached the other job's conversation.
    EXPECT_EQ(await(other.tokenCount()), otherTokens);
    await(other.dispose());
}

// "엔진 다시 시작" after the model's worker died: the failed model is
// unloaded, brought up in a new worker, and the open chat reopened there.
TEST_F(ServicesRealTest, TheEngineRestartBringsTheModelBackAndReopensTheChat)
{
    chooseModel(install(0, kShort));
    startModel();
    auto chat = get<ChatController>();
    auto llm = get<LlmService>();
    await(chat->send(QStringLiteral("엔진이 멈추기 전 질문")));
    const QString chatId = *chat->chatId();
    const qint64 worker = llm->host()->workerProcessId();
    ::kill(pid_t(worker), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return llm->status() == LlmStatus::error; }, 20'000));

    ScreenModels screens(*locator);
    ChatScreens* page = screens.chatScreens();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->engineFailed());
    page->recoverEngine();
    EXPECT_TRUE(chat->recovering());
    page->recoverEngine();  // a second press waits for the running restart
    ASSERT_TRUE(waitUntil([&] { return !chat->recovering(); }, 60'000));
    EXPECT_EQ(llm->status(), LlmStatus::ready);
    EXPECT_FALSE(page->engineFailed());
    EXPECT_NE(llm->host()->workerProcessId(), worker);
    EXPECT_EQ(chat->chatId(), std::optional<QString>(chatId));
    EXPECT_TRUE(log.filter(QStringLiteral("recoverEngine failed")).isEmpty()) << log.join('\n').toStdString();
    await(chat->send(QStringLiteral("다시 시작한 뒤 질문")));
    const auto stored = await(get<ChatStore>()->messages(chatId));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3].status(), QStringLiteral("ok"));
}

// The model's worker killed while a meeting's notes are being written: the
// service brings the worker back by itself, the interrupted notes run again
// in the new worker and finish, and the finished notes are told.
TEST_F(ServicesRealTest, NotesInterruptedByAKilledWorkerRunAgainAfterItsRestartAndFinish)
{
    chooseModel(install(0, kEndless));
    startModel();
    const QString id = endedMeeting(QStringLiteral("예산 회의"));
    auto wrapUp = get<WrapUp>();
    auto llm = get<LlmService>();
    QStringList outcomes;
    auto notify = wrapUp->onFinished;
    wrapUp->onFinished = [&outcomes, notify](QString meeting, QString outcome) {
        outcomes << outcome;
        notify(meeting, outcome);
    };
    ASSERT_NO_FATAL_FAILURE(summariseUntilTheModelWorks(id));
    const qint64 worker = llm->host()->workerProcessId();
    ::kill(pid_t(worker), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return llm->status() == LlmStatus::error; }, 20'000));
    EXPECT_TRUE(llm->isRestarting());

    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }, 240'000)) << log.join('\n').toStdString();
    EXPECT_NE(outcomes.front(), QStringLiteral("failed"));
    EXPECT_NE(llm->host()->workerProcessId(), worker);
    EXPECT_TRUE(llm->status() == LlmStatus::ready || llm->status() == LlmStatus::busy);
    const auto summary = await(get<SummaryRepository>()->getSummary(id));
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->status(), QStringLiteral("failed"));
    EXPECT_FALSE(summary->notes().value_or(QString()).trimmed().isEmpty());
    EXPECT_EQ(log.filter(QStringLiteral("[LlmService] worker restarted")).size(), 1) << log.join('\n').toStdString();
    const SqlRows notices = postedNotifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(0).toText(), QStringLiteral("summary"));
    EXPECT_TRUE(notices[0].at(1).toText().startsWith(QStringLiteral("AI 요약을"))) << notices[0].at(1).toText().toStdString();
    EXPECT_EQ(notices[0].at(2).toInteger(), 0);
}

// The worker killed while the notes are written, with its model file gone
// so that no restart can load it: the notes fail saying why in Korean, in
// the notifications and on the note's summary panel, and the chat page
// tells the same without the worker's own English.
TEST_F(ServicesRealTest, AModelThatCannotComeBackFailsTheNotesInKoreanAndTheChatSaysWhy)
{
    const CatalogModel model = install(0, kEndless);
    chooseModel(model);
    startModel();
    const QString id = endedMeeting(QStringLiteral("채용 회의"));
    auto wrapUp = get<WrapUp>();
    auto llm = get<LlmService>();
    ASSERT_NO_FATAL_FAILURE(summariseUntilTheModelWorks(id));
    ASSERT_TRUE(QFile::remove(get<ModelFiles>()->pathOf(model)));
    ::kill(pid_t(llm->host()->workerProcessId()), SIGKILL);

    const QString reason = QStringLiteral("모델 파일을 찾을 수 없습니다. 설정에서 모델을 다시 받아 주세요");
    ASSERT_TRUE(waitUntil([&] {
        const auto row = await(get<SummaryRepository>()->getSummary(id));
        return row && row->status() == QStringLiteral("failed");
    }, 60'000)) << log.join('\n').toStdString();
    EXPECT_TRUE(llm->hasGivenUp());
    const auto summary = await(get<SummaryRepository>()->getSummary(id));
    EXPECT_EQ(summary->error(), std::optional<QString>(QStringLiteral("언어 모델을 다시 시작하지 못해 요약하지 못했습니다: ") + reason));
    EXPECT_FALSE(wrapUp->isQueuedOrRunning(id));

    const SqlRows notices = postedNotifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(0).toText(), QStringLiteral("summary"));
    EXPECT_EQ(notices[0].at(1).toText(), QStringLiteral("AI 요약을 만들지 못했습니다: ") + reason);
    EXPECT_EQ(notices[0].at(2).toInteger(), 1);

    // The note's summary panel, over the same services.
    SummaryPanelModel panel(id, {get<SummaryRepository>(), get<MeetingRepository>(), wrapUp, nullptr, {}});
    ASSERT_TRUE(waitUntil([&] { return panel.hasRow(); }, 20'000));
    EXPECT_EQ(panel.statusText(), QStringLiteral("요약 실패"));
    EXPECT_TRUE(panel.errorShown());
    EXPECT_EQ(panel.errorText(), *summary->error());

    // A note queued later is not left waiting for the model either.
    const QString later = endedMeeting(QStringLiteral("나중 회의"));
    await(wrapUp->enqueue(later));
    ASSERT_TRUE(waitUntil([&] {
        const auto row = await(get<SummaryRepository>()->getSummary(later));
        return row && row->status() == QStringLiteral("failed");
    }, 20'000));

    // The chat: the question gets the reason in Korean, and so does the engine notice.
    ScreenModels screens(*locator);
    ChatScreens* page = screens.chatScreens();
    ASSERT_TRUE(page);
    auto chat = get<ChatController>();
    await(chat->send(QStringLiteral("모델이 멈춘 뒤 질문")));
    const QString error = chat->error().value_or(QString());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(page->engineFailed());
    EXPECT_EQ(page->engineText(), QStringLiteral("엔진이 멈췄습니다: ") + reason);
    for (const QString& shown : {error, page->engineText()}) {
        SCOPED_TRACE(shown.toStdString());
        for (const char* internal : {"worker died", "backend not loaded", "engine not loaded", "Exception"})
            EXPECT_FALSE(shown.contains(QLatin1String(internal)));
    }
}

// A chat question whose answer is cut by the worker's death, and one asked
// right after it: both get Korean messages, never the worker's own texts;
// once the service has brought the worker back the chat answers again.
TEST_F(ServicesRealTest, AChatAnswerCutByAKilledWorkerIsToldInKoreanAndTheChatAnswersAfterTheRestart)
{
    chooseModel(install(0, kEndless));
    startModel();
    auto chat = get<ChatController>();
    auto llm = get<LlmService>();
    ScreenModels screens(*locator);
    ChatScreens* page = screens.chatScreens();
    ASSERT_TRUE(page);
    auto internal = [](const QString& text) {
        for (const char* t : {"worker died", "backend not loaded", "engine not loaded", "belongs to a worker",
                              "Exception", "litert"})
            if (text.contains(QLatin1String(t)))
                return true;
        return false;
    };

    auto sending = chat->send(QStringLiteral("길게 답해 줘"));
    ASSERT_TRUE(waitUntil([&] { return !chat->streamingText().isEmpty(); }, 20'000));
    ::kill(pid_t(llm->host()->workerProcessId()), SIGKILL);
    await(std::move(sending));
    const QString cut = chat->error().value_or(QString());
    EXPECT_EQ(cut, QStringLiteral("언어 모델이 갑자기 멈췄습니다"));
    const auto stored = await(get<ChatStore>()->messages(*chat->chatId()));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].status(), QStringLiteral("error"));
    EXPECT_FALSE(internal(stored[1].content())) << stored[1].content().toStdString();

    // Asked while the worker is down or coming back.
    ASSERT_TRUE(llm->isRestarting());
    EXPECT_FALSE(internal(page->engineText())) << page->engineText().toStdString();
    await(chat->send(QStringLiteral("지금 답할 수 있어?")));
    const QString during = chat->error().value_or(QString());
    EXPECT_FALSE(during.isEmpty());
    EXPECT_FALSE(internal(during)) << during.toStdString();

    ASSERT_TRUE(waitUntil([&] { return llm->status() == LlmStatus::ready; }, 60'000)) << log.join('\n').toStdString();
    EXPECT_FALSE(page->engineFailed());
    auto again = chat->send(QStringLiteral("다시 시작한 뒤 질문"));
    ASSERT_TRUE(waitUntil([&] { return !chat->streamingText().isEmpty(); }, 20'000));
    chat->stop();
    await(std::move(again));
    EXPECT_FALSE(chat->error());
    const auto after = await(get<ChatStore>()->messages(*chat->chatId()));
    EXPECT_EQ(after.back().status(), QStringLiteral("cancelled"));
    EXPECT_FALSE(after.back().content().isEmpty());
}

// The settings switch "끝난 회의를 지식으로 쌓기" and the note menu's
// "회의 기억에서 빼기" / "다시 넣기" reach the meeting memory, whose sync takes
// the documents out of the knowledge base and puts them back.
TEST_F(ServicesRealTest, TheMemorySwitchAndTheNoteMenuTakeMeetingDocumentsOutAndBack)
{
    const QString budget = endedMeeting(QStringLiteral("예산 회의"));
    const QString hiring = endedMeeting(QStringLiteral("채용 회의"));
    auto memory = get<MeetingMemory>();
    await(memory->scheduleSync());
    const QStringList both = sorted({budget, hiring});
    ASSERT_EQ(meetingDocuments(), both);

    auto services = settingsServicesOf(*locator);
    SettingsViewModel page(locator->settings(), *services);
    await(page.loading());
    await(page.settingOption(QStringLiteral("meeting-memory"), false));
    EXPECT_FALSE(await(locator->settings().load()).meetingMemory());
    EXPECT_EQ(meetingDocuments(), QStringList());
    await(page.settingOption(QStringLiteral("meeting-memory"), true));
    EXPECT_EQ(meetingDocuments(), both);

    ScreenModels screens(*locator);
    ASSERT_TRUE(screens.libraryScreens());
    NoteMenuState* menu = screens.libraryScreens()->menu();
    QStringList notices;
    QObject::connect(menu, &NoteMenuState::notice, [&](const QString& n) { notices << n; });
    auto labelOf = [&](const QString& id) {
        for (const NoteMenuItem& item : await(menu->itemsFor(id)))
            if (item.key == QLatin1String("note-memory"))
                return item.label;
        return QStringLiteral("(none)");
    };
    EXPECT_EQ(labelOf(budget), QStringLiteral("회의 기억에서 빼기"));
    await(menu->runAction(budget, QStringLiteral("memory")));
    EXPECT_EQ(notices.value(0), QStringLiteral("이 노트를 회의 기억(지식)에서 뺐습니다"));
    EXPECT_TRUE(await(memory->isExcluded(budget)));
    EXPECT_EQ(meetingDocuments(), QStringList{hiring});
    EXPECT_EQ(labelOf(budget), QStringLiteral("회의 기억에 다시 넣기"));

    await(menu->runAction(budget, QStringLiteral("memory")));
    EXPECT_EQ(notices.value(1), QStringLiteral("이 노트를 다시 회의 기억(지식)에 넣었습니다"));
    EXPECT_FALSE(await(memory->isExcluded(budget)));
    EXPECT_EQ(meetingDocuments(), both);
}

// Emptying the trash while the trashed note's summary runs on the model:
// its wrap-up job is cancelled (it never finishes) and the next note's starts.
TEST_F(ServicesRealTest, EmptyingTheTrashCancelsTheRunningSummaryAndTheNextNoteStarts)
{
    chooseModel(install(0, kEndless));
    startModel();
    const QString first = endedMeeting(QStringLiteral("첫 회의"));
    const QString next = endedMeeting(QStringLiteral("다음 회의"));
    auto wrapUp = get<WrapUp>();
    QStringList finished;
    auto notify = wrapUp->onFinished;
    wrapUp->onFinished = [&finished, notify](QString id, QString outcome) {
        finished << id;
        if (notify)
            notify(id, outcome);
    };
    await(wrapUp->enqueue(first));
    await(wrapUp->enqueue(next));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->runningId() == std::optional<QString>(first); }, 20'000));
    // The model is at work on it.
    ASSERT_TRUE(waitUntil([&] { return get<LlmService>()->status() == LlmStatus::busy; }, 20'000));

    ScreenModels screens(*locator);
    auto meetings = get<MeetingRepository>();
    await(meetings->trash(first));
    await(screens.libraryScreens()->trash()->emptyTrash());
    EXPECT_FALSE(await(meetings->getMeeting(first)));
    ASSERT_TRUE(waitUntil([&] { return wrapUp->runningId() == std::optional<QString>(next); }, 20'000));
    EXPECT_FALSE(finished.contains(first));
    EXPECT_FALSE(wrapUp->isQueuedOrRunning(first));
}

// A long recording meeting's lines reach the wrap-up's work during the
// meeting through the same port as the live brief; after the stop the
// wrap-up takes back the chunks made then.
TEST_F(ServicesRealTest, TheWrapUpTakesBackTheChunksMadeWhileTheMeetingRan)
{
    chooseModel(install(0, kShort));
    startModel();
    auto meetings = get<MeetingRepository>();
    const QString id = await(meetings->createMeeting({AudioSource::mic}, 1'700'000'000'000, QStringLiteral("긴 회의"), {}));
    auto lines = locator->ports().liveBrief;
    ASSERT_TRUE(lines);
    auto prework = get<MeetingPrework>();
    for (int i = 0; i < 180; ++i) {
        await(meetings->addSegment(id, AudioSource::mic, i * 3000, i * 3000 + 2500,
                                   QStringLiteral("예산안 %1번 항목은 다음 주 화요일까지 김 과장님이 다시 확인하기로 했습니다").arg(i)));
        lines->onTranscriptChanged(id);
        // The lines come as in a meeting the model keeps up with: a pass's
        // warm-ups stop once the next pass's lines are in.
        if (i % MeetingPrework::kLinesPerPass == MeetingPrework::kLinesPerPass - 1)
            ASSERT_TRUE(waitUntil([&] { return !prework->isRunning(); }, 120'000));
    }
    const auto memo = prework->memoFor(id);
    ASSERT_TRUE(waitUntil([&] { return memo->stored() >= 2; }, 120'000)) << log.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !prework->isRunning(); }, 120'000));
    // The passes warmed the prompts the wrap-up opens with in the model's cache.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("[LlmService] prefill: "));
    })) << log.join('\n').toStdString();
    lines->stop(id);
    await(meetings->setStatus(id, QStringLiteral("ended"), 1'700'000'600'000));

    auto wrapUp = get<WrapUp>();
    QString outcome;
    auto notify = wrapUp->onFinished;
    wrapUp->onFinished = [&outcome, notify](QString meetingId, QString status) {
        outcome = status;
        if (notify)
            notify(meetingId, status);
    };
    await(wrapUp->enqueue(id));
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 180'000));
    EXPECT_GT(memo->hits(), 0);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) {
        return l.startsWith(QStringLiteral("[WrapUp] ") + id + QStringLiteral(": ")) && l.endsWith("made while the meeting ran");
    })) << log.join('\n').toStdString();
}

// Every named shutdown step of the app's locator has its action, and the
// shutdown runs them all in order.
TEST_F(ServicesRealTest, TheShutdownHasAnActionForEveryNamedStep)
{
    struct Step {
        const char* name;
        QStringList actions;
    };
    const std::vector<Step> expected = {
        {"memory", {QStringLiteral("MeetingMemory.dispose")}},
        {"refiner", {QStringLiteral("TranscriptRefiner.dispose"), QStringLiteral("WhisperFileTranscriber.dispose")}},
        {"meeting", {QStringLiteral("MeetingController.shutdown")}},
        {"notes", {QStringLiteral("WrapUp.dispose"), QStringLiteral("TemplateSummary.dispose"), QStringLiteral("Notes.shutdown")}},
        {"graph", {QStringLiteral("GraphService.shutdown"), QStringLiteral("LabelWikiService.shutdown")}},
        {"events", {QStringLiteral("MeetingController events cancelled")}},
        {"closeActive", {QStringLiteral("ChatController.shutdown")}},
        {"unload", {QStringLiteral("LlmService.unload")}},
        {"documents", {QStringLiteral("DocumentManager.dispose")}},
        {"knowledge", {QStringLiteral("HelperSupervisor.stop")}},
        {"graphDispose", {QStringLiteral("GraphService.dispose, LabelWikiService.dispose")}},
        {"engine", {QStringLiteral("EngineAsr.dispose")}},
        {"db.close", {QStringLiteral("AppDatabase.close")}},
    };
    const DisposePlan plan = locator->shutdownPlan();
    QStringList names;
    ASSERT_EQ(expected.size(), disposeSteps().size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(disposeSteps()[i].name, QLatin1String(expected[i].name));
        EXPECT_EQ(plan.actionsOf(disposeSteps()[i].name), expected[i].actions);
        names << disposeSteps()[i].name;
    }
    await(locator->disposeOnce());
    EXPECT_EQ(locator->disposeTrace(), names);
    EXPECT_TRUE(log.filter(QStringLiteral("dispose step")).isEmpty()) << log.join('\n').toStdString();
    // The sync service ends before the account it follows.
    EXPECT_EQ(ServiceLocator::disposePreparationOrder(),
              (QStringList{QStringLiteral("sync"), QStringLiteral("account")}));
}

// A meeting's hot words: its briefing terms, the people of a related past
// meeting through the meeting memory (which follows its switch), then the
// glossary.
TEST_F(ServicesRealTest, AMeetingsHotWordsTakeItsTermsTheMemorysTermsAndTheGlossary)
{
    auto meetings = get<MeetingRepository>();
    NewMeetingOptions past;
    past.status = QStringLiteral("ended");
    past.participants = QStringLiteral("오하린, 서도윤");
    await(meetings->createMeeting({AudioSource::mic}, 1'700'000'000'000, QStringLiteral("제품 회의"), past));
    const QString self = await(meetings->createMeeting({AudioSource::mic}, 1'700'100'000'000, QStringLiteral("제품 회의")));
    await(meetings->saveBriefing(self, QString(), {QStringLiteral("SK하이닉스")}));
    await(get<GlossaryStore>()->saveTerm({}, QStringLiteral("HBM3E")));
    auto hotwords = meetingHotwordsOf(*locator);

    QStringList words = await(hotwords(self));
    ASSERT_EQ(words.size(), 4) << words.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(sorted(words.mid(0, 3)),
              sorted({QStringLiteral("SK하이닉스"), QStringLiteral("오하린"), QStringLiteral("서도윤")}));
    EXPECT_EQ(words.last(), QStringLiteral("HBM3E"));
    EXPECT_EQ(await(hotwords(std::nullopt)), QStringList{QStringLiteral("HBM3E")});

    AppSettings::Changes off;
    off.meetingMemory = false;
    await(locator->settings().update([off](const AppSettings& s) { return s.copyWith(off); }));
    EXPECT_EQ(await(hotwords(self)), (QStringList{QStringLiteral("SK하이닉스"), QStringLiteral("HBM3E")}));
    EXPECT_TRUE(log.filter(QStringLiteral("memory terms")).isEmpty());
}

// The settings page reads the stored templates again each time it shows.
TEST_F(ServicesRealTest, ATemplateMadeWhileTheSettingsPageIsOpenAppearsWhenItShowsAgain)
{
    auto services = settingsServicesOf(*locator);
    SettingsViewModel page(locator->settings(), *services);
    await(page.loading());
    auto titles = [&] {
        QStringList out;
        for (const QVariant& v : page.templateItems())
            out << v.toMap().value(QStringLiteral("label")).toString();
        return out;
    };
    EXPECT_FALSE(titles().contains(QStringLiteral("주간 보고 양식")));
    await(get<SummaryRepository>()->saveTemplate(QStringLiteral("주간 보고 양식"), QStringLiteral("요점만")));
    await(page.readingTemplates());
    EXPECT_TRUE(titles().contains(QStringLiteral("주간 보고 양식")));
}

}  // namespace
}  // namespace orv::test
