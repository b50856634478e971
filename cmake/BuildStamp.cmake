# Writes build_stamp.cpp with the build date (YYYYMMDD.HHMMSS, UTC, or
# SOURCE_DATE_EPOCH when set) and the short git revision. Outside a git
# checkout the revision is 0000000: well-formed and plainly not real.
string(TIMESTAMP date "%Y%m%d.%H%M%S" UTC)
set(rev "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${out}" 0 7 rev)
  endif()
endif()
set(text "// Generated at build time; do not edit.\n#include \"base/build_info.h\"\nnamespace sitekit {\nconst char* const buildDate = \"${date}\";\nconst char* const gitRev = \"${rev}\";\n}  // namespace sitekit\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
