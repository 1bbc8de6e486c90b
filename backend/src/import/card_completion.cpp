// The background completion of pending cards and the regeneration of one card.
#include "card_completion.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "ai_client.hpp"
#include "import_card.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"
#include "runtime.hpp"

namespace carrel {
namespace {

// What wakes the background thread. The thread outlives main(), so this is never destroyed: a
// condition variable destroyed while a thread waits on it holds up the program's exit.
struct Wake {
  std::mutex mutex;
  std::condition_variable signal;
  bool woken = false;
};
Wake& wake() {
  static auto* w = new Wake;
  return *w;
}

// The model's card of the stored PDF, with the sources' bibliographic fields over it.
InformationCard model_card(const ImportContext& context, AIClient& client, const ReferenceRecord& reference) {
  ParsedPDF parsed = extract_pdf_file(reference.pdf_path);
  return card_with_sources(client.extract_record(parsed.text), CardBasis::completion, parsed, context.metadata_sources);
}

bool rate_limited(const ModelCallError& e) {
  return std::string_view(e.what()).find("answered HTTP 429") != std::string_view::npos;
}

// Waits until woken or `timeout` passes.
void wait_for_wake(std::chrono::milliseconds timeout) {
  Wake& w = wake();
  std::unique_lock lock(w.mutex);
  w.signal.wait_for(lock, timeout, [&w] { return w.woken; });
  w.woken = false;
}

// One pass over the pending cards, oldest first; a card the model fails on is left for the next.
void complete_pending(const ImportContext& context, const std::function<void(const std::string&)>& log) {
  std::set<std::string> failed;
  std::chrono::seconds wait = kCardCompletionFirstWait;
  while (true) {
    std::optional<ReferenceRecord> next;
    for (ReferenceRecord& r : references_with_pending_cards())
      if (!failed.contains(r.id)) {
        next = std::move(r);
        break;
      }
    if (!next) return;
    std::unique_ptr<AIClient> client;
    try {
      client = context.model_client();
    } catch (const AIClientConfigurationError&) {
      return;  // no model: the cards wait for one
    }
    try {
      complete_reference_card(next->id, model_card(context, *client, *next));
      wait = kCardCompletionFirstWait;
    } catch (const ModelCallError& e) {
      if (!rate_limited(e)) {
        failed.insert(next->id);
        log("card of " + next->id + " not completed: " + e.what());
        continue;
      }
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, kCardCompletionLongestWait);
    } catch (const std::exception& e) {
      failed.insert(next->id);
      log("card of " + next->id + " not completed: " + e.what());
    }
  }
}

}  // namespace

void start_card_completion(const ImportContext& context, std::function<void(const std::string&)> log) {
  static std::once_flag started;
  std::call_once(started, [&] {
    std::thread([context, log = std::move(log)] {
      name_this_thread("carrel-cards");
      while (true) {
        try {
          complete_pending(context, log);
        } catch (const std::exception& e) {
          log(std::string("pending cards not completed: ") + e.what());
        }
        wait_for_wake(kCardCompletionIdle);
      }
    }).detach();
  });
}

void wake_card_completion() {
  Wake& w = wake();
  {
    std::lock_guard lock(w.mutex);
    w.woken = true;
  }
  w.signal.notify_all();
}

std::optional<ReferenceRecord> regenerate_card(const ImportContext& context, const ReferenceRecord& reference) {
  return complete_reference_card(reference.id, model_card(context, *context.model_client(), reference));
}

}  // namespace carrel
