#include "base/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {
namespace {

template <class F>
ShortestDigits shortest_digits_of(F value) {
  ShortestDigits out;
  out.negative = std::signbit(value);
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
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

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
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return layout_positional(shortest_digits_of(value));
}

}  // namespace

ShortestDigits shortest_digits(double value) { return shortest_digits_of(value); }
ShortestDigits shortest_digits(float value) { return shortest_digits_of(value); }

std::string format_positional(double value) { return positional(value); }
std::string format_positional(float value) { return positional(value); }

std::string format_with_decimal_point(double value) {
  std::string s = positional(value);
  if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string format_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  const ShortestDigits d = shortest_digits_of(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;       // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // value = digits × 10^k
  std::string s = d.negative ? "-" : "";
  if (value == 0) return s + "0.0";
  if (k >= 0 && kk <= 16) {
    s += d.digits;
    s.append(static_cast<std::size_t>(kk - length), '0');
    s += ".0";
  } else if (kk > 0 && kk <= 16) {
    s.append(d.digits, 0, static_cast<std::size_t>(kk));
    s.push_back('.');
    s.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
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
    s += std::to_string(kk - 1);
  }
  return s;
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

}  // namespace qv
