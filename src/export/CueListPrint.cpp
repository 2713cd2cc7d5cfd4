/*
 * Builds a printable HTML table of an export's cues and turns such a page into a PDF by running
 * wkhtmltopdf. Building first walks the job's rows into a flat list of entries, which refer by
 * index or offset to shared stores of escaped names, cell openings and track cells. The entries
 * are then put in order of start and written into one buffer whose size was bounded beforehand.
 * The cursor that writes does not check for room, so whatever is added to a line has to be covered
 * by that bound. Rendering takes finished HTML and reports a failure as text.
 */
#include "export/CueListPrint.h"

#include "export/ExportItemTiming.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "tracks/ContentBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
const char* textColourFor (const juce::String& colourText)
{
    // The low 24 bits hold red, green and blue: ff336699 gives 0x33, 0x66 and 0x99, and the
    // leading two digits play no part.
    const auto argb = (juce::uint32) colourText.getHexValue64();
    const float r = (float) ((argb >> 16) & 0xff) / 255.0f, g = (float) ((argb >> 8) & 0xff) / 255.0f, b = (float) (argb & 0xff) / 255.0f;
    // Perceived brightness from weighted squares; the weights add up to 1. Pure red gives about
    // 0.49 and gets white text, pure green about 0.83 and gets black.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) < 0.5f ? "ffffff" : "000000";
}

/** The colour without its alpha digits, or empty unless that is six hexadecimal digits. */
juce::String backgroundFor (const juce::String& colourText)
{
    // Characters 2 to 7, so ff336699 gives 336699. The digit test keeps quotes and semicolons from
    // ending the style attribute early.
    const auto rgb = colourText.substring (2, 8);
    return rgb.length() == 6 && rgb.containsOnly ("0123456789abcdefABCDEF") ? rgb : juce::String();
}

/** Writes into a buffer already large enough. */
struct Cursor
{
    char* p;

    Cursor& operator+= (char c) { *p++ = c; return *this; }
    Cursor& operator+= (const char* text) { return append (text, std::strlen (text)); }
    Cursor& operator+= (const std::string& text) { return append (text.data(), text.size()); }

    // Neither checks the room left nor writes a terminator; the caller counts the bytes
    // beforehand.
    Cursor& append (const char* bytes, size_t count)
    {
        std::memcpy (p, bytes, count);
        p += count;
        return *this;
    }

    void appendTime (double seconds) { p = writeFormattedTime (p, seconds, true); }
};

// Goes byte by byte through the UTF-8 text. The five escaped characters are ASCII and cannot occur
// inside a multi-byte sequence, so other bytes are copied as they are.
template <typename Out>
void appendEscaped (Out& out, const juce::String& text)
{
    for (auto* c = text.toRawUTF8(); *c != 0; ++c)
    {
        switch (*c)
        {
            case '&':  out += "&amp;"; break;
            case '<':  out += "&lt;"; break;
            case '>':  out += "&gt;"; break;
            case '"':  out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:   out += *c; break;
        }
    }
}

/** The openings of table cells in the colours met so far. Items of a track mostly
    share one colour: a colour like the last one takes its opening. */
class CellStyles
{
public:
    /** No opening is longer. */
    static constexpr size_t maxSize = 64;

    // Compares with the last colour only: red, red, blue, red gives the indexes 0, 0, 1, 2.
    // Callers keep the index because a reference into the vector may not survive a later
    // push_back.
    size_t indexOf (const juce::String& colourText)
    {
        // The test for an empty list covers a first colour that is empty text: it equals the
        // initial lastColour, and size() - 1 would wrap around.
        if (styles.empty() || colourText != lastColour)
        {
            lastColour = colourText;
            const auto background = backgroundFor (colourText);
            // The fixed text has 44 bytes and the two colours at most 12, so an opening takes up
            // to 56 bytes. Text added here must keep it within maxSize, on which the buffer bound
            // rests.
            std::string style ("<td style=\"color: #");
            style += textColourFor (colourText);
            style += "; background-color: #";
            style.append (background.toRawUTF8(), background.getNumBytesAsUTF8());
            style += ";\" >";
            styles.push_back (std::move (style));
        }

        return styles.size() - 1;
    }

    const std::string& operator[] (size_t index) const { return styles[index]; }

private:
    juce::String lastColour;
    std::vector<std::string> styles;
};

/** One line of the table: an item of a row, placed on the timeline, and where its
    escaped name lies in the text of all names. */
struct Entry
{
    // In seconds; the duration is 0 when span is false.
    double start, duration;
    unsigned row, style;
    // Offsets in bytes rather than a pointer, because the text of all names may move in memory
    // while it grows.
    size_t nameStart, nameLength;
    bool span;
};

// Adds nothing for a disabled row or for an action code other than 0 and 5; only code 5 gives
// entries with a duration. The entry keeps just rowIndex, so it must be the row's position in the
// caller's list.
void addCueListEntries (const ExportJob& job, const ExportRow& row, unsigned rowIndex, CellStyles& styles,
                        std::vector<Entry>& entries, std::string& names)
{
    const int code = row.getActionCode();

    if (! row.enabled || (code != 0 && code != 5))
        return;

    forEachExportedItem (job, row.trackNode, -1, [&] (const ExportedItem& placed)
    {
        const double start = placed.start();
        // Taken before the name is appended, so the growth afterwards is the escaped length: A&B
        // added at size 10 gives nameStart 10 and nameLength 7.
        const auto nameStart = names.size();
        appendEscaped (names, placed[IDs::name].toString());
        entries.push_back ({ start, code == 5 ? placed.end() - start : 0.0, rowIndex,
                             (unsigned) styles.indexOf (placed[IDs::color].toString()), nameStart,
                             names.size() - nameStart, code == 5 });
    });
}
} // namespace

juce::String htmlEscaped (const juce::String& text)
{
    std::string out;
    appendEscaped (out, text);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String buildCueListHtml (const ExportJob& job, const juce::String& title)
{
    std::vector<const ExportRow*> rows;
    std::vector<Entry> entries;
    std::string names;
    CellStyles styles;
    size_t numItems = 0;
    // Counts items of disabled rows and filtered sets too. The number only sizes the reservations,
    // so counting too many does no harm.
    job.forEachRow ([&numItems] (const ExportRow& row)
    {
        for (const auto& contentSet : row.trackNode.getChildWithName (IDs::contentSets))
            numItems += (size_t) contentSet.getNumChildren();
    });
    entries.reserve (numItems);
    names.reserve (16 * numItems);
    job.forEachRow ([&] (const ExportRow& row)
    {
        // The size before push_back is this row's index. Rows without entries are pushed as well,
        // which keeps the numbering in step.
        addCueListEntries (job, row, (unsigned) rows.size(), styles, entries, names);
        rows.push_back (&row);
    });

    // By start, items of equal starts in row and node order.
    std::vector<std::pair<double, unsigned>> order (entries.size());
    for (unsigned i = 0; i < order.size(); ++i)
        order[i] = { entries[i].start, i };
    // Only the starts are compared, so stability decides ties: starts 4, 2, 4 give the indexes 1,
    // 0, 2.
    std::stable_sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // Each track's cell is made once.
    std::vector<std::string> trackCells (rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
    {
        // May add openings, which leaves the indexes already stored in the entries valid.
        trackCells[r] = styles[styles.indexOf (rows[r]->trackNode[IDs::color].toString())];
        appendEscaped (trackCells[r], rows[r]->trackNode[IDs::name].toString());
        trackCells[r] += "</td> \n";
    }

    // The document is written once, into room for its longest form.
    const auto head = juce::String (headTemplate).replace ("[title]", htmlEscaped (title));
    // The tags of one line come to 42 bytes, or 45 with the dash for a missing duration, which
    // fits in the 64. Check this again when the literals in the writing loop change.
    constexpr size_t fixedPerLine = 64 + 2 * maxFormattedTimeLength + CellStyles::maxSize;
    // The names count once as a whole, since each entry writes its own stretch once; the 1 is for
    // the terminating zero.
    auto bound = head.getNumBytesAsUTF8() + std::strlen (tail) + names.size() + 1;
    for (auto& e : entries)
        bound += fixedPerLine + trackCells[e.row].size();

    juce::String document;
    document.preallocateBytes (bound);
    // The address is taken after the preallocation. Changing the string before the last byte is
    // written could move its storage away from the cursor.
    Cursor out { document.getCharPointer().getAddress() };
    out.append (head.toRawUTF8(), head.getNumBytesAsUTF8());

    for (const auto& [start, index] : order)
    {
        const auto& e = entries[index];
        out += "<tr> \n";
        out += trackCells[e.row];
        out += "<td>";
        out.appendTime (e.start);
        out += "</td> \n<td>";
        if (e.span)
            out.appendTime (e.duration);
        else
            out += " - ";
        out += "</td> \n";
        out += styles[e.style];
        out.append (names.data() + e.nameStart, e.nameLength);
        out += "</td> \n</tr> \n";
    }

    out += tail;
    // The string's end is found by its zero byte, so the document is not valid text before this.
    out += '\0';
    return document;
}

// Page and PDF are made beside the target and the PDF is moved over it last, so a failed rendering
// leaves an existing PDF untouched.
juce::String renderHtmlToPdf (const juce::String& html, const juce::File& pdf, int timeoutMs)
{
    if (! pdf.getParentDirectory().createDirectory())
        return "The folder " + pdf.getParentDirectory().getFullPathName() + " could not be made.";

    juce::TemporaryFile page (pdf, juce::TemporaryFile::useHiddenFile);
    const auto input = page.getFile().withFileExtension ("html");
    const auto output = page.getFile().withFileExtension ("pdf");

    // Written as UTF-8 without a byte-order mark, matching the encoding option of the command.
    if (! input.replaceWithText (html, false, false, "\n"))
        return "The page could not be written to " + input.getFullPathName() + ".";

    juce::ChildProcess renderer;
    // Passed as a list, so paths with blanks need no quoting. The offscreen platform lets Qt run
    // without a display, and the page's folder is the one exception to the switched-off local file
    // access.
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

    // TemporaryFile deletes just the path it chose itself, so the derived html file has to go
    // here. After a successful move there is no output left to delete.
    input.deleteFile();
    output.deleteFile();
    return error;
}
