#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorafuda::server {

struct Grade {
    std::string_view name;
    // Share of the box of slips, out of total_weight().
    std::uint32_t weight;
    std::span<const std::string_view> messages;
};

struct Fortune {
    std::string result;
    std::string message;
    std::int64_t timestamp_unix_ms;
};

// From best to worst.
std::span<const Grade> grades();
std::uint32_t total_weight();

// The grade a roll in [0, total_weight()) lands on; each grade owns `weight` consecutive rolls.
const Grade& grade_for_roll(std::uint32_t roll);

// Shakes the box: a weighted grade and one of its messages, both from system entropy.
Fortune draw_fortune(std::chrono::system_clock::time_point now);

}  // namespace sorafuda::server
