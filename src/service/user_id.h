#pragma once

#include <string>

namespace sorafuda {

// The user ID of this run: chosen by choose_user_id() at start-up, before the
// window is built, and the same for the rest of the process.
extern std::string USER_ID;

inline constexpr int USER_ID_SUFFIXES = 1000;

// "omikuji_user_otp_" and `suffix` (0 to 999) as exactly three digits.
std::string format_user_id(int suffix);

// A suffix drawn uniformly from 0 to 999 by a generator seeded from system entropy.
int draw_random_suffix();

void choose_user_id();

}  // namespace sorafuda
