#include "tests/support/local_service_fixture.h"

#include "src/core/startup_values.h"
#include "src/core/user_id.h"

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
    fix_startup_values({ready.captured(1).toStdString(), ready.captured(2).toStdString(),
                        format_user_id(draw_random_suffix())});
}

// Killed, if the test has not stopped it.
void LocalServiceFixture::TearDown() {
    service.reset();
}

}  // namespace sorafuda::testing
