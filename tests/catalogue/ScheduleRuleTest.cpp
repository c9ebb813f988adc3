/*
 * Tests the rule that turns a link's frequency and hour into its next and previous download
 * moments, and the texts that name hours and frequencies in the lists. Each case builds a
 * LinkRecord with only Frequency, Hour and sometimes LastDownload set, and asks the rule against a
 * FixedClock, so the answer depends on nothing but the moment given. Table cases run through
 * ScheduleTable in two suites, one seen from a Wednesday morning and one of edges, while a sweep
 * over a whole week checks the general property. Frequency 0 is on demand, 1 daily, and 2 to 8
 * name Sunday to Saturday.
 */
#include "catalogue/ScheduleRule.h"

#include "support/DayNumber.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Well under a second, well above the rounding of a day number around the year 2026.
constexpr double Tolerance = 1e-9;

// 9 December 2026 is a Wednesday.
double At(int day, int hour, int minute = 0, int second = 0)
{
    return DayNumberOf({2026, 12, day, hour, minute, second});
}

double Next(int frequency, int hour, double now)
{
    LinkRecord link;
    link.Frequency = frequency;
    link.Hour = hour;
    // With the clock fixed at now, the rule sees no other time; a result of 0 means the link is
    // not scheduled.
    return NextDownloadTime(link, test::FixedClock(now));
}

// Hours outside 0 to 23 and frequencies outside 0 to 8 give an empty text; hour 0 reads as 12 AM
// and hour 12 as 12 PM.
TEST(ScheduleRule, ListTexts)
{
    EXPECT_EQ(HourText(0), "12:00 AM");
    EXPECT_EQ(HourText(1), "1:00 AM");
    EXPECT_EQ(HourText(11), "11:00 AM");
    EXPECT_EQ(HourText(12), "12:00 PM");
    EXPECT_EQ(HourText(13), "1:00 PM");
    EXPECT_EQ(HourText(23), "11:00 PM");
    EXPECT_EQ(HourText(-1), "");
    EXPECT_EQ(HourText(24), "");

    EXPECT_EQ(FrequencyText(0), "On Demand");
    EXPECT_EQ(FrequencyText(1), "Daily");
    EXPECT_EQ(FrequencyText(2), "Each Sunday");
    EXPECT_EQ(FrequencyText(5), "Each Wednesday");
    EXPECT_EQ(FrequencyText(8), "Each Saturday");
    EXPECT_EQ(FrequencyText(-1), "");
    EXPECT_EQ(FrequencyText(9), "");
}

struct ScheduleCase
{
    const char* name;
    int frequency;
    int hour;
    double now;
    // The expected moment; 0 for "not scheduled".
    double expected;
};

class ScheduleTable : public ::testing::TestWithParam<ScheduleCase>
{
};

TEST_P(ScheduleTable, NextDownloadTime)
{
    const ScheduleCase& row = GetParam();
    const double next = Next(row.frequency, row.hour, row.now);
    // Day numbers are doubles, so moments are compared within Tolerance; the message prints the
    // result as date and time so a wrong day or hour is readable.
    EXPECT_NEAR(next, row.expected, Tolerance) << DateText(next) << " " << TimeText(next);
}

// A function, not a constant: the day numbers are not ready during static initialisation.
double WednesdayMorning()
{
    // From this moment, frequency 3 (Monday) at 8 falls on 14 December, frequency 7 (Friday) on 11
    // December, and Wednesday at 8, already passed, a week on, on the 16th.
    return At(9, 10, 30);
}

// Now is a Wednesday at 10:30:00 AM.
INSTANTIATE_TEST_SUITE_P(OnAWednesdayMorning, ScheduleTable,
    ::testing::Values(ScheduleCase{"on demand", 0, 8, WednesdayMorning(), 0},
        ScheduleCase{"on demand in the afternoon", 0, 14, WednesdayMorning(), 0},
        ScheduleCase{"daily hour passed", 1, 8, WednesdayMorning(), At(10, 8)},
        ScheduleCase{"daily hour to come", 1, 14, WednesdayMorning(), At(9, 14)},
        ScheduleCase{"today's weekday hour passed", 5, 8, WednesdayMorning(), At(16, 8)},
        ScheduleCase{"today's weekday hour to come", 5, 14, WednesdayMorning(), At(9, 14)},
        ScheduleCase{"earlier weekday", 3, 8, WednesdayMorning(), At(14, 8)},
        ScheduleCase{"later weekday", 7, 8, WednesdayMorning(), At(11, 8)},
        ScheduleCase{"frequency 9", 9, 8, WednesdayMorning(), 0},
        ScheduleCase{"frequency 9 later today", 9, 14, WednesdayMorning(), 0}),
    test::CaseName());

// The next moment must be strictly after now, so daily at 8 evaluated at 9 December 08:00:00
// exactly counts the hour as passed and gives 10 December at 8.
INSTANTIATE_TEST_SUITE_P(Edges, ScheduleTable,
    ::testing::Values(ScheduleCase{"one second before the hour", 1, 8, At(9, 7, 59, 59), At(9, 8)},
        ScheduleCase{"at the very second of the hour", 1, 8, At(9, 8), At(10, 8)},
        ScheduleCase{"weekly at the very second", 5, 8, At(9, 8), At(16, 8)},
        ScheduleCase{"midnight evaluated at midnight", 1, 0, At(9, 0), At(10, 0)},
        ScheduleCase{"midnight evaluated late at night", 1, 0, At(9, 23, 59, 59), At(10, 0)},
        ScheduleCase{"noon is 12 PM", 1, 12, At(9, 11, 59, 59), At(9, 12)},
        ScheduleCase{"last hour of the day", 1, 23, At(9, 22), At(9, 23)},
        // Saturday 12 December: the week wraps to Sunday.
        ScheduleCase{"Sunday seen from Saturday", 2, 8, At(12, 10, 30), At(13, 8)},
        ScheduleCase{"Saturday seen from Saturday", 8, 8, At(12, 10, 30), At(19, 8)},
        ScheduleCase{"Saturday seen from Sunday", 8, 8, At(13, 10, 30), At(19, 8)},
        ScheduleCase{"daily across the year end", 1, 6, DayNumberOf({2026, 12, 31, 7, 0, 0}),
            DayNumberOf({2027, 1, 1, 6, 0, 0})},
        ScheduleCase{"negative frequency", -1, 8, WednesdayMorning(), 0},
        ScheduleCase{"largest frequency", 32767, 8, WednesdayMorning(), 0},
        // An hour that no item of the time list names leaves the link unscheduled.
        ScheduleCase{"hour 24", 1, 24, WednesdayMorning(), 0},
        ScheduleCase{"negative hour", 5, -1, WednesdayMorning(), 0},
        ScheduleCase{"hour 99 on demand", 0, 99, WednesdayMorning(), 0}),
    test::CaseName());

// Whatever the moment, a scheduled link falls strictly after now, within a week, at its own hour
// and, when weekly, on its own weekday.
TEST(ScheduleRule, AlwaysTheNextOccurrenceAfterNow)
{
    // Days 6 to 12 run from Sunday to Saturday; the seconds take midnight, just after it, one
    // second either side of 8:00, noon and the last second of the day.
    for (int day = 6; day <= 12; ++day) {
        for (int second : {0, 1, 8 * 3600 - 1, 8 * 3600, 12 * 3600, 86399}) {
            // Now goes through PartsOfDayNumber and back, so it is the day number DayNumberOf
            // gives for those parts, like the moments it is compared with.
            const double now = DayNumberOf(PartsOfDayNumber(At(day, 0) + second / 86400.0));
            for (int frequency = 1; frequency <= 8; ++frequency) {
                for (int hour = 0; hour < HourCount; ++hour) {
                    const double next = Next(frequency, hour, now);
                    SCOPED_TRACE(
                        DateText(now) + " " + TimeText(now) + " " + FrequencyText(frequency) + " " + HourText(hour));
                    EXPECT_GT(next, now);
                    // The bound may be reached: daily at the very second of its hour gives exactly
                    // one day later, weekly on its own weekday at its hour exactly seven.
                    EXPECT_LE(next - now, frequency == 1 ? 1.0 : 7.0);
                    EXPECT_EQ(PartsOfDayNumber(next).hour, hour);
                    EXPECT_EQ(PartsOfDayNumber(next).minute, 0);
                    if (frequency >= 2) {
                        // WeekdayOf must give 0 for the Sunday of frequency 2, and so on up to 6
                        // for Saturday.
                        EXPECT_EQ(WeekdayOf(next), frequency - 1);
                    }
                }
            }
        }
    }
}

// The rule never looks at the last download: a missed run is not made up.
TEST(ScheduleRule, IgnoresTheLastDownload)
{
    // Setting LastDownload to a day eight days back must leave the result as it was without it.
    LinkRecord link;
    link.Frequency = 1;
    link.Hour = 8;
    const test::FixedClock clock(WednesdayMorning());
    const double plain = NextDownloadTime(link, clock);
    link.LastDownload = At(1, 8);
    EXPECT_EQ(NextDownloadTime(link, clock), plain);
}

// A run from the command line takes a link as due when it was not downloaded since its last
// scheduled moment.
TEST(ScheduleRule, ALinkMissedItsScheduleWhenNotDownloadedSinceItsLastMoment)
{
    // The previous moment is the last scheduled one at or before now: daily at 11 seen at 10:30
    // gives yesterday at 11, daily at 8 gives today at 8; a link missed it when its last download,
    // 0 for never, came before that moment.
    struct Row
    {
        const char* name;
        int frequency;
        int hour;
        double lastDownload;
        double previous; // 0: not scheduled
        bool missed;
    };
    const double now = At(9, 10, 30); // Wednesday 10:30
    const Row rows[] = {
        {"daily at 8, never downloaded", 1, 8, 0, At(9, 8), true},
        {"daily at 8, downloaded yesterday", 1, 8, At(8, 9), At(9, 8), true},
        {"daily at 8, downloaded today at 9", 1, 8, At(9, 9), At(9, 8), false},
        {"daily at 11, downloaded yesterday at noon", 1, 11, At(8, 12), At(8, 11), false},
        {"each Monday at 8, downloaded last Sunday", 3, 8, At(6, 9), At(7, 8), true},
        {"each Monday at 8, downloaded on Monday at 9", 3, 8, At(7, 9), At(7, 8), false},
        {"each Wednesday at 11, downloaded last Thursday", 5, 11, At(3, 9), At(2, 11), false},
        {"on demand", 0, 8, 0, 0, false},
    };
    for (const Row& row : rows) {
        LinkRecord link;
        link.Frequency = row.frequency;
        link.Hour = row.hour;
        link.LastDownload = row.lastDownload;
        const test::FixedClock clock(now);
        // On demand has no previous moment and reads 0, and so is never missed.
        EXPECT_NEAR(PreviousDownloadTime(link, clock), row.previous, Tolerance) << row.name;
        EXPECT_EQ(MissedItsSchedule(link, clock), row.missed) << row.name;
    }
}

} // namespace
} // namespace tarnwick
