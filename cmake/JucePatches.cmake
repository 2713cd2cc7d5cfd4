# Applies the patches in cmake/juce-patches/ to build copies of Debian's JUCE module
# files; the README says which patches there are and why. Each patch is a unified
# diff against JUCE's own tree (a/modules/<module>/<file>), applied in name order
# with `patch --fuzz=0`: a patch that does not apply as written (another JUCE
# version) stops the configure, loudly, rather than building unpatched.
#
# Only the files a patch touches are copied, with their lines ended in LF as
# CMake reads them, together with the module's unit (<module>.cpp), which
# includes them by paths relative to itself: the copy's own folder is searched
# first, so the unit finds the patched copies there, and every other file of the
# module in Debian's folder (-iquote). The copies are rewritten only when their
# text changes, so a configure that changes nothing recompiles nothing.

find_program(QUELVO_PATCH_PROGRAM patch)
if(NOT QUELVO_PATCH_PROGRAM)
    message(FATAL_ERROR "JUCE patches: the program `patch` is missing (Debian package patch, "
                        "installed by scripts/install-deps.sh).")
endif()

file(GLOB quelvoJucePatches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch")
list(SORT quelvoJucePatches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quelvoJucePatches})

get_target_property(quelvoJuceCoreSources juce::juce_core INTERFACE_SOURCES)
list(FILTER quelvoJuceCoreSources INCLUDE REGEX "/juce_core/juce_core\\.cpp$")
get_filename_component(quelvoJuceModulesDir "${quelvoJuceCoreSources}" DIRECTORY)
get_filename_component(quelvoJuceModulesDir "${quelvoJuceModulesDir}" DIRECTORY)

set(quelvoJuceCopyDir "${CMAKE_BINARY_DIR}/juce_patched")
set(quelvoJuceStageDir "${CMAKE_BINARY_DIR}/juce_patched.stage")
file(REMOVE_RECURSE "${quelvoJuceStageDir}")

# The files the patches touch ("+++ b/modules/<module>/<file>"), and their modules.
set(quelvoJucePatchedFiles "")
foreach(patchFile IN LISTS quelvoJucePatches)
    file(STRINGS "${patchFile}" targets REGEX "^\\+\\+\\+ b/modules/")
    if(NOT targets)
        message(FATAL_ERROR "JUCE patch ${patchFile}: no file of modules/ is patched")
    endif()
    foreach(target IN LISTS targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/(modules/[^\t ]+).*$" "\\1" target "${target}")
        list(APPEND quelvoJucePatchedFiles "${target}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES quelvoJucePatchedFiles)

set(quelvoJucePatchedModules "")
foreach(target IN LISTS quelvoJucePatchedFiles)
    string(REGEX REPLACE "^modules/([^/]+)/.*$" "\\1" module "${target}")
    list(APPEND quelvoJucePatchedModules "${module}")
endforeach()
list(REMOVE_DUPLICATES quelvoJucePatchedModules)

set(quelvoJuceCopies "${quelvoJucePatchedFiles}")
foreach(module IN LISTS quelvoJucePatchedModules)
    list(APPEND quelvoJuceCopies "modules/${module}/${module}.cpp")
endforeach()

foreach(copy IN LISTS quelvoJuceCopies)
    string(REGEX REPLACE "^modules/" "" installed "${copy}")
    set(installed "${quelvoJuceModulesDir}/${installed}")
    if(NOT EXISTS "${installed}")
        message(FATAL_ERROR "JUCE patches: ${installed} is missing (JUCE ${JUCE_VERSION} differs from 7.0.5?)")
    endif()
    file(READ "${installed}" text)
    file(WRITE "${quelvoJuceStageDir}/${copy}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")
endforeach()

foreach(patchFile IN LISTS quelvoJucePatches)
    execute_process(
        COMMAND "${QUELVO_PATCH_PROGRAM}" -p1 --fuzz=0 --batch --forward --no-backup-if-mismatch
                --reject-file=- -d "${quelvoJuceStageDir}" -i "${patchFile}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "JUCE patch ${patchFile} does not apply to JUCE ${JUCE_VERSION} "
                            "in ${quelvoJuceModulesDir} (the patches are made for JUCE 7.0.5):\n${output}")
    endif()
endforeach()

# Copies no patch touches any more go.
file(GLOB_RECURSE previousCopies RELATIVE "${quelvoJuceCopyDir}" "${quelvoJuceCopyDir}/*")
foreach(copy IN LISTS previousCopies)
    if(NOT copy IN_LIST quelvoJuceCopies)
        file(REMOVE "${quelvoJuceCopyDir}/${copy}")
    endif()
endforeach()

foreach(copy IN LISTS quelvoJuceCopies)
    get_filename_component(folder "${quelvoJuceCopyDir}/${copy}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${quelvoJuceStageDir}/${copy}" "${quelvoJuceCopyDir}/${copy}" ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${quelvoJuceStageDir}")

# Each patched module compiles its unit's copy instead of Debian's.
foreach(module IN LISTS quelvoJucePatchedModules)
    set(unit "${quelvoJuceCopyDir}/modules/${module}/${module}.cpp")
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^.*/${module}/${module}\\.cpp$" "${unit}")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${sources}")
    set_property(SOURCE "${unit}" APPEND PROPERTY COMPILE_OPTIONS "-iquote${quelvoJuceModulesDir}/${module}")
endforeach()
