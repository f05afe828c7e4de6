/*
 * Draws a fortune in two steps. A roll below the summed weights picks a grade from a constant
 * table, then a second, independent roll picks evenly among that grade's messages. The table never
 * changes, so references and spans into it stay valid for the whole program.
 */
#include "server/fortune_service/fortune_draw.h"

#include "server/fortune_service/entropy.h"

#include <array>
#include <numeric>
#include <stdexcept>

namespace sorafuda::server {
namespace {

using namespace std::string_view_literals;

constexpr std::array DAIKICHI{
    "願い事は思いのままに叶うでしょう。"sv,
    "迷わず進めば、何事も良い方へ向かいます。"sv,
    "思わぬ幸運が舞い込む兆しあり。"sv,
};
constexpr std::array KICHI{
    "穏やかな日々に、確かな喜びが訪れます。"sv,
    "誠実に励めば実りあり。"sv,
    "人との縁を大切にすれば道が開けます。"sv,
};
constexpr std::array CHUKICHI{
    "焦らず進めば、良い結果が待っています。"sv,
    "積み重ねた努力が少しずつ形になります。"sv,
    "身近な人が力を貸してくれるでしょう。"sv,
};
constexpr std::array SHOKICHI{
    "小さな幸せを見逃さないように。"sv,
    "慎重に動けば、道は開けます。"sv,
    "今日の一歩が、明日の喜びにつながります。"sv,
};
constexpr std::array SUEKICHI{
    "今は辛抱の時。後になって運が開けます。"sv,
    "時が経つほど、物事は良くなるでしょう。"sv,
    "基本に立ち返れば吉となります。"sv,
};
constexpr std::array KYO{
    "無理をせず、身を慎みましょう。"sv,
    "急がば回れ。焦りは禁物です。"sv,
    "今日は控えめに過ごすのが吉。"sv,
};
constexpr std::array DAIKYO{
    "これより悪くはなりません。ここからは上り坂です。"sv,
    "災い転じて福となす。気を引き締めて参りましょう。"sv,
    "静かに過ごし、次の好機を待ちましょう。"sv,
};

// Close to what shrines stock: the 吉 family makes up most of the box, 凶 is not rare,
// and 大凶 is rare enough to be remembered.
constexpr std::array<Grade, 7> GRADES{{
    {"大吉"sv, 16, DAIKICHI},
    {"吉"sv, 20, KICHI},
    {"中吉"sv, 18, CHUKICHI},
    {"小吉"sv, 14, SHOKICHI},
    {"末吉"sv, 12, SUEKICHI},
    {"凶"sv, 14, KYO},
    {"大凶"sv, 6, DAIKYO},
}};

// Comes to 100 with the weights above, so each reads as a percentage; changing one weight shifts
// the odds of every grade.
constexpr std::uint32_t TOTAL_WEIGHT =
    std::accumulate(GRADES.begin(), GRADES.end(), std::uint32_t{0},
                    [](std::uint32_t sum, const Grade& grade) { return sum + grade.weight; });

}  // namespace

std::span<const Grade> grades() {
    return GRADES;
}

std::uint32_t total_weight() {
    return TOTAL_WEIGHT;
}

const Grade& grade_for_roll(std::uint32_t roll) {
    for (const Grade& grade : GRADES) {
        if (roll < grade.weight) {
            return grade;
        }
        // What is left is the roll's place among the remaining grades: 40 becomes 24 after 大吉 and
        // 4 after 吉, which is below 18 and lands on 中吉.
        roll -= grade.weight;
    }
    throw std::out_of_range("grade_for_roll: roll is not below total_weight()");
}

Fortune draw_fortune(std::chrono::system_clock::time_point now) {
    const Grade& grade = grade_for_roll(uniform_below(TOTAL_WEIGHT));
    // Each grade needs at least one message: a size of 0 would make uniform_below throw
    // std::invalid_argument.
    const std::string_view message =
        grade.messages[uniform_below(static_cast<std::uint32_t>(grade.messages.size()))];
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    return Fortune{std::string(grade.name), std::string(message), since_epoch.count()};
}

}  // namespace sorafuda::server
