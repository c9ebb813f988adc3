#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// The deepest crawl a link may ask for: the details window offers no more, and a run goes no deeper
// whatever a hand-edited catalogue file holds (the walk holds one open page per level).
constexpr int MaxLinkDepth = 5;

// How the link's last run ended; kept beside the catalogue (LinkAttempts.h), not in it.
struct LinkAttempt
{
    double When = 0; // day number; 0 never run
    std::string Outcome; // "completed", "failed: <reason>", "cancelled", "stopped: <reason>", "logon refused",
                         // "not signed on"
    // The runs in a row that did not get the link's files (failed, stopped, no logon) since its
    // last completed one: how long the schedule waits before it tries again (ScheduleRule.h).
    int FailuresInARow = 0;
    // Whether the user was told of these failures: they hear of a link's trouble once, not at every
    // retry, and again only after it has run well.
    bool FailureTold = false;

    bool operator==(const LinkAttempt&) const = default;
};

// One link of the catalogue.
struct LinkRecord
{
    // The link's own identity, kept beside the catalogue (LinkIds.h): its runs, their changes and
    // its search scope belong to it, not to its address, which another link may share and the user
    // may edit. Given by the catalogue when the link joins it; never reused.
    std::int64_t Id = 0;
    std::string Title;
    std::string URL;
    std::string LocalFile; // name of the stored start page in the cache folder; "" when none
    int Frequency = 0; // 0 on demand, 1 daily, 2..8 Sunday..Saturday
    int Hour = 0; // 0..23
    int Depth = 0; // 0..5 as kept by the details window; the loader takes what the file holds
    int OutsideHosts = 0; // 1: the crawl may leave the link's host
    double LastDownload = 0; // day number; 0 never
    // The value of a "<!last=" tag too large to read as a number: LastDownload keeps its meaning,
    // and the tag is written back as it came until a run sets the time.
    std::string UnreadLastDownload{};
    // The link's pages are rendered by a headless browser (their scripts run) before they are
    // stored; kept on the catalogue line as "<!render=1>", written only when set.
    bool Rendered = false;
    double NextDownload = 0; // day number; 0 not scheduled; never stored
    LinkAttempt LastAttempt; // not in the catalogue file

    bool operator==(const LinkRecord&) const = default;
};

} // namespace tarnwick
