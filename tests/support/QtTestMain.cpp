// Test entry for widget tests: the application object lives on main's stack,
// so it is destroyed before Qt's own globals at exit (a static one crashes
// there, in the input devices' destructors).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Widget tests need no display (also when CTest lists the cases).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
