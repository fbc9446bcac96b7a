# Shared build settings for every target of the project.

set(TAV_WARNINGS -Wall -Wextra)

if(TAV_SANITIZE)
  set(TAV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TAV_SANITIZER_FLAGS})
  add_link_options(${TAV_SANITIZER_FLAGS})
endif()

# libFuzzer build: every object gets coverage counters and comparison hooks,
# so a fuzzer explores the libraries it links, not only its own file.
option(TAV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TAV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAV_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# `fuzzers` builds every libFuzzer target, so CI can build them alone.
add_custom_target(fuzzers)

# ThreadSanitizer build for checking the threading code; cannot be combined with ASan.
option(TAV_TSAN "Build with ThreadSanitizer" OFF)
if(TAV_TSAN)
  if(TAV_SANITIZE)
    message(FATAL_ERROR "TAV_TSAN and TAV_SANITIZE exclude each other")
  endif()
  set(TAV_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${TAV_TSAN_FLAGS})
  add_link_options(${TAV_TSAN_FLAGS})
endif()

# A subsystem folder joins the build once it has a CMakeLists.txt.
function(tav_add_subsystem dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# Warnings and include root for one of our own targets.
function(tav_target_defaults target)
  target_compile_options(${target} PRIVATE ${TAV_WARNINGS})
endfunction()

# One GoogleTest executable, discovered by CTest when the tests run
# (so suites that need an X display list themselves under xvfb-run).
# Suites named *Forced need a forced GL version: they are not listed on
# their own, only run by tav_add_forced_gl_tests.
function(tav_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tav_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*Forced.*"
    PROPERTIES TIMEOUT 120)
endfunction()

# A GL test program run again as <prefix>.Gl21, .Gl31 and .Gl32Core with that
# version forced on Mesa's driver (TAV_EXPECT_GL_VERSION and TAV_EXPECT_GL_CORE
# tell the tests what to expect); extra arguments go to the program.
function(tav_add_forced_gl_tests prefix program timeout)
  foreach(forced "Gl21:2.1:201:" "Gl31:3.1:301:" "Gl32Core:3.2:302:1")
    string(REPLACE ":" ";" forced "${forced}")
    list(GET forced 0 forcedName)
    list(GET forced 1 forcedOverride)
    list(GET forced 2 forcedVersion)
    list(LENGTH forced forcedLength)
    set(forcedEnv "MESA_GL_VERSION_OVERRIDE=${forcedOverride}" "TAV_EXPECT_GL_VERSION=${forcedVersion}")
    if(forcedLength GREATER 3)
      list(GET forced 3 forcedCore)
      if(forcedCore)
        list(APPEND forcedEnv "TAV_EXPECT_GL_CORE=1")
      endif()
    endif()
    add_test(NAME ${prefix}.${forcedName} COMMAND ${program} ${ARGN})
    set_tests_properties(${prefix}.${forcedName} PROPERTIES ENVIRONMENT "${forcedEnv}" TIMEOUT ${timeout})
  endforeach()
endfunction()

# One libFuzzer target, built only with TAV_FUZZ. With CORPUS, a test named
# <name>Corpus replays every seed once; long runs are done by hand:
#   build/fuzz/tests/fuzz/<name> -runs=1000000 <scratch copy of the corpus>
function(tav_add_fuzzer name)
  if(NOT TAV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tav_target_defaults(${name})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzzers ${name})
  if(ARG_CORPUS)
    add_test(NAME ${name}Corpus COMMAND ${name} -runs=0 ${ARG_CORPUS})
    set_tests_properties(${name}Corpus PROPERTIES TIMEOUT 120)
  endif()
endfunction()
