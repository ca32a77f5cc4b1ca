/*
 * Backs a settings page with its own copy of the stored record, which is empty until a load
 * succeeds. Staged rows change just that copy until a save writes them together with the prompt,
 * while immediate rows go through a table to one store update each. A public slot detaches the
 * coroutine that does its work, and after an await the coroutine checks a QPointer before it
 * touches the page again. Voice engine state is kept apart from the record: it is read from the
 * services, announced by its own signal, and its progress values double as busy flags.
 */
#include "app/screens/settings/models/settings_view_model.h"

#include "app/core/error_text.h"
#include "app/core/user_text.h"
#include "app/core/task_helpers.h"
#include "app/database/settings_store.h"
#include "app/meeting/meeting_channel.h"
#include "app/screens/settings/models/storage_size.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace orv {

// Filled during static initialization, so another file's static initializer must not count on it
// being ready.
const QString SettingsViewModel::kDefaultPrompt = AppSettings::defaults().systemPrompt();

namespace {

using Changes = AppSettings::Changes;

// What happens after an immediate row's field is stored.
enum class After { nothing, graph, memory };

// One row of the immediate table: how a value from the page becomes a one-field change, and what
// has to follow the write. A new row also needs a branch in rowValue, or values() will list its
// key with an invalid QVariant.
struct ImmediateRow {
    const char* key;
    // Writes its one field into an empty Changes and leaves the others unset, so the stored values
    // of other rows are not part of the update.
    std::function<void(Changes&, const QVariant&)> set;
    // After the write, saveNow hands the stored hot key to the services, and a failure there is
    // reported as a failed save.
    bool hotkey = false;
    // After the write, and after the hot key if that is set too, saveNow asks the services to
    // refresh capture.
    bool refresh = false;
    After after = After::nothing;
};

// Built once on first use and never changed, so the pointers immediateRow returns stay valid for
// settingOption, which holds one across its awaits.
const std::vector<ImmediateRow>& immediateRows()
{
    static const std::vector<ImmediateRow> rows = {
        {"appearance", [](Changes& c, const QVariant& v) { c.appearance = v.toString(); }},
        {"meeting-language", [](Changes& c, const QVariant& v) { c.meetingLanguage = v.toString(); }, false, true},
        {"meeting-hotkey", [](Changes& c, const QVariant& v) { c.meetingHotkey = v.toString(); }, true, true},
        {"meeting-capture-mic", [](Changes& c, const QVariant& v) { c.captureMic = v.toBool(); }, false, true},
        {"meeting-capture-system", [](Changes& c, const QVariant& v) { c.captureSystem = v.toBool(); }, false, true},
        {"notes-auto-summary", [](Changes& c, const QVariant& v) { c.autoSummarize = v.toBool(); }},
        {"summary-language", [](Changes& c, const QVariant& v) { c.summaryLanguage = v.toString(); }},
        {"auto-template", [](Changes& c, const QVariant& v) { c.autoSummaryTemplate = v.toString(); }},
        {"notes-live-brief", [](Changes& c, const QVariant& v) { c.liveBrief = v.toBool(); }},
        {"notes-style", [](Changes& c, const QVariant& v) { c.noteStyle = v.toString(); }},
        {"meeting-memory", [](Changes& c, const QVariant& v) { c.meetingMemory = v.toBool(); }, false, false,
         After::memory},
        {"file-lock", [](Changes& c, const QVariant& v) { c.fileLock = v.toBool(); }},
        {"graph-entities", [](Changes& c, const QVariant& v) { c.graphEntities = v.toBool(); }, false, false,
         After::graph},
        {"graph-retrieval", [](Changes& c, const QVariant& v) { c.graphRetrieval = v.toBool(); }},
        {"refine-transcript", [](Changes& c, const QVariant& v) { c.refineTranscript = v.toBool(); }},
        {"korean-postprocess", [](Changes& c, const QVariant& v) { c.koreanPostprocess = v.toBool(); }},
        {"ai-correction", [](Changes& c, const QVariant& v) { c.aiCorrection = v.toBool(); }},
    };
    return rows;
}

// Null for a key that is not in the table, staged keys such as "top-k" included; settingOption
// then does nothing.
const ImmediateRow* immediateRow(const QString& key)
{
    for (const ImmediateRow& row : immediateRows())
        if (key == QLatin1String(row.key))
            return &row;
    return nullptr;
}

// These ids are what the record stores as the automatic template, so changing one makes rowValue
// show the empty choice for records that hold it. The labels are free to change.
const QVector<SettingsChoice>& builtInTemplates()
{
    static const QVector<SettingsChoice> templates = {
        {QStringLiteral("builtin-paragraph"), QStringLiteral("단락별 요약")},
        {QStringLiteral("builtin-minutes"), QStringLiteral("회의록")},
        {QStringLiteral("builtin-decisions"), QStringLiteral("결정과 할 일")},
        {QStringLiteral("builtin-lecture"), QStringLiteral("강의·세미나 노트")},
        {QStringLiteral("builtin-interview"), QStringLiteral("인터뷰 정리")},
        {QStringLiteral("builtin-consult"), QStringLiteral("상담·고객 응대 기록")},
        {QStringLiteral("builtin-ideas"), QStringLiteral("아이디어 회의")},
        {QStringLiteral("builtin-one-on-one"), QStringLiteral("1:1 미팅")},
        {QStringLiteral("builtin-report"), QStringLiteral("업무 보고")},
    };
    return templates;
}

// The ids the page offers, in the order shown. The first one is also what rowValue falls back to
// for a stored id outside this list, so the order matters beyond the looks.
const QStringList& hotkeyIds()
{
    static const QStringList ids = {QStringLiteral("opt_cmd_j"), QStringLiteral("ctrl_opt_cmd_j"),
                                    QStringLiteral("opt_cmd_m"), QStringLiteral("off")};
    return ids;
}

QVariantList toItems(const QVector<SettingsChoice>& choices)
{
    QVariantList out;
    for (const SettingsChoice& c : choices)
        out.push_back(QVariantMap{{QStringLiteral("value"), c.value}, {QStringLiteral("label"), c.label}});
    return out;
}

bool hasValue(const QVector<SettingsChoice>& choices, const QString& value)
{
    return std::any_of(choices.begin(), choices.end(), [&](const SettingsChoice& c) { return c.value == value; });
}

// Rounds to the nearest whole percent: 0.456 with "받는 중" gives "46% 받는 중".
QString percentText(double progress, const QString& status)
{
    return QString::number(std::lround(progress * 100)) + QStringLiteral("% ") + status;
}

// A transfer's share; 0 while the total is not known.
double shareOf(qint64 done, qint64 total)
{
    // 50 of 200 gives 0.25. A count that runs past its total, such as 210 of 200, is held at 1,
    // and a total of 0 or less never reaches the division.
    return total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
}

// A failure as the page tells it; the full text goes to the log.
QString shownFailure(const std::exception& e)
{
    qWarning().noquote() << "[settings] failed:" << errorTextOf(e);
    return userFailureText(e);
}

// Awaits the task; its failure in the user's words.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task)
{
    std::optional<QString> failure;
    try {
        co_await task;
    } catch (const std::exception& e) {
        failure = shownFailure(e);
    }
    co_return failure;
}

}  // namespace

SettingsViewModel::SettingsViewModel(SettingsStore& store, SettingsServices& services, QObject* parent)
    : QObject(parent), store_(store), services_(services)
{
    // Gives the engine getters real values before the first load; until then the record's rows
    // have none.
    refreshEngine();
}

// Cancels the downloads that still run, so their callbacks and endings see a cancelled token. An
// install from a file has no token to cancel here.
SettingsViewModel::~SettingsViewModel()
{
    *alive_ = false;
    if (downloadToken_)
        downloadToken_->cancel();
    if (whisperToken_)
        whisperToken_->cancel();
}

QString SettingsViewModel::hotkeyLabel(const QString& optionId)
{
    // An id with no match gets the label of "off" instead of an empty text.
    for (const HotkeyOption& option : HotkeyOption::all())
        if (option.id == optionId)
            return option.label;
    return HotkeyOption::byId(QStringLiteral("off")).label;
}

QVariantList SettingsViewModel::hotkeyItems() const
{
    QVector<SettingsChoice> choices;
    for (const QString& id : hotkeyIds())
        choices.push_back({id, hotkeyLabel(id)});
    return toItems(choices);
}

QVariantList SettingsViewModel::modelItems() const
{
    return toItems(services_.installedModels());
}

QVariantList SettingsViewModel::templateItems() const
{
    // The empty value comes first and means no automatic template; rowValue returns the same empty
    // value for a template that no longer exists. Built-in templates come before the user's own.
    QVector<SettingsChoice> choices{{QString(), QStringLiteral("사용 안 함")}};
    choices += builtInTemplates();
    choices += templates_;
    return toItems(choices);
}

// Gives the value a control can show, which may differ from the stored one: an id missing from a
// dropdown's list is replaced by one the dropdown has. The record itself is not corrected here.
// Before the first load, and for an unknown key, the result is an invalid QVariant.
QVariant SettingsViewModel::rowValue(const QString& key) const
{
    if (!copy_)
        return {};
    const AppSettings& s = *copy_;
    if (key == QLatin1String("model-select")) {
        // A stored model that is no longer installed shows as the empty choice. The page's copy
        // keeps its id, so saving without picking another model writes that same id back.
        const QString id = s.modelId().value_or(QString());
        return hasValue(services_.installedModels(), id) ? id : QString();
    }
    if (key == QLatin1String("temperature"))
        return s.temperature();
    // Widened to double for the slider; setStaged rounds it back to a whole number.
    if (key == QLatin1String("top-k"))
        return double(s.topK());
    if (key == QLatin1String("top-p"))
        return s.topP();
    if (key == QLatin1String("appearance"))
        return s.appearance();
    if (key == QLatin1String("meeting-language"))
        return s.meetingLanguage();
    if (key == QLatin1String("meeting-hotkey"))
        return hotkeyIds().contains(s.meetingHotkey()) ? s.meetingHotkey() : hotkeyIds().first();
    if (key == QLatin1String("meeting-capture-mic"))
        return s.captureMic();
    if (key == QLatin1String("meeting-capture-system"))
        return s.captureSystem();
    if (key == QLatin1String("notes-auto-summary"))
        return s.autoSummarize();
    if (key == QLatin1String("summary-language"))
        return s.summaryLanguage();
    if (key == QLatin1String("auto-template")) {
        // Looked up in both lists, because the stored id may name a built-in template or one of
        // the user's. A deleted template therefore shows as "사용 안 함".
        const QString id = s.autoSummaryTemplate();
        return hasValue(builtInTemplates(), id) || hasValue(templates_, id) ? id : QString();
    }
    if (key == QLatin1String("notes-live-brief"))
        return s.liveBrief();
    // Two styles exist for the page: anything other than "concise", an empty or unknown text
    // included, reads as "standard".
    if (key == QLatin1String("notes-style"))
        return s.noteStyle() == QLatin1String("concise") ? s.noteStyle() : QStringLiteral("standard");
    if (key == QLatin1String("meeting-memory"))
        return s.meetingMemory();
    if (key == QLatin1String("file-lock"))
        return s.fileLock();
    if (key == QLatin1String("graph-entities"))
        return s.graphEntities();
    if (key == QLatin1String("graph-retrieval"))
        return s.graphRetrieval();
    // Shows off while no diarizer is installed even if the record says on. The stored choice is
    // untouched, so it shows again once a pack provides one.
    if (key == QLatin1String("refine-transcript"))
        return s.refineTranscript() && refineAvailable();
    if (key == QLatin1String("korean-postprocess"))
        return s.koreanPostprocess();
    if (key == QLatin1String("ai-correction"))
        return s.aiCorrection();
    return {};
}

QVariantMap SettingsViewModel::values() const
{
    QVariantMap out;
    if (!copy_)
        return out;
    // The staged keys are listed by hand because they have no entry in the immediate table.
    QStringList keys = {QStringLiteral("model-select"), QStringLiteral("temperature"), QStringLiteral("top-k"),
                        QStringLiteral("top-p")};
    for (const ImmediateRow& row : immediateRows())
        keys << QString::fromLatin1(row.key);
    for (const QString& key : keys)
        out.insert(key, rowValue(key));
    return out;
}

QString SettingsViewModel::hotkeyHint() const
{
    // Asks rowValue and not the record, so the hint also appears when an unknown stored id is
    // shown as "opt_cmd_j".
    if (rowValue(QStringLiteral("meeting-hotkey")).toString() != QLatin1String("opt_cmd_j"))
        return {};
    return withParticle(hotkeyLabel(QStringLiteral("opt_cmd_j")), Particle::topic)
           + QStringLiteral(" Orvane이 실행 중인 동안 다른 앱에서 동작하지 않습니다. 겹치면 ")
           + withParticle(hotkeyLabel(QStringLiteral("ctrl_opt_cmd_j")), Particle::choice) + u' '
           + withParticle(hotkeyLabel(QStringLiteral("opt_cmd_m")), Particle::object) + QStringLiteral(" 고르세요.");
}

// --- load and the two kinds of save -----------------------------------------

void SettingsViewModel::load()
{
    detach(loading());
}

// Reads the record first and the templates second, and touches the page after both. If the
// templates fail, the record is still shown with an empty list of user templates; if the record
// fails, the page keeps what it had.
QCoro::Task<void> SettingsViewModel::loading()
{
    QPointer<SettingsViewModel> self(this);
    SettingsStore& store = store_;
    std::optional<AppSettings> loadedRecord;
    QVector<SettingsChoice> templates;
    std::optional<QString> failure;
    try {
        auto reading = store.load();
        loadedRecord = co_await reading;
        // The next call goes through a member, so the page must be known to exist before it.
        if (!self)
            co_return;
        auto listing = services_.storedTemplates();
        templates = co_await listing;
    } catch (const SettingsUnreadableError& e) {
        failure = userFailureText(e);  // the row stays as it is; the user is told why
    } catch (const std::exception& e) {
        qWarning().noquote() << "[settings] load failed:" << errorTextOf(e);
    }
    if (self && failure) {
        qWarning().noquote() << "[settings] load failed:" << *failure;
        Q_EMIT message(*failure);
    }
    // Without a record nothing is replaced, so an earlier copy and its staged edits remain.
    if (!self || !loadedRecord)
        co_return;
    // A successful load replaces the whole copy, and staged edits that were not saved are dropped
    // with it.
    copy_ = *loadedRecord;
    templates_ = std::move(templates);
    // The baseline a later save compares with to decide whether the model must be restarted.
    // setStaged leaves it alone.
    savedModelId_ = copy_->modelId();
    loadedPrompt_ = copy_->systemPrompt();
    // Must come before changed(), because the value of "refine-transcript" depends on the diarizer
    // flag read here.
    refreshEngine();
    Q_EMIT changed();
    // Kept apart from changed(), which fires for every row edit, so that such edits do not
    // announce the prompt text as newly loaded.
    Q_EMIT promptLoaded();
}

void SettingsViewModel::refreshTemplates()
{
    detach(readingTemplates());
}

// Replaces just the user's templates and leaves staged edits alone. A failed read keeps the old
// list and is logged without a message.
QCoro::Task<void> SettingsViewModel::readingTemplates()
{
    QPointer<SettingsViewModel> self(this);
    QVector<SettingsChoice> templates;
    try {
        auto listing = services_.storedTemplates();
        templates = co_await listing;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[settings] templates failed:" << errorTextOf(e);
        co_return;
    }
    // An unchanged list sends no signal, so the page does not rebuild its rows each time it is
    // shown.
    if (!self || templates == templates_)
        co_return;
    templates_ = std::move(templates);
    Q_EMIT changed();
}

// Changes the page's copy and writes nothing to the store. Ignored before the first load and for a
// key that is not staged.
void SettingsViewModel::setStaged(const QString& key, const QVariant& value)
{
    if (!copy_)
        return;
    Changes c;
    if (key == QLatin1String("model-select"))
        c.modelId = std::optional<QString>(value.toString());
    else if (key == QLatin1String("temperature"))
        c.temperature = value.toDouble();
    else if (key == QLatin1String("top-k"))
        c.topK = qint64(std::lround(value.toDouble()));
    else if (key == QLatin1String("top-p"))
        c.topP = value.toDouble();
    else
        return;
    copy_ = copy_->copyWith(c);
    Q_EMIT changed();
}

void SettingsViewModel::setOption(const QString& key, const QVariant& value)
{
    detach(settingOption(key, value));
}

// Key and value are taken by value because the coroutine outlives the call that started it;
// references to the caller's arguments would dangle after the first await.
QCoro::Task<void> SettingsViewModel::settingOption(QString key, QVariant value)
{
    const ImmediateRow* row = immediateRow(key);
    if (!row || !copy_)
        co_return;
    // The theme follows at once, before the save and whatever its outcome.
    if (key == QLatin1String("appearance"))
        services_.setThemeMode(value.toString());
    Changes changes;
    row->set(changes, value);
    QPointer<SettingsViewModel> self(this);
    // The lambda holds its own copy of the changes and applies them to whatever record it is
    // given, which lets saveNow use it on both the stored record and the page's copy.
    auto saving = saveNow([changes](const AppSettings& s) { return s.copyWith(changes); }, row->hotkey, row->refresh);
    co_await saving;
    if (!self)
        co_return;
    // By now the save has finished, so a failure here is logged and not reported to the user as a
    // failed save.
    try {
        if (row->after == After::graph) {
            auto telling = services_.graphSettingsChanged();
            co_await telling;
        } else if (row->after == After::memory) {
            auto telling = services_.meetingMemoryChanged();
            co_await telling;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "[settings]" << key << "follow-up failed:" << errorTextOf(e);
    }
}

// Every write goes through the store's one serial update, so two rows
// changed in quick succession, and a change made elsewhere, all survive.
QCoro::Task<void> SettingsViewModel::saveNow(std::function<AppSettings(const AppSettings&)> update, bool hotkey,
                                             bool refresh)
{
    QPointer<SettingsViewModel> self(this);
    // Taken before the first await, so the hot key and capture steps still run without the page's
    // members if the page is closed meanwhile.
    SettingsServices& services = services_;
    std::optional<QString> failure;
    try {
        // The update runs here on the stored record and again below on the page's copy, so it must
        // depend on its argument alone.
        auto updating = store_.update(update);
        const AppSettings stored = co_await updating;
        if (hotkey) {
            // Uses the record the store returned, not the page's copy, which has not taken the
            // change yet.
            auto applying = services.applyHotkey(stored.meetingHotkey());
            co_await applying;
        }
        if (refresh)
            services.refreshCapture();
    } catch (const std::exception& e) {
        failure = shownFailure(e);
    }
    if (!self)
        co_return;
    if (failure) {
        Q_EMIT message(QStringLiteral("저장 실패: ") + *failure);
        Q_EMIT changed();  // the control shows the old value again
        co_return;
    }
    // Applies the one change to the page's copy instead of taking over the stored record, which
    // would throw away staged edits. With temperature moved to 0.9 but not saved, switching
    // "file-lock" keeps the 0.9.
    if (copy_)
        copy_ = update(*copy_);
    Q_EMIT changed();
}

void SettingsViewModel::save(const QString& promptText)
{
    detach(saveStaged(promptText));
}

// Writes the staged rows and the prompt in one update, then restarts the model if another one was
// chosen. The save counts as done once the store has written; a model that fails to start does not
// undo it.
QCoro::Task<void> SettingsViewModel::saveStaged(QString promptText)
{
    // A second press while a save runs is dropped, not queued.
    if (saving_ || !copy_)
        co_return;
    QPointer<SettingsViewModel> self(this);
    // The model restart goes on through this reference even when the page is gone, so nothing
    // after the awaits may reach the services through the member.
    SettingsServices& services = services_;
    // Messages outlive the page: they go through the object that lives on.
    auto say = [self](const QString& text) {
        if (self)
            Q_EMIT self->message(text);
    };
    QString prompt = promptText.trimmed();
    // A prompt of nothing but spaces is stored as the default prompt, never as an empty text.
    if (prompt.isEmpty())
        prompt = kDefaultPrompt;
    Changes staged;
    // A page without a model keeps whatever model is stored.
    staged.modelId = copy_->modelId();
    staged.temperature = copy_->temperature();
    staged.topK = copy_->topK();
    staged.topP = copy_->topP();
    staged.systemPrompt = prompt;
    // Both ids are taken before the first await, so the decision to restart rests on the state at
    // the moment of the press.
    const std::optional<QString> newModel = copy_->modelId();
    const std::optional<QString> oldModel = savedModelId_;
    // Also blocks clearingModelCache until the save and any model restart have ended.
    saving_ = true;
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        // The stored record is the base: rows saved elsewhere since the page
        // was opened keep their values.
        auto updating = store_.update([staged](const AppSettings& s) { return s.copyWith(staged); });
        co_await updating;
    } catch (const std::exception& e) {
        failure = shownFailure(e);
    }
    // Nothing was written, so the model is left running as it is and the staged values stay on the
    // page for another try.
    if (failure) {
        say(QStringLiteral("저장 실패: ") + *failure);
        if (self) {
            saving_ = false;
            Q_EMIT changed();
        }
        co_return;
    }
    // The copy takes exactly what was written, the trimmed or default prompt included.
    if (self && copy_)
        copy_ = copy_->copyWith(staged);
    if (newModel == oldModel) {
        say(QStringLiteral("저장했습니다"));
    } else {
        std::optional<QString> loadFailure;
        try {
            // Order matters: the chat is cleared and the old model unloaded before the new one
            // starts. A throw in one step skips the steps after it.
            auto clearing = services.newChat();
            co_await clearing;
            auto unloading = services.unloadModel();
            co_await unloading;
            auto starting = services.startModel();
            co_await starting;
        } catch (const std::exception& e) {
            loadFailure = shownFailure(e);
        }
        // Said even if the model failed, because the settings are stored by then; the load failure
        // follows as a second message.
        say(QStringLiteral("저장했습니다"));
        // The baseline moves only when the model has started. With "a" running and "b" failing to
        // start, it stays "a", so pressing save again finds a difference and retries the start.
        if (loadFailure)
            say(QStringLiteral("모델 로드 실패: ") + *loadFailure);
        else if (self)
            savedModelId_ = newModel;
    }
    if (self) {
        saving_ = false;
        Q_EMIT changed();
    }
}

void SettingsViewModel::clearModelCache()
{
    detach(clearingModelCache());
}

QCoro::Task<void> SettingsViewModel::clearingModelCache()
{
    // A save may be unloading and starting the model at this time, so the request is dropped.
    if (saving_)
        co_return;
    QPointer<SettingsViewModel> self(this);
    std::optional<QString> failure;
    try {
        auto clearing = services_.clearModelCache();
        co_await clearing;
    } catch (const std::exception& e) {
        failure = shownFailure(e);
    }
    if (!self)
        co_return;
    Q_EMIT message(failure ? QStringLiteral("캐시 비우기 실패: ") + *failure
                           : QStringLiteral("캐시를 비웠습니다. 다음 로드는 느릴 수 있습니다."));
}

// --- voice engine ---------------------------------------------------------------

bool SettingsViewModel::canDownloadPack() const
{
    return services_.canDownloadPack();
}

// Reads what is installed from the services again. Call it after anything that may have changed
// the installed files; both downloads and the file install end with it.
void SettingsViewModel::refreshEngine()
{
    recognition_ = services_.packHasRecognizer();
    diarization_ = services_.packHasDiarizer();
    whisper_ = services_.whisperModel();
    Q_EMIT engineChanged();
}

// A value marks the engine section as busy and nothing marks it as idle. Download and file install
// share it, which is how each one refuses to start during the other.
void SettingsViewModel::setEngineProgress(std::optional<double> progress)
{
    engineProgress_ = progress;
    Q_EMIT engineChanged();
}

QString SettingsViewModel::engineSummary() const
{
    const QString yes = QStringLiteral("설치됨"), no = QStringLiteral("없음");
    return QStringLiteral("음성 인식: ") + (recognition_ ? yes : no) + QStringLiteral("\n화자 구분: ")
           + (diarization_ ? yes : no);
}

QString SettingsViewModel::refineSubtitle() const
{
    if (!refineAvailable())
        return QStringLiteral("화자를 나눌 수 있는 음성 엔진 팩이 없어 쓸 수 없습니다. 음성 엔진 팩을 설치하면 켤 수 있습니다.");
    return QStringLiteral("보관한 녹음으로 화자를 나누고 다시 정밀하게 받아 적습니다. 요약은 그 뒤에 만듭니다. 녹음은 노트에서 "
                          "다시 들을 수 있게 항상 보관합니다 (1시간에 소스당 약 115MB).");
}

QString SettingsViewModel::correctionSubtitle() const
{
    // This part is the same in both cases; just the opening words depend on whether a refined
    // transcript comes first.
    const QString rest = QStringLiteral("AI가 용어 사전과 노트의 회의 자료를 보고, 발음이 비슷하게 잘못 받아 적은 용어를 고칩니다. "
                                        "끄면 용어 사전의 잘못 받아 적는 형태만 바꿉니다.");
    return (refineAvailable() ? QStringLiteral("정밀 회의록 뒤에 ") : QStringLiteral("회의가 끝나면 ")) + rest;
}

// A build without a model server has no pack to refuse meetings for:
// whisper recognises them until a pack is installed from a file.
QString SettingsViewModel::asrDescription() const
{
    // Three cases, checked in this order: an installed recognizer, a build that can download the
    // pack and cannot record without it, and a build where Whisper takes over. asrEngineText
    // follows the same order.
    if (recognition_)
        return QStringLiteral("회의 중 자막을 바로 받아 적습니다.");
    if (canDownloadPack())
        return QStringLiteral("음성 엔진이 설치되지 않아 녹음을 시작할 수 없습니다. 아래에서 음성 엔진을 받으세요.");
    return QStringLiteral("음성 엔진 팩이 없어 Whisper가 회의를 받아 적습니다. 음성 엔진 팩이 있으면 아래에서 파일로 설치할 수 있습니다.");
}

QString SettingsViewModel::asrEngineText() const
{
    if (recognition_)
        return QStringLiteral("Orvane 음성 엔진");
    return canDownloadPack() ? QStringLiteral("설치 안 됨") : QStringLiteral("Whisper");
}

QString SettingsViewModel::engineProgressText() const
{
    // Empty while idle. A progress of 0.25 during a download reads "25% 받는 중".
    return engineProgress_ ? percentText(*engineProgress_, engineStatus_) : QString();
}

QString SettingsViewModel::whisperDescription() const
{
    if (!whisper_)
        return {};
    return whisper_->name + QStringLiteral(" · ") + formatStorageSize(whisper_->sizeBytes) + QStringLiteral(" · ")
           + (whisper_->installed ? QStringLiteral("설치됨") : QStringLiteral("받지 않음 (첫 회의 전에 받습니다)"));
}

QString SettingsViewModel::whisperProgressText() const
{
    return whisperProgress_ ? percentText(*whisperProgress_, QStringLiteral("받는 중")) : QString();
}

void SettingsViewModel::downloadEngine()
{
    detach(downloadingEngine());
}

QCoro::Task<void> SettingsViewModel::downloadingEngine()
{
    // Refuses while a download or a file install runs, and in a build that has no source for the
    // pack.
    if (engineProgress_ || !services_.canDownloadPack())
        co_return;
    QPointer<SettingsViewModel> self(this);
    SettingsServices& services = services_;
    // Each download has its own token, shared by the member, the callback and the transfer. If the
    // user cancels and starts again, the earlier run still sees its own cancelled token and leaves
    // the new run's progress alone.
    auto token = std::make_shared<JobToken>();
    downloadToken_ = token;
    // Set before the progress, because setEngineProgress sends the signal that makes the page read
    // both.
    engineStatus_ = QStringLiteral("받는 중");
    setEngineProgress(0.0);
    auto downloading = failureOf(services.downloadPack(
        [self, token](qint64 done, qint64 total) {
            if (self && !token->isCancelled())
                self->setEngineProgress(shareOf(done, total));
        },
        token));
    const std::optional<QString> failure = co_await downloading;
    // "멈춤" has already put the section back and says nothing.
    if (!self || token->isCancelled())
        co_return;
    // Cleared before the signal below, so downloadRunning is already false when the page reads it
    // again.
    downloadToken_.reset();
    setEngineProgress(std::nullopt);
    refreshEngine();
    Q_EMIT message(failure ? QStringLiteral("받기 실패: ") + *failure : QStringLiteral("음성 엔진을 설치했습니다"));
}

void SettingsViewModel::cancelEngineDownload()
{
    // Takes the token out of the member first, so a second press finds none and returns. During a
    // file install there is no token either, and its progress stays.
    auto token = std::exchange(downloadToken_, {});
    if (!token)
        return;
    token->cancel();
    // Puts the section back at once without waiting for the transfer to end; downloadingEngine
    // sees the cancelled token later and leaves quietly.
    setEngineProgress(std::nullopt);
}

void SettingsViewModel::installEngineFromFile()
{
    detach(installingEngineFromFile());
}

QCoro::Task<void> SettingsViewModel::installingEngineFromFile()
{
    if (engineProgress_)
        co_return;
    QPointer<SettingsViewModel> self(this);
    SettingsServices& services = services_;
    QStringList picked;
    try {
        auto picking = services.pickFiles();
        picked = co_await picking;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[settings] open panel failed:" << errorTextOf(e);
    }
    // A cancelled file panel and one that failed to open both end here with no message.
    if (!self || picked.isEmpty())
        co_return;
    const QString file = picked.first();
    // Catches a folder or a path that does not exist. The file name's ending is not checked here.
    if (!QFileInfo(file).isFile()) {
        Q_EMIT message(QStringLiteral("음성 엔진 팩 파일(.tpk)을 고르세요"));
        co_return;
    }
    engineStatus_ = QStringLiteral("설치 중");
    setEngineProgress(0.0);
    auto installing = failureOf(services.installPackFromFile(file, [self](qint64 done, qint64 total) {
        // Without a known total this shows a full bar, where a download would show 0.
        if (self)
            self->setEngineProgress(total > 0 ? shareOf(done, total) : 1.0);
    }));
    const std::optional<QString> failure = co_await installing;
    if (!self)
        co_return;
    setEngineProgress(std::nullopt);
    refreshEngine();
    Q_EMIT message(failure ? QStringLiteral("설치 실패: ") + *failure : QStringLiteral("음성 엔진을 설치했습니다"));
}

void SettingsViewModel::downloadWhisper()
{
    detach(downloadingWhisper());
}

QCoro::Task<void> SettingsViewModel::downloadingWhisper()
{
    // The progress is the busy flag here, separate from the engine's, so this download can run
    // beside a pack download. Without a known whisper model there is nothing to fetch.
    if (whisperProgress_ || !whisper_)
        co_return;
    QPointer<SettingsViewModel> self(this);
    SettingsServices& services = services_;
    auto token = std::make_shared<JobToken>();
    whisperToken_ = token;
    whisperProgress_ = 0.0;
    Q_EMIT engineChanged();
    auto downloading = failureOf(services.downloadWhisper(
        [self, token](qint64 done, qint64 total) {
            // A late report after a cancel would otherwise set the progress again and leave the
            // row busy, which would block the next download.
            if (!self || token->isCancelled())
                return;
            self->whisperProgress_ = shareOf(done, total);
            Q_EMIT self->engineChanged();
        },
        token));
    const std::optional<QString> failure = co_await downloading;
    if (!self || token->isCancelled())
        co_return;
    whisperToken_.reset();
    whisperProgress_.reset();
    // Reads the model's state again, so the row shows it as installed; after a failure it shows
    // what the services report.
    refreshEngine();
    Q_EMIT message(failure ? QStringLiteral("받기 실패: ") + *failure : QStringLiteral("음성 인식 모델을 받았습니다"));
}

void SettingsViewModel::cancelWhisperDownload()
{
    // Works like cancelEngineDownload: the row becomes idle at once, and the cancelled token
    // silences the run that is still ending.
    auto token = std::exchange(whisperToken_, {});
    if (!token)
        return;
    token->cancel();
    whisperProgress_.reset();
    Q_EMIT engineChanged();
}

}  // namespace orv
