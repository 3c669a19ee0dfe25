# Build helpers shared by the three libraries.
#
# A library is assembled from one OBJECT library per subfolder. Each subfolder
# calls nx_component(<lib> <name> SOURCES ... [TESTS ...] [DEPS ...]); the
# library's CMakeLists calls nx_shared_library(<lib> ...) after all of its
# subfolders, which links every component into lib<lib>.so and every test into
# one <lib>_tests binary.

# nx_component(<lib> <name> SOURCES <src...> [TESTS <test-src...>] [LIBS <extra...>])
function(nx_component lib name)
  cmake_parse_arguments(A "" "" "SOURCES;TESTS;LIBS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ${lib}_COMPONENTS ${name})
  if(A_TESTS)
    list(TRANSFORM A_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL APPEND PROPERTY ${lib}_TEST_SOURCES ${A_TESTS})
  endif()
endfunction()

# nx_test_sources(<lib> <test-src...>): tests or fixtures without a component of their own.
function(nx_test_sources lib)
  set(srcs ${ARGN})
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY ${lib}_TEST_SOURCES ${srcs})
endfunction()

# nx_shared_library(<lib> EXPORTS <file> [LIBS <extra...>] [TEST_LIBS <extra...>])
# EXPORTS names a file with one exported symbol per line; it drives the linker
# version script and the test that compares the library's dynamic symbols with it.
function(nx_shared_library lib)
  cmake_parse_arguments(A "" "EXPORTS" "LIBS;TEST_LIBS" ${ARGN})
  get_property(components GLOBAL PROPERTY ${lib}_COMPONENTS)
  set(objects "")
  foreach(c ${components})
    list(APPEND objects $<TARGET_OBJECTS:${c}>)
  endforeach()

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${lib}.map)
  add_custom_command(
    OUTPUT ${map}
    COMMAND ${CMAKE_COMMAND} -DLIST=${A_EXPORTS} -DOUT=${map}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeVersionScript.cmake
    DEPENDS ${A_EXPORTS} ${PROJECT_SOURCE_DIR}/cmake/MakeVersionScript.cmake
    COMMENT "Version script for lib${lib}.so")
  add_custom_target(${lib}_map DEPENDS ${map})

  add_library(${lib} SHARED ${objects})
  add_dependencies(${lib} ${lib}_map)
  # lib<lib>.so.<major> is the soname: a change that breaks the exports or the
  # records they take raises the project's major version.
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(${lib} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  set_property(TARGET ${lib} APPEND PROPERTY LINK_DEPENDS ${map})
  foreach(c ${components})
    target_link_libraries(${lib} PRIVATE $<TARGET_PROPERTY:${c},INTERFACE_LINK_LIBRARIES>)
  endforeach()
  if(A_LIBS)
    target_link_libraries(${lib} PRIVATE ${A_LIBS})
  endif()

  # The same objects, linked statically, let the tests reach internal code.
  add_library(${lib}_static STATIC ${objects})
  foreach(c ${components})
    target_link_libraries(${lib}_static PUBLIC $<TARGET_PROPERTY:${c},INTERFACE_LINK_LIBRARIES>)
  endforeach()
  if(A_LIBS)
    target_link_libraries(${lib}_static PUBLIC ${A_LIBS})
  endif()

  if(NX_BUILD_TESTS)
    get_property(tests GLOBAL PROPERTY ${lib}_TEST_SOURCES)
    if(tests)
      add_executable(${lib}_tests ${tests})
      target_link_libraries(${lib}_tests PRIVATE ${lib}_static ${A_TEST_LIBS}
                            GTest::gtest GTest::gtest_main GTest::gmock)
      gtest_discover_tests(${lib}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS "${lib}" TIMEOUT 600)
    endif()
    add_test(NAME ${lib}_exports
             COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${lib}> -DLIST=${A_EXPORTS}
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
    set_tests_properties(${lib}_exports PROPERTIES LABELS "${lib}")
  endif()
endfunction()
