// Local time and OLE automation dates.
#include "platform/text/local_time.h"

#include <cmath>
#include <ctime>

namespace {
// Days from 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March: January and February belong to the year before, which puts the
  // leap day at the end. For 1 March, doy is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down. That keeps
  // yoe within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 1 March of year 0 to 1970-01-01.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same shift and March-based year. The last line moves
// January and February back into the following year.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const long long OleEpochDays = DaysFromCivil(1899, 12, 30);
}  // namespace

SystemTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  SystemTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

double SystemTimeToOleDate(const SystemTime& time) {
  long long days =
      DaysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day)) - OleEpochDays;
  // The fraction is subtracted for days before the epoch: 29 December 1899, 06:00, is day -1 and
  // gives -1.25, not -0.75.
  double fraction = (time.hour * 3600.0 + time.minute * 60.0 + time.second + time.milliseconds / 1000.0) / 86400.0;
  // Before the epoch the day counts down while the time of day still counts up.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool OleDateToSystemTime(double date, SystemTime& time) {
  // Written as a negated range so that NaN, which fails every comparison, is rejected too. `time`
  // is then left untouched.
  if (!(date >= -657434.0 && date < 2958466.0)) return false;
  double dayPart = std::trunc(date);
  // The absolute value makes the time run forward for negative dates as well: -1.25 is day -1 at
  // 06:00.
  double fraction = std::fabs(date - dayPart);
  long long ms = std::llround(fraction * 86400000.0);
  long long days = static_cast<long long>(dayPart);
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    days += date >= 0 ? 1 : -1;
  }
  CivilFromDays(days + OleEpochDays, time.year, time.month, time.day);
  long long seconds = ms / 1000;
  time.milliseconds = static_cast<int>(ms % 1000);
  time.hour = static_cast<int>(seconds / 3600);
  time.minute = static_cast<int>((seconds / 60) % 60);
  time.second = static_cast<int>(seconds % 60);
  return true;
}

double LocalNowAsOleDate() {
  SystemTime now = GetLocalTime();
  // Dropped so that the result stands for a whole second.
  now.milliseconds = 0;
  return SystemTimeToOleDate(now);
}
