# Builds the Debian package from the build tree with cpack and checks it with
# dpkg-deb: its name and version, its declared dependencies and shared
# libraries, the libraries (soname files and development links), headers,
# pkg-config and CMake files, tools and manual pages; and that each library in
# the package exports exactly the names of its export list.
#   -DBUILD=<build dir> -DROOT=<source root> -DVERSION=<project version>
string(RANDOM LENGTH 10 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
if(DEFINED ENV{TMPDIR})
  set(dir $ENV{TMPDIR}/nxdeb-${suffix})
else()
  set(dir /tmp/nxdeb-${suffix})
endif()
file(MAKE_DIRECTORY ${dir})

function(fail what)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "${what}")
endfunction()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("cpack" cpack --config ${BUILD}/CPackConfig.cmake -B ${dir})
file(GLOB debs ${dir}/norvex_${VERSION}_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  fail("expected one norvex_${VERSION}_<arch>.deb in ${dir}, found: ${debs}")
endif()

run("dpkg-deb -f" dpkg-deb -f ${debs} Package Version Depends)
foreach(want "Package: norvex" "Version: ${VERSION}" "Depends: .*libc6")
  if(NOT out MATCHES "${want}")
    fail("control fields lack '${want}':\n${out}")
  endif()
endforeach()
run("dpkg-deb --ctrl-tarfile" dpkg-deb -I ${debs} shlibs)
foreach(lib nxcore nxsql nxclient)
  if(NOT out MATCHES "lib${lib} 1 norvex")
    fail("shlibs does not declare lib${lib}.so.1:\n${out}")
  endif()
endforeach()

run("dpkg-deb -x" dpkg-deb -x ${debs} ${dir}/root)
file(GLOB_RECURSE files RELATIVE ${dir}/root ${dir}/root/*)
set(wanted
  "usr/bin/nxsh" "usr/bin/nxinfo"
  "usr/share/man/man1/nxsh.1" "usr/share/man/man1/nxinfo.1"
  "usr/include/norvex/nxcore.h" "usr/include/norvex/nxsql.h" "usr/include/norvex/nxclient.h"
  "usr/lib[^ ]*/libnxcore.so.1" "usr/lib[^ ]*/libnxsql.so.1" "usr/lib[^ ]*/libnxclient.so.1"
  "usr/lib[^ ]*/libnxcore.so" "usr/lib[^ ]*/libnxsql.so" "usr/lib[^ ]*/libnxclient.so"
  "usr/lib[^ ]*/pkgconfig/nxcore.pc" "usr/lib[^ ]*/pkgconfig/nxsql.pc"
  "usr/lib[^ ]*/pkgconfig/nxclient.pc"
  "usr/lib[^ ]*/cmake/Norvex/NorvexConfig.cmake"
  "usr/lib[^ ]*/cmake/Norvex/NorvexTargets.cmake")
string(REPLACE ";" " " listing " ${files} ")
foreach(w ${wanted})
  if(NOT listing MATCHES " ${w} ")
    fail("the package lacks ${w}; it holds:\n${files}")
  endif()
endforeach()

foreach(pair "nxcore|engine/api/nxcore.exports" "nxsql|sql/api/nxsql.exports"
             "nxclient|client/api/nxclient.exports")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 lib)
  list(GET pair 1 list)
  file(GLOB so ${dir}/root/usr/lib*/lib${lib}.so.1 ${dir}/root/usr/lib/*/lib${lib}.so.1)
  run("exports of lib${lib}" ${CMAKE_COMMAND} -DLIB=${so} -DLIST=${ROOT}/${list}
      -P ${ROOT}/cmake/CheckExports.cmake)
endforeach()
file(REMOVE_RECURSE ${dir})
