/*
 * Shows a loading window whose bar is an estimate from elapsed time and the given size, not a
 * measure of work done. A 10 ms timer drives both the bar and the dots after the name, and
 * painting reads the values it leaves.
 */
#include "app/ZorProgressLoader.h"

#include "ui/ApplicationLogo.h"

#include <cmath>

ZorProgressLoader::ZorProgressLoader (const juce::String& nameToShow, float sizeInMB)
    : juce::DocumentWindow (nameToShow, juce::Colour (0xff000000), 0, true),
      sizeInMegabytes (sizeInMB),
      name (nameToShow),
      startMs (juce::Time::getMillisecondCounter()),
      logo (ApplicationLogo::mark())
{
    setUsingNativeTitleBar (true);

    cancelButton = std::make_unique<ZorTextButton>();
    cancelButton->setButtonText ("Cancel");
    cancelButton->onClick = [this]
    {
        cancelled = true;

        // The action may release this window; nothing here runs after it.
        if (onCancel)
        {
            // A copy is called because releasing the window would destroy onCancel while it is
            // still running.
            auto action = onCancel;
            action();
        }
    };
    content.addAndMakeVisible (*cancelButton);

    setVisible (true);
    centreWithSize (500, 160);

    content.setSize (getWidth(), getHeight());
    setContentNonOwned (&content, false);

    startTimer (10);
}

ZorProgressLoader::~ZorProgressLoader()
{
    stopTimer();
    // The content is a member the window does not own, so it is detached before it is destroyed.
    clearContentComponent();
}

void ZorProgressLoader::setProgress (float newProgress)
{
    if (progress != newProgress)
    {
        progress = newProgress;
        repaint();
    }
}

void ZorProgressLoader::timerCallback()
{
    const auto elapsedMs = juce::Time::getMillisecondCounter() - startMs; // unsigned: wrap-safe
    // Seconds elapsed per megabyte: 2 s into a 10 MB load gives 0.2.
    const auto t = (float) ((double) elapsedMs * 0.001 / (double) sizeInMegabytes);
    const auto e = std::exp (-5.0 * (double) t);

    // Ten ticks of 10 ms, so the dots change about every 100 ms.
    if (++tickCount % 10 == 0)
        dotPhase = (dotPhase + 1) % 3;

    // Starts at 0 and levels off towards 0.75, so time alone never fills the bar. For t = 0.2, e
    // is about 0.37 and the target about 0.35.
    const auto target = (float) (((1.0 / (e + 1.0)) - 0.5) * 2.0) * 0.75f;
    setProgress (target);
}

juce::String ZorProgressLoader::getLoadingText() const
{
    return "Loading " + name + dotTexts[dotPhase];
}

float ZorProgressLoader::barLength (int windowWidth, float fill)
{
    // At a width of 500, a fill of 0 gives 10 and 0.75 gives 295; the minimum of 4 matters only
    // for very narrow windows.
    return juce::jmax (4.0f, (float) (windowWidth - 120) * fill + 10.0f);
}

void ZorProgressLoader::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    g.fillAll (juce::Colour (0xff282828));

    g.setColour (juce::Colour (0xff1e1e1e));
    g.fillRoundedRectangle (48.0f, 90.0f, (float) (w - 96), 8.0f, 4.0f);

    g.setColour (juce::Colour (0xffc8c8c8));
    const auto length = barLength (w, progress);
    // The right end stays square until the bar is nearly full: from 376 at a width of 500.
    const bool roundRight = length >= (float) (w - 124);
    juce::Path bar;
    bar.addRoundedRectangle (50.0f, 92.0f, length, 4.0f, 4.0f, 4.0f, true, roundRight, true, roundRight);
    g.fillPath (bar);

    if (logo.isValid())
    {
        // Fits the logo into a 70 by 70 box, keeping its proportions and centring it: 140 by 70 is
        // drawn as 70 by 35, 17.5 below the top of the box.
        const auto scale = juce::jmin (70.0f / (float) logo.getWidth(), 70.0f / (float) logo.getHeight());
        const auto drawnW = (float) logo.getWidth() * scale;
        const auto drawnH = (float) logo.getHeight() * scale;
        g.drawImage (logo, juce::Rectangle<float> (50.0f + (70.0f - drawnW) * 0.5f, 10.0f + (70.0f - drawnH) * 0.5f, drawnW, drawnH));
    }

    g.setColour (juce::Colour (0xffffffff));
    g.setFont (16.0f);
    g.drawText (getLoadingText(), juce::Rectangle<int> (130, 10, juce::jmax (1, w - 140), 70),
                juce::Justification::centredLeft, true);
}

void ZorProgressLoader::resized()
{
    juce::DocumentWindow::resized();

    if (cancelButton != nullptr)
        cancelButton->setBounds ((int) ((float) getWidth() * 0.5f - 50.0f), getHeight() - 42, 100, 24);
}
