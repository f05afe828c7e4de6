/*
 * Starts the local fortune service before each test, points the client's startup values at it, and
 * destroys it afterwards.
 */
#include "tests/support/client_on_local_service.h"

#include "src/core/startup_values.h"
#include "src/core/user_id.h"

#include <string>

namespace sorafuda::testing {

void ClientOnLocalServiceFixture::SetUp() {
    // Must come first, since the settings take their address and CA path from it.
    local_service.emplace(SORAFUDA_FORTUNE_SERVER, std::vector<std::string>{});
    fix_startup_values({{local_service->address(), local_service->ca().string()},
                        format_user_id(draw_random_suffix())});
}

// Killed, if the test has not stopped it.
void ClientOnLocalServiceFixture::TearDown() {
    local_service.reset();
}

}  // namespace sorafuda::testing
