#include "window_fixture.h"

#include "service/settings.h"
#include "service/user_id.h"

#include <QTest>

namespace sorafuda::testing {

void WindowFixture::SetUp() {
    API_BASE = server.base_url();
    CA_BUNDLE = server.ca_file().string();
    USER_ID = format_user_id(42);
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
