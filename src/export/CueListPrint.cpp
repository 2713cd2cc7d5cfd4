#include "export/CueListPrint.h"

#include "export/ExportItemTiming.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
const char* const headTemplate = "\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>[title]</title>\n<style>\n"
                                 "@media print { * { -webkit-print-color-adjust: exact !important; } }\n"
                                 "table { border-collapse: collapse; width: 90%; margin: 20px auto; font-family:  Verdana, Arial, Helvetica, sans-serif; }\n"
                                 "th, td { border: 1px solid black; padding: 8px; text-align: left; }\n"
                                 "th { background-color: #f2f2f2; }\n"
                                 "h1 { text-align: center; font-family:  Verdana, Arial, Helvetica, sans-serif; }\n"
                                 "</style>\n</head>\n<body>\n<h1>[title]</h1>\n<table>\n<thead>\n"
                                 "<tr><th>Track</th><th>Time</th><th>Duration</th><th>Name</th></tr>\n</thead>\n<tbody>\n";
const char* const tail = "\n</tbody>\n</table>\n</body>\n</html>\n";

/** White on dark colours, black on light ones; an unreadable colour reads as black. */
juce::String textColourFor (const juce::String& colourText)
{
    const auto argb = (juce::uint32) colourText.getHexValue64();
    const float r = (float) ((argb >> 16) & 0xff) / 255.0f, g = (float) ((argb >> 8) & 0xff) / 255.0f, b = (float) (argb & 0xff) / 255.0f;
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) < 0.5f ? "ffffff" : "000000";
}

/** The colour without its alpha digits, or empty unless that is six hexadecimal digits. */
juce::String backgroundFor (const juce::String& colourText)
{
    const auto rgb = colourText.substring (2, 8);
    return rgb.length() == 6 && rgb.containsOnly ("0123456789abcdefABCDEF") ? rgb : juce::String();
}

juce::String cell (const juce::String& colourText, const juce::String& text)
{
    return "<td style=\"color: #" + textColourFor (colourText) + "; background-color: #" + backgroundFor (colourText) + ";\" >"
           + htmlEscaped (text) + "</td> \n";
}

struct Entry
{
    double start;
    juce::String html;
};

void addCueListRows (const ExportJob& job, const ExportRow& row, std::vector<Entry>& entries)
{
    const int code = row.getActionCode();

    if (! row.enabled || (code != 0 && code != 5))
        return;

    const auto trackColour = row.trackNode[IDs::color].toString();
    const auto trackCell = cell (trackColour, row.trackNode[IDs::name].toString());
    const TicksToSeconds secs = [&job] (int ticks, int setIndex) { return job.secs (ticks, setIndex); };

    for (const auto& contentSet : row.trackNode.getChildWithName (IDs::contentSets))
    {
        const int setIndex = readStoredInt (contentSet[IDs::setIndex], 0);

        for (const auto& item : contentSet)
        {
            const auto copy = makeExportCopy (job, item);
            if (! copy.isValid())
                continue;

            const double start = itemStartSeconds (copy, setIndex, secs);
            juce::String html ("<tr> \n");
            html << trackCell << "<td>" << formatTime (start, true) << "</td> \n"
                 << "<td>" << (code == 5 ? formatTime (itemEndSeconds (copy, setIndex, secs) - start, true) : juce::String (" - ")) << "</td> \n"
                 << cell (copy[IDs::color].toString(), copy[IDs::name].toString()) << "</tr> \n";
            entries.push_back ({ start, html });
        }
    }
}
} // namespace

juce::String htmlEscaped (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&#39;");
}

juce::String buildCueListHtml (const ExportJob& job, const juce::String& title)
{
    std::vector<Entry> entries;
    job.forEachRow ([&] (const ExportRow& row) { addCueListRows (job, row, entries); });
    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.start < b.start; });

    juce::MemoryOutputStream out;
    out << juce::String (headTemplate).replace ("[title]", htmlEscaped (title));
    for (auto& e : entries)
        out << e.html;
    out << tail;
    return out.toUTF8();
}

juce::String renderHtmlToPdf (const juce::String& html, const juce::File& pdf, int timeoutMs)
{
    if (! pdf.getParentDirectory().createDirectory())
        return "The folder " + pdf.getParentDirectory().getFullPathName() + " could not be made.";

    juce::TemporaryFile page (pdf, juce::TemporaryFile::useHiddenFile);
    const auto input = page.getFile().withFileExtension ("html");
    const auto output = page.getFile().withFileExtension ("pdf");

    if (! input.replaceWithText (html, false, false, "\n"))
        return "The page could not be written to " + input.getFullPathName() + ".";

    juce::ChildProcess renderer;
    const juce::StringArray command { "/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "wkhtmltopdf", "--quiet", "--disable-javascript",
                                      "--disable-local-file-access", "--allow", input.getParentDirectory().getFullPathName(),
                                      "--encoding", "UTF-8", "-T", "20pt", "-B", "20pt", "-L", "10pt", "-R", "10pt",
                                      input.getFullPathName(), output.getFullPathName() };
    juce::String error;

    if (! renderer.start (command, juce::ChildProcess::wantStdErr))
        error = "wkhtmltopdf could not be started.";
    else if (! renderer.waitForProcessToFinish (timeoutMs))
    {
        renderer.kill();
        error = "wkhtmltopdf did not finish in time.";
    }
    else if (renderer.getExitCode() != 0 || ! output.existsAsFile())
        error = "wkhtmltopdf failed: " + renderer.readAllProcessOutput().trim();
    else if (! output.moveFileTo (pdf))
        error = "The PDF could not be written to " + pdf.getFullPathName() + ".";

    input.deleteFile();
    output.deleteFile();
    return error;
}
