// Tokenizer speed on about 64 KB of mixed English, accented European and Chinese text, with the
// generated fixture models: the whole text at once (tokens per second), and the way the
// embedding runtime uses it, 3,200-character chunks cut at 128 tokens (chunks per second).
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>

#include "test_support.hpp"
#include "text.hpp"
#include "tokenizer.hpp"
#include "tokenizer_fixture.hpp"

namespace carrel {
namespace {

const std::string& mixed_text() {
  static const std::string kText = [] {
    const char* lines[] = {
        "Randomized controlled trials of exercise interventions in older adults with type 2 diabetes. ",
        "Les patients ont reçu un traitement ; l'étude était randomisée en double aveugle. ",
        "Die Ärzte untersuchten die Wirksamkeit der Behandlung bei Kindern mit Asthma. ",
        "随机对照试验的结果显示，该治疗方案在老年患者中安全有效。 ",
        "Hazard ratio 0.82 (95% CI, 0.71-0.95; P=.008) for the primary composite outcome. ",
    };
    std::string out;
    // Lines are added whole until the byte count reaches 65,536, so the text ends on a full line
    // and may run a little past 64 KiB; the Chinese line takes several bytes per character.
    for (std::size_t i = 0; out.size() < 64 * 1024; ++i) out += lines[i % 5];
    return out;
  }();
  return kText;
}

// The temporary folder is declared first, so it exists before the models are written into it and
// is destroyed only after both tokenizers.
struct Fixtures {
  testing::TempDir dir;
  std::unique_ptr<Tokenizer> xlmr, wordpiece;
  Fixtures() {
    testing::make_tokenizer_fixture("xlmr", dir.path() / "xlmr");
    testing::make_tokenizer_fixture("wordpiece", dir.path() / "wordpiece");
    xlmr = load_tokenizer(TokenizerKind::kXlmrUnigram, dir.path() / "xlmr");
    wordpiece = load_tokenizer(TokenizerKind::kBertWordPiece, dir.path() / "wordpiece");
  }
};

// The fixtures are made on the first call and shared by both benchmarks; kind 0 picks the unigram
// tokenizer and any other value picks the word-piece one.
const Tokenizer& tokenizer(int kind) {
  static Fixtures fixtures;
  return kind == 0 ? *fixtures.xlmr : *fixtures.wordpiece;
}

void BM_WholeText(benchmark::State& state) {
  const Tokenizer& t = tokenizer(static_cast<int>(state.range(0)));
  std::size_t tokens = 0;
  for (auto _ : state) {
    // The largest size_t as the limit means the whole text is encoded without a cut.
    auto ids = t.encode(mixed_text(), std::numeric_limits<std::size_t>::max());
    tokens += ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed_text().size()));
  state.SetLabel(state.range(0) == 0 ? "xlmr-unigram" : "bert-wordpiece");
}

void BM_Chunks128(benchmark::State& state) {
  const Tokenizer& t = tokenizer(static_cast<int>(state.range(0)));
  std::vector<std::string> chunks;
  // The chunks are cut once, before timing starts, so slicing is not measured; the last chunk can
  // be shorter than 3,200.
  for (std::size_t start = 0, n = text::length(mixed_text()); start < n; start += 3200)
    chunks.push_back(text::slice(mixed_text(), start, 3200));
  for (auto _ : state)
    for (const std::string& chunk : chunks) benchmark::DoNotOptimize(t.encode(chunk, 128).data());
  // kIsRate divides the number of chunks encoded over all iterations by the elapsed time.
  state.counters["chunks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chunks.size()), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 0 ? "xlmr-unigram" : "bert-wordpiece");
}

// Arguments 0 and 1 run each benchmark once per tokenizer.
BENCHMARK(BM_WholeText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chunks128)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace carrel

BENCHMARK_MAIN();
