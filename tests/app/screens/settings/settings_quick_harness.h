/*
 * Assembles the view models of the settings family and hands them to one SettingsScreens object,
 * which a page receives as its `screens` property. The stores share one temporary database, so
 * rows a test writes through them are what the models read and watch. Everything outside the
 * database is answered by the fakes, which a test can adjust through the fixture. A page also
 * needs addResourceImports on its harness before it is loaded.
 */
#pragma once

// The settings family's screens over real stores in a temporary database
// and scripted services, shown in an offscreen window.

#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/export/share_contacts_store.h"
#include "app/screens/settings/models/settings_screens.h"
#include "app/speech/glossary_store.h"
#include "tests/app/database/db_test_support.h"
#include "tests/app/screens/home/quick_harness.h"
#include "tests/app/screens/settings/settings_fakes.h"

namespace orv::test {

// Gives fixed answers, so the help page reads the same on any machine. Of its actions only
// copyText leaves a trace; the others do nothing.
class FakeSupportServices : public SupportServices {
public:
    QString copied;
    // Only text for display; the fake neither creates nor opens this folder.
    QString dataDir() const override { return QStringLiteral("/home/you/.local/share/net.kestrin.orvane"); }
    QString logsDir() const override { return dataDir() + QStringLiteral("/logs"); }
    bool hasBackend() const override { return false; }
    QCoro::Task<bool> updaterAvailable() override { co_return false; }
    void checkForUpdate() override {}
    void openPath(const QString&) override {}
    void copyText(const QString& text) override { copied = text; }
    QCoro::Task<std::optional<QString>> modelId() override { co_return QStringLiteral("gemma-4-e2b"); }
    QString llmStatusName() const override { return QStringLiteral("ready"); }
    bool packInstalled() const override { return false; }
    bool refinerAvailable() const override { return false; }
    QCoro::Task<int> noteCount() override { co_return 12; }
    QString systemVersion() const override { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); }
    bool meetingRecordingOrPaused() const override { return false; }
    QCoro::Task<void> removeHelper() override { co_return; }
    void quit() override {}
};

// The families' modules are found in the resources, as the app does it.
inline void addResourceImports(ScreenHarness& harness)
{
    // Must run before load(), since a module import is resolved when the QML that names it is
    // compiled.
    harness.view().engine()->addImportPath(QStringLiteral("qrc:/"));
}

// Member order matters. The database comes first because the stores are built on it, and `owner`
// comes last so that it is destroyed first, while the stores and fakes its models refer to still
// exist.
struct SettingsFamilyFixture {
    TempDb db;
    SettingsStore store{*db};
    GlossaryStore glossary{*db};
    ShareContactsStore contacts{*db};
    MeetingRepository meetings{*db};
    FakeSettingsServices services;
    FakeSupportServices support;
    FakeLiveModel live;
    QString clipboard;
    // The same object as `owner`, as a plain pointer that can be passed to QML.
    SettingsScreens* screens = nullptr;
    std::unique_ptr<SettingsScreens> owner;

    SettingsFamilyFixture()
    {
        // Filled in before the settings view model is built on these services.
        services.models = {{QStringLiteral("gemma-4-e2b"), QStringLiteral("Gemma 4 E2B")},
                           {QStringLiteral("gemma-4-e4b"), QStringLiteral("Gemma 4 E4B")}};
        SettingsScreens::Models m;
        m.settings = new SettingsViewModel(store, services);
        FakeSettingsServices* s = &services;
        // The callback ends in the fake's refreshLiveHotwords, so a refresh asked for by the
        // glossary appears as "hotwords" in services.calls.
        m.glossary = new GlossaryViewModel(glossary, glossary.watchTerms(), [s] { return s->refreshLiveHotwords(); });
        m.support = new SupportViewModel(support);
        m.contacts = new ShareContactsViewModel(contacts);
        m.storage = new StorageCardModel(meetings.watchActiveOwnMeetings(), db.dir.filePath(QStringLiteral("recordings")));
        m.liveModel = new LiveModelViewModel(&live);
        // The first callback returns the same string every time, which keeps shots and checks
        // repeatable. The second captures `this`, so the fixture must stay at one address.
        owner = std::make_unique<SettingsScreens>(
            m, [] { return QStringLiteral("Kp7wQm3x"); }, [this](const QString& t) { clipboard = t; });
        screens = owner.get();
    }
    // Reads the settings back from the database, so a test sees what was really saved and not what
    // the view model holds.
    AppSettings stored() { return wait(store.load()); }
};

}  // namespace orv::test
