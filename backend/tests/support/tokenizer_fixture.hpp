// Tiny tokenizer model folders for tests and benchmarks, written by
// backend/tools/make_tokenizer_fixture.py at run time ("xlmr": a SentencePiece Unigram model in
// the XLM-R layout, with the raw sentencepiece.bpe.model beside it; "wordpiece": a small
// lower-casing BERT vocabulary). Throws std::runtime_error when the script fails.
#pragma once

#include <filesystem>
#include <string>

namespace carrel::testing {

void make_tokenizer_fixture(const std::string& kind, const std::filesystem::path& out_dir);

}  // namespace carrel::testing
