#include "support/local_service_fixture.h"

#include "service/settings.h"
#include "service/user_id.h"

#include <QString>

#include <chrono>
#include <string>

namespace sorafuda::testing {

namespace {

// Making the throwaway CA takes the service a few seconds under a sanitizer.
constexpr std::chrono::seconds READY_TIMEOUT{20};

}  // namespace

void LocalServiceFixture::SetUp() {
    ASSERT_TRUE(tls_dir.isValid());
    service.emplace(std::vector<std::string>{SORAFUDA_FORTUNE_SERVER, "--port", "0", "--tls-dir",
                                             tls_dir.path().toStdString()},
                    std::vector<std::string>{}, false);
    const auto line = service->read_line(READY_TIMEOUT);
    ASSERT_TRUE(line) << "the service never said it listens";
    const auto ready = QRegularExpression(QStringLiteral("^listening (https://\\S+) ca=(\\S+)$"))
                           .match(QString::fromStdString(*line));
    ASSERT_TRUE(ready.hasMatch()) << *line;
    API_BASE = ready.captured(1).toStdString();
    CA_BUNDLE = ready.captured(2).toStdString();
    choose_user_id();
}

// Killed, if the test has not stopped it.
void LocalServiceFixture::TearDown() {
    service.reset();
}

}  // namespace sorafuda::testing
