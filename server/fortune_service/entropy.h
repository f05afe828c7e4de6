#pragma once

#include <cstdint>

namespace sorafuda::server {

// A uniformly distributed integer in [0, bound) from OpenSSL's CSPRNG, which the OS seeds.
// Rejection sampling keeps small values from being favoured. Throws std::invalid_argument
// for bound 0 and std::runtime_error if the generator fails.
std::uint32_t uniform_below(std::uint32_t bound);

}  // namespace sorafuda::server
