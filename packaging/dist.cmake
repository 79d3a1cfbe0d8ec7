# Makes the downloads in DIST_DIR from a package build and its Windows and arm64 builds, the
# record of how they were built (a .buildinfo file), and the SHA256SUMS of the downloads.
# Run as: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWINDOWS_DIR=... -DARM64_DIR=...
#         -DDIST_DIR=... -DCPACK=... -DVERSION=... -P dist.cmake
#
# Two builds of one commit give the same bytes. Every time that the files record is the time
# of the last commit, unless SOURCE_DATE_EPOCH is set already. cpack makes the .deb, whose
# entries it sorts; the .tar.gz and the .zip are made here with GNU tar and Info-ZIP,
# because cpack stores their entries in the order in which the file system lists them, and
# that order differs from one file system to another. Their entries are sorted by name,
# owned by root, with one time and the same modes whatever the umask.
cmake_minimum_required(VERSION 3.25)

# Downloads name the commit that they were built from, and randstr's source among them is
# that commit's: they are made from a git checkout of its own, and changes that no commit
# holds would make them something that no commit is.
if(NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "the downloads are made from a git checkout of randstr; ${SOURCE_DIR} is none")
endif()
execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=normal
                OUTPUT_VARIABLE changes RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "git cannot tell whether ${SOURCE_DIR} holds changes")
elseif(NOT changes STREQUAL "")
  message(FATAL_ERROR "the sources have changes that no commit holds; commit them, or build "
                      "from a clean clone:\n${changes}")
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
# Info-ZIP records local time.
set(ENV{TZ} UTC0)

function(run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The changelogs are written by hand: they must speak of the version being packaged.
file(STRINGS ${SOURCE_DIR}/packaging/changelog debian LIMIT_COUNT 1)
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md upstream REGEX "^## ")
list(GET upstream 0 upstream)
if(NOT debian MATCHES "^randstr \\(${VERSION}-1\\) " OR NOT upstream MATCHES "^## ${VERSION} ")
  message(FATAL_ERROR "packaging/changelog and CHANGELOG.md must begin with version ${VERSION}")
endif()

set(stage ${BINARY_DIR}/stage)
set(linux randstr-${VERSION}-linux-x86_64)
set(linuxArm64 randstr-${VERSION}-linux-arm64)
set(windows randstr-${VERSION}-windows-x86_64)
set(deb randstr_${VERSION}-1_amd64.deb)
set(debArm64 randstr_${VERSION}-1_arm64.deb)
file(REMOVE_RECURSE ${stage} ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})

# Installs the build `dir` into `stage/folder`, the way a user would, and evens out what
# differs between two machines: modes and times.
function(stageInstall dir folder)
  run(${CMAKE_COMMAND} --install ${dir} --prefix ${stage}/${folder} --strip)
  run(chmod -R u+rwX,go+rX,go-w ${stage}/${folder})
  run(find ${stage}/${folder} -exec touch -h -d @${epoch} {} +)
endfunction()

foreach(pair "${BINARY_DIR};${linux}" "${ARM64_DIR};${linuxArm64}")
  list(GET pair 0 dir)
  list(GET pair 1 folder)
  stageInstall(${dir} ${folder})
  run(tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
          -C ${stage} -cf ${stage}/${folder}.tar ${folder})
  run(gzip -9n ${stage}/${folder}.tar)
  file(RENAME ${stage}/${folder}.tar.gz ${DIST_DIR}/${folder}.tar.gz)
endforeach()

stageInstall(${WINDOWS_DIR} ${windows})
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/${windows}/*)
list(APPEND entries ${windows})
list(SORT entries)
execute_process(COMMAND zip -X -9 -q ${DIST_DIR}/${windows}.zip ${entries}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)

# cpack writes the modes of the .deb's members as the umask makes them. dpkg-shlibdeps looks
# for the libraries of the .deb's processor (DEB_HOST_ARCH), which for arm64 are the
# multiarch ones.
foreach(pair "${BINARY_DIR};${deb};amd64" "${ARM64_DIR};${debArm64};arm64")
  list(GET pair 0 dir)
  list(GET pair 1 name)
  list(GET pair 2 arch)
  run(sh -c "umask 022 && DEB_HOST_ARCH=$3 exec \"$0\" -G DEB --config \"$1\" -B \"$2\""
      ${CPACK} ${dir}/CPackConfig.cmake ${stage}/cpack-${arch} ${arch})
  file(COPY_FILE ${stage}/cpack-${arch}/${name} ${DIST_DIR}/${name})
endforeach()

# randstr's own source, the commit's files as git has them, for a user who relinks a static
# program with a changed glibc.
set(sourceTarball randstr-${VERSION}.tar.gz)
# The modes and line ends that git gives are set here, not left to the builder's settings.
run(bash -o pipefail -c "git -C \"$0\" -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf \
-c core.attributesFile=/dev/null archive \
--format=tar --prefix=\"$1/\" HEAD | gzip -9n >\"$2\""
    ${SOURCE_DIR} randstr-${VERSION} ${DIST_DIR}/${sourceTarball})

set(downloads ${windows}.zip ${linux}.tar.gz ${deb} ${linuxArm64}.tar.gz ${debArm64})
set(sources ${sourceTarball})

# The bill of materials of each download, from the build of its program.
include(${SOURCE_DIR}/packaging/libraries.cmake)
set(boms)
foreach(entry "${windows}.zip|${WINDOWS_DIR}|WINDOWS" "${linux}.tar.gz|${BINARY_DIR}|STATIC"
              "${deb}|${BINARY_DIR}|DEB" "${linuxArm64}.tar.gz|${ARM64_DIR}|STATIC"
              "${debArm64}|${ARM64_DIR}|DEB")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 dir)
  list(GET entry 2 kind)
  run(bash ${SOURCE_DIR}/packaging/sbom.sh ${VERSION} ${DIST_DIR}/${name} ${dir}
      ${DIST_DIR}/${name}.cdx.json ${RANDSTR_${kind}_LIBRARIES})
  list(APPEND boms ${name}.cdx.json)
endforeach()

# How they were built: the commit, the time, the sums of the downloads, their bills and the
# sources, and every package's exact version.
set(buildinfo randstr_${VERSION}_amd64.buildinfo)
list(TRANSFORM downloads PREPEND ${DIST_DIR}/ OUTPUT_VARIABLE paths)
list(TRANSFORM boms PREPEND ${DIST_DIR}/ OUTPUT_VARIABLE bomPaths)
list(TRANSFORM sources PREPEND ${DIST_DIR}/ OUTPUT_VARIABLE sourcePaths)
run(bash ${SOURCE_DIR}/packaging/buildinfo.sh ${VERSION} ${SOURCE_DIR} ${DIST_DIR}/${buildinfo}
    ${paths} ${bomPaths} ${sourcePaths})

# SHA256SUMS lists the same files; the .buildinfo names its own sums of them, and the day of
# its build.
set(sums "")
foreach(name ${downloads} ${boms} ${sources})
  file(SHA256 ${DIST_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
message(STATUS "Wrote ${DIST_DIR}:\n${sums}")
