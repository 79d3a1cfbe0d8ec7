# Makes the downloads in DIST_DIR from a package build, and their SHA256SUMS.
# Run as: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DDIST_DIR=... -DCPACK=... -DVERSION=...
#         -P dist.cmake
#
# Every time that the files record is the time of the last commit, unless SOURCE_DATE_EPOCH
# is set already, so that two builds of one commit give the same bytes.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR epoch STREQUAL "")
    message(FATAL_ERROR "not a git checkout: set SOURCE_DATE_EPOCH to the sources' time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

set(staging ${BINARY_DIR}/cpack)
file(REMOVE_RECURSE ${staging})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -B ${staging}
                COMMAND_ERROR_IS_FATAL ANY)

set(files randstr-${VERSION}-windows-x86_64.zip randstr-${VERSION}-linux-x86_64.tar.gz
          randstr_${VERSION}-1_amd64.deb)
file(REMOVE_RECURSE ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})
set(sums "")
foreach(name IN LISTS files)
  file(COPY_FILE ${staging}/${name} ${DIST_DIR}/${name})
  file(SHA256 ${DIST_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
message(STATUS "Wrote ${DIST_DIR}:\n${sums}")
