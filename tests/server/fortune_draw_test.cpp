/*
 * Tests the weighted draw from the bottom up: the mapping from a roll to a grade is checked over
 * its whole range, while the random parts are checked by drawing so often that a chance failure is
 * out of the question. Results are looked up in grades() and no grade is named here, so the tests
 * follow the table.
 */
#include "server/fortune_service/entropy.h"
#include "server/fortune_service/fortune_draw.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace sorafuda::server;

TEST(FortuneGrades, EachGradeOwnsExactlyItsWeightOfRolls) {
    std::map<std::string_view, std::uint32_t> rolls;
    for (std::uint32_t roll = 0; roll < total_weight(); ++roll) {
        ++rolls[grade_for_roll(roll).name];
    }
    for (const Grade& grade : grades()) {
        // operator[] gives 0 for a grade no roll reached, so it shows up as a mismatch.
        EXPECT_EQ(rolls[grade.name], grade.weight) << grade.name;
    }
    EXPECT_THROW(grade_for_roll(total_weight()), std::out_of_range);
}

TEST(FortuneDraw, CarriesTheTimeAndAMessageOfItsGrade) {
    const std::chrono::system_clock::time_point now{std::chrono::milliseconds{1'700'000'000'123}};
    const Fortune fortune = draw_fortune(now);
    EXPECT_EQ(fortune.timestamp_unix_ms, 1'700'000'000'123);

    const auto grade = std::find_if(grades().begin(), grades().end(),
                                    [&](const Grade& g) { return g.name == fortune.result; });
    // ASSERT, because the iterator is dereferenced next.
    ASSERT_NE(grade, grades().end()) << fortune.result;
    EXPECT_NE(std::find(grade->messages.begin(), grade->messages.end(), fortune.message),
              grade->messages.end())
        << fortune.message;
}

TEST(FortuneDraw, EveryGradeTurnsUp) {
    // The rarest grade has a 6% share: missing it in 3000 draws is a broken draw, not luck.
    std::set<std::string> seen;
    // A 6% grade is missed 3000 times running with chance 0.94^3000, about 10^-81.
    for (int i = 0; i < 3000; ++i) {
        seen.insert(draw_fortune(std::chrono::system_clock::now()).result);
    }
    EXPECT_EQ(seen.size(), grades().size());
}

TEST(Entropy, StaysBelowTheBoundAndCoversIt) {
    EXPECT_THROW(uniform_below(0), std::invalid_argument);
    EXPECT_EQ(uniform_below(1), 0u);

    std::map<std::uint32_t, int> counts;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t value = uniform_below(10);
        ASSERT_LT(value, 10u);
        ++counts[value];
    }
    // With every value below 10, ten distinct keys mean none was missed.
    ASSERT_EQ(counts.size(), 10u);
    for (const auto& [value, count] : counts) {
        // Expected 200 each; these bounds are over ten standard deviations out.
        EXPECT_GT(count, 60) << value;
        EXPECT_LT(count, 340) << value;
    }
}

}  // namespace
