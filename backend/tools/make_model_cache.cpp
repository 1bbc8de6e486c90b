// Lays out the small embedding model fixture in a model cache folder, as a first download leaves
// it, for test suites that run outside CTest (the page's end-to-end run). A backend started with
// CARREL_MODEL_CACHE_DIR at that folder and HF_HUB_OFFLINE=1 loads the default model from it.
//
//   make_model_cache <cache folder>
#include <exception>
#include <iostream>

#include "model_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_model_cache <cache folder>\n";
    return 2;
  }
  try {
    std::cout << carrel::testing::prepare_model_fixture_cache(argv[1]).string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make_model_cache: " << error.what() << "\n";
    return 1;
  }
}
