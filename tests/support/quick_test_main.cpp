// The main of the tests that show QML: a GUI application on the offscreen
// platform unless another is asked for, failing the run on any QML warning,
// up to and including the application's end.

#include "tests/support/qml_warnings.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        orv::test::QmlWarnings::collect();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Also what QML says while the application goes, as at a quit.
    return orv::test::qmlWarningsResult(result);
}
