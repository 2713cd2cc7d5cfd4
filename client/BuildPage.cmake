# Joins the client's scripts and styles into the one self-contained page the session
# server hands to browsers (it serves files without a content type, so everything is
# inline). Run with cmake -P:
#   -DCLIENT_SOURCE_DIR=<this folder> -DPAGE=<index.html to write> [-DCOPY_TO=<folder>]
cmake_minimum_required(VERSION 3.20)

# In load order: each script reads what the ones before it define.
set(scripts
    msgpack.js frames.js timecode.js items.js state.js selectors.js connection.js
    views/dom.js views/header.js views/nownext.js views/timeline.js views/clock.js views/drawer.js views/message.js
    app.js)
set(maximumBytes 204800)

# A view registers itself when its script runs: one left out of the list above would
# be missing from the page without a word, so every script in views/ must be listed.
file(GLOB viewScripts RELATIVE "${CLIENT_SOURCE_DIR}" "${CLIENT_SOURCE_DIR}/views/*.js")
foreach(script IN LISTS viewScripts)
    if(NOT script IN_LIST scripts)
        message(FATAL_ERROR "${script} is not in the page's script list in BuildPage.cmake")
    endif()
endforeach()

file(READ "${CLIENT_SOURCE_DIR}/index.html" page)
file(READ "${CLIENT_SOURCE_DIR}/styles.css" styles)

set(joined "")
foreach(script IN LISTS scripts)
    file(READ "${CLIENT_SOURCE_DIR}/${script}" text)
    string(TOLOWER "${text}" lower)
    string(FIND "${lower}" "</script" closing)
    if(NOT closing EQUAL -1)
        message(FATAL_ERROR "${script} contains \"</script\", which would end the page's script early")
    endif()
    string(APPEND joined "// ${script}\n${text}\n")
endforeach()

string(REPLACE "/*@STYLES@*/" "${styles}" page "${page}")
string(REPLACE "/*@SCRIPTS@*/" "${joined}" page "${page}")

file(WRITE "${PAGE}" "${page}")
file(SIZE "${PAGE}" bytes)
if(bytes GREATER maximumBytes)
    message(FATAL_ERROR "The client page is ${bytes} bytes, more than ${maximumBytes}")
endif()
if(COPY_TO)
    file(MAKE_DIRECTORY "${COPY_TO}")
    file(COPY_FILE "${PAGE}" "${COPY_TO}/index.html" ONLY_IF_DIFFERENT)
endif()
