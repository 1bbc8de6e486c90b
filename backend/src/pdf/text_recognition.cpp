// Text recognition on Tesseract's C interface, opened with dlopen at first use (see the header for
// why it is not linked), and the recognition pool.
#include "text_recognition.hpp"

#include <dlfcn.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "log.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// ---- The rule ----------------------------------------------------------------------------------

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0x20000 && c <= 0x3134F);  // CJK extensions B to G
}

bool is_unreadable(char32_t c) { return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF); }

bool is_sound_token(std::u32string_view token) {
  std::size_t letters = 0, digits = 0;
  for (char32_t c : token) {
    if (is_unreadable(c)) return false;
    if (is_cjk(c)) return true;
    if (text::is_letter(c)) ++letters;
    if (text::decimal_digit_value(c) >= 0) ++digits;
  }
  if (letters >= 2) return letters * 2 >= token.size();
  return digits > 0 && letters == 0;
}

// A word read as a run of capitals with little confidence: at least three letters, none in lower
// case, confidence under 60.
bool is_capital_run(const ReadWord& word) {
  if (word.confidence >= 60) return false;
  int capitals = 0;
  for (char32_t c : text::to_u32(word.text)) {
    if (text::is_lowercase_letter(c)) return false;
    if (text::is_letter(c)) ++capitals;
  }
  return capitals >= 3;
}

// ---- Tesseract ---------------------------------------------------------------------------------

// The functions of Tesseract's C interface this file calls, from the library opened at first use.
struct Tesseract {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPIInit3) init;
  decltype(&TessBaseAPISetVariable) set_variable;
  decltype(&TessBaseAPISetImage) set_image;
  decltype(&TessBaseAPISetSourceResolution) set_resolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetUTF8Text) utf8_text;
  decltype(&TessBaseAPIGetIterator) words;
  decltype(&TessResultIteratorNext) next_word;
  decltype(&TessResultIteratorGetUTF8Text) word_text;
  decltype(&TessResultIteratorConfidence) word_confidence;
  decltype(&TessResultIteratorDelete) delete_words;
  decltype(&TessBaseAPIClear) clear;
  decltype(&TessDeleteText) delete_text;
  decltype(&TessMonitorCreate) monitor_create;
  decltype(&TessMonitorDelete) monitor_delete;
  decltype(&TessMonitorSetDeadlineMSecs) monitor_deadline;
};

template <class F>
void bind_symbol(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) throw RecognitionError(std::string("Tesseract lacks ") + name);
}

Tesseract open_tesseract() {
  if (dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD))
    sidecar_log("text recognition: OpenMP was loaded before Tesseract; OMP_THREAD_LIMIT may not apply");
  env_set_if_absent("OMP_THREAD_LIMIT", "1");
  void* library = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!library) throw RecognitionError("Tesseract is not installed (libtesseract.so.5).");
  Tesseract t{};
  bind_symbol(library, "TessBaseAPICreate", t.create);
  bind_symbol(library, "TessBaseAPIDelete", t.destroy);
  bind_symbol(library, "TessBaseAPIInit3", t.init);
  bind_symbol(library, "TessBaseAPISetVariable", t.set_variable);
  bind_symbol(library, "TessBaseAPISetImage", t.set_image);
  bind_symbol(library, "TessBaseAPISetSourceResolution", t.set_resolution);
  bind_symbol(library, "TessBaseAPIRecognize", t.recognize);
  bind_symbol(library, "TessBaseAPIGetUTF8Text", t.utf8_text);
  bind_symbol(library, "TessBaseAPIGetIterator", t.words);
  bind_symbol(library, "TessResultIteratorNext", t.next_word);
  bind_symbol(library, "TessResultIteratorGetUTF8Text", t.word_text);
  bind_symbol(library, "TessResultIteratorConfidence", t.word_confidence);
  bind_symbol(library, "TessResultIteratorDelete", t.delete_words);
  bind_symbol(library, "TessBaseAPIClear", t.clear);
  bind_symbol(library, "TessDeleteText", t.delete_text);
  bind_symbol(library, "TessMonitorCreate", t.monitor_create);
  bind_symbol(library, "TessMonitorDelete", t.monitor_delete);
  bind_symbol(library, "TessMonitorSetDeadlineMSecs", t.monitor_deadline);
  return t;
}

// Opened once; a failure is thrown again at every use.
const Tesseract& tesseract() {
  static const Tesseract kT = open_tesseract();
  return kT;
}

// One Tesseract engine with its language data loaded.
class Engine {
 public:
  explicit Engine(const std::string& languages) : t_(tesseract()), api_(t_.create()) {
    if (!api_) throw RecognitionError("Tesseract could not start.");
    // Tesseract's own messages would go to the program's standard error.
    t_.set_variable(api_, "debug_file", "/dev/null");
    if (t_.init(api_, nullptr, languages.c_str()) != 0) {
      t_.destroy(api_);
      throw RecognitionError("Tesseract's language data \"" + languages + "\" could not be loaded.");
    }
  }
  ~Engine() { t_.destroy(api_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The page's text and its words, with `milliseconds` to read them in.
  struct Reading {
    std::string text;
    std::vector<ReadWord> words;
  };
  Reading read(const GreyImage& image, long long milliseconds) {
    std::unique_ptr<ETEXT_DESC, void (*)(ETEXT_DESC*)> monitor(t_.monitor_create(), t_.monitor_delete);
    t_.set_image(api_, image.pixels.data(), image.width, image.height, 1, image.width);
    t_.set_resolution(api_, image.dpi);
    t_.monitor_deadline(monitor.get(), static_cast<int>(std::max(1LL, milliseconds)));
    const auto started = std::chrono::steady_clock::now();
    int status = t_.recognize(api_, monitor.get());
    if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(milliseconds)) {
      t_.clear(api_);
      throw RecognitionTimeout("Text recognition of a page took longer than its time limit.");
    }
    if (status != 0) {
      t_.clear(api_);
      throw RecognitionError("Tesseract could not read the page.");
    }
    Reading out;
    std::unique_ptr<char, decltype(t_.delete_text)> text(t_.utf8_text(api_), t_.delete_text);
    out.text = text ? text::sanitize_utf8(text.get()) : std::string();
    std::unique_ptr<TessResultIterator, decltype(t_.delete_words)> words(t_.words(api_), t_.delete_words);
    for (bool more = words != nullptr; more; more = t_.next_word(words.get(), tesseract::RIL_WORD)) {
      std::unique_ptr<char, decltype(t_.delete_text)> word(t_.word_text(words.get(), tesseract::RIL_WORD),
                                                           t_.delete_text);
      if (word)
        out.words.push_back({text::sanitize_utf8(word.get()), t_.word_confidence(words.get(), tesseract::RIL_WORD)});
    }
    t_.clear(api_);
    return out;
  }

 private:
  const Tesseract& t_;
  TessBaseAPI* api_;
};

// This thread's engine for `languages`, made at its first use.
Engine& engine(const std::string& languages) {
  thread_local std::map<std::string, std::unique_ptr<Engine>> engines;
  std::unique_ptr<Engine>& e = engines[languages];
  if (!e) e = std::make_unique<Engine>(languages);
  return *e;
}

// Tesseract's lines, blank ones left out and each ended by a line feed, without the spaces it
// puts between two CJK characters.
std::string tidy_text(std::string_view raw) {
  std::u32string in = text::to_u32(raw), out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U' ' && !out.empty() && is_cjk(out.back())) {
      std::size_t next = in.find_first_not_of(U' ', i);
      if (next != std::u32string::npos && is_cjk(in[next])) {
        i = next - 1;
        continue;
      }
    }
    if (c == U'\n') {
      while (!out.empty() && out.back() == U' ') out.pop_back();
      if (out.empty() || out.back() == U'\n') continue;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == U' ' || out.back() == U'\n')) out.pop_back();
  if (!out.empty()) out += U'\n';
  return text::to_utf8(out);
}

bool holds_cjk(std::string_view utf8) {
  std::u32string s = text::to_u32(utf8);
  return std::any_of(s.begin(), s.end(), is_cjk);
}

constexpr const char* kChineseLanguages = "eng+chi_tra+chi_sim";

// ---- The pool ----------------------------------------------------------------------------------

class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }
  void add(std::packaged_task<RecognisedPage()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    while (true) {
      std::packaged_task<RecognisedPage()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<RecognisedPage()>> tasks_;
};

}  // namespace

bool needs_recognition(std::string_view page_text) {
  std::u32string s = text::to_u32(page_text);
  std::size_t visible = 0, unreadable = 0, tokens = 0, unsound = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !text::is_white_space(s[i])) {
      ++visible;
      if (is_unreadable(s[i])) ++unreadable;
      continue;
    }
    if (i > start) {
      ++tokens;
      if (!is_sound_token(std::u32string_view(s).substr(start, i - start))) ++unsound;
    }
    start = i + 1;
  }
  return visible == 0 || unreadable * 10 >= visible || unsound * 2 >= tokens;
}

// Unsure words alone do not tell a figure from Chinese: a photomicrograph read in English gave a
// quarter of its page's words under confidence 40, as many as a page with Chinese lines. Runs of
// capitals tell them apart: at most 1 % of the words of the English pages of the development scans,
// a quarter of a page with a few lines of Chinese.
bool shows_unread_script(const std::vector<ReadWord>& words) {
  const auto runs = static_cast<std::size_t>(std::count_if(words.begin(), words.end(), is_capital_run));
  return runs >= 3 && runs * 20 >= words.size();
}

RecognisedPage recognise_page(const GreyImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() < std::size_t(image.width) * image.height)
    throw RecognitionError("The page has no image to read.");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings::ocr_page_seconds());
  auto milliseconds_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  const std::string chosen = settings::ocr_languages();
  const std::string first = chosen.empty() ? "eng" : chosen;
  Engine::Reading reading = engine(first).read(image, milliseconds_left());
  RecognisedPage page{tidy_text(reading.text), first};
  if (chosen.empty() && shows_unread_script(reading.words)) {
    // Without the Chinese data, or out of time, the English reading stands.
    try {
      Engine::Reading chinese = engine(kChineseLanguages).read(image, milliseconds_left());
      if (holds_cjk(chinese.text)) page = {tidy_text(chinese.text), kChineseLanguages};
    } catch (const std::runtime_error& e) {
      sidecar_log(std::string("text recognition: the reading with Chinese failed: ") + e.what());
    }
  }
  return page;
}

int recognition_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxRecognitionThreads)));
}

std::future<RecognisedPage> recognise_page_async(GreyImage image) {
  static Pool* pool = new Pool(recognition_threads());  // lives as long as the process
  std::packaged_task<RecognisedPage()> task([image = std::move(image)] { return recognise_page(image); });
  std::future<RecognisedPage> result = task.get_future();
  pool->add(std::move(task));
  return result;
}

}  // namespace carrel
