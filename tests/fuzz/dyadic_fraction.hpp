// Fractions whose JSON text is known without asking a JSON library: m / 2^k with |m| <= 2^24
// and k <= 10 is exact as a double, and its shortest decimal form is its exact value, which has
// at most ten digits after the dot.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

inline double next_dyadic_fraction(FuzzedDataProvider& input) {
    const auto m = input.ConsumeIntegralInRange<std::int64_t>(-(1 << 24), 1 << 24);
    return std::ldexp(static_cast<double>(m), -input.ConsumeIntegralInRange(0, 10));
}

// The decimal form of a value from next_dyadic_fraction as JSON numbers are written: the sign,
// the integral part, a dot and the fraction's digits, or "0" for a whole value ("-0.5", "2.25",
// "3.0").
inline std::string dyadic_decimal_text(double value) {
    const bool negative = std::signbit(value);
    auto scaled = static_cast<std::int64_t>(std::fabs(value) * 1024); // exact: at most 2^34
    int k = 10;
    while (k > 0 && scaled % 2 == 0) {
        scaled /= 2;
        --k;
    }
    // scaled / 2^k = scaled * 5^k / 10^k
    std::int64_t scale = 1;
    for (int i = 0; i < k; ++i) {
        scaled *= 5;
        scale *= 10;
    }
    std::string fraction = k == 0 ? "0" : std::to_string(scale + scaled % scale).substr(1);
    return (negative ? "-" : "") + std::to_string(scaled / scale) + "." + fraction;
}
