# Shared build settings for every target of the project.

set(TAV_WARNINGS -Wall -Wextra)

if(TAV_SANITIZE)
  set(TAV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TAV_SANITIZER_FLAGS})
  add_link_options(${TAV_SANITIZER_FLAGS})
endif()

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
function(tav_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tav_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()
