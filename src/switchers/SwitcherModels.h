#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

//==============================================================================
/** One row of the built-in ATEM table. */
struct AtemSwitcherModel
{
    int index;
    const char* name;
    int inputCount;
    int auxOutputCount;
    int meCount;
    std::vector<int> inputs; // ATEM input numbers, in the table's order
};

/** One row of the built-in Sony table. */
struct SonySwitcherModel
{
    int index;
    const char* name;
    int primaryInputCount;
    int meCount;
    int auxBusCount;
    int fmSourceCount;
    bool hasFcInputs;
    bool hasCcrInputs;
};

/** One entry of the model list the configuration offers. */
struct VideoSwitcherModel
{
    int switcherType = 1; // 1 ATEM, 2 Sony
    juce::String name;
    int meCount = 0;
    int auxOutputCount = 0;
    int inputCount = 0;
    int defaultPort = 9910;
    int modelIndex = 0;
    int modelTag = 0; // 0 ATEM row, 1 Sony row
};

/** The model a configuration has chosen: the entry and its row (at most one present). */
struct VideoSwitcherModelSelection
{
    VideoSwitcherModel entry;
    const AtemSwitcherModel* atem = nullptr;
    const SonySwitcherModel* sony = nullptr;

    static VideoSwitcherModelSelection fromEntry (const VideoSwitcherModel&);
    bool hasModel() const noexcept { return atem != nullptr || sony != nullptr; }
};

const std::vector<AtemSwitcherModel>& atemSwitcherModels();
const std::vector<SonySwitcherModel>& sonySwitcherModels();

/** The 30 ATEM models in table order (Sony models are not offered). */
std::vector<VideoSwitcherModel> listSwitcherModels();

/** Exact, case-sensitive lookup among the list's names, then the Sony rows' (which
    the list does not offer, but a stored project may name). */
std::optional<VideoSwitcherModel> findSwitcherModel (const juce::String& name);

/** M/E and aux counts of the ATEM or Sony row named so (ATEM rows first); false when none. */
bool findSwitcherCounts (const juce::String& name, int& meCount, int& auxCount);

/** Display name of a switcher input; "Unknown" without a model. */
juce::String getSwitcherInputName (const VideoSwitcherModelSelection* model, int input);

/** The non-camera inputs a destination box lists in its second section. */
std::vector<int> getSwitcherOtherInputs (const VideoSwitcherModelSelection* model);
