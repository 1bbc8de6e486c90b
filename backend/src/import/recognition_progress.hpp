// The imports whose pages are being recognised (text_recognition.hpp), for the health report: the
// file's name and how many of its pages are done out of how many need it.
//
// Thread-safety: any thread may register, update and list entries at once.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "pdf_text.hpp"

namespace carrel {

struct RecognitionProgress {
  std::string file;
  int done = 0;
  int total = 0;
};

// The entries now listed, oldest first.
std::vector<RecognitionProgress> recognition_progress();

// Lists the file from the first report of its RecognitionOptions until the entry is destroyed.
class RecognitionProgressEntry {
 public:
  explicit RecognitionProgressEntry(std::string file);
  ~RecognitionProgressEntry();
  RecognitionProgressEntry(const RecognitionProgressEntry&) = delete;
  RecognitionProgressEntry& operator=(const RecognitionProgressEntry&) = delete;

  // Recognition that reports to this entry.
  RecognitionOptions options();

 private:
  std::string file_;
  std::list<RecognitionProgress>::iterator listed_;
  bool is_listed_ = false;
};

}  // namespace carrel
