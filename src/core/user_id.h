#pragma once

#include <string>

namespace sorafuda {

// How many user IDs there are; the service sees each run as one of them.
inline constexpr int USER_ID_SUFFIXES = 1000;

// "omikuji_user_otp_" and `suffix` (0 to 999) as exactly three digits.
std::string format_user_id(int suffix);

// A suffix drawn uniformly from 0 to 999 by a generator seeded from system entropy.
int draw_random_suffix();

}  // namespace sorafuda
