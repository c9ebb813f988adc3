#pragma once

// The schedule rule: when a link is next due, from its Frequency and Hour and the clock. The texts
// of the two schedule lists of the link details window are kept here too, because the rule reads
// the time of day from the text of the chosen hour item.

#include "catalogue/LinkRecord.h"
#include "support/Clock.h"

#include <array>
#include <string>

namespace tarnwick {

constexpr int FrequencyCount = 9; // On Demand, Daily, Each Sunday ... Each Saturday
constexpr int HourCount = 24;

// "12:00 AM", "1:00 AM" ... "11:00 AM", "12:00 PM", "1:00 PM" ... "11:00 PM" for 0..23; "" otherwise.
std::string HourText(int hour);

// "On Demand", "Daily", "Each Sunday" ... "Each Saturday" for 0..8; "" otherwise.
std::string FrequencyText(int frequency);

// The day number at which the link is next due, always strictly after now; 0 when it is not
// scheduled: Frequency 0 ("On Demand"), a Frequency outside 0..8, or an Hour outside 0..23 (only a
// hand-edited catalogue file can hold one; there is no hour item to take a time from, and guessing
// one could fetch at a moment the user never chose). LastDownload is not looked at: a download
// missed while the program was not running is not made up.
double NextDownloadTime(const LinkRecord& link, const Clock& clock);
// The same, taking now as the given day number.
double NextDownloadTimeAfter(const LinkRecord& link, double now);

// The scheduled moment before NextDownloadTime (a day or a week earlier), at or before now; 0 when
// the link is not scheduled.
double PreviousDownloadTime(const LinkRecord& link, const Clock& clock);

// Whether a scheduled link missed its last scheduled moment: it was not downloaded since. A run from
// the command line (a timer that starts the program now and then) takes such links as due.
bool MissedItsSchedule(const LinkRecord& link, const Clock& clock);

// How long the schedule waits before it tries a link again after its first, second and third
// failure in a row. After more, the link waits for its next scheduled moment: a site that is down
// is asked a few times, not every tick of the timer.
constexpr std::array<double, 3> RetryPauseMinutes{5, 15, 60};
constexpr double MinutesPerDay = 24 * 60;

// The day number before which the schedule does not try the link again after its failures in a row
// (LastAttempt); 0 when its last run did not fail.
double RetryTime(const LinkRecord& link);

// Whether the schedule runs the link now: it is scheduled, its moment has come (NextDownload), and
// the pause after its last failure is over.
bool IsDue(const LinkRecord& link, double now);

} // namespace tarnwick
