// The main of the tests that show QML: a GUI application on the offscreen
// platform unless another is asked for, failing the run on any QML warning.

#include "tests/support/qml_warnings.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    orv::test::QmlWarnings::collect();
    ::testing::InitGoogleTest(&argc, argv);
    return orv::test::qmlWarningsResult(RUN_ALL_TESTS());
}
