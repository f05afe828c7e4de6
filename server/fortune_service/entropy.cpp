#include "server/fortune_service/entropy.h"

#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

namespace sorafuda::server {

std::uint32_t uniform_below(std::uint32_t bound) {
    if (bound == 0) {
        throw std::invalid_argument("uniform_below: bound must be positive");
    }
    constexpr std::uint64_t RANGE = std::uint64_t{1} << 32;
    // The largest multiple of bound that fits; draws at or above it would skew the result.
    const std::uint64_t limit = RANGE - RANGE % bound;
    for (;;) {
        unsigned char bytes[sizeof(std::uint32_t)];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            throw std::runtime_error("the system random number generator failed");
        }
        std::uint32_t draw = 0;
        std::memcpy(&draw, bytes, sizeof draw);
        if (draw < limit) {
            return draw % bound;
        }
    }
}

}  // namespace sorafuda::server
