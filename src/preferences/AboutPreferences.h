#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** A link that opens its target with the desktop's default handler
    (openWithDesktopHandler: `xdg-open` started as a child process that gets none of
    this program's descriptors and is reaped), never through a shell. */
class DesktopLinkButton : public juce::HyperlinkButton
{
public:
    DesktopLinkButton (const juce::String& text, const juce::String& target);

    /** What a click opens: a web address or a file path. */
    juce::String target;

    /** Starts the handler for `target`; false when it could not be started. Replaceable by tests. */
    std::function<bool (const juce::String&)> launch;

protected:
    void clicked() override;
};

//==============================================================================
/**
    The "About" page: the application's mark, its name and version, the
    project's web page and the licences of the libraries and fonts it uses
    (Resources/Licenses.html beside the executable). Edits nothing.
*/
class AboutPreferences : public juce::Component
{
public:
    AboutPreferences();
    ~AboutPreferences() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The project's own web page, and the domain the link shows. */
    static constexpr const char* webSiteAddress = "https://quelvo.org/director";
    static constexpr const char* webSiteDomain = "quelvo.org";

    /** Resources/Licenses.html beside the running executable. */
    static juce::File licencesFile();

    juce::Image icon;
    std::unique_ptr<DesktopLinkButton> webSiteLink;
    juce::Label visitLabel, versionLabel;
    std::unique_ptr<DesktopLinkButton> licencesLink;

    JUCE_DECLARE_NON_COPYABLE (AboutPreferences)
};
