/*
 * Shows a fixed page with a centred image, a version line and two links. The constructor builds
 * all the children, and resized() then measures the label and link texts to place them, so the
 * links must exist before the page is given a size. A click on either link passes its target to
 * the replaceable launch function rather than to the URL handling of the JUCE base class.
 */
#include "preferences/AboutPreferences.h"

#include "ui/ApplicationLogo.h"
#include "ui/BrowserLauncher.h"
#include "model/ProgramFiles.h"
#include "model/ProjectFile.h"

// The base class gets an empty URL because the target may be a plain file path; clicked() reads
// only `target`.
DesktopLinkButton::DesktopLinkButton (const juce::String& text, const juce::String& t)
    : juce::HyperlinkButton (text, {}), target (t), launch (openWithDesktopHandler)
{
}

void DesktopLinkButton::clicked()
{
    // An empty launch function turns a click into a no-op.
    if (launch)
        launch (target);
}

//==============================================================================
juce::File AboutPreferences::licencesFile()
{
    return ProgramFiles::resources().getChildFile ("Licenses.html");
}

AboutPreferences::AboutPreferences()
{
    icon = ApplicationLogo::mark();

    addAndMakeVisible (visitLabel);
    visitLabel.setFont (juce::Font (12.0f));
    visitLabel.setJustificationType (juce::Justification::centredLeft);
    visitLabel.setEditable (false);
    visitLabel.setText ("To check for updates, or report bugs/recommendations, visit  ", juce::dontSendNotification);

    addAndMakeVisible (versionLabel);
    versionLabel.setFont (juce::Font (15.0f));
    versionLabel.setJustificationType (juce::Justification::centredTop);
    versionLabel.setEditable (false);
    versionLabel.setText ("Quelvo Director " + juce::String (ProjectFile::savedVersion), juce::dontSendNotification);

    webSiteLink = std::make_unique<DesktopLinkButton> (webSiteDomain, webSiteAddress);
    webSiteLink->setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);
    webSiteLink->setFont (juce::Font (12.0f), false, juce::Justification::centred);
    addAndMakeVisible (*webSiteLink);

    licencesLink = std::make_unique<DesktopLinkButton> (
        "Quelvo Director uses third-party libraries/fonts. View their respective licenses here.",
        licencesFile().getFullPathName());
    licencesLink->setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);
    licencesLink->setTooltip ("3rd party licenses");
    licencesLink->setFont (juce::Font (10.0f), false, juce::Justification::centred);
    addAndMakeVisible (*licencesLink);
}

AboutPreferences::~AboutPreferences() = default;

void AboutPreferences::paint (juce::Graphics& g)
{
    // The image keeps its proportions inside a box that leaves 100 pixels at the left, right and
    // bottom and 50 at the top.
    if (icon.isValid())
        g.drawImageWithin (icon, 100, 50, getWidth() - 200, getHeight() - 150, juce::RectanglePlacement::centred);
}

void AboutPreferences::resized()
{
    const int w = getWidth();
    versionLabel.setBounds ((int) (w * 0.5 - 150), 295, 300, 24);

    const auto font = visitLabel.getFont();
    const float t1 = font.getStringWidthFloat (visitLabel.getText());
    const float t2 = font.getStringWidthFloat (webSiteLink->getButtonText());
    // Centres label and link as one line: with w = 500, t1 = 300 and t2 = 60, x is 250 - 180 - 3 =
    // 67 and the link starts at 367. One font measures both texts, so label and link must keep the
    // same size.
    const float x = (float) w * 0.5f - (t1 + t2) * 0.5f - 3.0f;

    visitLabel.setBounds ((int) x, 340, (int) (t1 + 5.0f), 15);
    webSiteLink->setBounds ((int) (x + t1), 340, (int) (t2 + 5.0f), 15);
    licencesLink->setBounds (30, 370, w - 60, 15);
}
