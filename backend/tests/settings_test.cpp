/*
 * Checks how the settings read environment variables and turn them into numbers, flags, clamped
 * values and defaults. It also checks how the packaged runtime fills in variables that are absent
 * and picks the user data folder. Each case sets its variables with ScopedEnv for that scope only,
 * then compares what the settings function returns.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include "runtime.hpp"
#include "test_support.hpp"

using carrel::testing::ScopedEnv;
namespace settings = carrel::settings;

// The expectations: integers may have surrounding spaces, a leading minus and single underscores
// between digits ("1_000" gives 1000). They reject decimals, hex, a doubled underscore and a bare
// sign. Numbers reject hex floats and a comma as the decimal mark.
TEST(Settings, ParsesNumbersLikeTheEnvironmentRules) {
  EXPECT_EQ(settings::parse_integer(" 42 "), 42);
  EXPECT_EQ(settings::parse_integer("-7"), -7);
  EXPECT_EQ(settings::parse_integer("1_000"), 1000);
  for (const char* bad : {"", "4.0", "abc", "0x10", "1__0", "+"}) EXPECT_FALSE(settings::parse_integer(bad)) << bad;
  EXPECT_DOUBLE_EQ(*settings::parse_number(" 0.5 "), 0.5);
  EXPECT_DOUBLE_EQ(*settings::parse_number("1e-1"), 0.1);
  for (const char* bad : {"", "abc", "0x1p3", "1,5"}) EXPECT_FALSE(settings::parse_number(bad)) << bad;
}

TEST(Settings, ScoreThresholdsAndSearchDepth) {
  struct Case {
    std::optional<std::string> rag, search, top_k;
    double rag_score, search_score;
    int k;
  };
  // Each row gives the three variables and then the expected threshold, search threshold and
  // depth. Top-k "5" gives 10 and "500" gives 200, so depth is held between 10 and 200. The search
  // threshold takes the RAG value only when its own variable is absent (row two). An empty or bad
  // value falls back to 0.25 (rows three and five).
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 0.25, 0.25, 50},
      {"0.4", std::nullopt, "5", 0.4, 0.4, 10},
      {"0.4", "", "500", 0.4, 0.25, 200},
      {"x", "0.1", "abc", 0.25, 0.1, 50},
      {"0.3", "bad", " 20 ", 0.3, 0.25, 20},
  };
  for (const auto& c : cases) {
    ScopedEnv a("CARREL_RAG_MIN_SCORE", c.rag), b("CARREL_SEARCH_MIN_SCORE", c.search),
        d("CARREL_SEARCH_TOP_K", c.top_k);
    EXPECT_DOUBLE_EQ(settings::rag_min_score(), c.rag_score);
    EXPECT_DOUBLE_EQ(settings::search_min_score(), c.search_score);
    EXPECT_EQ(settings::search_top_k(), c.k);
  }
}

TEST(Settings, FlagsAndClampedValues) {
  // Only trimmed lowercase "1", "yes" and "true" turn preloading on in these cases, so "TRUE" and
  // "on" leave it off.
  for (auto [value, on] : std::initializer_list<std::pair<const char*, bool>>{
           {"1", true}, {" yes ", true}, {"true", true}, {"TRUE", false}, {"on", false}, {"0", false}}) {
    ScopedEnv e("CARREL_PRELOAD_EMBEDDINGS", std::string(value));
    EXPECT_EQ(settings::preload_embeddings(), on) << value;
  }
  {
    ScopedEnv e("CARREL_CROSSREF_TIMEOUT_SECONDS", std::string("0.1"));
    // 0.1 is raised to 0.5, so the timeout has a lower bound of 0.5 seconds.
    EXPECT_DOUBLE_EQ(settings::crossref_timeout_seconds(), 0.5);
  }
  // Unlike the preload flag, the off words here are matched without regard to case and after
  // trimming.
  for (const char* off : {"0", "No", " off", "FALSE"}) {
    ScopedEnv e("CARREL_CROSSREF_LOOKUP", std::string(off));
    EXPECT_FALSE(settings::crossref_lookup_enabled()) << off;
  }
  ScopedEnv m("CARREL_CLAUDE_MAX_CHARS", std::string("10"));
  // A limit of 10 is raised to a floor of 1000 characters.
  EXPECT_EQ(settings::claude_max_chars(), 1000);
  ScopedEnv e("CARREL_EMBEDDING_MODEL", std::string("  "));
  // A value of only spaces counts as unset and gives the default model.
  EXPECT_EQ(settings::embedding_model(), settings::kDefaultEmbeddingModel);
}

// configure_packaged_environment fills only variables that are absent. CARREL_DATA_DIR is present
// but empty, so it stays empty. The port becomes "8000", and the model cache goes under
// XDG_DATA_HOME/Carrel/models.
TEST(Runtime, PackagedDefaultsFillOnlyAbsentVariables) {
  carrel::testing::TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  ScopedEnv data("CARREL_DATA_DIR", std::string(""));
  ScopedEnv port("CARREL_PORT", std::nullopt);
  ScopedEnv cache("CARREL_MODEL_CACHE_DIR", std::nullopt);
  carrel::configure_packaged_environment();
  EXPECT_EQ(*carrel::env_get("CARREL_DATA_DIR"), "");  // present but empty stays empty
  EXPECT_EQ(*carrel::env_get("CARREL_PORT"), "8000");
  EXPECT_EQ(*carrel::env_get("CARREL_MODEL_CACHE_DIR"), (dir.path() / "Carrel" / "models").string());
}

TEST(Runtime, EmptyXdgDataHomeCountsAsUnset) {
  ScopedEnv xdg("XDG_DATA_HOME", std::string(""));
  ScopedEnv home("HOME", std::string("/home/someone"));
  // With XDG_DATA_HOME empty, the root falls back to HOME/.local/share/Carrel.
  EXPECT_EQ(carrel::user_data_root(), std::filesystem::path("/home/someone/.local/share/Carrel"));
}
