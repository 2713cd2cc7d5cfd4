#pragma once

//==============================================================================
/** What a switcher configuration reports to the lanes bound to it (the camera lanes
    implement it), so that the configuration knows no lane. Message thread. */
class SwitcherReportListener
{
public:
    virtual ~SwitcherReportListener() = default;

    virtual void switcherProgramChanged (int bus, int source) = 0;
    virtual void switcherAuxChanged (int aux, int source) = 0;
    virtual void switcherTransitionStarted (int bus) = 0;
    virtual void switcherTransitionFlag (int bus, bool on) = 0;
    virtual void switcherConnectionChanged (bool connected) = 0;
};
