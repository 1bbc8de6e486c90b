// The notice checker.
#include "notice_checks.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "notices.hpp"
#include "repository.hpp"
#include "runtime.hpp"
#include "settings.hpp"

namespace carrel {
namespace {

// The mutex guards only current_status, a string that cannot be read and written atomically;
// checked_count is atomic and is read without the lock.
std::mutex status_mutex;
std::string current_status = "idle";
std::atomic<long long> checked_count{0};

void set_status(const std::string& status) {
  std::lock_guard lock(status_mutex);
  current_status = status;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

NoticeCheckStatus notice_check_status() {
  NoticeCheckStatus out;
  {
    std::lock_guard lock(status_mutex);
    // With lookups off this reads "off" whatever the checker last set, so a stale "checking" or
    // "offline" is not shown.
    out.status = settings::crossref_lookup_enabled() ? current_status : "off";
  }
  // Same cut-off as check_due_notices passes, so this count matches what its loop would pick.
  out.due = count_due_for_notice_check(utc_timestamp(kNoticeRecheckSeconds));
  out.checked = checked_count.load();
  out.last_check = last_notice_check();
  return out;
}

bool check_due_notices() {
  bool first = true;
  while (settings::crossref_lookup_enabled()) {
    // One reference per round, with the setting and the list read again each time, so turning
    // lookups off or storing a new reference takes effect at the next request.
    std::vector<NoticeCheck> due = references_due_for_notice_check(utc_timestamp(kNoticeRecheckSeconds), 1);
    if (due.empty()) break;
    // Every request but the first waits one interval first, so two requests are never closer than
    // that.
    if (!first) pause(settings::notice_check_interval_seconds());
    first = false;
    set_status("checking");
    std::optional<std::vector<Notice>> notices = fetch_notices(due.front().doi);
    // Nothing is recorded for this reference, so it stays due and is asked about on a later round.
    if (!notices) {
      set_status("offline");
      return false;
    }
    record_notice_check(due.front().id, *notices, utc_timestamp());
    ++checked_count;
  }
  set_status("idle");
  return true;
}

void start_notice_checks(std::function<void(const std::string&)> log) {
  std::thread([log = std::move(log)] {
    name_this_thread("carrel-notices");
    for (;;) {
      double wait = 1;  // a newly stored reference is asked about within about a second
      try {
        // Because of the max below, a round that ends normally waits 1 s only if the interval is
        // at most 1 s; Crossref out of reach or a thrown error waits 60 s, or the interval if
        // longer.
        if (!check_due_notices()) wait = 60;  // Crossref out of reach: try again in a while
      } catch (const std::exception& e) {
        log(std::string("notice checks held up: ") + e.what());
        wait = 60;
      }
      pause(std::max(wait, settings::notice_check_interval_seconds()));
    }
  }).detach();
}

}  // namespace carrel
