// Notice checks in the background: every reference with a DOI is asked about at Crossref (which
// notices of retraction, correction, concern or withdrawal update it) soon after it is stored and
// again once a week, at most one request per CARREL_NOTICE_CHECK_INTERVAL_SECONDS (1 s), newly
// stored references first. With Crossref lookups off, or Crossref out of reach, nothing fails: the
// notices known stay, and the references are asked about again later.
//
// Thread-safe: one background thread checks; the status may be read from any thread.
#pragma once

#include <functional>
#include <string>

namespace carrel {

// A reference is asked about again after this long.
inline constexpr long long kNoticeRecheckSeconds = 7 * 24 * 3600;

struct NoticeCheckStatus {
  std::string status;      // "off" (lookups off), "checking", "idle", or "offline" (Crossref out of reach)
  long long due = 0;       // references waiting to be asked about
  long long checked = 0;   // references asked about since the program started
  std::string last_check;  // when a reference was last asked about (ISO time stamp), or empty: never
};
NoticeCheckStatus notice_check_status();

// Asks about every reference that is due, one request per interval, on the calling thread.
// Returns when none is due, or false as soon as Crossref cannot be reached.
bool check_due_notices();

// The start-up hook: the background thread "carrel-notices"; failures are written through `log`.
void start_notice_checks(std::function<void(const std::string&)> log);

}  // namespace carrel
