/*
 * Breaks a count of seconds since the epoch into local calendar fields and prints such fields
 * through a percent pattern. format_local_time joins the two halves: it takes the current clock's
 * fields and hands them to format_date_time, which works equally on the fields of a stored time.
 */
#include "base/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qv {

DateTimeFields local_time_fields() {
  timespec now{};
  // A clock that cannot be read ends the process, whereas a failed conversion only yields the
  // default fields.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    std::perror("clock_gettime");
    std::abort();
  }
  return local_time_fields(now.tv_sec);
}

DateTimeFields local_time_fields(std::int64_t seconds_since_epoch) {
  const time_t seconds = static_cast<time_t>(seconds_since_epoch);
  tm t{};
  if (localtime_r(&seconds, &t) == nullptr) return {};
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::string format_date_time(const DateTimeFields& f, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  char buf[24];
  auto two = [&](std::int32_t v) {
    std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(v));
    out += buf;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == pattern.size()) {
      out.push_back('%');
      break;
    }
    // Stepping over the letter here keeps the loop from reading it again: in "%%Y" the second '%'
    // is used up and Y is copied as plain text.
    const char spec = pattern[++i];
    switch (spec) {
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(f.year));
        out += buf;
        break;
      case 'm': two(f.month); break;
      case 'd': two(f.day); break;
      case 'H': two(f.hour); break;
      case 'M': two(f.minute); break;
      case 'S': two(f.second); break;
      case '%': out.push_back('%'); break;
      default:
        // Copy '%' and the whole next character (it may be several UTF-8 bytes).
        out.push_back('%');
        out.push_back(spec);
        while (i + 1 < pattern.size() && (static_cast<unsigned char>(pattern[i + 1]) & 0xC0) == 0x80)
          out.push_back(pattern[++i]);
    }
  }
  return out;
}

std::string format_local_time(std::string_view pattern) { return format_date_time(local_time_fields(), pattern); }

}  // namespace qv
