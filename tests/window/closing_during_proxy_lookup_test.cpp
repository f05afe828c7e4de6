#include "server/throwaway_ca/temporary_directory.h"
#include "src/core/limits.h"
#include "tests/support/clock.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

// The window of a desktop whose proxy comes from a PAC server that takes the
// request and never answers. A program of its own: the proxy lookup starts
// once per process, with the environment of its first use, and here that must
// be the desktop's.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

TEST(ClosingDuringAProxyLookup, EndsTheProgramWithinTheLookupLimit) {
    const PacServer wedged(PacServer::Answer::never);
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const server::TemporaryDirectory config_home("sorafuda-desktop");
    for (const std::string& entry : gnome_pac_session(config_home.path(), wedged.url())) {
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    point_client_at(server);
    TestWindow window;
    ASSERT_TRUE(window.open());

    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wedged.requests() > 0; }, DRAW_TIMEOUT_MS));
    const auto closing = Clock::now();
    window.root()->close();
    window.drop_app();
    const auto waited = Clock::now() - closing;

    EXPECT_LT(waited, limits::PROXY_LOOKUP_LIMIT + 2s) << seconds(waited) << " s";
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace sorafuda::testing
