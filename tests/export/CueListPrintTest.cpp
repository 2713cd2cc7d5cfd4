#include "export/CueListPrint.h"
#include "export/ExportRun.h"

#include "model/SharedHelpers.h"
#include "../app/ScopedScriptedDialogs.h"
#include "../app/XdgOpenStandIn.h"
#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/** Two tracks whose items interleave by start; a "Start" row with a dark colour and
    a "Start/End" row with a light one; names carrying markup; a third row that is
    not listed. */
ExportJob cueListJob()
{
    // By start the items run dark 0, light 960, dark 62640, so listing them row by row would give
    // a different order. At 960 ticks a second the last one starts at 62640 / 960 = 65.25 s, the
    // 00:01:05.250 expected below.
    auto job = fixedJob();
    job.settings = juce::ValueTree (IDs::printerExporter, { { IDs::filterRegions, true } });
    addSet (job, 0, "Main", 0.0);
    // The first two digits of a colour are alpha, so ff000080 turns into #000080 on the page. The
    // third item has a broken colour while its track has a valid one, so the two cells of that row
    // must be coloured separately.
    auto dark = track (IDs::noteTrackNode, "Dark <i>track</i>", "ff000080",
                       { { 0, { item (IDs::noteNode, "first & <b>bold</b>", 0, 960, "ff000080"),
                                item (IDs::noteNode, "third 'quoted' \"name\"", 62640, 960, "ffzz0000") } } });
    auto light = track (IDs::regionTrackNode, "Light", "ffffff00",
                        { { 0, { item (IDs::regionContentNode, "second <script>x()</script>", 960, 5040, "ffffff00") } } });
    auto hidden = track (IDs::noteTrackNode, "Hidden", "ff00ff00", { { 0, { item (IDs::noteNode, "never", 0, 960, "ff00ff00") } } });
    // The number picks what a row lists: 7 shows the start and a dash, 8 shows two times, 2 leaves
    // the track out, so "never" must not turn up in the output.
    job.rowsNotesAndRegions = { row (dark, 7), row (light, 8), row (hidden, 2) };
    return job;
}

juce::File scratch (const juce::String& name)
{
    // The random part gives each call its own folder, which lets a test count the files in it and
    // delete it whole. Only the folder is created here, not the file.
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo-cuelist-" + juce::String (juce::Random().nextInt64()))
                 .getChildFile (name);
    f.getParentDirectory().createDirectory();
    return f;
}
} // namespace

TEST (CueListPrint, HtmlIsEscapedOrderedAndReadsBackWithEveryNameAsText)
{
    const auto html = buildCueListHtml (cueListJob(), "Show <&> 'live'");
    expectGolden ("cue_list.html", html);

    // A real HTML parser finds the texts whole and no element from a name.
    const auto page = scratch ("page.html");
    page.replaceWithText (html);
    juce::String out;
    // Only td and h1 text is collected, so the title and the column headings are missing from the
    // joined cells. The first printed line holds the tag names, the second the cells.
    ASSERT_EQ (run ({ "python3", "-c",
                      "import sys, html.parser\n"
                      "class P(html.parser.HTMLParser):\n"
                      "    def __init__(s): super().__init__(); s.tags=[]; s.cells=[]; s.inside=False\n"
                      "    def handle_starttag(s, t, a): s.tags.append(t); s.inside = t in ('td','h1'); s.cells.append('') if s.inside else None\n"
                      "    def handle_endtag(s, t): s.inside=False\n"
                      "    def handle_data(s, d):\n"
                      "        if s.inside: s.cells[-1] += d\n"
                      "p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                      "print(sorted(set(p.tags))); print('|'.join(p.cells))\n",
                      page.getFullPathName() }, out), 0) << out;
    // A name that got through unescaped would add i, b or script to this list.
    EXPECT_EQ (out.upToFirstOccurrenceOf ("\n", false, false), "['body', 'h1', 'head', 'html', 'meta', 'style', 'table', 'tbody', 'td', 'th', 'thead', 'title', 'tr']");
    // The h1 comes first, then four cells a row: track, two times, item name.
    EXPECT_EQ (out.fromFirstOccurrenceOf ("\n", false, false).trim(),
               "Show <&> 'live'|Dark <i>track</i>|00:00:00.000| - |first & <b>bold</b>|"
               "Light|00:00:01.000|00:00:05.250|second <script>x()</script>|"
               "Dark <i>track</i>|00:01:05.250| - |third 'quoted' \"name\"");

    // Dark colours get white text, light ones black; a colour that is no hex digits gets no background.
    EXPECT_TRUE (html.contains ("<td style=\"color: #ffffff; background-color: #000080;\" >Dark &lt;i&gt;track&lt;/i&gt;</td>"));
    EXPECT_TRUE (html.contains ("<td style=\"color: #000000; background-color: #ffff00;\" >Light</td>"));
    // The search starts at the background, so the text colour of this cell is left open.
    EXPECT_TRUE (html.contains ("background-color: #;\" >third &#39;quoted&#39; &quot;name&quot;</td>"));
    page.getParentDirectory().deleteRecursively();
}

TEST (CueListPrint, LongestEntitiesAndTimesAreWrittenWhole)
{
    // The document is written into room reserved for its longest form: names of
    // nothing but quotes and times of the largest hours must still come out whole.
    auto job = fixedJob();
    job.settings = juce::ValueTree (IDs::printerExporter, { { IDs::filterRegions, true } });
    // Tick 0 gives 0 s and any other tick -9.0e18 s, which is 2.5e15 hours: the hours alone take
    // 16 digits. The item starts at tick 0, so one row holds both a plain time and a huge one.
    job.ticksToSeconds = [] (int ticks, int) { return ticks == 0 ? 0.0 : -9.0e18; };
    addSet (job, 0, "Main", 0.0);
    // Escaping turns each pair of characters into 6 + 5 = 11, so these 1000 characters grow to
    // 5500. The text serves as project, track and item name at once.
    const auto quotes = juce::String::repeatedString ("\"'", 500);
    auto t = track (IDs::noteTrackNode, quotes, "ff000080", { { 0, { item (IDs::noteNode, quotes, 0, 960, "ff000080") } } });
    job.rowsNotesAndRegions = { row (t, 8) };

    const auto html = buildCueListHtml (job, quotes);
    const auto entities = juce::String::repeatedString ("&quot;&#39;", 500);
    const juce::String cell ("<td style=\"color: #ffffff; background-color: #000080;\" >");
    EXPECT_TRUE (html.contains ("<title>" + entities + "</title>"));
    // The expected time comes from formatTime itself, so this checks that it arrives uncut, not
    // how it is formatted.
    EXPECT_TRUE (html.contains ("<tr> \n" + cell + entities + "</td> \n<td>00:00:00.000</td> \n<td>" + formatTime (-9.0e18, true)
                                + "</td> \n" + cell + entities + "</td> \n</tr> \n\n</tbody>"));
    EXPECT_TRUE (html.endsWith ("</html>\n"));
}

TEST (CueListPrint, PdfIsA4WithTheRowsInOrderColouredCellsAndClearMargins)
{
    const auto pdf = scratch ("Show.pdf");
    // An empty result means success; gtest prints any other text when the check fails.
    ASSERT_EQ (renderHtmlToPdf (buildCueListHtml (cueListJob(), "Show"), pdf, 60000), "");
    EXPECT_EQ (pdf.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "temporary files removed";

    juce::String info, text;
    ASSERT_EQ (run ({ "pdfinfo", pdf.getFullPathName() }, info), 0) << info;
    EXPECT_TRUE (info.contains ("(A4)")) << info;
    ASSERT_EQ (run ({ "pdftotext", "-layout", pdf.getFullPathName(), "-" }, text), 0) << text;
    const int first = text.indexOf ("first & <b>bold</b>"), second = text.indexOf ("second <script>x()</script>"),
              third = text.indexOf ("third 'quoted' \"name\"");
    // indexOf gives -1 for missing text. As second and third must lie beyond a first of at least
    // 0, a missing one fails here too.
    EXPECT_TRUE (first >= 0 && first < second && second < third) << text;
    EXPECT_FALSE (text.contains ("never"));

    // 72 dpi: one pixel a point.
    const auto prefix = pdf.getSiblingFile ("page");
    juce::String ignored;
    // With -singlefile the first page goes to page.png with no page number added, the name loaded
    // below. A4 at this resolution is about 595 x 842 pixels.
    ASSERT_EQ (run ({ "pdftoppm", "-r", "72", "-png", "-singlefile", pdf.getFullPathName(), prefix.getFullPathName() }, ignored), 0);
    const auto image = juce::ImageFileFormat::loadFrom (prefix.withFileExtension ("png"));
    ASSERT_TRUE (image.isValid());
    int darkBlue = 0, yellow = 0;
    bool inkInMargins = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Each comparison adds 0 or 1. The 8-bit channels are promoted to int, so the blue
            // difference may be negative before abs; values from 113 to 143 pass.
            const auto c = image.getPixelAt (x, y);
            darkBlue += c.getRed() < 16 && c.getGreen() < 16 && std::abs (c.getBlue() - 0x80) < 16;
            yellow += c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() < 16;
            // The strips are 20 pixels high at top and bottom and 10 wide at the sides. Brightness
            // is the largest channel, so the dark blue has 128 / 255 = 0.50 and counts as ink.
            const bool margin = y < 20 || y >= image.getHeight() - 20 || x < 10 || x >= image.getWidth() - 10;
            inkInMargins = inkInMargins || (margin && c.getBrightness() < 0.9f);
        }
    // So many pixels need filled areas, which shows that the cell backgrounds were printed.
    EXPECT_GT (darkBlue, 200);
    EXPECT_GT (yellow, 200);
    EXPECT_FALSE (inkInMargins);
    pdf.getParentDirectory().deleteRecursively();
}

TEST (CueListPrint, PrinterRunOpensThePdfAndSaysWhereItIsOrWarns)
{
    struct Case
    {
        juce::String name;
        juce::String renderer; // a stand-in wkhtmltopdf script (shell built-ins only), empty for the real one
        bool viewer;
        int viewerStatus; // how the desktop's opener ends: 0 opened, else no viewer opened it
        juce::String title, warning; // the message's title and what it holds
    };
    // wkhtmltopdf takes the output path as its last argument. The loop leaves that argument in
    // out, and one line is written there: enough for a run that needs a file but no readable PDF.
    const juce::String standInRenderer ("for a; do out=\"$a\"; done; echo '%PDF' > \"$out\"");
    // In the second case the script's error output must come back in the message. In the third,
    // exec puts sleep in the place of the shell, so ending that process ends the sleep as well.
    const Case cases[] = {
        { "opened", {}, true, 0, "Cue list saved", "\n\nIt opens in the PDF viewer, which prints it." },
        { "renderer fails", "echo broken >&2; exit 3", true, 0, "Printing failed", "wkhtmltopdf failed: broken" },
        { "renderer hangs", "exec sleep 30", true, 0, "Printing failed", "did not finish in time" },
        { "no opener", standInRenderer, false, 0, "PDF viewer not opened", "\n\nNo PDF viewer could be opened for it: open the file to print it." },
        { "no viewer for PDFs", standInRenderer, true, 3, "PDF viewer not opened", "\n\nNo PDF viewer could be opened for it: open the file to print it." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = scratch ("x").getParentDirectory();
        XdgOpenStandIn xdg (folder.getChildFile ("xdg"), c.viewerStatus, 0, c.viewer);
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        if (c.renderer.isNotEmpty())
        {
            const auto bin = folder.getChildFile ("renderer");
            bin.createDirectory();
            // The line ending is given because replaceWithText writes "\r\n" by default, and a
            // carriage return after /bin/sh would make the script impossible to start.
            bin.getChildFile ("wkhtmltopdf").replaceWithText ("#!/bin/sh\n" + c.renderer + "\n", false, false, "\n");
            bin.getChildFile ("wkhtmltopdf").setExecutePermission (true);
            ::setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
        }

        ScopedScriptedDialogs dialogs (juce::StringArray { "OK" });
        bool finished = false;
        ExportRunContext context;
        context.type = ExporterType::printer;
        context.projectName = "Show";
        context.exportsFolder = folder.getChildFile ("Exports");
        context.timestamp = [] { return juce::String ("20250102_213005"); };
        context.makeJob = [] { return cueListJob(); };
        // Half a second cuts the 30 s sleep short; the real renderer gets a minute.
        context.renderTimeoutMs = c.renderer.isNotEmpty() ? 500 : 60000;
        context.openPdf = openPdfInDesktopViewer;
        context.onFinished = [&finished] { finished = true; };
        startExportRun (std::move (context));
        // The callback writes to a local of this loop pass, so the pass must not go on before the
        // run has finished.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&finished] { return finished; }, 30000));
        ::setenv ("PATH", path.toRawUTF8(), 1);

        const auto pdf = folder.getChildFile ("Exports/Printer/Show 20250102_213005.pdf");
        // A viewer that could not be opened is told in the same message as the saved file, not in
        // a second one.
        ASSERT_EQ (dialogs->getRequests().size(), 1u);
        const auto& said = dialogs->getRequests()[0];
        EXPECT_EQ (said.title, c.title);
        EXPECT_TRUE (said.message.contains (c.warning)) << said.message;

        if (c.title != "Printing failed")
        {
            // Saved either way: the message says where, and whether a viewer opened it.
            EXPECT_TRUE (said.message.startsWith ("The cue list was saved as a PDF:\n" + pdf.getFullPathName())) << said.message;
            EXPECT_TRUE (pdf.existsAsFile());
        }

        if (c.viewer && c.title != "Printing failed")
        {
            // The opener is a separate process and may record its call after onFinished, hence the
            // wait. The case ending with status 3 is recorded too, since the opener did run.
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&xdg] { return xdg.runs().size() == 1; }));
            EXPECT_EQ (xdg.runs()[0], juce::StringArray (pdf.getFullPathName()));
        }
        folder.deleteRecursively();
    }
}
