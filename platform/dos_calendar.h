// Validity of a DOS date and time (date in the high 16 bits: year - 1980, month, day; time in the
// low 16 bits: hours, minutes, seconds / 2), shared by the driver and the backends so that all
// refuse the same values: a month outside 1..12, a day that its month does not have (29 February
// only in leap years), an hour above 23, a minute above 59, a seconds field above 29.
#pragma once

#include <cstdint>

namespace dos_calendar {

constexpr uint8_t DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static_assert(sizeof DaysInMonth == 12);

constexpr bool IsValid(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFFu;
  const uint32_t year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
  const uint32_t hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= DaysInMonth[month - 1] + ((month == 2 && leap) ? 1u : 0u);
}

static_assert(IsValid(0x00210000u), "1980-01-01 00:00:00");
static_assert(!IsValid(0x00200000u), "day 0");
static_assert(IsValid((20u << 25) | (2u << 21) | (29u << 16)), "29 February 2000");
static_assert(!IsValid((120u << 25) | (2u << 21) | (29u << 16)), "29 February 2100");

}  // namespace dos_calendar
