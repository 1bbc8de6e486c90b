# Compiles the page's built files into a C source as a GResource under /com/velk/carrel/page.
# Uses DIST when it holds an index.html, else PLACEHOLDER. Runs at every build and rewrites OUT_C
# only when the file list or a file's content changed.
# Inputs: DIST, PLACEHOLDER, OUT_DIR.
if(EXISTS "${DIST}/index.html")
  set(source_dir "${DIST}")
else()
  set(source_dir "${PLACEHOLDER}")
endif()
file(GLOB_RECURSE files RELATIVE "${source_dir}" LIST_DIRECTORIES false "${source_dir}/*")
list(SORT files)

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/velk/carrel/page\">\n")
set(fingerprint "${source_dir}\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${f}")
  string(APPEND xml "    <file>${escaped}</file>\n")
  file(SHA1 "${source_dir}/${f}" digest)
  string(APPEND fingerprint "${f} ${digest}\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

set(stamp "${OUT_DIR}/page_resources.stamp")
set(out_c "${OUT_DIR}/page_resources.c")
if(EXISTS "${stamp}" AND EXISTS "${out_c}")
  file(READ "${stamp}" previous)
  if(previous STREQUAL fingerprint)
    return()
  endif()
endif()
file(WRITE "${OUT_DIR}/page.gresource.xml" "${xml}")
execute_process(
  COMMAND glib-compile-resources --generate-source --sourcedir=${source_dir}
          --target=${out_c} ${OUT_DIR}/page.gresource.xml
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${source_dir}")
endif()
file(WRITE "${stamp}" "${fingerprint}")
list(LENGTH files count)
message(STATUS "Embedded ${count} page files from ${source_dir}")
