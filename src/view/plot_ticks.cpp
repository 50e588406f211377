#include "view/plot_ticks.h"

#include <cmath>

#include "base/number_format.h"

namespace qv {

double nice_step(double span, double intervals) {
  const double raw = span / intervals;
  if (raw == 0 || !std::isfinite(raw)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(std::abs(raw))));
  const double ratio = raw / p;
  if (ratio <= 1.5) return p;
  if (ratio <= 3.5) return 2 * p;
  if (ratio <= 7.5) return 5 * p;
  return 10 * p;
}

TickSpan tick_span(double low, double high, double step) {
  if (!(step > 0) || !std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step)) return {};
  const double first = std::trunc(low / step), last = std::trunc(high / step);
  constexpr double k_int_range = 0x1p62;
  if (!(last - first < static_cast<double>(k_max_ticks)) || !(std::abs(first) < k_int_range) ||
      !(std::abs(last) < k_int_range))
    return {};
  return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

int tick_decimals(double step) {
  if (step >= 1) return 0;
  if (step >= 0.1) return 1;
  if (step >= 0.01) return 2;
  return 3;
}

std::string tick_label(double value, double step) {
  std::string text = format_fixed(value, tick_decimals(step));
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace qv
