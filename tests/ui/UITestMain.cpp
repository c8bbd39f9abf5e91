// The window's tests run in a QApplication on Qt's offscreen platform (unless the environment names
// another), with the window's fonts registered and its interface-thread dispatcher installed, as the
// launcher's own start does.
#include "ui/ApplicationFonts.h"
#include "ui/QtDispatcher.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int Argc, char** Argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Wine keeps QT_* variables from a Windows program: the display scale comes in QUARNEL_UI_SCALE too.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") && !qEnvironmentVariableIsEmpty("QUARNEL_UI_SCALE"))
        qputenv("QT_SCALE_FACTOR", qgetenv("QUARNEL_UI_SCALE"));
    ::testing::InitGoogleTest(&Argc, Argv);
    QApplication Application(Argc, Argv);
    RegisterApplicationFonts();
    TQtDispatcherScope Dispatcher;
    return RUN_ALL_TESTS();
}
