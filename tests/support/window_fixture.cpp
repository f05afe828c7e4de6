/*
 * Builds, shows and tears down the window under test, with its client pointed at the test server
 * first.
 */
#include "tests/support/window_fixture.h"

#include "tests/support/point_client.h"

#include <QTest>

namespace sorafuda::testing {

bool TestWindow::open(int timeout_ms) {
    // Otherwise, on a second open(), replacing root_ would destroy widgets the old app still
    // holds.
    close();
    root_ = std::make_unique<QWidget>();
    app_ = std::make_unique<SorafudaApp>(root_.get());
    root_->show();
    return QTest::qWaitForWindowExposed(root_.get(), timeout_ms);
}

void TestWindow::close() {
    app_.reset();
    root_.reset();
}

void WindowFixture::SetUp() {
    point_client_at(server);
    ASSERT_TRUE(window.open());
}

void WindowFixture::TearDown() {
    window.close();
}

}  // namespace sorafuda::testing
