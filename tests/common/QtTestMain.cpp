// GoogleTest's main with the application object that widgets need.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef _WIN32
    // Wine hands no QT_ variables to a program, so the tests ask for the
    // platform without a display themselves.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
