# A library's sources compile one by one, each its own translation unit. The standard
# headers most of them include are parsed once, into a precompiled header that a target of
# its own builds with no definitions of ours, so that every library can use it.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/precompiled.cpp CONTENT "")
add_library(kelpd_precompiled OBJECT ${CMAKE_BINARY_DIR}/precompiled.cpp)
target_precompile_headers(kelpd_precompiled PRIVATE <algorithm> <chrono> <cstdint> <expected>
                          <functional> <memory> <mutex> <optional> <string> <string_view>
                          <vector>)
function(kelpd_precompiled target)
    target_precompile_headers(${target} REUSE_FROM kelpd_precompiled)
endfunction()

# Unit tests compile in batches of eight files, one compiler run each: most of a test
# file's cost is the test framework's headers and templates, which a batch parses and
# instantiates once. Each test file opens its room's namespace as ROOM::KELPD_TEST_FILE,
# a name that stands for a namespace of that file alone, so the helpers of two files in
# one batch never meet.
function(kelpd_batched target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
                                               UNITY_BUILD_UNIQUE_ID KELPD_TEST_FILE)
endfunction()

include(GoogleTest)

# One subsystem folder is one static library. Sources are the folder's *.cpp files;
# files ending in _test.cpp are its unit tests, built into one test executable.
function(kelpd_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(sources ${all_sources})
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

    if(sources)
        add_library(kelpd_${name} STATIC ${sources})
        kelpd_precompiled(kelpd_${name})
        set(scope PUBLIC)
    else()
        add_library(kelpd_${name} INTERFACE)  # a subsystem not yet written
        set(scope INTERFACE)
    endif()
    target_include_directories(kelpd_${name} ${scope} ${CMAKE_SOURCE_DIR}/src ${KELPD_GENERATED_DIR})
    target_link_libraries(kelpd_${name} ${scope} Threads::Threads)
    foreach(dep ${ARG_DEPENDS})
        target_link_libraries(kelpd_${name} ${scope} kelpd_${dep})
    endforeach()

    if(KELPD_TESTS AND tests)
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE kelpd_${name} kelpd_testing GTest::gmock_main)
        kelpd_batched(${name}_tests)
        # One CTest test per case (ctest -R Suite.Case). The cases are listed when ctest
        # runs, not at build time: the armhf binaries need qemu, and TSan ones ASLR off.
        gtest_discover_tests(${name}_tests
            DISCOVERY_MODE PRE_TEST
            NO_PRETTY_VALUES
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS unit ENVIRONMENT "KELPD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    endif()
endfunction()
