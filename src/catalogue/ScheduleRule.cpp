/*
 * Works out when a link is next due from its Frequency and Hour, and reads the time of day back
 * from the same hour texts the details window lists. NextDownloadTime and PreviousDownloadTime
 * build on NextDownloadTimeAfter. RetryTime spaces retries after failures in a row and then falls
 * back on the next scheduled moment. IsDue combines the stored NextDownload with that pause.
 */
#include "catalogue/ScheduleRule.h"

#include "support/DayNumber.h"

#include <array>

namespace tarnwick {

std::string HourText(int hour)
{
    if (hour < 0 || hour >= HourCount)
        return {};
    // 0 and 12 both show as 12: 0 reads "12:00 AM", 12 reads "12:00 PM" and 13 reads "1:00 PM".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string(shown) + (hour < 12 ? ":00 AM" : ":00 PM");
}

std::string FrequencyText(int frequency)
{
    static constexpr std::array<const char*, FrequencyCount> Texts = {
        "On Demand",
        "Daily",
        "Each Sunday",
        "Each Monday",
        "Each Tuesday",
        "Each Wednesday",
        "Each Thursday",
        "Each Friday",
        "Each Saturday",
    };
    if (frequency < 0 || frequency >= FrequencyCount)
        return {};
    return Texts[static_cast<std::size_t>(frequency)];
}

double NextDownloadTime(const LinkRecord& link, const Clock& clock)
{
    return NextDownloadTimeAfter(link, clock.NowAsDayNumber());
}

double NextDownloadTimeAfter(const LinkRecord& link, double now)
{
    if (link.Frequency == 0)
        return 0;
    if (link.Hour < 0 || link.Hour >= HourCount)
        return 0;

    const int wanted = link.Frequency - 1; // 0 daily, 1..7 Sunday..Saturday
    // A Frequency above 8 is neither daily nor weekly and ends in 0 below.
    const bool weekly = wanted >= 1 && wanted <= 7;
    const int today = WeekdayOf(now);

    // Today at the hour, taken from the hour item's text as the details window shows it.
    double next = ToDayNumber(DateText(now), HourText(link.Hour));
    if (wanted == 0 || (weekly && wanted == today)) {
        // At the very second of the hour the link already counts as done for this period.
        if (next <= now)
            next += weekly ? 7 : 1;
    } else if (weekly) {
        // With today 5 and wanted 2, the link is due 7 - 5 + 2 = 4 days ahead.
        next += wanted > today ? wanted - today : 7 - today + wanted;
    } else {
        next = 0;
    }
    return next;
}

double PreviousDownloadTime(const LinkRecord& link, const Clock& clock)
{
    const double next = NextDownloadTime(link, clock);
    if (next <= 0)
        return 0;
    // Only Frequency 1 through 8 reaches here. Daily links step back a day, weekly links a week.
    return next - (link.Frequency == 1 ? 1 : 7);
}

bool MissedItsSchedule(const LinkRecord& link, const Clock& clock)
{
    const double previous = PreviousDownloadTime(link, clock);
    // A LastDownload of 0 is below any previous moment, so a scheduled link never downloaded
    // counts as missed.
    return previous > 0 && link.LastDownload < previous;
}

double RetryTime(const LinkRecord& link)
{
    const LinkAttempt& last = link.LastAttempt;
    if (last.FailuresInARow <= 0 || last.When <= 0)
        return 0;
    const auto failures = static_cast<std::size_t>(last.FailuresInARow);
    if (failures <= RetryPauseMinutes.size())
        return last.When + RetryPauseMinutes[failures - 1] / MinutesPerDay;
    // For an on-demand link this is 0, so no pause holds it back.
    return NextDownloadTimeAfter(link, last.When);
}

bool IsDue(const LinkRecord& link, double now)
{
    // A RetryTime of 0 passes any now.
    return link.NextDownload > 0 && link.NextDownload <= now && RetryTime(link) <= now;
}

} // namespace tarnwick
