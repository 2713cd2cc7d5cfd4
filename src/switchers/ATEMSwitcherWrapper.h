#pragma once

#include "switchers/ATEM.h"
#include "switchers/GenericVideoSwitcher.h"

//==============================================================================
/** GenericVideoSwitcher over the ATEM client: switching calls become entries of
    the client's command ring, cut and auto transition datagrams sent at once. */
class ATEMSwitcherWrapper : public GenericVideoSwitcher
{
public:
    ATEMSwitcherWrapper() = default;
    ~ATEMSwitcherWrapper() override;

    /** `port` is not used: an ATEM listens on 9910. */
    void initiate (const juce::String& host, int port) override;
    void disconnect() override;
    bool isConnected() const override { return client.isConnected(); }
    void setProgram (int me, int source) noexcept override;
    void setPreview (int me, int source) noexcept override;
    void setAux (int aux, int source) noexcept override;
    void setTransitionPosition (int me, float position) noexcept override;
    void cut (int me) noexcept override;
    void autoTransition (int me) noexcept override;
    void autoTransitionFor (int, double) noexcept override {}
    int getSwitcherType() const override { return 1; }
    bool supportsTransitionPosition() const override { return true; }

    /** The client itself (tests inject its clock). */
    zor::ATEM client;

private:
    void push (const char (&name)[5], int a, int b, int value) noexcept;
};
