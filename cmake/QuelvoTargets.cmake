# Helpers shared by the targets of this project.

# Warnings for our own code (JUCE's module sources are compiled without them).
add_library(quelvo_warnings INTERFACE)
target_compile_options(quelvo_warnings INTERFACE
    -Wall -Wextra -Werror=float-conversion -Wno-missing-field-initializers)

# quelvo_add_subsystem(<name> [DEPENDS lib...])
# Builds every .cpp under src/<name>/ (less those named after EXCLUDE) into the
# static library quelvo_<name>.
function(quelvo_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${name}/${excluded}")
    endforeach()
    add_library(quelvo_${name} STATIC ${sources})
    target_include_directories(quelvo_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(quelvo_${name}
        PUBLIC quelvo_juce ${ARG_DEPENDS}
        PRIVATE quelvo_warnings)
endfunction()

# quelvo_add_test_suite(<name> LIBS lib...)
# Builds every .cpp under tests/<name>/ into the test program <name>_tests,
# registered with ctest case by case.
function(quelvo_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name}_tests PRIVATE
        ${ARG_LIBS} quelvo_test_support GTest::gtest GTest::gmock quelvo_warnings)
    gtest_discover_tests(${name}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QUELVO_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
