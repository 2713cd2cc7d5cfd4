# JUCE 7.0.5's Linux window runs a timer at the display's refresh rate (100 Hz where
# the display tells none) for as long as the window exists, only to hand deferred
# repaints and vertical blanks on; an idle program then wakes the toolkit's timer
# thread and the message thread more than a hundred times a second. The module
# compiled here is patched so that the timer runs only while the window has work:
# a repaint waiting, paints in flight, vertical-blank listeners attached; the
# back-buffer image is released by one wake-up after its last use. A repaint and a
# newly attached listener start the timer again.
#
# JUCE releases the image 3 s after its last use; a new image is a new shared-memory
# segment whose every page faults in again as it is first drawn (in a virtual
# machine, a fifth of the message thread's time in the first 2 s of a play that began
# after a short stop). The image is kept for 60 s instead: a window in use draws
# into memory it already has, an idle one still gives it back.
#
# The patched files are copies in the build folder; the module's .cpp is copied
# with its includes pointing back at Debian's sources, so that every other file is
# the installed one. Each replacement must match the installed text exactly once:
# another JUCE version fails here, loudly, rather than building unpatched.

get_target_property(quelvoJuceGuiSources juce::juce_gui_basics INTERFACE_SOURCES)
list(FILTER quelvoJuceGuiSources INCLUDE REGEX "juce_gui_basics\\.cpp$")
get_filename_component(quelvoJuceGuiDir "${quelvoJuceGuiSources}" DIRECTORY)
set(quelvoJucePatchDir "${CMAKE_BINARY_DIR}/juce_patched/juce_gui_basics")

# quelvo_juce_write_patched(<name> <variable>): the build folder's copy <name>,
# rewritten only when its text changes.
function(quelvo_juce_write_patched name variable)
    file(WRITE "${quelvoJucePatchDir}/${name}.new" "${${variable}}")
    file(COPY_FILE "${quelvoJucePatchDir}/${name}.new" "${quelvoJucePatchDir}/${name}" ONLY_IF_DIFFERENT)
    file(REMOVE "${quelvoJucePatchDir}/${name}.new")
endfunction()

# quelvo_juce_patch_text(<variable> <old> <new>): replaces the one occurrence of
# <old> in <variable>; anything but exactly one occurrence stops the configure.
function(quelvo_juce_patch_text variable old new)
    string(FIND "${${variable}}" "${old}" first)
    string(FIND "${${variable}}" "${old}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "JUCE patch: the text to replace is not found exactly once in ${quelvoJucePatchFile} "
                            "(JUCE ${JUCE_VERSION} differs from 7.0.5?):\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" patched "${${variable}}")
    set(${variable} "${patched}" PARENT_SCOPE)
endfunction()

# --- native/juce_linux_Windowing.cpp -------------------------------------------------
set(quelvoJucePatchFile "${quelvoJuceGuiDir}/native/juce_linux_Windowing.cpp")
file(READ "${quelvoJucePatchFile}" windowing)

quelvo_juce_patch_text(windowing
"            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)"
"            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + imageKeptMs)")

quelvo_juce_patch_text(windowing
"            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }"
"            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        wakeVBlankTimer();
    }")

quelvo_juce_patch_text(windowing
"        void repaint (Rectangle<int> area)
        {"
"        /** How long the image outlives its last use. */
        static constexpr uint32 imageKeptMs = 60000;

        /** -1 while a repaint waits or paints are in flight; else the milliseconds
            until the image is released (0: released, nothing left to do). */
        int getMillisecondsUntilIdle() const
        {
            if (! regionsNeedingRepaint.isEmpty()
                || XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) > 0)
                return -1;

            if (image.isNull())
                return 0;

            const auto now = Time::getApproximateMillisecondCounter();
            const auto due = lastTimeImageUsed + imageKeptMs + 1;
            return now >= due ? 1 : (int) (due - now);
        }

        void repaint (Rectangle<int> area)
        {")

quelvo_juce_patch_text(windowing
"        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }"
"        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        // Patched: the timer sleeps when there is nothing to do; repaint() and a
        // newly attached vertical-blank listener wake it.
        if (! vBlankListeners.isEmpty())
            return;

        const auto idleInMs = repainter != nullptr ? repainter->getMillisecondsUntilIdle() : 0;

        if (idleInMs == 0)
            vBlankManager.stopTimer();
        else if (idleInMs > 0)
            vBlankManager.startTimer (idleInMs);
    }

    void wakeVBlankTimer()
    {
        if (vBlankManager.getTimerInterval() != vBlankIntervalMs)
            updateVBlankTimer();
    }

    int vBlankIntervalMs = 0;")

# A region wider or taller than the back-buffer image makes a new one; JUCE makes it
# the region's size, so a taller region after a wide one (a playhead's column after a
# whole repaint) loses the width, and the next wide region makes another. Each new
# image is a new shared-memory segment whose pages fault in again as they are drawn.
# The new image keeps the old one's size where that is larger.
quelvo_juce_patch_text(windowing
"                    image = XWindowSystem::getInstance()->createImage (isSemiTransparentWindow,
                                                                       totalArea.getWidth(), totalArea.getHeight(),"
"                    image = XWindowSystem::getInstance()->createImage (isSemiTransparentWindow,
                                                                       jmax (image.getWidth(), totalArea.getWidth()),
                                                                       jmax (image.getHeight(), totalArea.getHeight()),")

quelvo_juce_patch_text(windowing
"            if (vBlankManager.getTimerInterval() != frequencyToUse)
                vBlankManager.startTimerHz (frequencyToUse);"
"            vBlankIntervalMs = 1000 / frequencyToUse;

            if (vBlankManager.getTimerInterval() != vBlankIntervalMs)
                vBlankManager.startTimer (vBlankIntervalMs);")

quelvo_juce_write_patched(juce_linux_Windowing.cpp windowing)

# --- windows/juce_VBlankAttachement.cpp ----------------------------------------------
set(quelvoJucePatchFile "${quelvoJuceGuiDir}/windows/juce_VBlankAttachement.cpp")
file(READ "${quelvoJucePatchFile}" attachment)

quelvo_juce_patch_text(attachment
"            peer->addVBlankListener (this);
"
"            peer->addVBlankListener (this);
            peer->repaint ({}); // patched: wakes the peer's vertical-blank timer
")

quelvo_juce_write_patched(juce_VBlankAttachement.cpp attachment)

# --- juce_gui_basics.cpp: the module's unit, including the two patched copies ------
set(quelvoJucePatchFile "${quelvoJuceGuiDir}/juce_gui_basics.cpp")
file(READ "${quelvoJucePatchFile}" guiUnit)
quelvo_juce_patch_text(guiUnit "#include \"native/juce_linux_Windowing.cpp\"" "#include \"${quelvoJucePatchDir}/juce_linux_Windowing.cpp\"")
quelvo_juce_patch_text(guiUnit "#include \"windows/juce_VBlankAttachement.cpp\"" "#include \"${quelvoJucePatchDir}/juce_VBlankAttachement.cpp\"")
# Every other include of the unit is relative to the installed module.
string(REGEX REPLACE "#include \"([^/][^\"]*)\"" "#include \"${quelvoJuceGuiDir}/\\1\"" guiUnit "${guiUnit}")
quelvo_juce_write_patched(juce_gui_basics.cpp guiUnit)

set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "${quelvoJucePatchDir}/juce_gui_basics.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${quelvoJuceGuiDir}/juce_gui_basics.cpp"
    "${quelvoJuceGuiDir}/native/juce_linux_Windowing.cpp"
    "${quelvoJuceGuiDir}/windows/juce_VBlankAttachement.cpp")

# --- juce_core: thread names ------------------------------------------------------
# Linux keeps at most 15 bytes of a thread's name and refuses a longer one whole, so a
# juce::Thread with a longer name ("digital_collector", "MetalRenderThread", ...)
# showed in top, perf and /proc under the program's name. The patched call gives the
# system the name's first 15 bytes; Thread::getThreadName() is unchanged.
get_target_property(quelvoJuceCoreSources juce::juce_core INTERFACE_SOURCES)
list(FILTER quelvoJuceCoreSources INCLUDE REGEX "juce_core\\.cpp$")
get_filename_component(quelvoJuceCoreDir "${quelvoJuceCoreSources}" DIRECTORY)
set(quelvoJucePatchDir "${CMAKE_BINARY_DIR}/juce_patched/juce_core")

set(quelvoJucePatchFile "${quelvoJuceCoreDir}/native/juce_posix_SharedCode.h")
file(READ "${quelvoJucePatchFile}" posixShared)

quelvo_juce_patch_text(posixShared
"     pthread_setname_np (pthread_self(), name.toRawUTF8());"
"     char shortName[16] {};
     std::strncpy (shortName, name.toRawUTF8(), sizeof (shortName) - 1);
     pthread_setname_np (pthread_self(), shortName);")

quelvo_juce_write_patched(juce_posix_SharedCode.h posixShared)

set(quelvoJucePatchFile "${quelvoJuceCoreDir}/juce_core.cpp")
file(READ "${quelvoJucePatchFile}" coreUnit)
quelvo_juce_patch_text(coreUnit "#include \"native/juce_posix_SharedCode.h\"" "#include \"${quelvoJucePatchDir}/juce_posix_SharedCode.h\"")
string(REGEX REPLACE "#include \"([^/][^\"]*)\"" "#include \"${quelvoJuceCoreDir}/\\1\"" coreUnit "${coreUnit}")
quelvo_juce_write_patched(juce_core.cpp coreUnit)

set_property(TARGET juce_core PROPERTY INTERFACE_SOURCES "${quelvoJucePatchDir}/juce_core.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${quelvoJuceCoreDir}/juce_core.cpp"
    "${quelvoJuceCoreDir}/native/juce_posix_SharedCode.h")

# --- juce_core: the limit of open files ---------------------------------------------
# At start-up JUCE sets the soft and the hard limit of open files both to 8192 when the
# soft one is lower, which lowers a higher hard limit for the rest of the process (and
# for every child it starts). JUCE's own knob leaves both alone here (its loop runs
# from this number down while above 256, so none); its first try, both limits
# unlimited, is refused by Linux. The program raises the soft limit to the hard one
# itself (raiseOpenFileLimit).
set_property(SOURCE "${quelvoJucePatchDir}/juce_core.cpp" APPEND PROPERTY COMPILE_DEFINITIONS JUCE_PREFERRED_MAX_FILE_HANDLES=0)
