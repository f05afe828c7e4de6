#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Windows need no display unless the caller has asked for a platform of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
