#include "energy_range.hpp"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The printed digits are the product: refuse any build whose float
// arithmetic is not plain binary32.
#if defined(__FAST_MATH__)
#error "tavrilon must not be built with -ffast-math: its digits would no longer be exact"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "tavrilon needs float arithmetic done in float (FLT_EVAL_METHOD 0): build for SSE, not x87"
#endif
static_assert(std::numeric_limits<float>::is_iec559,
              "tavrilon needs float to be IEEE-754 binary32");

float parse_energy(const char *text)
{
    // Text to double, then double to float: converting straight to float
    // rounds differently where the double lies halfway between two floats.
    return static_cast<float>(std::strtod(text, nullptr));
}

energy_range make_energy_range(float highest, float delta)
{
    return {highest - delta, highest + delta};
}

energy_text format_energy(float value)
{
    energy_text text{};
    // NOLINTNEXTLINE(cert-err33-c): the buffer holds the text of any float.
    std::snprintf(text.data(), text.size(), "%f", static_cast<double>(value));
    return text;
}

static int last_error()
{
    return errno != 0 ? errno : EIO;
}

int write_energy_range_file(energy_range range)
{
    std::FILE *file = std::fopen("energy_range.txt", "w");
    if (file == nullptr)
        return last_error();

    int error = 0;
    // A full device often refuses the data only when the buffer is flushed.
    if (std::fprintf(file, "%s\n%s\n", format_energy(range.lower).data(),
                     format_energy(range.upper).data()) < 0 ||
        std::fflush(file) != 0)
        error = last_error();
    if (std::fclose(file) != 0 && error == 0)
        error = last_error();
    return error;
}
