# One component: a static library of every *.cpp in its folder except the
# tests (*_test.cpp) and the program entry (main.cpp), a program built from
# main.cpp when there is one (installed under bin), and one test executable
# per *_test.cpp.
function(melka_component name)
  cmake_parse_arguments(ARG "" "PROGRAM" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main)\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PROGRAM AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    add_executable(${ARG_PROGRAM} main.cpp)
    target_link_libraries(${ARG_PROGRAM} PRIVATE ${name})
    set_target_properties(${ARG_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    if(MELKA_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_link_options(${ARG_PROGRAM} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    install(TARGETS ${ARG_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(MELKA_TESTS)
    foreach(t ${tests})
      melka_add_test(${t} ${name} ${ARG_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# One test file, one executable, registered with CTest, linked with the
# test-support library. Tests find the built programs through MELKA_BIN_DIR
# and the source tree through MELKA_SOURCE_DIR.
function(melka_add_test file)
  get_filename_component(tname ${file} NAME_WE)
  add_executable(${tname} ${file})
  target_link_libraries(${tname} PRIVATE ${ARGN} melka_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${tname} PRIVATE
    MELKA_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    MELKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${tname} COMMAND ${tname})
  set_tests_properties(${tname} PROPERTIES TIMEOUT 600)
endfunction()
