/*
 * Draws the program's controls on top of JUCE's LookAndFeel_V4: buttons, menus, combo boxes,
 * labels, sliders, tabs, table and section headers. The constructor sets the radii, the text
 * height and the colour ids, and the drawing methods read them whenever JUCE paints; colours
 * without an id come from the constants below. Some methods only forward to the base class. The
 * toolkit's file browser is a special case, with its own colours, a boxed file-name field and a
 * Return handler that understands typed paths.
 */
#include "ui/IosLookAndFeel.h"

#include "ui/LevelMeterArtwork.h"
#include "ui/ZOR_DocumentWindowButton.h"

namespace
{
    // The constants are 0xAARRGGBB. The tooltip background's alpha 0xcc is 204 / 255, or 80 %
    // opaque, and the sort arrow's 0x99 is 60 %; the other colours in this block are opaque.
    constexpr juce::uint32 tabColour           = 0xff323232;
    constexpr juce::uint32 tooltipBackground   = 0xcc1e1e1e;
    constexpr juce::uint32 tooltipOutline      = 0xff969696;
    constexpr juce::uint32 sectionHeaderColour = 0xff0a0a0a;
    constexpr juce::uint32 sectionTitleColour  = 0xffc8c8c8;
    constexpr juce::uint32 chevronColour       = 0xff969696;
    constexpr juce::uint32 sortArrowColour     = 0x99000000;
    constexpr juce::uint32 sliderTrackColour   = 0xff121212;
    constexpr juce::uint32 sliderValueColour   = 0xff202020;
    constexpr juce::uint32 windowButtonColour  = 0xffd3d3d3;

    // The toolkit's file browser and chooser (what juce::FileChooser shows where the
    // desktop offers no chooser of its own).
    constexpr juce::uint32 browserFieldColour     = 0xff121212;   // file list, file-name field
    constexpr juce::uint32 browserPathBoxColour   = 0xff3c3c3c;
    constexpr juce::uint32 browserOutlineColour   = 0xff8c8c8c;
    constexpr juce::uint32 browserListLineColour  = 0xff3c3c3c;
    constexpr juce::uint32 browserTextColour      = 0xffdcdcdc;
    constexpr juce::uint32 browserDetailColour    = 0xff9a9a9a;   // size and date columns

    /** True for the toolkit's own editors inside a file browser (the file-name field). */
    bool isFileBrowserField (const juce::TextEditor& editor)
    {
        // The search climbs through all parents, so the depth of nesting does not matter; an
        // editor without a parent gives false.
        return editor.findParentComponentOfClass<juce::FileBrowserComponent>() != nullptr;
    }

    /** A rectangle whose corners are rounded only where neither adjoining edge is connected. */
    juce::Path connectedRoundedRectangle (juce::Rectangle<float> area, float corner, const juce::Button& button)
    {
        const bool left   = button.isConnectedOnLeft();
        const bool right  = button.isConnectedOnRight();
        const bool top    = button.isConnectedOnTop();
        const bool bottom = button.isConnectedOnBottom();

        juce::Path p;
        // The four flags are top left, top right, bottom left and bottom right. A button connected
        // only on its left gets two square left corners and two round right ones.
        p.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), corner, corner,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
        return p;
    }

    int roundedUpWidth (const juce::Font& font, const juce::String& text)
    {
        // Rounded up so that the width is never less than the text needs: 41.2 becomes 42.
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    // Builds two overlapping window outlines in units of their own; only the proportions matter
    // once the shape is scaled to a button.
    juce::Path makeFullScreenGlyph()
    {
        juce::Path p;
        // Stroked 30 units wide, this one-unit square merges with the top left corner of the rear
        // window, which starts at the same point.
        p.startNewSubPath (0.0f, 1.0f);
        p.lineTo (0.0f, 0.0f);
        p.lineTo (1.0f, 0.0f);
        p.lineTo (1.0f, 1.0f);
        p.closeSubPath();

        // The rear window is left open: it ends at (45, 100) and (100, 45), on the edges of the
        // front window, so that no line of it runs through the front one.
        p.startNewSubPath (45.0f, 100.0f);
        p.lineTo (0.0f, 100.0f);
        p.lineTo (0.0f, 0.0f);
        p.lineTo (100.0f, 0.0f);
        p.lineTo (100.0f, 45.0f);

        p.startNewSubPath (45.0f, 145.0f);
        p.lineTo (45.0f, 45.0f);
        p.lineTo (145.0f, 45.0f);
        p.lineTo (145.0f, 145.0f);
        p.closeSubPath();

        // Turns the lines into the outline of their stroke, so that the thickness belongs to the
        // shape and scales along with it.
        juce::Path stroked;
        juce::PathStrokeType (30.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath (stroked, p);
        return stroked;
    }
}

//==============================================================================
IosLookAndFeel::IosLookAndFeel()
{
    cornerRadius = 7;
    // A value that is not positive makes drawComboBox() use `cornerRadius`, here 7, for the box as
    // well.
    comboBoxCornerRadius = -1;
    textHeight = 14;
    meterImage = LevelMeterArtwork::getImage();

    // The alpha 0xe6 is 230 / 255, so the menu background lets about 10 % of what lies behind it
    // show through.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xffdcdcdc));
    setColour (juce::PopupMenu::highlightedTextColourId,       juce::Colour (0xe6353535));
    setColour (juce::PopupMenu::backgroundColourId,            juce::Colour (0xe6353535));
    setColour (juce::PopupMenu::textColourId,                  juce::Colour (0xffdcdcdc));
    setColour (juce::TextButton::buttonOnColourId,             juce::Colour (accentColour));
    setColour (juce::TextEditor::highlightColourId,            juce::Colour (0xff555555));
    setColour (juce::TextEditor::highlightedTextColourId,      juce::Colour (0xffffffff));
    setColour (juce::TextEditor::textColourId,                 juce::Colour (0xffffffff));

    setFileBrowserColours();
}

// Leaves all positions to the base class and then replaces what Return does in the file-name
// field. A browser without such a field keeps the plain layout.
void IosLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                  juce::DirectoryContentsDisplayComponent* fileList,
                                                  juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                  juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    juce::LookAndFeel_V4::layoutFileBrowserComponent (browser, fileList, preview, currentPathBox, filenameBox, goUpButton);

    if (filenameBox == nullptr)
        return;

    // Set at every layout, always to the same handler: it stands in for the browser's
    // own, which it follows except for a path to a file.
    filenameBox->onReturnKey = [&browser, filenameBox]
    {
        // The text is read when Return is pressed, not at layout. The field belongs to the
        // browser, so the handler goes with it and does not outlive the two objects it refers to.
        const auto text = filenameBox->getText();

        // A bare name needs no change of folder, so the browser's current selection is passed on
        // as if it had been double-clicked.
        if (! text.containsChar (juce::File::getSeparatorChar()))
        {
            browser.fileDoubleClicked (browser.getSelectedFile (0));
            return;
        }

        // A relative path is resolved against the folder shown and an absolute one replaces it:
        // from /home/a, "b/c.txt" gives /home/a/b/c.txt and "/tmp/x" gives /tmp/x.
        const auto typed = browser.getRoot().getChildFile (text);

        if (typed.isDirectory())
        {
            // A folder is entered, not chosen. The field is emptied because its path has been used
            // up; a relative one would otherwise be read against the new folder on the next
            // Return.
            browser.setRoot (typed);
            filenameBox->setText ({});
            return;
        }

        // `typed` has to be worked out before the root changes, since relative text is read
        // against the old one. Afterwards the field holds only the bare name, so another Return
        // takes the first branch. When a file to open does not exist, the handler stops here with
        // its folder showing.
        browser.setRoot (typed.getParentDirectory());
        filenameBox->setText (typed.getFileName());

        // A file to open must be there; a file to save may be new.
        if (browser.isSaveMode() || typed.existsAsFile())
            browser.fileDoubleClicked (typed);
    };
}

void IosLookAndFeel::setFileBrowserColours()
{
    const auto white = juce::Colour (0xffffffff);

    setColour (juce::FileChooserDialogBox::titleTextColourId,                white);
    setColour (juce::FileBrowserComponent::currentPathBoxBackgroundColourId, juce::Colour (browserPathBoxColour));
    setColour (juce::FileBrowserComponent::currentPathBoxTextColourId,       white);
    setColour (juce::FileBrowserComponent::currentPathBoxArrowColourId,      white);
    setColour (juce::FileBrowserComponent::filenameBoxBackgroundColourId,    juce::Colour (browserFieldColour));
    setColour (juce::FileBrowserComponent::filenameBoxTextColourId,          white);

    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId,       juce::Colour (accentColour));
    setColour (juce::DirectoryContentsDisplayComponent::textColourId,            juce::Colour (browserTextColour));
    setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, white);

    // The list and tree ids are not particular to the file browser: any ListBox or TreeView that
    // uses this look-and-feel and has no colour of its own takes these too.
    setColour (juce::ListBox::backgroundColourId, juce::Colour (browserFieldColour));
    setColour (juce::ListBox::outlineColourId,    juce::Colour (browserListLineColour));
    setColour (juce::ListBox::textColourId,       juce::Colour (browserTextColour));
    setColour (juce::TreeView::backgroundColourId, juce::Colour (browserFieldColour));

    // Read only for the file browser's own field: other editors draw no box at all.
    setColour (juce::TextEditor::outlineColourId,        juce::Colour (browserOutlineColour));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (accentColour));
}

IosLookAndFeel::~IosLookAndFeel()
{
    meterImage = {};
}

//==============================================================================
juce::Typeface::Ptr IosLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The base class is asked first; the substitute below serves only the fonts it cannot resolve.
    auto typeface = juce::LookAndFeel_V4::getTypefaceForFont (font);

    // FreeType finds no family called "System Font": the typeface it returns then
    // has no face (and no name) and would draw nothing.
    if (typeface == nullptr || typeface->getName().isEmpty())
    {
        // Works on a copy, so the height and style asked for are kept and only the family name
        // changes. The static default lookup does not come back through this method, so there is
        // no recursion.
        juce::Font installed (font);
        installed.setTypefaceName (systemFontTypefaceName);
        return juce::Font::getDefaultTypefaceForFont (installed);
    }

    return typeface;
}

//==============================================================================
void IosLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& backgroundColour, bool, bool)
{
    // The background colour is used as passed in; the two unnamed flags, for hovering and
    // pressing, change nothing here.
    const auto area = button.getLocalBounds().toFloat();
    g.setColour (backgroundColour);

    // A button that stands alone has four round corners and needs no path; one connected on any
    // side takes the path that squares the joined corners.
    if (! (button.isConnectedOnLeft() || button.isConnectedOnRight()
           || button.isConnectedOnTop() || button.isConnectedOnBottom()))
    {
        g.fillRoundedRectangle (area, (float) cornerRadius);
        return;
    }

    g.fillPath (connectedRoundedRectangle (area, (float) cornerRadius, button));
}

juce::Font IosLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The height is the same for every text button, whatever its own height, which is ignored
    // here.
    return juce::Font ((float) textHeight);
}

void IosLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                  float h, bool ticked, bool isEnabled, bool highlighted, bool down)
{
    juce::LookAndFeel_V4::drawTickBox (g, component, x, y, w, h, ticked, isEnabled, highlighted, down);
}

// The application's editors sit in rows and panels that draw their surroundings;
// the toolkit's file browser has nothing around its field, so that one gets a box.
void IosLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (isFileBrowserField (editor))
        juce::LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
}

void IosLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (isFileBrowserField (editor))
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

//==============================================================================
void IosLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                         const juce::String& filename, juce::Image* icon,
                                         const juce::String& fileSizeDescription,
                                         const juce::String& fileTimeDescription, bool isDirectory,
                                         bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& list)
{
    // DirectoryContentsDisplayComponent is not itself a Component, hence the cast to reach the
    // list on screen. Colours set on that list then win over those of this look-and-feel, which
    // serve as the fallback when the cast fails.
    auto* listComponent = dynamic_cast<juce::Component*> (&list);
    const auto colourOf = [this, listComponent] (int colourId)
    {
        return listComponent != nullptr ? listComponent->findColour (colourId) : findColour (colourId);
    };

    if (isItemSelected)
        g.fillAll (colourOf (juce::DirectoryContentsDisplayComponent::highlightColourId));

    // The icon column is 32 px wide: the icon has the 28 px from 2 to 30, and the name starts at
    // 32.
    constexpr int textX = 32;
    const auto iconArea = juce::Rectangle<float> (2.0f, 2.0f, (float) textX - 4.0f, (float) height - 4.0f);
    // Small icons stay at their own size in the middle of the column; only larger ones are scaled,
    // and then down.
    const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

    // A valid image for the file comes first, then the default folder or document drawing; if
    // neither exists, the column stays empty.
    if (icon != nullptr && icon->isValid())
        g.drawImageWithin (*icon, 2, 2, textX - 4, height - 4, placement, false);
    else if (auto* drawable = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
        drawable->drawWithin (g, iconArea, placement, 1.0f);

    const auto textColour = colourOf (isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                                     : juce::DirectoryContentsDisplayComponent::textColourId);
    g.setColour (textColour);
    g.setFont ((float) height * 0.7f);

    // Folders and lists up to 450 px wide show no size or date, so the name gets all the width
    // after the icon.
    if (width <= 450 || isDirectory)
    {
        g.drawFittedText (filename, textX, 0, width - textX, height, juce::Justification::centredLeft, 1);
        return;
    }

    // At a width of 600 the name ends at 420, the size is right-aligned between 420 and 472, and
    // the date between 480 and 592, with 8 px left free after both columns.
    const auto sizeX = juce::roundToInt ((float) width * 0.7f);
    const auto dateX = juce::roundToInt ((float) width * 0.8f);
    g.drawFittedText (filename, textX, 0, sizeX - textX, height, juce::Justification::centredLeft, 1);

    // The detail columns: dimmer than the name, but legible on the dark list.
    g.setFont ((float) height * 0.5f);
    // A selected row keeps the highlighted text colour for its details, because the dimmer grey is
    // meant for the dark list and not for the highlight.
    g.setColour (isItemSelected ? textColour : juce::Colour (browserDetailColour));
    g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}

//==============================================================================
void IosLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The corners outside the rounded rectangle are not painted, and the background colour itself
    // is partly transparent.
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));

    auto area = juce::Rectangle<float> ((float) width, (float) height);
    // Keeps the top 2 px free, then insets by half a pixel on each side: a 200 x 100 menu fills
    // from (0.5, 2.5) with a size of 199 x 97. The limits stop a tiny menu from giving a negative
    // size.
    area.removeFromTop ((float) juce::jmin (2, height));
    area = { area.getX() + 0.5f, area.getY() + 0.5f,
             juce::jmax (0.0f, area.getWidth() - 1.0f), juce::jmax (0.0f, area.getHeight() - 1.0f) };

    g.fillRoundedRectangle (area, (float) cornerRadius);
}

// Paints one row from back to front: the highlight, the text, the shortcut, then the tick and the
// submenu arrow at the right edge. The item's icon and its own text colour are unnamed parameters
// and are not drawn.
void IosLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                        bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                        bool hasSubMenu, const juce::String& text,
                                        const juce::String& shortcutKeyText,
                                        const juce::Drawable*, const juce::Colour*)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        // The alpha 0x4c is 76 / 255, about 30 %, so the line is fainter than the text colour it
        // is taken from. It runs at half height and stops 10 px short of both sides.
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.drawLine ((float) (x + 10), (float) y + (float) h / 2.0f,
                    (float) (x + w - 10), (float) y + (float) h / 2.0f, 1.0f);
        return;
    }

    // An inactive item gets no highlight even under the mouse, so it does not look selectable.
    if (isActive && isHighlighted)
    {
        // The highlight comes from the accent constant and the text below is white, so changing
        // the PopupMenu highlight colour ids does not alter this row.
        g.setColour (juce::Colour (accentColour));
        g.fillRoundedRectangle ((float) (x + 3), (float) (y + 3),
                                (float) juce::jmax (w - 6, 0), (float) juce::jmax (h - 6, 0), 3.0f);
    }

    auto font = getPopupMenuFont();

    // Caps the menu font at `textHeight`; a smaller font is kept as it is.
    if (font.getHeight() > (float) textHeight)
        font.setHeight ((float) textHeight);

    g.setFont (font);
    // An item that cannot act now is dimmed, its tick and arrow too.
    g.setColour (isActive ? juce::Colours::white : juce::Colours::white.withAlpha (inactiveMenuItemAlpha));

    // Starts the text 10 px in, in line with the separators; a row narrower than that leaves an
    // empty area instead of a negative one.
    auto textArea = area.withTrimmedLeft (juce::jmin (10, w));
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is drawn at three quarters of the item's text height and ends 30 px before
        // the right edge, which keeps it clear of the tick dot and the arrow.
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText,
                    textArea.withTrimmedRight (juce::jmin (30, textArea.getWidth())),
                    juce::Justification::centredRight, true);
    }

    // The tick is a dot 8 px across, from 20 to 12 px before the right edge, in the colour set for
    // the text.
    if (isTicked)
        g.fillEllipse ((float) (area.getRight() - 20), (float) area.getCentreY() - 4.0f, 8.0f, 8.0f);

    if (hasSubMenu)
    {
        const auto tipX  = (float) (area.getRight() - 10);
        // Truncated to whole pixels: in a row 24 px high the arrow is 9 px long, and its corners
        // lie at heights 6, 12 and 18, with the tip in the middle.
        const auto baseX = tipX - (float) (int) (0.4f * (float) h);
        const auto halfH = h / 2;

        juce::Path arrow;
        arrow.addTriangle (baseX, (float) (h - halfH) * 0.5f,
                           tipX, (float) h * 0.5f,
                           baseX, (float) (halfH + h) * 0.5f);
        g.fillPath (arrow);
    }
}

void IosLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // A standard height of 0 or less means that none was given, and the height then follows from
    // the font.
    const int s = standardMenuItemHeight;

    if (isSeparator)
    {
        idealWidth = 50;
        // Integer division: a standard height of 24 gives a separator of 2 px.
        idealHeight = s > 0 ? s / 10 : 10;
        return;
    }

    auto font = getPopupMenuFont();

    // Keeps the font small enough for the row: a standard height of 26 allows a font of at most
    // 20.
    if (s > 0 && font.getHeight() > (float) s / 1.3f)
        font.setHeight ((float) s / 1.3f);

    idealHeight = s > 0 ? s : juce::roundToInt (font.getHeight() * 1.3f);
    // One row height is added for each side: text 60 px wide in a row of 26 asks for 60 + 52 =
    // 112. That extra width is what gives the margins, the tick and the arrow their room.
    idealWidth = roundedUpWidth (font, text) + idealHeight * 2;
}

//==============================================================================
void IosLookAndFeel::drawMenuBarBackground (juce::Graphics&, int, int, bool, juce::MenuBarComponent&) {}

void IosLookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex,
                                      const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                                      bool, juce::MenuBarComponent& menuBar)
{
    // Tested first, so a disabled bar shows no highlight even while the mouse is over it; its text
    // is drawn at half opacity.
    if (! menuBar.isEnabled())
    {
        g.setColour (menuBar.findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (0.5f));
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        // The bar borrows the TextButton colour ids, looked up through the menu bar, so colours
        // set on the bar itself take precedence.
        g.fillAll (menuBar.findColour (juce::TextButton::buttonOnColourId));
        g.setColour (menuBar.findColour (juce::TextButton::textColourOnId));
    }
    else
    {
        g.setColour (menuBar.findColour (juce::TextButton::textColourOffId));
    }

    auto font = getMenuBarFont (menuBar, itemIndex, itemText);
    // The height is fixed at 17 whatever the bar's height; drawFittedText squeezes or shortens
    // text that is too wide.
    font.setHeight (17.0f);
    g.setFont (font);
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

//==============================================================================
void IosLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                   juce::ComboBox& box)
{
    // Looks for a colour set on this very box. One that is only defined in the look-and-feel does
    // not count, and such a box is left without a background.
    if (box.isColourSpecified (juce::ComboBox::backgroundColourId))
    {
        g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
        // The -1 from the constructor, like 0, falls back to `cornerRadius`.
        const int corner = comboBoxCornerRadius > 0 ? comboBoxCornerRadius : cornerRadius;
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, (float) corner);
    }

    // The dot needs at least one item and more than 30 px beside the text: in a box 120 wide the
    // text must measure less than 90, and the dot then covers 100 to 108.
    if (box.getNumItems() > 0 && roundedUpWidth (getComboBoxFont (box), box.getText()) < width - 30)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
        g.fillEllipse ((float) (width - 20), (float) height * 0.5f - 4.0f, 8.0f, 8.0f);
    }
}

void IosLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label spans the full width, including the place of the dot, which drawComboBox() omits
    // when the text would come near it. The first pixel row stays free.
    label.setBounds (0, 1, box.getWidth(), box.getHeight() - 1);
    // Label::setFont repaints only when the font differs.
    label.setFont (getComboBoxFont (box).withHeight ((float) textHeight));
}

void IosLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                          juce::Label& label)
{
    // Uses the same font and height as positionComboBoxText(), so the hint and a chosen item's
    // text have the same size.
    g.setFont (getComboBoxFont (box).withHeight ((float) textHeight));

    const auto base = box.findColour (juce::ComboBox::textColourId);
    // Divides each colour channel by 1.4 and drops the fraction: 220 becomes 157 and 255 becomes
    // 182. The alpha is kept, so the hint is darker but no more transparent.
    constexpr float factor = 1.0f / 1.4f;
    g.setColour (juce::Colour ((juce::uint8) (int) ((float) base.getRed()   * factor),
                               (juce::uint8) (int) ((float) base.getGreen() * factor),
                               (juce::uint8) (int) ((float) base.getBlue()  * factor),
                               base.getAlpha()));

    // Leaves 4 px free on the left and 2 px on the right, and the top pixel row as the label does;
    // text that is too long ends in an ellipsis.
    g.drawText (box.getTextWhenNothingSelected(),
                juce::Rectangle<int> (4, 1, box.getWidth() - 6, box.getHeight() - 1),
                label.getJustificationType(), true);
}

//==============================================================================
void IosLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const int w = label.getWidth(), h = label.getHeight();

    // The background is filled during an edit too; only the text is left out then, because the
    // label's editor shows it.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // The text has a 7 px margin on both sides and as many lines as fit whole: a label 40 high
        // with a font of 14 allows 2. At least one line is allowed, however low the label is.
        g.drawFittedText (label.getText(), juce::Rectangle<int> (7, 0, w - 14, h),
                          label.getJustificationType(),
                          juce::jmax (1, (int) ((float) h / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Picks the colour for the frame at the end of the method, which is drawn whether or not
        // the label is being edited; at rest it is dimmed together with the text.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (0, 0, w, h, 1);
}

//==============================================================================
void IosLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                       juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Handles three cases in turn: bars, which are filled and return early, then sliders with one
    // thumb, then those with two or three. Positions arrive in pixels, not as slider values.
    const bool horizontal = slider.isHorizontal();

    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // A horizontal bar is filled from its left edge to the position. A vertical one is filled
        // from the position down to y + height, since y grows downwards and a higher value lies
        // further up.
        g.fillRect (horizontal ? juce::Rectangle<float> ((float) x, (float) y + 0.5f,
                                                         sliderPos - (float) x, (float) height - 1.0f)
                               : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f,
                                                         (float) y + ((float) height - sliderPos)));
        // The bar outline: a 1-px frame in the text-box outline colour when the slider has no text box.
        if (slider.getTextBoxPosition() == juce::Slider::NoTextBox)
        {
            g.setColour (slider.findColour (juce::Slider::textBoxOutlineColourId));
            g.drawRect (0, 0, slider.getWidth(), slider.getHeight(), 1);
        }
        return;
    }

    // `start` is the low end of the track: the left end when horizontal, the bottom when vertical.
    // The value track of a single thumb grows from here.
    const juce::Point<float> start (horizontal ? (float) x : (float) x + 0.5f * (float) width,
                                    horizontal ? (float) y + 0.5f * (float) height : (float) (y + height));
    const juce::Point<float> end (horizontal ? (float) (x + width) : start.x,
                                  horizontal ? start.y : (float) y);

    // Both tracks are as thick as the whole component is high, also for vertical styles.
    const juce::PathStrokeType stroke ((float) slider.getHeight(), juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);

    juce::Path background;
    background.startNewSubPath (start);
    background.lineTo (end);
    g.setColour (juce::Colour (sliderTrackColour));
    g.strokePath (background, stroke);

    // Places a position on the centre line of the track, so that the thumbs and the value track
    // stay on the background's axis.
    const auto pointAt = [&] (float pos)
    {
        return horizontal ? juce::Point<float> (pos, (float) y + 0.5f * (float) height)
                          : juce::Point<float> ((float) x + 0.5f * (float) width, pos);
    };

    // As in LookAndFeel_V4, the thumb radius serves as the full width of the circle: a result of
    // 12 draws a thumb 12 px across.
    const auto diameter = (float) getSliderThumbRadius (slider);
    const auto thumbColour = slider.findColour (juce::Slider::thumbColourId);

    const bool twoOrThree = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical
                         || style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;

    if (! twoOrThree)
    {
        // The value track covers the background from the low end up to the thumb, which is painted
        // last to stay on top of both.
        const auto valuePoint = pointAt (sliderPos);
        juce::Path valueTrack;
        valueTrack.startNewSubPath (start);
        valueTrack.lineTo (valuePoint);
        g.setColour (juce::Colour (sliderValueColour));
        g.strokePath (valueTrack, stroke);

        g.setColour (thumbColour);
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (valuePoint));
        return;
    }

    // Two- and three-value styles: the value track spans the range between the
    // outer thumbs; a three-value slider also shows its middle value.
    const auto minPoint = pointAt (minSliderPos);
    const auto maxPoint = pointAt (maxSliderPos);

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    valueTrack.lineTo (maxPoint);
    g.setColour (juce::Colour (sliderValueColour));
    g.strokePath (valueTrack, stroke);

    // The thumbs follow the track so that its thick round ends do not cover them.
    g.setColour (thumbColour);
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (minPoint));
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (maxPoint));

    // `sliderPos` holds the middle value here. It is drawn after the outer thumbs and so stays
    // visible where it overlaps them.
    if (style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical)
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (pointAt (sliderPos)));
}

void IosLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                       float startAngle, float endAngle, juce::Slider& slider)
{
    juce::LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, pos, startAngle, endAngle, slider);
}

// drawLinearSlider() sizes the thumb from this, and the toolkit's slider layout uses it to inset
// the track. A new size belongs here, so that the drawing and the layout keep agreeing.
int IosLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

juce::Slider::SliderLayout IosLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
void IosLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (juce::Colour (tooltipBackground));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);

    g.setColour (juce::Colour (tooltipOutline));
    // The outline is moved in by half a pixel, so that its 1 px line covers whole pixels: a width
    // of 100 runs from 0.5 to 99.5. An empty tooltip gives a size of 0, not a negative one.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0),
                            5.0f, 1.0f);

    g.setColour (juce::Colours::white);
    // Draws a single line: longer text is cut with an ellipsis, not wrapped.
    g.drawText (text, 0, 0, width, height, juce::Justification::centred, true);
}

// Draws nothing, so a resizable window shows no frame from this look-and-feel.
void IosLookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) {}

juce::Button* IosLookAndFeel::createDocumentWindowButton (int buttonType)
{
    const juce::Colour colour (windowButtonColour);
    constexpr float thickness = 0.15f;
    juce::Path shape;

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        // The two diagonals of the unit square form the cross.
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new ZOR_DocumentWindowButton ("close", colour, shape, shape);
    }

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new ZOR_DocumentWindowButton ("minimise", colour, shape, shape);
    }

    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        // The left, top, bottom and right sides form the square. Only this button gets a different
        // second shape, the two overlapping windows; the others pass the same shape twice.
        shape.addLineSegment ({ 0.0f, 0.0f, 0.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 0.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 1.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 1.0f, 1.0f }, thickness);
        return new ZOR_DocumentWindowButton ("maximise", colour, shape, makeFullScreenGlyph());
    }

    return nullptr;
}

void IosLookAndFeel::drawStretchableLayoutResizerBar (juce::Graphics& g, int, int, bool,
                                                      bool isMouseOver, bool isMouseDragging)
{
    // The bar is invisible until the mouse is over it or drags it. Dragging is tested as well
    // because the pointer can leave the bar during a drag.
    if (isMouseOver || isMouseDragging)
        g.fillAll (juce::Colour (tabColour));
}

//==============================================================================
int IosLookAndFeel::getTabButtonBestWidth (juce::TabBarButton&, int)
{
    // Every tab asks for the same 30 px, whatever its text or the depth of the bar.
    return 30;
}

void IosLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    const auto activeArea = button.getActiveArea();

    // The flat colour goes under the selected tab too, and shows at the corners that the rounded
    // accent rectangle leaves open.
    g.setColour (juce::Colour (tabColour));
    g.fillRect (activeArea);

    if (button.getToggleState())
    {
        g.setColour (juce::Colour (accentColour));
        g.fillRoundedRectangle (activeArea.toFloat(), 5.0f);
        g.setColour (juce::Colours::white);

        // Used only to decide on the dot, not to draw the text: a tab 20 high is measured at 12,
        // one 40 high at the cap of 15.
        const juce::Font measureFont (juce::jmin (0.6f * (float) button.getHeight(), 15.0f));

        // The selected tab gets its dot only if the text leaves more than 50 px: in a tab 120 wide
        // it must measure less than 70. The dot then starts 20 px before the right edge.
        if (roundedUpWidth (measureFont, button.getButtonText()) < button.getWidth() - 50)
            g.fillEllipse ((float) (activeArea.getRight() - 20), (float) activeArea.getCentreY() - 4.0f,
                           8.0f, 8.0f);
    }

    const auto textArea = button.getTextArea();

    juce::Font font ((float) textArea.getHeight() * 0.5f);
    // The underline shows which tab has the keyboard focus; `false` leaves out focus held by a
    // child of the tab.
    font.setUnderline (button.hasKeyboardFocus (false));

    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append (button.getButtonText().trim(), font, juce::Colours::white);

    juce::TextLayout layout;
    // Lays the text out within the width of the text area, so long titles wrap between words and
    // stay centred.
    layout.createLayout (text, (float) textArea.getWidth());
    layout.draw (g, juce::Rectangle<float> ((float) textArea.getWidth(), (float) textArea.getHeight()));
}

//==============================================================================
void IosLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    g.fillAll (header.findColour (juce::TableHeaderComponent::backgroundColourId));
    g.setColour (header.findColour (juce::TableHeaderComponent::outlineColourId));

    // Counts and positions only the visible columns, so hidden ones leave no stray divider.
    for (int i = header.getNumColumns (true); --i >= 0;)
    {
        const auto column = header.getColumnPosition (i);
        // The divider is the last pixel of its column; a column of width 0 gets none.
        const int divider = juce::jmin (1, column.getWidth());
        g.fillRect (column.getRight() - divider, 0, divider, header.getHeight());
    }
}

void IosLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                            const juce::String& columnName, int, int width, int height,
                                            bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    // Pressing wins over hovering, which shows the same colour at 62.5 % of its opacity.
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // Keeps 4 px free on both sides of the column.
    juce::Rectangle<int> area (4, 0, width - 8, height);

    const int sortFlags = juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards;

    if ((columnFlags & sortFlags) != 0)
    {
        juce::Path arrow;
        // Sorted forwards gives a tip at -0.8, which points up because y grows downwards;
        // backwards points down. Only the proportions count, as the triangle is scaled to its
        // strip.
        arrow.addTriangle (0.0f, 0.0f,
                           0.5f, (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f,
                           1.0f, 0.0f);

        // Taking the strip off `area` also narrows the name's space, so the two cannot overlap. In
        // a header 24 high the strip is 12 wide, and 8 x 20 remains for the arrow after the 2 px
        // margin.
        const auto strip = area.removeFromRight (juce::jmin (height / 2, area.getWidth())).reduced (2);
        g.setColour (juce::Colour (sortArrowColour));
        g.fillPath (arrow, arrow.getTransformToScaleToFit (strip.toFloat(), true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (juce::Font ((float) height * 0.5f));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1);
}

//==============================================================================
void IosLookAndFeel::drawPropertyPanelSectionHeader (juce::Graphics& g, const juce::String& name, bool isOpen,
                                                     int width, int height)
{
    const auto w = (float) width;
    const auto h = (float) height;

    // An open section's header joins its body below, so only a closed one rounds its bottom.
    juce::Path body;
    body.addRoundedRectangle (0.0f, 0.0f, w, h, 10.0f, 10.0f, true, true, ! isOpen, ! isOpen);
    g.setColour (juce::Colour (sectionHeaderColour));
    g.fillPath (body);

    g.setColour (juce::Colour (sectionTitleColour));
    // Takes 70 % of the height, but no more than 18: a header 50 high would give 35 and is capped,
    // one 20 high gets 14.
    g.setFont (g.getCurrentFont().withHeight (juce::jmin (0.7f * h, 18.0f)));
    // The 20 px margin on the right is less than the chevron's reach of 28, so a very long name
    // can extend under it.
    g.drawText (name, juce::Rectangle<int> (20, 0, width - 40, height), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (chevronColour));

    if (isOpen)
    {
        // Two strokes meet at the bottom, 20 px from the right edge and 3 px below the middle, and
        // form a chevron that points down.
        g.drawLine (w - 28.0f, 0.5f * h - 5.0f, w - 20.0f, 0.5f * h + 3.0f, 1.0f);
        g.drawLine (w - 12.0f, 0.5f * h - 5.0f, w - 20.0f, 0.5f * h + 3.0f, 1.0f);
    }
    else
    {
        // The strokes meet at h - 25 and point right. That is the middle only at the height of 50
        // returned below; this chevron is measured from the bottom edge, so another height moves
        // it off centre.
        g.drawLine (w - 28.0f, h - 33.0f, w - 20.0f, h - 25.0f, 1.0f);
        g.drawLine (w - 28.0f, h - 17.0f, w - 20.0f, h - 25.0f, 1.0f);
    }
}

int IosLookAndFeel::getPropertyPanelSectionHeaderHeight (const juce::String& sectionTitle)
{
    // A section without a title gets no header at all, so nothing is left to show its open or
    // closed state.
    return sectionTitle.isEmpty() ? 0 : 50;
}
