#include "tests/support/local_service_fixture.h"

#include "server/ready_line/ready_line.h"
#include "src/core/startup_values.h"
#include "src/core/user_id.h"

#include <QString>

#include <string>

namespace sorafuda::testing {

void LocalServiceFixture::SetUp() {
    ASSERT_TRUE(tls_dir.isValid());
    service.emplace(std::vector<std::string>{SORAFUDA_FORTUNE_SERVER, "--port", "0", "--tls-dir",
                                             tls_dir.path().toStdString()},
                    std::vector<std::string>{}, false);
    const auto line = service->read_line(READY_TIMEOUT);
    ASSERT_TRUE(line) << "the service never said it listens";
    const auto ready = server::parse_ready_line(*line);
    ASSERT_TRUE(ready) << *line;
    fix_startup_values({{ready->address(), ready->ca}, format_user_id(draw_random_suffix())});
}

// Killed, if the test has not stopped it.
void LocalServiceFixture::TearDown() {
    service.reset();
}

}  // namespace sorafuda::testing
