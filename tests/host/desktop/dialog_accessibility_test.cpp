// The app's own file dialogs as a screen reader meets them, on a private X
// server with Qt's accessibility bridge on: every button and list entry is in
// the accessibility tree with its name and does its work when the reader
// presses it (Qt's accessibility interface, which the AT-SPI bridge calls),
// and Enter presses the focused button of the files-or-folders question.
#include "host/services/in_app_file_panels.h"

#include "tests/host/services/xvfb_server.h"
#include "tests/support/file_portal_session.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using orv::host::FileChooserModel;
using orv::host::InAppFilePanels;
using orv::test::waitUntil;

namespace {

template <typename T> QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<T>& out)
{
    out = co_await task;
}

// The showing nodes of the window's accessibility tree, depth first.
void collect(QAccessibleInterface* node, QList<QAccessibleInterface*>& out, int depth = 0)
{
    if (!node || !node->isValid() || depth > 60 || node->state().invisible)
        return;
    out << node;
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), out, depth + 1);
}

QList<QAccessibleInterface*> nodesOf(QQuickView* view, QAccessible::Role role)
{
    QList<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(view), all);
    QList<QAccessibleInterface*> out;
    for (QAccessibleInterface* node : all)
        if (node->role() == role)
            out << node;
    return out;
}

QAccessibleInterface* nodeNamed(QQuickView* view, QAccessible::Role role, const QString& name)
{
    for (QAccessibleInterface* node : nodesOf(view, role))
        if (node->text(QAccessible::Name) == name)
            return node;
    return nullptr;
}

// The accessibility node of the item of that objectName.
QAccessibleInterface* nodeOf(QQuickView* view, const QString& objectName)
{
    QQuickItem* item = orv::test::findVisible(view->rootObject(), objectName);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// A press as the screen reader sends it; false when the node offers none.
bool press(QAccessibleInterface* node)
{
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// Closes the dialog a failed case left open, so that its panel answers.
struct Closing {
    InAppFilePanels& panels;
    std::function<bool()> answered;
    ~Closing()
    {
        if (!answered() && panels.shown())
            panels.shown()->close();
        waitUntil(answered, 3000);
    }
};

class DialogAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }, 15000)) << "accessibility did not come on";
        orv::test::useHome(home.path());
        dir = home.path() + QStringLiteral("/자료");
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/하위")));
        QFile f(dir + QStringLiteral("/회의.sknote"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QQuickView* waitShown(const QString& rootName)
    {
        QQuickView* view = nullptr;
        waitUntil([&] {
            view = panels.shown();
            return view && view->isExposed() && view->rootObject() && view->rootObject()->objectName() == rootName;
        }, 10000);
        return view && view->rootObject() && view->rootObject()->objectName() == rootName ? view : nullptr;
    }
    FileChooserModel::Setup openSetup() const
    {
        return {FileChooserModel::Kind::open, true, true, true, QStringLiteral("추가"), {}, dir, {}};
    }
    FileChooserModel::Setup saveSetup() const
    {
        return {FileChooserModel::Kind::save, true, false, false, QStringLiteral("저장"), {}, dir,
                QStringLiteral("회의.sknote")};
    }

    QTemporaryDir home;
    QString dir;
    InAppFilePanels panels{[] { return nullptr; }};
};

// The dialog's size column counts in the app's decimal units.
TEST_F(DialogAccessibilityTest, TheSizeColumnReadsInDecimalUnits)
{
    const std::pair<qint64, const char*> files[] = {{999, "999바이트"}, {999'999, "1000 KB"}, {1'500'000, "1.5 MB"}};
    for (const auto& [bytes, text] : files) {
        QFile f(dir + QStringLiteral("/%1.bin").arg(bytes));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(bytes));
    }
    FileChooserModel model(openSetup());
    QStringList seen;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex at = model.index(row);
        seen << at.data(FileChooserModel::NameRole).toString() + u'=' + at.data(FileChooserModel::SizeRole).toString();
    }
    for (const auto& [bytes, text] : files)
        EXPECT_TRUE(seen.contains(QStringLiteral("%1.bin=").arg(bytes) + QString::fromUtf8(text))) << seen.join(u' ').toStdString();
}

// Each answer of the files-or-folders question by the reader's press, and
// by Enter on the button the keyboard moved to; the reader hears each
// button's text as its name.
TEST_F(DialogAccessibilityTest, TheFilesOrFoldersQuestionAnswersPressAndEnter)
{
    const struct {
        const char* button;
        const char* name;
        bool enter;
        InAppFilePanels::PickKind answer;
    } cases[] = {
        {"pick-files", "파일 선택…", false, InAppFilePanels::PickKind::files},
        {"pick-folders", "폴더 선택…", false, InAppFilePanels::PickKind::folders},
        {"pick-cancel", "취소", false, InAppFilePanels::PickKind::none},
        {"pick-folders", "폴더 선택…", true, InAppFilePanels::PickKind::folders},
        {"pick-cancel", "취소", true, InAppFilePanels::PickKind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.enter ? " by Enter" : " by press"));
        std::optional<InAppFilePanels::PickKind> answer;
        auto running = keep(panels.askKind(), answer);
        const Closing closing{panels, [&] { return answer.has_value(); }};
        QQuickView* view = waitShown(QStringLiteral("pick-kind"));
        ASSERT_NE(view, nullptr);
        EXPECT_NE(nodeNamed(view, QAccessible::StaticText, QStringLiteral("추가할 항목을 고르세요")), nullptr);
        QAccessibleInterface* button = nodeOf(view, QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(c.name));
        if (c.enter) {
            button->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            view->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view));
            ASSERT_TRUE(waitUntil([&] { return button->state().focused; }));
            QTest::keyClick(view, Qt::Key_Return);
        } else {
            ASSERT_TRUE(press(button));
        }
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 3000));
        EXPECT_EQ(*answer, c.answer);
    }
}

// Every button of the open and the save dialog, each in a dialog of its own,
// does what its click does when the reader presses it.
TEST_F(DialogAccessibilityTest, EveryChooserButtonAnswersTheReadersPress)
{
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "save" : "open");
        QStringList buttons, names;
        for (int i = 0;; ++i) {
            std::optional<std::optional<QStringList>> answer;
            auto running = keep(panels.show(saving ? saveSetup() : openSetup()), answer);
            const Closing closing{panels, [&] { return answer.has_value(); }};
            QQuickView* view = waitShown(QStringLiteral("file-chooser"));
            ASSERT_NE(view, nullptr);
            if (buttons.isEmpty()) {
                for (QAccessibleInterface* node : nodesOf(view, QAccessible::Button)) {
                    buttons << node->object()->objectName();
                    names << node->text(QAccessible::Name);
                }
                ASSERT_GE(buttons.size(), 4) << buttons.join(u' ').toStdString();
                EXPECT_FALSE(names.contains(QString())) << "a button without a name: " << buttons.join(u' ').toStdString();
            }
            const std::string name = buttons.at(i).toStdString();
            QAccessibleInterface* button = nodeOf(view, buttons.at(i));
            ASSERT_NE(button, nullptr) << name;
            QSignalSpy clicked(button->object(), SIGNAL(clicked()));
            ASSERT_TRUE(press(button)) << name;
            EXPECT_EQ(clicked.count(), 1) << name;
            if (!answer)
                QMetaObject::invokeMethod(view->rootObject()->property("chooser").value<QObject*>(), "cancel");
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
            if (i + 1 == buttons.size())
                break;
        }
        EXPECT_TRUE(names.contains(saving ? QStringLiteral("저장") : QStringLiteral("추가")));
    }
}

// The reader hears the folder's entries by name, presses one to choose it
// and presses the accept button: the file is the answer.
TEST_F(DialogAccessibilityTest, TheReaderChoosesAnEntryOfTheList)
{
    std::optional<std::optional<QStringList>> answer;
    auto running = keep(panels.show(openSetup()), answer);
    const Closing closing{panels, [&] { return answer.has_value(); }};
    QQuickView* view = waitShown(QStringLiteral("file-chooser"));
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* folder = nullptr;
    QAccessibleInterface* file = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        folder = nodeNamed(view, QAccessible::ListItem, QStringLiteral("하위"));
        file = nodeNamed(view, QAccessible::ListItem, QStringLiteral("회의.sknote"));
        return folder && file;
    }));
    EXPECT_FALSE(file->state().selected);
    ASSERT_TRUE(press(file));
    EXPECT_TRUE(waitUntil([&] { return file->state().selected; }));
    ASSERT_TRUE(press(nodeNamed(view, QAccessible::Button, QStringLiteral("추가"))));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, QStringList{dir + QStringLiteral("/회의.sknote")});
}

// Asking the session bus for the accessibility bus starts it; Qt's bridge
// only connects to one that is running.
bool startAccessibilityBus()
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QProcess probe;
        probe.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                  QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                  QStringLiteral("org.a11y.Bus.GetAddress")});
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return true;
        QThread::msleep(200);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orv::test::XvfbServer server;
    if (!server.startAsDisplay(1280, 800))
        return 1;
    // Qt's accessibility bridge on a private session bus, on as it is for a
    // screen reader.
    orv::test::FilePortalSession bus;
    if (!bus.start(false)) {
        fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    bus.exportAddress();
    if (!startAccessibilityBus()) {
        fprintf(stderr, "the accessibility bus did not start\n");
        return 1;
    }
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QGuiApplication::setApplicationName(QStringLiteral("Orvane"));
    return RUN_ALL_TESTS();
}
