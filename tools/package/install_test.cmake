# Installs the build into a temporary prefix, then builds the example program
# against the installed libraries twice, as C with -Wall -Werror: once with
# the flags pkg-config gives, once as a CMake project with find_package; each
# program must run and print the answer of its query.
#   -DBUILD=<build dir> -DSOURCE=<this folder> -DCC=<C compiler> [-DSANITIZE=<flags>]
string(RANDOM LENGTH 10 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
if(DEFINED ENV{TMPDIR})
  set(dir $ENV{TMPDIR}/nxinstall-${suffix})
else()
  set(dir /tmp/nxinstall-${suffix})
endif()
set(prefix ${dir}/prefix)
file(MAKE_DIRECTORY ${dir}/net ${dir}/tmp)
file(WRITE ${dir}/NORVEX.INI "[Paths]\nNetPath=${dir}/net\nTmpPath=${dir}/tmp\nTrtPath=${dir}/net\n")
set(ENV{NORVEX_INI} ${dir}/NORVEX.INI)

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

run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(f include/norvex/nxcore.h include/norvex/nxsql.h include/norvex/nxclient.h
          bin/nxinfo bin/nxsh share/man/man1/nxsh.1 share/man/man1/nxinfo.1)
  if(NOT EXISTS ${prefix}/${f})
    fail("${f} was not installed")
  endif()
endforeach()
file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
list(GET libdirs 0 pcdir)
get_filename_component(libdir ${pcdir} DIRECTORY)
foreach(lib nxcore nxsql nxclient)
  if(NOT EXISTS ${libdir}/lib${lib}.so.1 OR NOT EXISTS ${libdir}/lib${lib}.so)
    fail("lib${lib}.so.1 or its development link was not installed in ${libdir}")
  endif()
endforeach()

# 1. pkg-config.
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run("pkg-config" pkg-config --cflags --libs nxsql)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(san UNIX_COMMAND "${SANITIZE}")
run("cc with pkg-config" ${CC} -std=c11 -Wall -Werror ${san} ${SOURCE}/example.c ${flags}
    -o ${dir}/example_pc)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run("example built with pkg-config" ${dir}/example_pc)
if(NOT out MATCHES "answer: 42")
  fail("example built with pkg-config printed: ${out}")
endif()
unset(ENV{LD_LIBRARY_PATH})

# 2. find_package: the imported targets carry the include directory, the
# library's full path and nxsql's need of nxcore; CMake's build rpath finds
# the libraries.
run("consumer configure" ${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${dir}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${SOURCE}/example.c -DCMAKE_C_COMPILER=${CC}
    "-DCMAKE_C_FLAGS=${SANITIZE}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE}")
run("consumer build" ${CMAKE_COMMAND} --build ${dir}/consumer)
run("example built with find_package" ${dir}/consumer/consumer)
if(NOT out MATCHES "answer: 42")
  fail("example built with find_package printed: ${out}")
endif()

# 3. The installed tools run from the prefix and know their version.
run("nxsh --version" ${prefix}/bin/nxsh --version)
if(NOT out MATCHES "^nxsh [0-9]+\\.[0-9]+\\.[0-9]+")
  fail("nxsh --version printed: ${out}")
endif()
run("nxinfo --help" ${prefix}/bin/nxinfo --help)
if(NOT out MATCHES "usage: nxinfo")
  fail("nxinfo --help printed: ${out}")
endif()
file(REMOVE_RECURSE ${dir})
