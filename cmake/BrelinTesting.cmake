# Test helpers shared by every library.
#   brelin_add_test(NAME LABELS l1 [l2] SOURCES ... LIBS ... [ENV K=V ...] [TIMEOUT s] [MEMORY MiB])
#     A GoogleTest executable whose cases are registered with ctest under the given labels. MEMORY is what one
#     case may hold at once with the programs it starts (whole applications with their web engines, demo
#     windows, peers), as measured in the address-checked tree: the scripts give ctest the machine's memory as
#     a resource (brelin_resource_spec in scripts/build-env.sh), so that however many cores run tests, the
#     heavy cases together never ask for more than there is. A case that asks for none is not counted.
#   brelin_add_fuzzer(NAME LABELS l1 SOURCES ... LIBS ... CORPUS dir [SECONDS s])
#     A libFuzzer target (LLVMFuzzerTestOneInput). With clang and BRELIN_FUZZ it is a real libFuzzer
#     binary (the whole tree is then built with coverage instrumentation, so the libraries under test
#     are seen too); otherwise it links a small replay driver that feeds it bounded pseudo-random and
#     mutated inputs. ctest runs it briefly on its seed corpus (CORPUS, a folder of small inputs, every
#     one replayed first) under the given labels plus "fuzz"; libFuzzer keeps what it finds in
#     <build>/.../NAME_corpus, never in the source tree. The target `brelin_fuzzers` builds them all.
#   brelin_own_home(TARGET)
#     Every run of the target through ctest (and its test discovery) gets a HOME and XDG folders of its own,
#     removed after. brelin_add_test and brelin_add_fuzzer do this for their targets.
# BRELIN_TEST_LABELS (a list of labels, empty for all) keeps the tests that carry none of them out of the
# default build and out of ctest: a sanitizer tree that runs a few labels builds only those, and only the
# libraries and tool programs they link or start (brelin_tests_only_all). Fuzz targets are kept only when the
# list is empty or names "fuzz".
#   brelin_tests_only_all()
#     With BRELIN_TEST_LABELS, leaves out of the default build every target that is not a test program: the
#     kept tests bring what they link and the programs they start (add_dependencies, as every test that starts
#     a tool already names it). Called once every target is defined.
enable_testing()
set(BRELIN_TEST_LABELS "" CACHE STRING "Build and register only the tests with one of these labels (empty: all)")
find_package(GTest REQUIRED)
include(GoogleTest)

# Sets <out> to TRUE when BRELIN_TEST_LABELS is empty or names one of the given labels.
function(brelin_labels_wanted out)
  set(wanted TRUE)
  if(BRELIN_TEST_LABELS)
    set(wanted FALSE)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST BRELIN_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

function(brelin_own_home target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/run_with_own_home.sh"
    BRELIN_TEST_PROGRAM ON)
endfunction()

function(brelin_tests_only_dir dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} BRELIN_TEST_PROGRAM)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT test)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    brelin_tests_only_dir("${sub}")
  endforeach()
endfunction()

function(brelin_tests_only_all)
  if(BRELIN_TEST_LABELS)
    brelin_tests_only_dir("${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

function(brelin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;MEMORY" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test program's own code is a thin driver of the libraries, which keep the build's optimisation;
  # unoptimised it builds in a good deal less time, most of all under the sanitizers.
  target_compile_options(${name} PRIVATE -O0)
  # The libFuzzer build gives every library the fuzzers' coverage instrumentation (comparisons traced and
  # counted), so that the fuzz targets see the code they drive. A test program is never fuzzed: it keeps ASan and
  # UBSan whole, without the coverage, which is a fifth of its compile time and two fifths of its size.
  if(BRELIN_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # In a batch (cmake/BrelinUnity.cmake) a test file is an included file, and GCC then warns of every fixture
  # kept in an anonymous namespace as if a header had declared it: not a fault of a test file.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  brelin_own_home(${name})
  brelin_labels_wanted(wanted ${T_LABELS})
  if(NOT wanted)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;BRELIN_BUILD_DIR=${CMAKE_BINARY_DIR}")
  list(APPEND env ${T_ENV})
  # Tests run in the build folder: the tool programs they start are named by paths relative to it (so that
  # the compiler cache hits from any clone of the tree).
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list-valued PROPERTIES (only the first label and environment entry would
  # survive), so the properties are set by a file ctest reads after the discovered tests.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==] TIMEOUT ${T_TIMEOUT}\n"
    "    ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  if(T_MEMORY)
    # In slots of 64 MiB, the unit of the resource the scripts describe. Such a case keeps two cores busy (the
    # programs it starts, a web engine's processes, an X server), so ctest counts it as two jobs. These cases
    # also start first (a fresh tree has no timings yet): lighter ones fill the cores beside them, and none is
    # left for the end.
    math(EXPR slots "(${T_MEMORY} + 63) / 64")
    file(APPEND "${props}"
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_GROUPS memory:${slots} PROCESSORS 2\n"
      "    COST 60)\n"
      "endif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

function(brelin_add_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS;CORPUS" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  if(NOT F_CORPUS OR NOT IS_DIRECTORY "${F_CORPUS}")
    message(FATAL_ERROR "fuzz target ${name}: CORPUS must name a folder of seed inputs (${F_CORPUS})")
  endif()
  add_executable(${name} ${F_SOURCES})
  # The replay driver and the target meet only at link time (one translation unit trips gcc over the entry
  # point the driver declares weak).
  set_target_properties(${name} PROPERTIES BRELIN_NO_UNITY ON)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  brelin_own_home(${name})
  if(NOT TARGET brelin_fuzzers)
    add_custom_target(brelin_fuzzers)
  endif()
  brelin_labels_wanted(wanted fuzz)
  if(wanted)
    add_dependencies(brelin_fuzzers ${name})
  else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(BRELIN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(found "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
    file(MAKE_DIRECTORY "${found}")
    set(command ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
      "${found}" "${F_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_driver.cpp)
    # Without libFuzzer the corpus is replayed and a few seconds of mutations follow: the real fuzzing
    # happens in the libFuzzer build.
    set(command ${name} --seconds 2 "${F_CORPUS}")
  endif()
  if(wanted)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT 300)
  endif()
endfunction()
