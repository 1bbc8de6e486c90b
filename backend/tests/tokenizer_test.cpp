// Tokenizers against generated model folders: the Unigram tokenizer must agree with the
// SentencePiece library on the original model file (ids shifted into the hub layout), and follow
// the hub tokenizers where those differ from the library; WordPiece cases are worked out by hand.
#include <gtest/gtest.h>
#include <sentencepiece_processor.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <thread>

#include "test_support.hpp"
#include "tokenizer.hpp"
#include "tokenizer_fixture.hpp"

namespace carrel {
namespace {

using testing::TempDir;
using namespace std::literals;

// One fixture folder per kind for the whole suite (training the Unigram model takes a moment).
class TokenizerTest : public ::testing::Test {
 protected:
  // Builds both fixture folders once, under one temporary folder that lives on the heap for the
  // whole suite. Every test reaches them through xlmr_dir and wordpiece_dir, so those helpers are
  // only meaningful after this has run.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    testing::make_tokenizer_fixture("xlmr", xlmr_dir());
    testing::make_tokenizer_fixture("wordpiece", wordpiece_dir());
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Clearing the pointer after the delete leaves no dangling value behind if the suite is set up
    // again in the same process.
    dir_ = nullptr;
  }
  static std::filesystem::path xlmr_dir() { return dir_->path() / "xlmr"; }
  static std::filesystem::path wordpiece_dir() { return dir_->path() / "wordpiece"; }

  // The library's own encoding of the original model, moved into the hub's id layout:
  // <unk> 0 -> 3, <s> 1 -> 0, </s> 2 -> 2, every other piece i -> i + 1.
  static std::vector<int64_t> reference_content(std::string_view text) {
    // The processor is loaded on the first call and then shared by every later call in the
    // process. It needs the xlmr fixture on disk, so it may only be used from a test of this
    // suite. A failed load shows up as a test failure, not an exception.
    static const auto kSp = [] {
      auto p = std::make_unique<sentencepiece::SentencePieceProcessor>();
      EXPECT_TRUE(p->Load((xlmr_dir() / "sentencepiece.bpe.model").string()).ok());
      return p;
    }();
    std::vector<int> ids;
    EXPECT_TRUE(kSp->Encode(text, &ids).ok());
    std::vector<int64_t> out;
    // Worked example: library ids {0, 1, 2, 7} become {3, 0, 2, 8}.
    for (int id : ids) out.push_back(id == 0 ? 3 : id == 1 ? 0 : id == 2 ? 2 : id + 1);
    return out;
  }

  // Puts the start id 0 before the content and the end id 2 after it, the frame that every Unigram
  // encoding is expected to carry. An empty content gives {0, 2}.
  static std::vector<int64_t> framed(std::vector<int64_t> content) {
    content.insert(content.begin(), 0);
    content.push_back(2);
    return content;
  }

  static std::vector<std::string> wordpiece_tokens(const Tokenizer& tokenizer, std::string_view text,
                                                   std::size_t max_length = 512) {
    // Built once from the fixture's vocabulary object as an id-to-token map, so that expectations
    // can be written as readable tokens. names.at throws if the tokenizer returns an id that is
    // missing from the vocabulary.
    static std::map<int64_t, std::string> names = [] {
      std::map<int64_t, std::string> m;
      auto json = nlohmann::json::parse(testing::read_file(wordpiece_dir() / "tokenizer.json"));
      for (auto& [token, id] : json["model"]["vocab"].items()) m[id.get<int64_t>()] = token;
      return m;
    }();
    std::vector<std::string> tokens;
    for (int64_t id : tokenizer.encode(text, max_length)) tokens.push_back(names.at(id));
    return tokens;
  }

  static inline TempDir* dir_ = nullptr;
};

TEST_F(TokenizerTest, UnigramMatchesSentencePieceLibrary) {
  auto tokenizer = load_tokenizer(TokenizerKind::kXlmrUnigram, xlmr_dir());
  const std::vector<std::string> texts = {
      "The patients were randomized to receive the treatment.",
      "中文医学文献检索",
      "mixed 中文 and English, with numbers 12345",
      "  extra   spaces\t\tand\nnew lines",
      "café résumé naïve Ärzte façade",
      "ＦＵＬＬ－ｗｉｄｔｈ ｔｅｘｔ １２３",
      "\u3000ideographic space and no\u00a0break space",
      "unknown symbols ☃ ∑ ꙮ and emoji 😀😀",
      "",
      "x",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(tokenizer->encode(text, 512), framed(reference_content(text))) << text;
  }
  // In this layout padding sits at id 1, between <s> at 0 and </s> at 2.
  EXPECT_EQ(tokenizer->pad_id(), 1);
}

TEST_F(TokenizerTest, UnigramFollowsHubTokenizersAtEdges) {
  auto tokenizer = load_tokenizer(TokenizerKind::kXlmrUnigram, xlmr_dir());
  auto vocab = nlohmann::json::parse(testing::read_file(xlmr_dir() / "tokenizer.json"))["model"]["vocab"];
  int64_t metaspace = -1;  // the piece "▁" alone
  // Each vocabulary entry is a [piece, score] pair, so the piece is compared at index 0. The loop
  // keeps the last match, and metaspace stays -1 if there is none.
  for (std::size_t i = 0; i < vocab.size(); ++i)
    if (vocab[i][0] == "\u2581") metaspace = static_cast<int64_t>(i);
  // Ids 0 to 3 belong to the special tokens, so a real "▁" piece must come at 4 or later.
  ASSERT_GE(metaspace, 4);
  // The mask token is taken to be the last entry of the vocabulary.
  const auto mask = static_cast<int64_t>(vocab.size()) - 1;
  // content gives unframed library ids; join concatenates its parts and frames the result only
  // once, at the ends.
  auto content = [](std::string_view text) { return reference_content(text); };
  auto join = [](std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return framed(out);
  };
  // Trailing white space stays as a lone "▁"; white space alone too.
  EXPECT_EQ(tokenizer->encode("hello world ", 512), join({content("hello world"), {metaspace}}));
  // White space alone yields the lone metaspace piece rather than an empty encoding.
  EXPECT_EQ(tokenizer->encode(" \t ", 512), framed({metaspace}));
  // Special tokens in the text are taken whole; "<mask>" swallows the space before it.
  EXPECT_EQ(tokenizer->encode("hello <mask> world", 512), join({content("hello"), {mask}, content("world")}));
  // A literal "<s>" inside the text becomes id 0 in the middle of the sequence, not only at the
  // start.
  EXPECT_EQ(tokenizer->encode("a<s>b", 512), join({content("a"), {0}, content("b")}));
  EXPECT_EQ(tokenizer->encode("<s>", 512), framed({0}));
}

TEST_F(TokenizerTest, TruncationKeepsTheSpecialTokens) {
  std::string long_text;
  // Forty repetitions give well over 130 ids, so a limit of 128 really forces truncation.
  for (int i = 0; i < 40; ++i) long_text += "The patients were randomized to receive the treatment. ";
  auto xlmr = load_tokenizer(TokenizerKind::kXlmrUnigram, xlmr_dir());
  std::vector<int64_t> full = xlmr->encode(long_text, 100000);
  ASSERT_GT(full.size(), 130u);
  std::vector<int64_t> cut = xlmr->encode(long_text, 128);
  ASSERT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut.front(), 0);
  EXPECT_EQ(cut.back(), 2);
  // Every id but the last matches the head of the full encoding: content is dropped from the end
  // and </s> is put back as the final id.
  EXPECT_TRUE(std::equal(cut.begin(), cut.end() - 1, full.begin()));
  // A limit of 2 leaves room only for the frame, while 1 cannot hold both special tokens and must
  // throw.
  EXPECT_EQ(xlmr->encode("hello", 2), framed({}));
  EXPECT_THROW(xlmr->encode("hello", 1), std::invalid_argument);

  auto bert = load_tokenizer(TokenizerKind::kBertWordPiece, wordpiece_dir());
  // With a limit of 5, only three content tokens fit between [CLS] and [SEP].
  EXPECT_EQ(wordpiece_tokens(*bert, "hello world, the patients", 5),
            (std::vector<std::string>{"[CLS]", "hello", "world", ",", "[SEP]"}));
}

TEST_F(TokenizerTest, WordPieceCases) {
  auto tokenizer = load_tokenizer(TokenizerKind::kBertWordPiece, wordpiece_dir());
  using Tokens = std::vector<std::string>;
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"Hello, World!", {"hello", ",", "world", "!"}},
      {"", {}},
      {"a$b+a<b=a>b^a`b|a~b",
       {"a", "$", "b", "+", "a", "<", "b", "=", "a", ">", "b", "^", "a", "`", "b", "|", "a", "~", "b"}},
      {"(patients)-trial'", {"(", "patient", "##s", ")", "-", "trial", "'"}},
      {"¿hello！", {"\u00bf", "hello", "\uff01"}},  // Unicode punctuation stands alone
      {"中国人abc", {"中", "国", "人", "[UNK]"}},
      {"Café RÉSUMÉ naïve", {"cafe", "resume", "naive"}},
      {"ΟΔΟΣ", {"οδοσ"}},  // each letter lower-cased alone: no final sigma
      {"unaffable studies randomized", {"un", "##aff", "##able", "stud", "##ies", "random", "##ized"}},
      {"unaffablez xyzzy", {"[UNK]", "[UNK]"}},  // no full match: the whole word is unknown
      {"ﬁ Ｆｕｌｌ", {"[UNK]", "[UNK]"}},        // compatibility forms are not folded
      {std::string("hel\0lo\u200b world\u00adwide\ufffd\x01"sv), {"hello", "[UNK]"}},  // control, format dropped
      {"hello\u200bworld", {"hello", "##world"}},
      {"hello\u2003world\nthe\ttrial", {"hello", "world", "the", "trial"}},
      {"[CLS] hello [MASK]", {"[CLS]", "hello", "[MASK]"}},
      {"[cls]", {"[", "[UNK]", "]"}},
      {std::string(100, 'a'), {}},  // filled in below
      {std::string(101, 'a'), {"[UNK]"}},
  };
  // The 100-character case is completed here as one "a" followed by 99 "##a" pieces. The next
  // case, with 101 characters, expects a single [UNK], so a longer word counts as unknown.
  for (const auto& [text, expected] : cases) {
    Tokens want = {"[CLS]"};
    if (text == std::string(100, 'a')) {
      want.push_back("a");
      want.insert(want.end(), 99, "##a");
    } else {
      want.insert(want.end(), expected.begin(), expected.end());
    }
    want.push_back("[SEP]");
    EXPECT_EQ(wordpiece_tokens(*tokenizer, text), want) << text;
  }
  // The WordPiece fixture puts padding at id 0, unlike the Unigram layout.
  EXPECT_EQ(tokenizer->pad_id(), 0);
}

TEST_F(TokenizerTest, EncodesFromSeveralThreads) {
  auto tokenizer = load_tokenizer(TokenizerKind::kXlmrUnigram, xlmr_dir());
  const std::string text = "Randomized controlled trials 随机对照试验 in older adults.";
  const std::vector<int64_t> expected = tokenizer->encode(text, 128);
  std::vector<std::thread> threads;
  // Atomic because four threads may increment it at the same time.
  std::atomic<int> mismatches = 0;
  // Each thread encodes the same text 200 times through one shared tokenizer. Any result that
  // differs from the single-threaded one is counted.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (tokenizer->encode(text, 128) != expected) ++mismatches;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST_F(TokenizerTest, BadModelFoldersGiveClearErrors) {
  TempDir dir;
  // Returns the runtime_error message, or "no error" if loading succeeds. Any other exception type
  // escapes and fails the test.
  auto error_of = [](TokenizerKind kind, const std::filesystem::path& folder) -> std::string {
    try {
      load_tokenizer(kind, folder);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  const std::string tokenizer_json = (dir.path() / "tokenizer.json").string();
  // With an empty folder, the message must say "missing" and name the full path of tokenizer.json.
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find("missing"), std::string::npos);
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find(tokenizer_json), std::string::npos);

  // The JSON is cut off in the middle of the vocabulary array, and the error must call the file
  // damaged and give its path.
  testing::write_file(dir.path() / "tokenizer.json", "{\"model\": {\"type\": \"Unigram\", \"vocab\": [[\"a\"");
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find("damaged: " + tokenizer_json), std::string::npos);

  // A WordPiece file read as Unigram and the other way round.
  std::filesystem::copy_file(wordpiece_dir() / "tokenizer.json", dir.path() / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);
  // Copying in the other kind's file checks that the model type is verified in both directions.
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find("not Unigram"), std::string::npos);
  std::filesystem::copy_file(xlmr_dir() / "tokenizer.json", dir.path() / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(error_of(TokenizerKind::kBertWordPiece, dir.path()).find("not WordPiece"), std::string::npos);

  // Right kind, wrong shape: the vocabulary is not a list of pairs; a damaged optional file.
  auto json = nlohmann::json::parse(testing::read_file(xlmr_dir() / "tokenizer.json"));
  // The kind is right, but the vocabulary is a string rather than a list of pairs, and the error
  // must still name the file.
  json["model"]["vocab"] = "none";
  testing::write_file(dir.path() / "tokenizer.json", json.dump());
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find(tokenizer_json), std::string::npos);
  std::filesystem::copy_file(xlmr_dir() / "tokenizer.json", dir.path() / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);
  // tokenizer.json is restored to a valid copy first, so only special_tokens_map.json is broken
  // and the error must name that file.
  testing::write_file(dir.path() / "special_tokens_map.json", "[");
  EXPECT_NE(error_of(TokenizerKind::kXlmrUnigram, dir.path()).find("special_tokens_map.json"), std::string::npos);
}

}  // namespace
}  // namespace carrel
