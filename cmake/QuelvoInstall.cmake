# Installing the program, and its Debian package.
#
# Under the prefix:
#   lib/quelvo-director/        the program's own folder: the executable and the JACK
#                               probe
#   share/quelvo-director/      its data, the same on every architecture: Resources/
#                               and Contents/ (the browser client), which the program
#                               finds from its real file's place (ProgramFiles)
#   bin/quelvo-director         a small launcher that starts the executable
#   share/applications, share/metainfo, share/mime/packages, share/icons/hicolor
#                               the desktop's entry, catalogue record, project file
#                               type and icons
#   share/man/man1, share/doc/quelvo-director
#                               the manual page, the copyright and changelog
#
# `cmake --install` never builds: build the program first (scripts/package.sh
# builds it and makes the package). CPack then runs no build of its own either:
# the whole test build would otherwise be built for a package made from it.

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUELVO_INSTALL_PROGRAM_DIR "lib/quelvo-director")
set(QUELVO_INSTALL_DATA_DIR "share/quelvo-director")
# The desktop entry is named after the AppStream id, as the catalogue expects.
set(QUELVO_APPSTREAM_ID "org.quelvo.director")
set(QUELVO_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(QUELVO_PACKAGE_NAME "quelvo-director")

find_program(QUELVO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QUELVO_GZIP gzip REQUIRED)

# The PNG icons and the compressed manual page and changelog, made from their
# sources when these change.
set(quelvo_desktop_files "")
foreach(size 48 128 256)
    set(png "${CMAKE_BINARY_DIR}/icons/${size}x${size}/quelvo-director.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/${size}x${size}"
        COMMAND ${QUELVO_RSVG_CONVERT} --width=${size} --height=${size} --format=png
                --output "${png}" "${PROJECT_SOURCE_DIR}/Resources/quelvo-director.svg"
        DEPENDS "${PROJECT_SOURCE_DIR}/Resources/quelvo-director.svg"
        VERBATIM)
    list(APPEND quelvo_desktop_files "${png}")
    install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()

# gzip -n: no name or time stamp inside, so the same sources give the same bytes.
foreach(source quelvo-director.1 changelog)
    set(compressed "${CMAKE_BINARY_DIR}/packaging/${source}.gz")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
        COMMAND ${QUELVO_GZIP} -9 -n -c "${QUELVO_PACKAGING_DIR}/${source}" > "${compressed}"
        DEPENDS "${QUELVO_PACKAGING_DIR}/${source}"
        VERBATIM)
    list(APPEND quelvo_desktop_files "${compressed}")
endforeach()

add_custom_target(quelvo_desktop_files DEPENDS ${quelvo_desktop_files})
add_dependencies(QuelvoDirector quelvo_desktop_files)

# The program's own folder, and its data.
install(TARGETS QuelvoDirector quelvo-jack-probe RUNTIME DESTINATION "${QUELVO_INSTALL_PROGRAM_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/Resources/Licenses.html" "${PROJECT_SOURCE_DIR}/Resources/quelvo-director.svg"
        DESTINATION "${QUELVO_INSTALL_DATA_DIR}/Resources")
# Whatever browser client the build placed beside the program; none is no error (a
# browser then sees the not-found page).
install(DIRECTORY "$<TARGET_FILE_DIR:QuelvoDirector>/Contents" DESTINATION "${QUELVO_INSTALL_DATA_DIR}" OPTIONAL)

# The launcher: a script that starts the executable under its own prefix, so the
# installed tree can move. (Not a link: the package's Installed-Size counts a link's
# target as if it were a second copy of the program.)
get_target_property(quelvo_program_name QuelvoDirector OUTPUT_NAME)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
# (A link left there by an older build would be written through.)
file(REMOVE "${CMAKE_BINARY_DIR}/packaging/quelvo-director")
file(WRITE "${CMAKE_BINARY_DIR}/packaging/quelvo-director"
     "#!/bin/sh\n"
     "# Starts Quelvo Director from the program folder under this launcher's prefix.\n"
     "exec \"$(dirname \"$(readlink -f \"$0\")\")/../${QUELVO_INSTALL_PROGRAM_DIR}/${quelvo_program_name}\" \"$@\"\n")
install(PROGRAMS "${CMAKE_BINARY_DIR}/packaging/quelvo-director" DESTINATION bin)

# The desktop's files.
install(FILES "${QUELVO_PACKAGING_DIR}/${QUELVO_APPSTREAM_ID}.desktop" DESTINATION share/applications)
install(FILES "${QUELVO_PACKAGING_DIR}/org.quelvo.director.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${QUELVO_PACKAGING_DIR}/quelvo-director.xml" DESTINATION share/mime/packages)
install(FILES "${PROJECT_SOURCE_DIR}/Resources/quelvo-director.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${QUELVO_PACKAGING_DIR}/application-x-quelvo-project.svg"
        DESTINATION share/icons/hicolor/scalable/mimetypes)
install(FILES "${CMAKE_BINARY_DIR}/packaging/quelvo-director.1.gz" DESTINATION share/man/man1)
install(FILES "${QUELVO_PACKAGING_DIR}/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "share/doc/${QUELVO_PACKAGE_NAME}")

#==============================================================================
# The Debian package: cpack -G DEB in a configured build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${QUELVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quelvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show control for live productions")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quelvo Director developers <director@quelvo.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quelvo.org/director")
# The libraries the program links, as dpkg-shlibdeps finds them, and the X libraries
# the toolkit loads at start-up, which it cannot find.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
# Loaded at run time, when present: the JACK library (by the program and its probe),
# wkhtmltopdf for the printed cue list, xdg-open for the desktop's PDF viewer and
# web browser. A JACK server is only suggested: a desktop that runs PipeWire has one
# in its JACK layer, and the program also plays on ALSA.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, wkhtmltopdf, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description below the summary (CPack indents its lines and marks the
# empty one as Debian asks).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quelvo Director plays and controls a live show. An operator builds a project
of up to 256 sets, one per song, scene or segment, each with a timeline of
tracks, and plays it on its own clock or chasing LTC, MIDI timecode, Art-Net
timecode or a TCNet deck.

It plays audio clips, the click and the sound of videos on JACK or ALSA, fires
MIDI, OSC and lighting-console triggers, generates timecode, cuts video
switchers, shows video and stills, and keeps browser clients up to date with
the show through a built-in web server.")
include(CPack)
