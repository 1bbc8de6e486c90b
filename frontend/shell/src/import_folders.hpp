// Dropped folders opened for import: each folder among the dropped paths is replaced by the PDFs
// found under it, and what else it held is counted. Reads the file system; no GTK.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace carrel {

struct WalkedPaths {
  // The dropped paths in their order, each folder replaced by its PDFs (recursively, in path order).
  std::vector<std::string> paths;
  // Folders opened.
  std::size_t folders = 0;
  // Entries inside them left out: hidden ones (a name starting with "."; a hidden folder counts
  // once, unopened) and files that are not PDFs.
  std::size_t skipped = 0;
};

// Paths that are not folders pass through unchanged (the page reports those that are not PDFs).
// Links to folders and folders that cannot be read are not entered, and not counted.
WalkedPaths walk_import_paths(const std::vector<std::string>& paths);

}  // namespace carrel
