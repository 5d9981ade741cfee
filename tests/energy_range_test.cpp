// SPDX-License-Identifier: MIT
// The computation checked against hand-worked values, and against the C++
// library's own conversions (std::from_chars and std::to_chars, which share
// no code with the C library's strtod and printf) over generated inputs.

#include "energy_range.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

std::uint32_t bits_of(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float float_of(std::uint32_t bits)
{
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Any 32-bit pattern: every sign, exponent and significand, NaNs included.
std::uint32_t random_bits(std::mt19937 &random)
{
    return static_cast<std::uint32_t>(random());
}

std::string text_of(float value)
{
    return format_energy(value).data();
}

} // namespace

TEST(parse_energy, reads_text_as_the_c_library_does_then_rounds_once)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char *text;
        float expected;
    } cases[] = {
        {"-5.1234", -5.1234f},
        {"100000.05", 100000.046875f},
        {"16777217", 16777216.0f},
        // The double is exactly 16777217, halfway between two floats: the tie
        // goes to the even 16777216, where text straight to float gives 16777218.
        {"16777217.000000000001", 16777216.0f},
        // 16777217 + 2^-29 + 2^-46: above a double midpoint, so the double is
        // above the float midpoint and rounds up; through long double (x87's
        // 64 bits) the double would be the midpoint itself, and the float even.
        {"16777217.0000000018626593600856722332537174224853515625", 16777218.0f},
        {"1e39", inf},
        {"-1e39", -inf},
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
        {"1e-40", 1e-40f}, // subnormal in binary32
        {"inf", inf},
        {"-Infinity", -inf},
        {"  +2", 2.0f},
        {"\t\n 3", 3.0f},
        {"0x1p-2", 0.25f},
        {"1.5eV", 1.5f},
        {"1,5", 1.0f},
        {"1e", 1.0f},
        {"abc", 0.0f},
        {"", 0.0f},
        {"-0", -0.0f},
        {"-", 0.0f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bits_of(parse_energy(c.text)), bits_of(c.expected)) << '"' << c.text << '"';
    EXPECT_TRUE(std::isnan(parse_energy("nan")));
    EXPECT_TRUE(std::isnan(parse_energy("-NaN(123)")));
}

TEST(parse_energy, agrees_with_an_independent_conversion_on_generated_text)
{
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 100000; ++i) {
        std::string text = random_decimal_text(random);
        float expected = 0;
        ASSERT_TRUE(reference_parse(text, expected)) << text;
        ASSERT_EQ(bits_of(parse_energy(text.c_str())), bits_of(expected)) << text;
    }
}

TEST(parse_energy, rounds_halfway_doubles_to_even)
{
    // The midpoint of two neighbouring floats is an exact double. Written out
    // in full, and also with a tail too small for a double to keep, it must
    // become the neighbour with the even significand; converting the second
    // text straight to float would round it up.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        float low = float_of(random_bits(random) & 0x7f7fffffU);
        float high = std::nextafter(low, std::numeric_limits<float>::infinity());
        if (std::isinf(high))
            continue;
        double middle = (static_cast<double>(low) + static_cast<double>(high)) / 2;
        char digits[200];
        // 120 significant digits hold any such midpoint exactly.
        auto result = std::to_chars(std::begin(digits), std::end(digits), middle,
                                    std::chars_format::scientific, 120);
        ASSERT_EQ(result.ec, std::errc{});
        std::string exact(digits, result.ptr);
        std::string above = exact;
        above.insert(above.find('e'), "00000000000000000001");
        float even = (bits_of(low) & 1) == 0 ? low : high;
        ASSERT_EQ(bits_of(parse_energy(exact.c_str())), bits_of(even)) << exact;
        ASSERT_EQ(bits_of(parse_energy(above.c_str())), bits_of(even)) << above;
    }
}

TEST(make_energy_range, computes_each_end_in_binary32)
{
    struct {
        const char *highest, *delta, *lower, *upper;
    } cases[] = {
        {"-5.1234", "0.5", "-5.623400", "-4.623400"},
        // Double arithmetic would give 100000.050000, 100000.030000 and
        // 100000.070000; float inputs with double ends 100000.026875 and
        // 100000.066875.
        {"100000.05", "0.02", "100000.023438", "100000.070312"},
        {"16777217", "0", "16777216.000000", "16777216.000000"},
        {"-4", "-1", "-3.000000", "-5.000000"},
        {"-0", "0", "-0.000000", "0.000000"},
        {"-0.0000001", "0", "-0.000000", "-0.000000"},
        {"3e38", "3e38", "0.000000", "inf"},
        {"1e39", "1", "inf", "inf"},
        {"-1e39", "1", "-inf", "-inf"},
        {"1e30", "0", "1000000015047466219876688855040.000000",
         "1000000015047466219876688855040.000000"},
        {"abc", "1", "-1.000000", "1.000000"},
        // Subnormal ends: a program that flushes them to zero gives 0.000000.
        {"-0x1.422d58p-127", "1.542870246877089e-39", "-0.000000", "-0.000000"},
    };
    for (const auto &c : cases) {
        energy_range range = make_energy_range(parse_energy(c.highest), parse_energy(c.delta));
        EXPECT_EQ(text_of(range.lower), c.lower) << c.highest << ' ' << c.delta;
        EXPECT_EQ(text_of(range.upper), c.upper) << c.highest << ' ' << c.delta;
    }
    const float inf = std::numeric_limits<float>::infinity();
    energy_range undefined = make_energy_range(inf, inf);
    EXPECT_TRUE(std::isnan(undefined.lower));
    EXPECT_EQ(undefined.upper, inf);
}

TEST(make_energy_range, gives_the_same_nans_on_every_processor)
{
    // "%f" prints a NaN's sign, and processors differ in the NaN they make.
    struct {
        const char *highest, *delta, *lower, *upper;
    } cases[] = {
        {"inf", "inf", "-nan", "inf"},   {"-inf", "-inf", "-nan", "-inf"},
        {"inf", "-inf", "inf", "-nan"},  {"nan", "1", "nan", "nan"},
        {"-nan", "1", "-nan", "-nan"},   {"1", "nan", "nan", "nan"},
        {"1", "-nan", "-nan", "-nan"},   {"nan", "-nan", "nan", "nan"},
        {"-nan", "nan", "-nan", "-nan"}, {"-nan", "inf", "-nan", "-nan"},
        {"inf", "nan", "nan", "nan"},
    };
    for (const auto &c : cases) {
        energy_range range = make_energy_range(parse_energy(c.highest), parse_energy(c.delta));
        EXPECT_EQ(text_of(range.lower), c.lower) << c.highest << ' ' << c.delta;
        EXPECT_EQ(text_of(range.upper), c.upper) << c.highest << ' ' << c.delta;
    }
}

TEST(make_energy_range, matches_double_arithmetic_rounded_to_binary32)
{
    // Double holds the exact sum or difference of two floats closely enough
    // that rounding it to float gives the correctly rounded binary32 result.
    std::mt19937 random(11);
    for (int i = 0; i < 200000; ++i) {
        float highest = float_of(random_bits(random));
        float delta =
            float_of((random_bits(random) & 0x807fffffU) | (bits_of(highest) & 0x7f800000U));
        if (std::isnan(highest) || std::isnan(delta))
            continue;
        energy_range range = make_energy_range(highest, delta);
        double h = static_cast<double>(highest);
        double d = static_cast<double>(delta);
        ASSERT_EQ(bits_of(range.lower), bits_of(reference_round(h - d))) << h << ' ' << d;
        ASSERT_EQ(bits_of(range.upper), bits_of(reference_round(h + d))) << h << ' ' << d;
    }
}

TEST(format_energy, writes_fixed_six_decimals)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float value;
        const char *text;
    } cases[] = {
        {-5.1234f, "-5.123400"},
        {100000.046875f, "100000.046875"},
        {100000.0703125f, "100000.070312"}, // a tie, to the even digit
        {0.0078125f, "0.007812"},           // likewise
        {16777216.0f, "16777216.000000"},
        {1e30f, "1000000015047466219876688855040.000000"},
        {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {-0.0000001f, "-0.000000"},
        {std::numeric_limits<float>::denorm_min(), "0.000000"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.value), c.text);
}

TEST(format_energy, agrees_with_an_independent_formatter_on_every_kind_of_float)
{
    std::mt19937 random(3);
    for (int i = 0; i < 300000; ++i) {
        float value = float_of(random_bits(random));
        ASSERT_EQ(text_of(value), reference_text(value)) << std::hexfloat << value;
    }
}

TEST(energy_range, agrees_with_an_independent_route_on_every_kind_of_argument)
{
    // What a run prints for two arguments, by both routes: each special value
    // against each other, then generated arguments of every kind. Every
    // processor's suite checks its own digits.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &highest : special_texts())
        for (const std::string &delta : special_texts())
            pairs.emplace_back(highest, delta);
    std::mt19937_64 random(20261223);
    for (int i = 0; i < 20000; ++i) {
        std::string highest = random_argument_text(random);
        pairs.emplace_back(highest, random_argument_text(random));
    }
    for (const auto &[highest_text, delta_text] : pairs) {
        float highest = parse_energy(highest_text.c_str());
        energy_range range = make_energy_range(highest, parse_energy(delta_text.c_str()));
        float want_highest = reference_float(reference_atof(highest_text));
        float want_delta = reference_float(reference_atof(delta_text));
        std::string shown = '"' + highest_text + "\" \"" + delta_text + '"';
        ASSERT_EQ(text_of(highest), reference_text(want_highest)) << shown;
        ASSERT_EQ(text_of(range.lower),
                  reference_text(reference_end(want_highest, want_delta, true)))
            << shown;
        ASSERT_EQ(text_of(range.upper),
                  reference_text(reference_end(want_highest, want_delta, false)))
            << shown;
    }
}
