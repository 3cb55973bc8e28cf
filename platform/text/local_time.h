// Local time and OLE automation dates (days since 30 December 1899, the time
// of day as the fraction).
#pragma once

struct SystemTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};
SystemTime GetLocalTime();
double SystemTimeToOleDate(const SystemTime& time);
// False when the value lies outside the dates the platform can show.
bool OleDateToSystemTime(double date, SystemTime& time);
double LocalNowAsOleDate();
