// GoogleTest's main with the application object that widgets need.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef _WIN32
    // Wine hands no QT_ variables to a program, so the tests choose the
    // platform themselves: FW_TEST_PLATFORM (the Windows one where a display
    // is there to draw on), else the one that needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("FW_TEST_PLATFORM")
                                       ? QByteArray("offscreen")
                                       : qgetenv("FW_TEST_PLATFORM"));
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
