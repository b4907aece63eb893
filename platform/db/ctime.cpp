#include <array>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "telmar/database.h"

namespace {

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

struct LocalFields {
  int year, month, day, hour, minute, second, dst;
  bool operator==(const LocalFields& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second && dst == other.dst;
  }
};

std::time_t MakeTime(const LocalFields& fields) {
  std::tm local{};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = fields.dst;
  return std::mktime(&local);
}

// The zone as the last tzset left it (mktime calls tzset itself).
struct Zone {
  long offset;
  int hasDaylight;
  const char* standardName;
  const char* daylightName;

  static Zone Current() { return Zone{::timezone, ::daylight, tzname[0], tzname[1]}; }
  bool operator==(const Zone& other) const {
    return offset == other.offset && hasDaylight == other.hasDaylight &&
           std::strcmp(standardName, other.standardName) == 0 && std::strcmp(daylightName, other.daylightName) == 0;
  }
};

// mktime checks the zone file on disk at every call, and a record set builds
// the same few dates for every row it reads; each thread remembers its last
// answers until the process's zone changes (TZ set anew and tzset called).
std::time_t RememberedMakeTime(const LocalFields& fields) {
  constexpr std::size_t kRemembered = 32;
  struct Answer {
    LocalFields fields;
    std::time_t time;
  };
  thread_local std::array<Answer, kRemembered> answers{};
  thread_local std::size_t used = 0;
  thread_local std::size_t next = 0;
  thread_local std::optional<Zone> zone;
  if (!zone || !(*zone == Zone::Current())) used = next = 0;
  for (std::size_t i = 0; i < used; ++i) {
    if (answers[i].fields == fields) return answers[i].time;
  }
  const std::time_t time = MakeTime(fields);
  zone = Zone::Current();
  answers[next] = Answer{fields, time};
  next = (next + 1) % kRemembered;
  if (used < kRemembered) ++used;
  return time;
}

}  // namespace

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST)
    : m_time(RememberedMakeTime(LocalFields{nYear, nMonth, nDay, nHour, nMin, nSec, nDST})) {}

int CTime::GetYear() const { return LocalTime(m_time).tm_year + 1900; }
int CTime::GetMonth() const { return LocalTime(m_time).tm_mon + 1; }
int CTime::GetDay() const { return LocalTime(m_time).tm_mday; }
int CTime::GetHour() const { return LocalTime(m_time).tm_hour; }
int CTime::GetMinute() const { return LocalTime(m_time).tm_min; }
int CTime::GetSecond() const { return LocalTime(m_time).tm_sec; }
