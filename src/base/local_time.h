// Local wall-clock time as text: "%H:%M:%S" for log stamps, "%Y-%m-%d" for title
// blocks, "%Y-%m-%d %H:%M:%S" for generated files and status lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct DateTimeFields {
  std::int32_t year = 1970;
  std::int32_t month = 1;
  std::int32_t day = 1;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
};

// The current local time broken down; 1970-01-01 00:00:00 when the conversion fails.
DateTimeFields local_time_fields();
// The same for `seconds` since the epoch (a file's modification time).
DateTimeFields local_time_fields(std::int64_t seconds);

// Formats with %Y %m %d %H %M %S and %%; any other "%c" pair, and a trailing '%',
// is copied unchanged.
std::string format_date_time(const DateTimeFields& fields, std::string_view pattern);

std::string format_local_time(std::string_view pattern);

}  // namespace qv
