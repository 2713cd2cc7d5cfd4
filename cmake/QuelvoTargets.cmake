# Helpers shared by the targets of this project.

# Warnings for our own code (JUCE's module sources are compiled without them). In a
# batched build every source is included by the batch file, so GCC's warning about
# file-local types used by classes in headers would fire on every test fixture.
add_library(quelvo_warnings INTERFACE)
target_compile_options(quelvo_warnings INTERFACE
    -Wall -Wextra -Werror=float-conversion -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

# quelvo_add_subsystem(<name> [EXCLUDE file...])
# Builds every .cpp under src/<name>/ (less the files named after EXCLUDE) into the
# static library quelvo_<name>. Subsystems call each other in both directions, so
# the libraries carry no link order among themselves: executables link the ones
# they need as one group (quelvo_link_subsystems).
function(quelvo_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${name}/${excluded}")
    endforeach()
    if(NOT sources)
        set(stub "${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp")
        # Written only when its text changes: a configure recompiles nothing.
        file(CONFIGURE OUTPUT "${stub}" CONTENT "// ${name} has no sources yet\n")
        set(sources "${stub}")
    endif()
    add_library(quelvo_${name} STATIC ${sources})
    target_include_directories(quelvo_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(quelvo_${name} PUBLIC quelvo_juce PRIVATE quelvo_warnings)
endfunction()

# quelvo_link_subsystems(<target> <name>... [SUFFIX <suffix> [ONLY <name>...]])
# Links the named subsystem libraries (quelvo_<name><suffix>) into <target> as one
# group that the linker searches until no symbol is left unresolved. With ONLY, just
# the subsystems named there take the suffix; the others are linked as they are.
function(quelvo_link_subsystems target)
    cmake_parse_arguments(ARG "" "SUFFIX" "ONLY" ${ARGN})
    set(libs "")
    foreach(name IN LISTS ARG_UNPARSED_ARGUMENTS)
        if(NOT ARG_ONLY OR name IN_LIST ARG_ONLY)
            list(APPEND libs quelvo_${name}${ARG_SUFFIX})
        else()
            list(APPEND libs quelvo_${name})
        endif()
    endforeach()
    list(JOIN libs "," group)
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>" quelvo_juce)
endfunction()

# quelvo_note_own_copies(<program> <source>...)
# Sanitizer programs compile some of the project's sources themselves and link the
# rest from the libraries. A library batch (see QUELVO_UNITY_BUILD) that held one of
# those sources beside another the program needs would bring a second definition:
# in the libraries, such sources are batched only with sources that the same
# programs compile themselves (quelvo_batch_own_copies). A program that has every
# source of a subsystem never needs that subsystem's library.
function(quelvo_note_own_copies program)
    foreach(source IN LISTS ARGN)
        string(REGEX MATCH "src/([^/]+)/" match "${source}")
        set(subsystem "${CMAKE_MATCH_1}")
        if(NOT subsystem OR NOT TARGET quelvo_${subsystem})
            continue()
        endif()
        get_target_property(librarySources quelvo_${subsystem} SOURCES)
        set(whole TRUE)
        foreach(librarySource IN LISTS librarySources)
            if(NOT librarySource IN_LIST ARGN)
                set(whole FALSE)
                break()
            endif()
        endforeach()
        if(NOT whole)
            set_property(GLOBAL APPEND PROPERTY QUELVO_OWN_COPY_SOURCES "${source}")
            string(MAKE_C_IDENTIFIER "${source}" key)
            set_property(GLOBAL APPEND PROPERTY QUELVO_OWN_COPY_PROGRAMS_${key} "${program}")
        endif()
    endforeach()
endfunction()

# quelvo_batch_own_copies(<unbatched source>...)
# Called once every program is known. In each subsystem library that holds sources
# a sanitizer program compiles itself, the other sources keep their batches of
# CMAKE_UNITY_BUILD_BATCH_SIZE, and those sources are batched by the set of programs
# that compile them: a program then either has every source of such a batch or none.
function(quelvo_batch_own_copies)
    set(unbatched ${ARGN})
    get_property(ownCopies GLOBAL PROPERTY QUELVO_OWN_COPY_SOURCES)
    if(NOT ownCopies OR NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    foreach(subsystem IN LISTS QUELVO_SUBSYSTEMS)
        get_target_property(sources quelvo_${subsystem} SOURCES)
        set(hasCopies FALSE)
        foreach(source IN LISTS sources)
            if(source IN_LIST ownCopies)
                set(hasCopies TRUE)
                break()
            endif()
        endforeach()
        if(NOT hasCopies)
            continue()
        endif()
        set_target_properties(quelvo_${subsystem} PROPERTIES UNITY_BUILD_MODE GROUP)
        set(index 0)
        foreach(source IN LISTS sources)
            if(source IN_LIST unbatched OR NOT source MATCHES "\\.cpp$")
                continue()
            endif()
            if(source IN_LIST ownCopies)
                string(MAKE_C_IDENTIFIER "${source}" key)
                get_property(programs GLOBAL PROPERTY QUELVO_OWN_COPY_PROGRAMS_${key})
                list(REMOVE_DUPLICATES programs)
                list(SORT programs)
                string(MD5 group "${programs}")
                string(SUBSTRING "${group}" 0 12 group)
                set(group "copies_${group}")
            else()
                math(EXPR batch "${index} / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
                math(EXPR index "${index} + 1")
                set(group "batch_${batch}")
            endif()
            set_source_files_properties("${source}" DIRECTORY "${PROJECT_SOURCE_DIR}/src"
                PROPERTIES UNITY_GROUP "${group}")
        endforeach()
    endforeach()
endfunction()

# quelvo_discover_locked_tests(<target> <prefix> <environment>)
# Registers the cases of a test program case by case. Cases that bind a fixed port
# are registered apart and hold that port's ctest resource lock, so no two of them
# (from any program) run at once; the suite name's start tells the port (see
# QUELVO_PORT_LOCKS: "ArtNet" binds the Art-Net port 6454, "TcNet" the TCNet ports,
# "SwitcherLink" the switchers' ports, "SessionServer" the session server's). Cases whose suite name ends in "KeyboardTest" type into windows on the
# shared X display, where another program's window taking the keyboard focus would
# end their editing: they hold the lock "x_keyboard_focus". Cases with "Jack" in
# their name start JACK servers of their own, and some stop theirs: every server and
# client of the user shares one metadata database, whose lock a stopped server can
# hold, so they hold the lock "jack_servers". A case that starts JACK servers and also
# types into windows or binds a port ("ArtNetChaseOnJack.*") holds both locks.
#
# The cases are listed once per lock group, when the program is linked (a list needs
# no display): the build runs the lists beside its other work, where ctest would run
# them one after another before its first case.
#
# With SHARDS <n>, the cases that hold no lock run in <n> processes instead of one
# each (named <prefix><target>/<i>, split by googletest's sharding): for programs
# whose start costs more than most of their cases, as under the sanitizers. A failing
# shard's output names the failing cases.
# Suite-name prefixes of the cases that bind fixed ports, each with its lock.
set(QUELVO_PORT_LOCKS
    "ArtNet" "udp_port_6454"
    "TcNet" "udp_ports_tcnet"
    "SwitcherLink" "switcher_ports"
    "SessionServer" "session_server_ports")

function(quelvo_discover_locked_tests target prefix environment)
    cmake_parse_arguments(ARG "" "SHARDS" "" ${ARGN})
    set(portPatterns "")
    set(portGroups "")
    set(bothFilter "*KeyboardTest.*Jack*")
    set(bothLockLines "")
    string(LENGTH "${prefix}" prefixLength)
    list(LENGTH QUELVO_PORT_LOCKS portLockCount)
    math(EXPR lastPortLock "${portLockCount} - 2")
    foreach(index RANGE 0 ${lastPortLock} 2)
        math(EXPR lockIndex "${index} + 1")
        list(GET QUELVO_PORT_LOCKS ${index} suitePrefix)
        list(GET QUELVO_PORT_LOCKS ${lockIndex} lock)
        string(APPEND portPatterns "${suitePrefix}*:")
        list(APPEND portGroups "${suitePrefix}*-*Jack*" "${lock}")
        string(APPEND bothFilter ":${suitePrefix}*Jack*")
        string(APPEND bothLockLines "    if(suite MATCHES \"^${suitePrefix}\")\n        list(APPEND locks ${lock})\n    endif()\n")
    endforeach()
    set(unlocked "-${portPatterns}*KeyboardTest.*:*Jack*")
    set(groups
        "${unlocked}" ""
        ${portGroups}
        "*KeyboardTest.*-*Jack*" "x_keyboard_focus"
        "*Jack*-${portPatterns}*KeyboardTest.*" "jack_servers")
    list(LENGTH groups groupCount)
    math(EXPR lastGroup "${groupCount} - 2")
    set(firstDiscovered 0)
    if(ARG_SHARDS)
        set(firstDiscovered 2)
        math(EXPR lastShard "${ARG_SHARDS} - 1")
        foreach(shard RANGE 0 ${lastShard})
            set(name "${prefix}${target}/${shard}")
            add_test(NAME "${name}" COMMAND ${target} "--gtest_filter=${unlocked}")
            set_tests_properties("${name}" PROPERTIES ENVIRONMENT
                "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
        endforeach()
    endif()
    foreach(index RANGE ${firstDiscovered} ${lastGroup} 2)
        math(EXPR lockIndex "${index} + 1")
        list(GET groups ${index} filter)
        list(GET groups ${lockIndex} lock)
        set(lockProperty "")
        if(lock)
            set(lockProperty RESOURCE_LOCK ${lock})
        endif()
        gtest_discover_tests(${target}
            TEST_PREFIX "${prefix}"
            TEST_FILTER "${filter}"
            DISCOVERY_MODE POST_BUILD
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "${environment}" ${lockProperty})
    endforeach()

    # Cases that start JACK servers and also type into windows or bind a port hold
    # both locks. A list cannot pass through the discovery's properties, so a script
    # run after the discovery sets them on the cases it found, by their suite names.
    set(bothList ${target}_two_locks_TESTS)
    gtest_discover_tests(${target}
        TEST_PREFIX "${prefix}"
        TEST_FILTER "${bothFilter}"
        TEST_LIST ${bothList}
        DISCOVERY_MODE POST_BUILD
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${environment}")
    set(lockScript "${CMAKE_CURRENT_BINARY_DIR}/${target}_two_locks.cmake")
    file(WRITE "${lockScript}"
        "foreach(name IN LISTS ${bothList})\n"
        "    string(SUBSTRING \"\${name}\" ${prefixLength} -1 suite)\n"
        "    set(locks jack_servers)\n"
        "    if(suite MATCHES \"KeyboardTest\\\\.\")\n"
        "        list(APPEND locks x_keyboard_focus)\n"
        "    endif()\n"
        "${bothLockLines}"
        "    set_tests_properties(\"\${name}\" PROPERTIES RESOURCE_LOCK \"\${locks}\")\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lockScript}")
endfunction()

# quelvo_add_test_suite(<name> [UNREGISTERED | OWN_REGISTRATION] SUBSYSTEMS name...)
# Builds every .cpp under tests/<name>/ into the test program <name>_tests, linked
# with the named subsystems, and registers it with ctest case by case. UNREGISTERED:
# the same cases run in another program (their sanitizer copy); this one is built
# only when asked for by name, for a quick run while working on the subsystem.
# OWN_REGISTRATION: built with the others; the caller registers its cases.
function(quelvo_add_test_suite name)
    cmake_parse_arguments(ARG "UNREGISTERED;OWN_REGISTRATION" "" "SUBSYSTEMS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
    if(NOT sources)
        return()
    endif()
    set(excluded "")
    if(ARG_UNREGISTERED)
        set(excluded EXCLUDE_FROM_ALL)
    endif()
    add_executable(${name}_tests ${excluded} ${sources})
    target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    quelvo_link_subsystems(${name}_tests ${ARG_SUBSYSTEMS})
    target_link_libraries(${name}_tests PRIVATE
        quelvo_test_support GTest::gtest GTest::gmock quelvo_warnings)
    if(NOT ARG_UNREGISTERED AND NOT ARG_OWN_REGISTRATION)
        quelvo_discover_locked_tests(${name}_tests "" "QUELVO_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
endfunction()

#==============================================================================
# Sanitizer programs: AddressSanitizer and UndefinedBehaviorSanitizer (float-to-int
# overflow included), every report fatal. They link only what they test, built a
# second time from the same sources; JUCE (quelvo_juce) stays uninstrumented.
set(QUELVO_ASAN_COMPILE_OPTIONS
    -fsanitize=address,undefined -fsanitize=float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(QUELVO_ASAN_LINK_OPTIONS -fsanitize=address,undefined)

# quelvo_add_asan_subsystem(<name>)
# quelvo_<name>_asan: the sources of quelvo_<name>, built with the sanitizers.
function(quelvo_add_asan_subsystem name)
    if(TARGET quelvo_${name}_asan)
        return()
    endif()
    get_target_property(sources quelvo_${name} SOURCES)
    add_library(quelvo_${name}_asan STATIC ${sources})
    target_include_directories(quelvo_${name}_asan PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(quelvo_${name}_asan PRIVATE ${QUELVO_ASAN_COMPILE_OPTIONS})
    target_link_libraries(quelvo_${name}_asan PUBLIC quelvo_juce PRIVATE quelvo_warnings)
    # What the library links besides the project's own (OpenSSL for the link, ...).
    get_target_property(outside quelvo_${name} INTERFACE_LINK_LIBRARIES)
    if(outside)
        list(FILTER outside EXCLUDE REGEX "^quelvo_|LINK_ONLY")
        target_link_libraries(quelvo_${name}_asan PUBLIC ${outside})
    endif()
endfunction()
