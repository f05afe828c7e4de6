#include "tests/support/window_fixture.h"

#include "tests/support/fortune_service.h"

#include <QTest>

namespace sorafuda::testing {

void WindowFixture::SetUp() {
    point_client_at(server);
    root = std::make_unique<QWidget>();
    app = std::make_unique<SorafudaApp>(root.get());
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
}

// The app first: it waits for a draw in flight while the widgets it holds still exist.
void WindowFixture::TearDown() {
    app.reset();
    root.reset();
}

}  // namespace sorafuda::testing
