// The help and support page's view model: diagnostics, the removal
// preparation and the texts that must be true for the build.

#include "app/screens/settings/models/support_view_model.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Answers the view model's questions from plain fields that a test may change between calls, and
// logs the actions it is asked to do in calls. The fixed answers, such as the folder, the system
// name and the three notes, let a test compare the whole diagnostics text.
class FakeSupport : public SupportServices {
public:
    QStringList calls;
    bool backend = false;
    bool recording = false;
    bool failRemoval = false;
    // No value means no model is chosen; the diagnostics then print "없음" in place of an id.
    std::optional<QString> model;
    QString copied;

    QString dataDir() const override { return QStringLiteral("/home/u/.local/share/net.kestrin.orvane"); }
    QString logsDir() const override { return dataDir() + QStringLiteral("/logs"); }
    bool hasBackend() const override { return backend; }
    QCoro::Task<bool> updaterAvailable() override { co_return false; }
    void checkForUpdate() override { calls << QStringLiteral("check"); }
    void openPath(const QString& path) override { calls << QStringLiteral("open:") + path; }
    void copyText(const QString& text) override { copied = text; }
    QCoro::Task<std::optional<QString>> modelId() override { co_return model; }
    QString llmStatusName() const override { return QStringLiteral("ready"); }
    bool packInstalled() const override { return false; }
    bool refinerAvailable() const override { return false; }
    QCoro::Task<int> noteCount() override { co_return 3; }
    QString systemVersion() const override { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); }
    bool meetingRecordingOrPaused() const override { return recording; }
    // The call is logged before the failure is thrown, so a failed attempt is visible in calls as
    // well. Since this is a coroutine, the exception reaches whoever awaits the task and not the
    // line that creates it.
    QCoro::Task<void> removeHelper() override
    {
        calls << QStringLiteral("removeHelper");
        if (failRemoval)
            throw AppException(QStringLiteral("systemctl failed"));
        co_return;
    }
    void quit() override { calls << QStringLiteral("quit"); }
};

TEST(SupportViewModelTest, TheDiagnosticsHoldSixLinesAndNoContent)
{
    FakeSupport services;
    SupportViewModel vm(services);
    // Compared as one string, so an added line, such as a note's title, would fail the test. The
    // notes appear as a count only.
    EXPECT_EQ(runTask(vm.diagnosticsText()),
              QStringLiteral("Orvane 1.0.0\nLinux Debian GNU/Linux 12 (bookworm)\nLLM: 없음 (ready)\n"
                             "음성 엔진: 설치 안 됨 · 화자 구분 없음\n노트 3개\n"
                             "데이터 폴더: /home/u/.local/share/net.kestrin.orvane"));
    // The model is set after the first text was made, so the second text shows that the services
    // are asked again each time.
    services.model = QStringLiteral("gemma-4-e2b");
    QStringList messages;
    QObject::connect(&vm, &SupportViewModel::message, [&](const QString& m) { messages << m; });
    runTask(vm.copyingDiagnostics());
    EXPECT_TRUE(services.copied.contains(QStringLiteral("LLM: gemma-4-e2b (ready)")));
    EXPECT_EQ(messages, QStringList{QStringLiteral("진단 정보를 복사했습니다. 문의 메일이나 메신저에 붙여 넣으세요.")});
}

TEST(SupportViewModelTest, RemovalWaitsForTheRecordingAndKeepsTheAppOpenOnFailure)
{
    FakeSupport services;
    SupportViewModel vm(services);
    QStringList messages;
    int confirmations = 0;
    QObject::connect(&vm, &SupportViewModel::message, [&](const QString& m) { messages << m; });
    QObject::connect(&vm, &SupportViewModel::confirmationRequested, [&] { ++confirmations; });

    services.recording = true;
    // While a recording runs or is paused, the request ends in a message and the user is not asked
    // to confirm.
    vm.prepareUninstall();
    EXPECT_EQ(messages, QStringList{QStringLiteral("녹음을 먼저 끝내 주세요")});
    EXPECT_EQ(confirmations, 0);

    services.recording = false;
    vm.prepareUninstall();
    EXPECT_EQ(confirmations, 1);
    services.failRemoval = true;
    // Called directly, as the page would after the user confirms; prepareUninstall only asks.
    runTask(vm.uninstalling());
    // No quit after the failure: closing the app here would leave the helper running with no page
    // from which to try again.
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("removeHelper")});
    // The user gets a fixed sentence, and the thrown text "systemctl failed" stays out of it.
    EXPECT_EQ(messages.last(), QStringLiteral("도우미를 끄지 못했습니다. 다시 시도해 주세요"));

    services.failRemoval = false;
    runTask(vm.uninstalling());
    // The log holds both attempts. The quit comes last, once the helper is gone.
    EXPECT_EQ(services.calls, (QStringList{"removeHelper", "removeHelper", "quit"}));
}

TEST(SupportViewModelTest, PrivacyTextsSayWhereDataGoesInThisBuild)
{
    FakeSupport services;
    SupportViewModel local(services);
    // Finds an entry's text by its title. A title that no longer exists gives an empty string, so
    // a renamed entry fails the checks below and does not pass unnoticed.
    const auto text = [](const QVariantList& rows, const QString& title) {
        for (const QVariant& r : rows)
            if (r.toMap().value("title").toString() == title)
                return r.toMap().value("text").toString();
        return QString();
    };
    EXPECT_EQ(text(local.faq(), QStringLiteral("데이터는 어디에 저장되나요")),
              QStringLiteral("녹음, 음성 기록, 요약은 모두 이 컴퓨터 안에만 저장됩니다. 아래 앱 정보의 데이터 폴더에서 확인할 수 있습니다."));
    EXPECT_TRUE(text(local.privacy(), QStringLiteral("인터넷은 이럴 때만 씁니다")).contains(QStringLiteral("Hugging Face")));
    EXPECT_EQ(local.faq().size(), 7);
    EXPECT_EQ(local.privacy().size(), 5);
    EXPECT_EQ(local.shortcuts().size(), 4);
    // This build runs on Linux, so neither list may speak of a Mac.
    for (const QVariant& row : local.faq() + local.privacy())
        EXPECT_FALSE(row.toMap().value("text").toString().contains(QStringLiteral("Mac")));

    services.backend = true;
    // A second view model is built with the backend on. With syncing, the claim that data stays on
    // this computer alone would be untrue, so the same two titles must now mention it.
    SupportViewModel synced(services);
    EXPECT_TRUE(text(synced.faq(), QStringLiteral("데이터는 어디에 저장되나요")).contains(QStringLiteral("동기화")));
    EXPECT_TRUE(text(synced.privacy(), QStringLiteral("이 컴퓨터 안에서만 처리합니다")).contains(QStringLiteral("동기화")));

    // The shipped licence notices are readable from the resources.
    for (const QVariant& entry : local.licenses())
        EXPECT_FALSE(entry.toMap().value("text").toString().isEmpty()) << entry.toMap().value("name").toString().toStdString();
}

}  // namespace
}  // namespace orv::test
