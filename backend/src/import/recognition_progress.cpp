// The list of recognitions under way.
#include "recognition_progress.hpp"

#include <mutex>

namespace carrel {
namespace {

std::mutex progress_mutex;
// A list, so the iterator each entry keeps stays valid while others are inserted and erased;
// appending keeps the oldest first.
std::list<RecognitionProgress> entries;

}  // namespace

std::vector<RecognitionProgress> recognition_progress() {
  std::lock_guard lock(progress_mutex);
  return {entries.begin(), entries.end()};
}

RecognitionProgressEntry::RecognitionProgressEntry(std::string file) : file_(std::move(file)) {}

RecognitionProgressEntry::~RecognitionProgressEntry() {
  std::lock_guard lock(progress_mutex);
  // An entry whose options never reported was never inserted and leaves nothing to erase.
  if (is_listed_) entries.erase(listed_);
}

RecognitionOptions RecognitionProgressEntry::options() {
  // The callback holds this, so it must not run once the entry is destroyed; its first call lists
  // the file and later calls update it in place.
  return {true, [this](int done, int total) {
            std::lock_guard lock(progress_mutex);
            if (!is_listed_) {
              listed_ = entries.insert(entries.end(), {file_, done, total});
              is_listed_ = true;
            }
            listed_->done = done;
            listed_->total = total;
          }};
}

}  // namespace carrel
