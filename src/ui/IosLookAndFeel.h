#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The application's look and feel: a dark theme with a blue accent, flat
    rounded button bodies, translucent popup menus, borderless combo boxes and
    text editors, pill-shaped slider tracks, rounded property-panel section
    headers and light-grey title-bar buttons.

    Everything not overridden here is drawn by juce::LookAndFeel_V4 unchanged.
    Message thread only. The owner must outlive every component drawn with it.
*/
class IosLookAndFeel : public juce::LookAndFeel_V4
{
public:
    IosLookAndFeel();
    ~IosLookAndFeel() override;

    /** Name of the platform's user-interface face, as given to setDefaultSansSerifTypefaceName. */
    static constexpr const char* systemFontName = "System Font";
    /** Installed family that draws fonts asking for systemFontName (Linux has no face of that name). */
    static constexpr const char* systemFontTypefaceName = "DejaVu Sans";

    /** Accent colour of the application (front tabs, highlighted menu items, "on" buttons). */
    static constexpr juce::uint32 accentColour = 0xff2d5bc1;
    /** Opacity of the text, tick and arrow of a pop-up menu item that cannot act now. */
    static constexpr float inactiveMenuItemAlpha = 0.4f;

    //==============================================================================
    /** As the framework, except that a family the system does not have (such as
        systemFontName) is drawn with systemFontTypefaceName instead of with no glyphs. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    /** Draw nothing, except for the file-name field of the toolkit's file browser,
        which gets the framework's box. */
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** The toolkit's layout; and Return in the file-name field with a typed path to a
        file takes that file as a double click on it would (the toolkit's own Return
        only goes to its folder and leaves the name in the field). */
    void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File&,
                             const juce::String& filename, juce::Image* icon,
                             const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                             bool isDirectory, bool isItemSelected, int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex,
                          const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                          bool isMouseOverBar, juce::MenuBarComponent&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;

    void drawStretchableLayoutResizerBar (juce::Graphics&, int w, int h, bool isVerticalBar,
                                          bool isMouseOver, bool isMouseDragging) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    void drawPropertyPanelSectionHeader (juce::Graphics&, const juce::String& name, bool isOpen,
                                         int width, int height) override;
    int getPropertyPanelSectionHeaderHeight (const juce::String& sectionTitle) override;

    //==============================================================================
    /** Corner size of button bodies, the popup-menu background and combo-box backgrounds. */
    int cornerRadius = 7;
    /** Corner size of combo-box backgrounds when greater than 0; otherwise cornerRadius applies. */
    int comboBoxCornerRadius = -1;
    /** Text height of text buttons and combo boxes; largest text height of popup-menu items. */
    int textHeight = 14;
    /** The level-meter artwork. Never drawn here: holding it keeps the image-cache
        entry that ZorSlider shares alive. */
    juce::Image meterImage;

private:
    /** Colours of the toolkit's file browser and chooser dialog, so that their lists
        and fields are legible on the dark theme. */
    void setFileBrowserColours();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IosLookAndFeel)
};
