/*
 * Draws a number and pads it into the user ID's text: 7 gives omikuji_user_otp_007.
 */
#include "src/core/user_id.h"

#include <cstdio>
#include <random>

namespace sorafuda {

std::string format_user_id(int suffix) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", suffix);
    return std::string("omikuji_user_otp_") + digits;
}

int draw_random_suffix() {
    std::random_device entropy;
    std::mt19937 generator(entropy());
    // Both bounds are inclusive, hence the minus one.
    return std::uniform_int_distribution<int>(0, USER_ID_SUFFIXES - 1)(generator);
}

}  // namespace sorafuda
