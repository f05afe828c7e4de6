#include "tests/support/local_service_fixture.h"

#include "src/core/startup_values.h"
#include "src/core/user_id.h"

#include <string>

namespace sorafuda::testing {

void LocalServiceFixture::SetUp() {
    service.emplace(SORAFUDA_FORTUNE_SERVER, std::vector<std::string>{});
    fix_startup_values(
        {{service->address(), service->ca().string()}, format_user_id(draw_random_suffix())});
}

// Killed, if the test has not stopped it.
void LocalServiceFixture::TearDown() {
    service.reset();
}

}  // namespace sorafuda::testing
