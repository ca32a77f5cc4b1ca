/*
 * Stands in for the service layer behind the settings screens, answering from plain members that a
 * test fills in beforehand. Actions append a short string to `calls`, and those that go through
 * record() can be made to fail by name. Whether a pack has its recogniser or diariser is not
 * scripted: it is read from the file at the installer's path, inside a temporary folder. A pack
 * download reports its steps and then stays suspended until the test resolves `release`, which
 * lets a test look at the screen halfway or cancel. The live model's facts are replaced as a
 * whole, followed by a change signal.
 */
#pragma once

// The settings screens' services as tests script them: every call is
// recorded, downloads wait for the test, and the pack install copies a real
// file through the real installer.

#include "app/core/worker_promise.h"
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/pack_verifier.h"
#include "app/screens/settings/models/live_model_view_model.h"
#include "app/screens/settings/models/settings_services.h"
#include "app/speech/engine/engine_pack.h"

#include <QDir>
#include <QTemporaryDir>

namespace orv::test {

class FakeSettingsServices : public SettingsServices {
public:
    // The verifier looks entries up with the real engine_pack code, so a pack made by writePack is
    // checked by its actual contents.
    FakeSettingsServices()
        : verifier_([](const QString& file, const QString& entry) { return engine_pack::hasEntry(file, entry); }),
          installer_(speechDir(), verifier_)
    {
        // QTemporaryDir creates only its own folder; the `speech` folder below it has to be made
        // here.
        QDir().mkpath(speechDir());
    }

    QString speechDir() const { return dir_.path() + QStringLiteral("/speech"); }
    QString packFile() const { return installer_.packFile(); }

    QStringList calls;
    QVector<SettingsChoice> models;
    QVector<SettingsChoice> templates;
    // Compared with the names passed to record() and with "download". Methods that append to
    // `calls` directly, such as refreshCapture or downloadWhisper, don't look at it.
    std::optional<QString> failAt;  // a call name that throws
    // Used by record() only; a failing download carries its own message.
    QString failure;                // its message ("<name> failed" when empty)
    bool modelServer = true;
    QStringList picked;
    std::optional<WhisperModelInfo> whisper;
    // Progress to report, then the download waits for `release` (or the token).
    QVector<std::pair<qint64, qint64>> downloadSteps;
    Promise<void> release;

    QVector<SettingsChoice> installedModels() const override { return models; }
    QCoro::Task<QVector<SettingsChoice>> storedTemplates() override { co_return templates; }
    void setThemeMode(const QString& appearance) override { calls << QStringLiteral("theme:") + appearance; }
    QCoro::Task<void> applyHotkey(QString optionId) override
    {
        // The log keeps the chosen option while the failure name stays plain "hotkey", so one
        // failAt value covers every option.
        record(QStringLiteral("hotkey:") + optionId, QStringLiteral("hotkey"));
        // Makes the function a coroutine, so an exception from record() is stored in the task and
        // reaches the caller when it awaits, not at the call itself.
        co_return;
    }
    void refreshCapture() override { calls << QStringLiteral("refresh"); }
    QCoro::Task<void> graphSettingsChanged() override
    {
        record(QStringLiteral("graph"));
        co_return;
    }
    QCoro::Task<void> meetingMemoryChanged() override
    {
        record(QStringLiteral("memory"));
        co_return;
    }
    QCoro::Task<void> newChat() override
    {
        record(QStringLiteral("newChat"));
        co_return;
    }
    QCoro::Task<void> unloadModel() override
    {
        record(QStringLiteral("unload"));
        co_return;
    }
    QCoro::Task<void> startModel() override
    {
        record(QStringLiteral("start"));
        co_return;
    }
    QCoro::Task<void> clearModelCache() override
    {
        record(QStringLiteral("clearCache"));
        co_return;
    }
    bool packHasRecognizer() const override { return EnginePackRoot(packFile()).hasRecognizer(); }
    bool packHasDiarizer() const override { return EnginePackRoot(packFile()).hasDiarizer(); }
    bool canDownloadPack() const override { return modelServer; }
    // Progress is reported before the first suspension. After the release a cancelled token is
    // checked ahead of failAt, so a download that is both cancelled and set to fail ends as
    // cancelled.
    QCoro::Task<void> downloadPack(Progress progress, std::shared_ptr<JobToken> cancel) override
    {
        calls << QStringLiteral("download");
        for (const auto& [done, total] : downloadSteps)
            progress(done, total);
        // Awaits a copy held in the coroutine's own frame, while the test resolves the member.
        Promise<void> released = release;
        co_await released;
        if (cancel->isCancelled())
            throw JobCancelled();
        if (failAt == QLatin1String("download"))
            throw AppException(QStringLiteral("모델 서버에 음성 엔진이 없습니다."));
    }
    // Both arguments are taken by value, so the coroutine frame keeps them alive while the
    // installer is awaited. An exception from the installer passes on to the caller.
    QCoro::Task<void> installPackFromFile(QString file, Progress progress) override
    {
        calls << QStringLiteral("install");
        auto installing = installer_.installFromFile(file, progress);
        co_await installing;
    }
    QCoro::Task<QStringList> pickFiles() override { co_return picked; }
    std::optional<WhisperModelInfo> whisperModel() const override { return whisper; }
    // Unlike the pack download this finishes at once, after a single report of 50 of 100, and
    // takes no notice of the token.
    QCoro::Task<void> downloadWhisper(Progress progress, std::shared_ptr<JobToken>) override
    {
        calls << QStringLiteral("whisper");
        progress(50, 100);
        co_return;
    }
    QCoro::Task<void> refreshLiveHotwords() override
    {
        calls << QStringLiteral("hotwords");
        co_return;
    }

    // A pack with the recogniser's entries (and the diariser's when asked).
    static void writePack(const QString& path, bool diarizer = false)
    {
        // The contents are only marker words; what counts for a lookup by entry name is that the
        // paths exist.
        std::vector<std::pair<QString, QByteArray>> entries = {
            {QStringLiteral("a/1"), "decoder"}, {QStringLiteral("a/2"), "joiner"},
            {QStringLiteral("a/4"), "encoder"}, {QStringLiteral("a/6"), "tokens"}};
        // Adds d/0, d/1 and d/2.
        if (diarizer)
            for (int i = 0; i < 3; ++i)
                entries.push_back({QStringLiteral("d/%1").arg(i), "diar"});
        engine_pack::write(path, entries);
    }

private:
    void record(const QString& call, const QString& failName = {})
    {
        // Logged before the check below, so a call that throws still shows up in `calls`.
        calls << call;
        // applyHotkey("x") logs "hotkey:x" but is matched as "hotkey"; with no message set it
        // throws "hotkey failed". Calls without a failName are matched by their logged text.
        const QString name = failName.isEmpty() ? call : failName;
        if (failAt == name)
            throw AppException(failure.isEmpty() ? name + QStringLiteral(" failed") : failure);
    }

    // Must stay the first of the three: members are built in declaration order, and the
    // installer's folder comes from dir_ through speechDir().
    QTemporaryDir dir_;
    LayoutPackVerifier verifier_;
    EnginePackInstaller installer_;
};

// The live whisper model's facts as the voice-engine section reads them.
class FakeLiveModel : public LiveModelSource {
public:
    LiveModelFacts f;
    // Counts the requests; retry() does nothing else, so the facts change only when a test calls
    // set().
    int retries = 0;
    LiveModelFacts facts() const override { return f; }
    void retry() override { ++retries; }
    void set(LiveModelFacts next)
    {
        // Stored before the signal, so a listener that calls facts() in response gets the new
        // values.
        f = std::move(next);
        Q_EMIT changed();
    }
};

}  // namespace orv::test
