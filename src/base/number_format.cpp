/*
 * Turns floating-point values into text and text back into values. The shortest forms reduce a
 * value to a sign, bare digits and a point position, and a layout step then puts in zeros, the
 * point or an exponent. Rounding to a requested count of significant digits goes through
 * format_exponent instead, whose text format_significant parses again and format_digits
 * rearranges. Parsing checks the grammar by hand before the library converts, and the PDF writer
 * works on an integer count of ten-thousandths.
 */
#include "base/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qv {
namespace {

// Lets to_chars pick the fewest digits that identify the value in its own type, then splits that
// text: 12.5 prints as "1.25e+01", so the digits are 125, the exponent 1 and the point 2. The type
// matters, as 0.1f widened to double would need many more digits.
template <class F>
ShortestDigits shortest_digits_of(F value) {
  ShortestDigits out;
  out.negative = std::signbit(value);
  // Zero gets point 1 so that layout_positional prints a plain "0"; signbit above also sees the
  // minus of -0.0, which a comparison with zero would miss.
  if (value == 0) {
    out.digits = "0";
    out.point = 1;
    return out;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // atoi needs a terminated string, hence the copy, and it accepts the '+' and the leading zero
  // that to_chars writes.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // Scientific text has one digit before the point and the 0.D form has none, so the power is one
  // higher.
  out.point = exponent + 1;
  return out;
}

// The point falls before, after or inside the digits. With digits "12", point -1 gives "0.012",
// point 4 gives "1200" and point 1 gives "1.2".
std::string layout_positional(const ShortestDigits& d) {
  std::string s;
  if (d.negative) s.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-d.point), '0');
    s += d.digits;
  } else if (d.point >= n) {
    s += d.digits;
    s.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    s.append(d.digits, 0, static_cast<std::size_t>(d.point));
    s.push_back('.');
    s.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return s;
}

template <class F>
std::string positional(F value) {
  // NaN and the infinities have no digits and exponent to split, so they must leave before
  // shortest_digits_of.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return layout_positional(shortest_digits_of(value));
}

// One digit before the point, the rest after it, then the exponent: 1.5e-7, 1e16.
std::string layout_exponent(const ShortestDigits& d) {
  std::string s = d.negative ? "-" : "";
  s += d.digits[0];
  if (d.digits.size() > 1) s += "." + d.digits.substr(1);
  s += "e" + std::to_string(d.point - 1);
  return s;
}

// Positional for magnitudes in [small, large) and zero, exponent form beyond.
template <class F>
std::string shortest_text(F value, F small, F large) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const ShortestDigits d = shortest_digits(value);
  const F magnitude = std::fabs(value);
  // Zero lies below `small` but has to stay positional, or it would come out as "0e0".
  if (magnitude != 0 && (magnitude >= large || magnitude < small)) return layout_exponent(d);
  return layout_positional(d);
}

template <class F>
std::string debug_text(F value) {
  std::string s = shortest_text(value, F(1e-4), F(1e16));
  // 1e15 comes back as bare digits and gets ".0", while 1.5 already has its point and 1e16 its
  // exponent. The finite test keeps the suffix off "NaN" and "inf".
  if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

ShortestDigits shortest_digits(double value) { return shortest_digits_of(value); }
ShortestDigits shortest_digits(float value) { return shortest_digits_of(value); }

std::string format_positional(double value) { return positional(value); }
std::string format_positional(float value) { return positional(value); }
std::string format_positional_shifted(float value, int shift) {
  if (!std::isfinite(value)) return positional(value);
  ShortestDigits d = shortest_digits_of(value);
  // Zero's point must stay at 1: shifted by 3, it would print as "0000".
  if (d.digits != "0") d.point += shift;
  return layout_positional(d);
}

std::string format_with_decimal_point(double value) {
  std::string s = positional(value);
  if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string format_debug(double value) { return debug_text(value); }
std::string format_debug(float value) { return debug_text(value); }

std::string format_compact(double value) { return shortest_text(value, 1e-4, 1e7); }
// The bounds are floats too, so 0.0001f equals the lower one and stays positional; it is slightly
// below the double 1e-4.
std::string format_compact(float value) { return shortest_text(value, 1e-4f, 1e7f); }

std::string format_significant(double value, int digits) {
  if (!std::isfinite(value)) return format_compact(value);
  // Rounds in decimal text and reads the result back, so the compact form finds few digits:
  // 3.16227 to three becomes "3.16e0", then 3.16. Trailing zeros are lost on the way, which is
  // where format_digits differs.
  return format_compact(parse_f64(format_exponent(value, std::max(digits, 1) - 1)).value_or(value));
}

std::string format_digits(double value, int digits) {
  if (!std::isfinite(value)) return format_compact(value);
  digits = std::max(digits, 1);
  // "-d.ddde-X": the sign, the digits and the decimal exponent, rounded once.
  const std::string text = format_exponent(value, digits - 1);
  const bool negative = text[0] == '-';
  // The count stops before the 'e' and is one less when the sign has been skipped.
  std::string mantissa = text.substr(negative ? 1 : 0, text.find('e') - (negative ? 1 : 0));
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  const int exponent = std::stoi(text.substr(text.find('e') + 1));
  // The exponent is the one after rounding: 9999.6 to four digits has become "1.000e4" and stays
  // so, because "10000" would show five digits.
  if (exponent < -4 || exponent >= digits) return text;
  std::string out = negative ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += mantissa;
  } else {
    out.append(mantissa, 0, static_cast<std::size_t>(exponent + 1));
    // When the digits end at the units place, as for 1234 to four, no point is written.
    if (exponent + 1 < digits) out += "." + mantissa.substr(static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

std::string format_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  const ShortestDigits d = shortest_digits_of(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;       // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // value = digits × 10^k
  std::string s = d.negative ? "-" : "";
  if (value == 0) return s + "0.0";
  // kk counts the digits before the point: 1e15 has 16 and is written out with ".0", 1e16 has 17
  // and takes an exponent.
  if (k >= 0 && kk <= 16) {
    s += d.digits;
    s.append(static_cast<std::size_t>(kk - length), '0');
    s += ".0";
  } else if (kk > 0 && kk <= 16) {
    s.append(d.digits, 0, static_cast<std::size_t>(kk));
    s.push_back('.');
    s.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk = -4 and is written out with four zeros after the point; 0.000001 has kk = -5
    // and becomes "1e-6".
    s += "0.";
    s.append(static_cast<std::size_t>(-kk), '0');
    s += d.digits;
  } else {
    s.push_back(d.digits[0]);
    if (length > 1) {
      s.push_back('.');
      s.append(d.digits, 1);
    }
    s.push_back('e');
    if (kk - 1 >= 0) s.push_back('+');
    s += std::to_string(kk - 1);
  }
  return s;
}

namespace {

// Whether the value of an unsigned decimal text is below 1: the power of ten of its
// first significant digit (where it stands from the point, plus the exponent) is
// negative. Decides whether a text out of range overflows or underflows; the digits
// may run long on either side of the point.
bool below_one(std::string_view t) {
  // A search that finds nothing returns npos, and min turns that into the length, so a missing
  // exponent or point counts as standing at the end.
  const std::size_t e = std::min(t.find_first_of("eE"), t.size());
  const std::string_view mantissa = t.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;  // zero
  // "123.4" gives 2 and "0.05" gives -2. The exponent is added below, so "0.001e400" ends at 397
  // and counts as an overflow.
  long long power = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  long long exponent = 0;
  std::size_t i = e + 1;
  const bool negative = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1'000'000'000'000LL);  // saturates
  power += negative ? -exponent : exponent;
  return power < 0;
}

// The grammar of parse_f32 and parse_f64, correctly rounded to T.
template <class T>
std::optional<T> parse_float(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // `b` must be lower-case letters: setting bit 0x20 folds an upper-case letter in `a` onto its
  // lower-case form.
  auto iequals = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if ((a[i] | 0x20) != b[i]) return false;
    return true;
  };
  if (iequals(t, "inf") || iequals(t, "infinity"))
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  if (iequals(t, "nan")) return std::numeric_limits<T>::quiet_NaN();
  // digits [ '.' digits ] [ (e|E) [sign] digits ], with at least one digit in the mantissa
  std::size_t i = 0, mantissa_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissa_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissa_digits;
  }
  // Refuses the empty text, a lone sign, "." and "e5", while "1." and ".5" pass.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a trailing space or a unit, makes the whole text invalid.
  if (i != t.size()) return std::nullopt;
  // from_chars takes neither a '+' nor an exponent '+'; strip the former, keep the text otherwise.
  T value = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves `value` untouched, so
  // the text itself has to tell "1e400" from "1e-400".
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero, as a correctly rounded parse would.
    value = below_one(t) ? T{0} : std::numeric_limits<T>::infinity();
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" and a negative underflow both give -0.0.
  return negative ? -value : value;
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }
std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  // snprintf returns the full length without the terminator, so a result of sizeof buf or more
  // means the text was cut and is printed again into a string of the right size.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string format_exponent(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // The clamp keeps the text within `buf`: sign, digit, point, 40 decimals and a three-digit
  // exponent with its sign come to 48 characters.
  std::snprintf(buf, sizeof buf, "%.*e", std::clamp(decimals, 0, 40), value);
  std::string text = buf;
  const std::size_t e = text.find('e');
  std::string exponent = text.substr(e + 1);  // sign and at least two digits
  const bool negative = exponent[0] == '-';
  // Drops the sign and the leading zeros only: "-03" becomes "3" and "+10" becomes "10". An
  // exponent of "+00" is erased entirely and restored as "0" below.
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  if (exponent.empty()) exponent = "0";
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

std::string format_hex(std::uint64_t value, int digits) {
  char buf[24];
  // The width is a minimum, so a value with more digits than asked for is not cut.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

char* write_pdf_number(char* out, float value) {
  if (value == 0 || !std::isfinite(value)) {
    *out = '0';
    return out + 1;
  }
  const float magnitude = std::fabs(value);
  // Written before rounding, which is why a tiny negative value ends as "-0".
  if (value < 0) *out++ = '-';
  if (magnitude >= 1e14f) {  // a whole number far beyond 64-bit ten-thousandths
    // Floats this large have no fraction, so zero decimals lose nothing; the largest has 39
    // digits.
    const std::string whole = format_fixed(static_cast<double>(magnitude), 0);
    return std::copy(whole.begin(), whole.end(), out);
  }
  // A float's 24-bit significand times 10^4 = 2^4 · 625 needs 34 bits: the product is
  // exact in double, so one rounding to an integer is the correctly rounded result.
  const auto scaled = static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(magnitude) * 10000.0));
  // Splits the ten-thousandths into whole part and fraction: 12.5 is 125000, giving 12 and 5000.
  out = std::to_chars(out, out + 20, scaled / 10000).ptr;
  const auto fraction = static_cast<unsigned>(scaled % 10000);
  if (fraction == 0) return out;
  *out++ = '.';
  // All four places are written, leading zeros included, so that 625 becomes "0625" for 0.0625.
  out[0] = static_cast<char>('0' + fraction / 1000);
  out[1] = static_cast<char>('0' + fraction / 100 % 10);
  out[2] = static_cast<char>('0' + fraction / 10 % 10);
  out[3] = static_cast<char>('0' + fraction % 10);
  // The trimming loop needs no lower bound, because a nonzero fraction has a nonzero digit to stop
  // at.
  int digits = 4;
  while (out[digits - 1] == '0') --digits;
  return out + digits;
}

void append_pdf_number(std::string& out, float value) {
  char buf[k_pdf_number_max_length];
  out.append(buf, static_cast<std::size_t>(write_pdf_number(buf, value) - buf));
}

}  // namespace qv
