// The one number printer. Every text form of a floating-point number that the
// program writes (JSON files, display texts, messages, generated source) comes
// from the shortest round-trip digits computed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Shortest decimal digits that read back as the same value: value = 0.D × 10^point,
// e.g. 12.5 → digits "125", point 2; 0.001 → digits "1", point -2.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int point = 0;
};
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

// Positional notation without exponent, a whole number without fraction:
// 2.0 → "2", 0.5 → "0.5", 1e-7 → "0.0000001", -0.0 → "-0", NaN → "NaN", ±inf → "inf"/"-inf".
std::string format_positional(double value);
std::string format_positional(float value);
// The value's shortest digits times 10^shift, in positional form: the decimal point
// moves, so a unit change is exact ((0.0001f, 3) → "0.1", where 0.0001f * 1000 gives
// 0.099999994).
std::string format_positional_shifted(float value, int shift);

// As format_positional, but a finite whole number keeps ".0" (5.0 → "5.0").
std::string format_with_decimal_point(double value);

// The debug form: like positional, but a whole number keeps ".0" and magnitudes from
// 1e16 up or below 1e-4 take an exponent (1e16, 1.5e-7); "NaN", "inf", "-inf".
std::string format_debug(double value);
std::string format_debug(float value);

// The form a person reads in a field or beside an axis: positional like
// format_positional for magnitudes from 1e-4 up to below 1e7 and for zero, shortest
// digits with an exponent beyond (1e13, 1.5e-7, -2.5e38); "NaN", "inf", "-inf".
std::string format_compact(double value);
std::string format_compact(float value);
// `value` rounded to `digits` significant digits (half to even on the exact binary
// value), in the compact form: (3.16227, 3) → "3.16", (1000, 3) → "1000", (0.1, 3) → "0.1".
std::string format_significant(double value, int digits);

// `value` to exactly `digits` significant digits (half to even on the exact binary
// value), trailing zeros kept, for a figure known to that many: positional from 1e-4 up
// to below 10^digits, where that form shows those digits and no others, with an
// exponent beyond, as format_exponent writes it: (9.76, 4) → "9.760", (1234.4, 4) →
// "1234", (1.0000005e6, 4) → "1.000e6", (3.333e7, 4) → "3.333e7", (0.00012345, 3) →
// "0.000123", (-5e-5, 2) → "-5.0e-5"; "NaN", "inf", "-inf".
std::string format_digits(double value, int digits);

// JSON number text of a double: shortest digits, ".0" kept on whole numbers up to 16
// digits, exponent form beyond, with its sign (1e+16, 1e-7, 1.5e+300). Non-finite values
// give "null".
std::string format_json_number(double value);

// Parses a whole text as a 32-bit float, correctly rounded: optional sign, digits with
// optional fraction and exponent ("1.", ".5", "-2e3"), or "inf", "infinity", "nan" in any
// letter case. No surrounding white space. None when the text is anything else.
std::optional<float> parse_f32(std::string_view text);
// The same grammar, correctly rounded to a 64-bit float.
std::optional<double> parse_f64(std::string_view text);

// Fixed notation with exactly `decimals` digits after the point, rounded half to even
// on the exact binary value.
std::string format_fixed(double value, int decimals);

// Scientific notation with exactly `decimals` digits after the point and the exponent
// without sign or leading zeros unless negative: 1e38 → "1.000e38", -0.0025 →
// "-2.500e-3", 0 → "0.000e0" (three decimals); "NaN", "inf", "-inf". Rounded half to
// even on the exact binary value.
std::string format_exponent(double value, int decimals);

// "0x" and the upper-case hexadecimal digits, zero-padded to at least `digits`:
// (0x413, 3) → "0x413", (0x431, 8) → "0x00000431", (0, 1) → "0x0".
std::string format_hex(std::uint64_t value, int digits = 1);

// The number form of PDF page content: four decimals, correctly rounded (half to even)
// from the exact value, then trailing zeros and a trailing point removed. Zero of
// either sign is "0"; a negative value that rounds to zero keeps its sign ("-0").
// Non-finite values, which PDF cannot express, are written "0". Appends to `out`.
void append_pdf_number(std::string& out, float value);
// The same form written at `out`, which must have room for k_pdf_number_max_length
// characters; returns the end of what was written.
inline constexpr std::size_t k_pdf_number_max_length = 48;
char* write_pdf_number(char* out, float value);

}  // namespace qv
