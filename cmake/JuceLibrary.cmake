# Compiles the JUCE modules once into the static library `quelvo_juce`, which the
# application, the tests, the benchmarks and the fuzz targets all link.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE leaves out its bundled codecs and image libraries.
pkg_check_modules(QUELVO_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

set(QUELVO_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_graphics juce_gui_basics juce_gui_extra juce_opengl
    juce_audio_basics juce_audio_devices juce_audio_formats
    juce_audio_processors juce_audio_utils juce_osc)

# QUELVO_JUCE_LIBRARY names the quelvo_juce archive of another build folder of the
# same build type and options, linked as it is instead of compiling JUCE again (the
# fuzz build that scripts/test.sh only builds links the test build's).
set(QUELVO_JUCE_LIBRARY "" CACHE FILEPATH "A quelvo_juce archive to link instead of building JUCE")

if(QUELVO_JUCE_LIBRARY)
    add_library(quelvo_juce INTERFACE)
    set(juce_scope INTERFACE)
    # What the JUCE modules link on Linux.
    target_link_libraries(quelvo_juce INTERFACE "${QUELVO_JUCE_LIBRARY}" GL asound freetype rt dl pthread)
else()
    add_library(quelvo_juce STATIC)
    set(juce_scope PUBLIC)
    # The Linux window's refresh timer sleeps while the window has nothing to do
    # (cmake/juce-patches/).
    include("${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake")

    # At start-up JUCE sets the soft and the hard limit of open files both to 8192 when
    # the soft one is lower, which lowers a higher hard limit for the rest of the
    # process (and for every child it starts). JUCE's own knob leaves both alone here
    # (its loop runs from this number down while above 256, so none); its first try,
    # both limits unlimited, is refused by Linux. The program raises the soft limit to
    # the hard one itself (raiseOpenFileLimit).
    get_target_property(quelvoJuceCoreUnit juce::juce_core INTERFACE_SOURCES)
    list(FILTER quelvoJuceCoreUnit INCLUDE REGEX "/juce_core/juce_core\\.cpp$")
    set_property(SOURCE ${quelvoJuceCoreUnit} APPEND PROPERTY COMPILE_DEFINITIONS JUCE_PREFERRED_MAX_FILE_HANDLES=0)
endif()

foreach(module IN LISTS QUELVO_JUCE_MODULES)
    if(NOT QUELVO_JUCE_LIBRARY)
        target_link_libraries(quelvo_juce PRIVATE juce::${module})
    endif()
    # The module targets are interface libraries: hand their include folders and
    # definitions on to everything that links us, but not their sources.
    target_include_directories(quelvo_juce SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(quelvo_juce INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

# JUCE's JACK back-end is left out: the program registers only its own JACK device
# type (JackAudio::createDeviceType), under the same type name "JACK".
target_compile_definitions(quelvo_juce ${juce_scope}
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(quelvo_juce ${juce_scope} PkgConfig::QUELVO_CODECS)

# Web requests (the update check) go through libcurl: without it JUCE's URL speaks
# only plain HTTP on Linux.
pkg_check_modules(QUELVO_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(quelvo_juce ${juce_scope} PkgConfig::QUELVO_CURL)
# JUCE's module sources are not ours: no warnings from them.
if(NOT QUELVO_JUCE_LIBRARY)
    target_compile_options(quelvo_juce PRIVATE -w)
endif()

# FFmpeg reads the audio formats JUCE cannot read on Linux (".m4a", ".mp4") and
# video; linked beside JUCE so that every program and fuzz target has it.
pkg_check_modules(QUELVO_FFMPEG REQUIRED IMPORTED_TARGET
    libavformat libavcodec libswresample libswscale libavutil)
target_link_libraries(quelvo_juce ${juce_scope} PkgConfig::QUELVO_FFMPEG)
