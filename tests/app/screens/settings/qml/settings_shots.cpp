// Screenshots of the settings family over a real database and scripted
// services (a tool, not a test): settings_shots [folder].

#include "tests/app/screens/settings/settings_quick_harness.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>

using namespace orv;
using namespace orv::test;

namespace {

// Set once in main before a page function runs; shot() builds its file paths from it.
QString outDir;

QVariant obj(QObject* o) { return QVariant::fromValue(o); }

// Moves the flickable named `body` so that the item called `name` sits near the top of the view.
// If either name isn't found the scroll position stays as it was, and the next shot shows whatever
// was already in view.
void scrollTo(ScreenHarness& h, const QString& body, const QString& name)
{
    QQuickItem* item = h.find(name);
    QQuickItem* flick = h.find(body);
    if (!item || !flick)
        return;
    // Mapping into the content item rather than the window gives a position that doesn't depend on
    // the current scroll offset, so sections can be visited in turn from wherever the last call
    // stopped.
    const QPointF at = item->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    const double most = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
    // Leaves 16 px above the item and keeps the offset between 0 and the end of the content. With
    // content 2000 high in a 900 high view the limit is 1100: an item at 500 gives 484, one at
    // 1500 stops at 1100, one at 10 gives 0.
    flick->setProperty("contentY", std::min(most, std::max(0.0, at.y() - 16)));
}

void shot(ScreenHarness& h, const QString& name)
{
    h.grab(outDir + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// Runs twice from main, with a fresh fixture each time. With a model server it walks the page from
// top to bottom and then the glossary; without one it takes just the voice-engine section, the
// part whose whisper state is wanted, and returns.
void settingsPage(bool modelServer)
{
    SettingsFamilyFixture f;
    f.services.modelServer = modelServer;
    f.services.whisper = WhisperModelInfo{QStringLiteral("Whisper large-v3-turbo (q5_0)"), 574041195, false};
    AppSettings::Changes c;
    c.modelId = QStringLiteral("gemma-4-e2b");
    // The id is one of the two models the fixture lists as installed. Waiting here puts it in the
    // store before the page is loaded.
    wait(f.store.update([c](const AppSettings& s) { return s.copyWith(c); }));
    // The HBM3E line has to stay: the glossary row clicked further down is found by that term.
    wait(f.glossary.importLines(QStringLiteral("HBM3E | 에이치비엠 쓰리이\n오하린 과장\nTSV | 티에스브이\nCoWoS\nEUV\nDRAM\n낸드")));
    ScreenHarness h(1100, 900);
    addResourceImports(h);
    if (!h.load(QStringLiteral("Settings/SettingsPage"), {{QStringLiteral("screens"), obj(f.screens)}})) {
        qWarning() << h.errors();
        return;
    }
    // The view model reads its settings asynchronously, so a grab before loaded() could show the
    // page without the stored values.
    waitUntil([&] { return f.screens->settings()->loaded(); });
    h.settle(200);
    if (!modelServer) {
        scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("section-voice-engine"));
        shot(h, QStringLiteral("settings-4-voice-engine-whisper"));
        return;
    }
    shot(h, QStringLiteral("settings-1-model-sampling-prompt"));
    scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("section-meeting"));
    shot(h, QStringLiteral("settings-2-screen-meeting"));
    scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("section-voice-engine"));
    shot(h, QStringLiteral("settings-3-voice-engine"));
    // A download under way.
    f.services.downloadSteps = {{2'100'000'000, 5'000'000'000}};
    // The fake reads downloadSteps when the download starts, so the steps are set first. It
    // reports 2.1 of 5.0 billion bytes, which is 42 %, and then waits on `release`, holding the
    // page in its downloading state for the shot.
    auto downloading = f.screens->settings()->downloadingEngine();
    h.settle(100);
    shot(h, QStringLiteral("settings-3b-voice-engine-downloading"));
    // Cancel comes before the release because the fake looks at its token only after `release`
    // resolves. The other way round, the download could end as a completed one.
    f.screens->settings()->cancelEngineDownload();
    f.services.release.resolve();
    h.settle(100);
    scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("section-notes"));
    shot(h, QStringLiteral("settings-5-notes"));
    scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("settings-footer"));
    shot(h, QStringLiteral("settings-6-memory-security-graph"));

    // The glossary and its dialogs.
    scrollTo(h, QStringLiteral("settings-body"), QStringLiteral("section-voice-engine"));
    // Lets the scrolled page come to rest before the click on a button inside it.
    h.settle(100);
    h.click(QStringLiteral("glossary-open"));
    h.settle(400);
    shot(h, QStringLiteral("glossary-1-list"));
    h.click(QStringLiteral("glossary-row-HBM3E"));
    h.settle(400);
    shot(h, QStringLiteral("glossary-2-edit-term"));
    // Closes the edit dialog so that the paste button behind it can be clicked.
    h.click(QStringLiteral("glossary-term-dialog-cancel"));
    h.settle(400);
    h.click(QStringLiteral("glossary-paste"));
    h.settle(400);
    shot(h, QStringLiteral("glossary-3-paste"));
}

void supportPage()
{
    SettingsFamilyFixture f;
    ScreenHarness h(1100, 900);
    addResourceImports(h);
    if (!h.load(QStringLiteral("Settings/SupportPage"), {{QStringLiteral("screens"), obj(f.screens)}}))
        return;
    h.settle(200);
    // The lookup name contains the Korean question itself, so it must match the object name on the
    // page character for character.
    h.click(QStringLiteral("faq-데이터는 어디에 저장되나요"));
    h.settle(100);
    shot(h, QStringLiteral("help-1-faq-shortcuts"));
    scrollTo(h, QStringLiteral("support-body"), QStringLiteral("privacy-이 컴퓨터 안에서만 처리합니다"));
    shot(h, QStringLiteral("help-2-privacy-app"));
    scrollTo(h, QStringLiteral("support-body"), QStringLiteral("support-uninstall"));
    shot(h, QStringLiteral("help-3-report-uninstall"));
}

void contactsAndLock()
{
    SettingsFamilyFixture f;
    wait(f.contacts.save(QStringLiteral("harin@example.com"), QStringLiteral("오하린"), QStringLiteral("팀장 / Note Dev1")));
    // A contact with a name alone, so the list also shows a row with no address and no note.
    wait(f.contacts.save(QString(), QStringLiteral("김도윤"), QString()));
    ScreenHarness h(1100, 700);
    addResourceImports(h);
    if (!h.load(QStringLiteral("Settings/ShareContactsPage"), {{QStringLiteral("screens"), obj(f.screens)}}))
        return;
    // Both saved contacts must have come through the store's watch before the list is grabbed.
    waitUntil([&] { return f.screens->contacts()->rows().size() == 2; });
    h.settle(200);
    shot(h, QStringLiteral("contacts-1-list"));
    h.click(QStringLiteral("contact-add"));
    h.settle(400);
    shot(h, QStringLiteral("contacts-2-add"));
    h.click(QStringLiteral("contact-dialog-cancel"));
    h.settle(400);

    // The dialog isn't taken from the loaded page but built from a line of QML on the same engine,
    // whose import path addResourceImports has already extended.
    QQmlComponent component(h.view().engine());
    component.setData("import Orvane.Screens.Settings\nFileLockDialog { }", QUrl(QStringLiteral("qrc:/lock-shot.qml")));
    // Initial properties are set while the object is being created, so bindings on `screens` and
    // `fileName` see them from the start. Creation returns null when the QML fails to load.
    QObject* dialog = component.createWithInitialProperties(
        {{QStringLiteral("screens"), obj(f.screens)}, {QStringLiteral("fileName"), QStringLiteral("주간 회의 요약.md")}});
    if (!dialog) {
        qWarning() << component.errorString();
        return;
    }
    dialog->setParent(h.root());
    // setParent above only settles QObject ownership. This QML property places the dialog in the
    // page's scene, which it needs before it is opened.
    dialog->setProperty("parent", QVariant::fromValue<QObject*>(h.root()));
    QMetaObject::invokeMethod(dialog, "open");
    h.settle(400);
    shot(h, QStringLiteral("file-lock-dialog"));
    // Deleted here, while the component and the harness's engine are still alive.
    delete dialog;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so the variable must be
    // set before that. A value given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Starts before the first page is loaded, so warnings from the pages can count in the exit
    // code returned at the end.
    QmlWarnings::collect();
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/orvane-settings-shots");
    QDir().mkpath(outDir);
    settingsPage(true);
    settingsPage(false);
    supportPage();
    contactsAndLock();
    return qmlWarningsResult(0);
}
