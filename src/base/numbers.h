#pragma once
// Number rules shared by the argument lines, the job's plan and the command line. Locale-free:
// GTK may switch the C locale, and "29.97" must read the same under every locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv {

// A whole text as a decimal floating-point number: optional sign, digits, fraction, exponent,
// "inf" and "nan" included; nothing for anything else (white space too).
[[nodiscard]] std::optional<double> parse_float(std::string_view text);

// Cut toward zero into u64: negative values and NaN give 0, values past the range the maximum.
[[nodiscard]] std::uint64_t saturating_u64(double value) noexcept;

// "%.Nf": fixed notation with exactly `digits` decimals ("0.500", "12").
[[nodiscard]] std::string format_fixed(double value, int digits);

}  // namespace qrv
