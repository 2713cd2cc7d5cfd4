#pragma once

#include "export/ExportJob.h"

#include <functional>

/**
    The printed cue list: one HTML table row per item of the rows set to "Start" or
    "Start/End", ordered by start, rendered to a PDF that the desktop's viewer opens
    for printing. Every text is escaped for HTML and a colour enters a style only as
    six hexadecimal digits.
*/

/** The HTML document of the cue list, titled `title`. */
juce::String buildCueListHtml (const ExportJob&, const juce::String& title);

/** `& < > " '` written as entities. */
juce::String htmlEscaped (const juce::String&);

/** Renders `html` to `pdf` with the page margins of the cue list (20 pt top and
    bottom, 10 pt left and right), scripts and local file access off, through a
    temporary file renamed into place. Blocks up to `timeoutMs`; call it off the
    message thread. Returns the error, empty on success. */
juce::String renderHtmlToPdf (const juce::String& html, const juce::File& pdf, int timeoutMs);
