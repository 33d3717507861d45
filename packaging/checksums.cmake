# Writes the release files' SHA-256 sums into SHA256SUMS, in sha256sum's
# format (`sha256sum -c SHA256SUMS` checks them), one line per file name in
# name order: the files given replace their names' lines, the others stay.
#   cmake -DSUMS=<dir>/SHA256SUMS -DFILES=<file;...> -P checksums.cmake
# or include()d with SUMS and FILES set (a file's line carries its own name,
# without its folder).
set(lines)
if(EXISTS ${SUMS})
  file(STRINGS ${SUMS} lines)
endif()
foreach(release_file IN LISTS FILES)
  cmake_path(GET release_file FILENAME name)
  file(SHA256 ${release_file} sum)
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" name_pattern "${name}")
  list(FILTER lines EXCLUDE REGEX "^[0-9a-f]+  ${name_pattern}$")
  list(APPEND lines "${sum}  ${name}")
endforeach()
# In name order: the sum is the same length on every line.
list(TRANSFORM lines REPLACE "^([0-9a-f]+)  (.*)$" "\\2\t\\1")
list(SORT lines)
list(TRANSFORM lines REPLACE "^(.*)\t([0-9a-f]+)$" "\\2  \\1")
list(JOIN lines "\n" text)
file(WRITE ${SUMS} "${text}\n")
