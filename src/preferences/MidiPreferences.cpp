/*
 * Shows the system's MIDI inputs and outputs as two lists of tickable rows and stores the ticks as
 * child entries of a settings tree. Each list keeps the devices it last saw in items, and the rows
 * after them stand for entries whose device is absent. refreshDevices() brings items and entries
 * up to date over successive calls, while clicks and the return key go through toggleEntry(),
 * which edits the tree directly and redraws. Entries and devices are matched by name; the stored
 * identifier only follows the device.
 */
#include "preferences/MidiPreferences.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"

MidiDeviceLists& midiDeviceLists()
{
    static MidiDeviceLists lists;
    return lists;
}

namespace
{
// Position counts: the same devices in another order are a change.
bool sameDevices (const juce::Array<juce::MidiDeviceInfo>& a, const juce::Array<juce::MidiDeviceInfo>& b)
{
    if (a.size() != b.size())
        return false;

    for (int i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].identifier != b[i].identifier)
            return false;

    return true;
}
} // namespace

//==============================================================================
MidiPreferences::DeviceListBox::DeviceListBox (juce::ValueTree node, const juce::Identifier& type, bool inputs,
                                               const juce::String& message)
    : noItemsMessage (message), devicesNode (std::move (node)), entryType (type), listsInputs (inputs)
{
}

juce::ValueTree MidiPreferences::DeviceListBox::findEntry (const juce::String& name) const
{
    for (const auto& entry : devicesNode)
        if (entry[IDs::name].toString() == name)
            return entry;

    return {};
}

// Compares with items, the devices last seen, not with a fresh query. A name shared by several
// entries is listed once.
juce::StringArray MidiPreferences::DeviceListBox::offlineEntries() const
{
    juce::StringArray names;

    for (const auto& entry : devicesNode)
    {
        const auto name = entry[IDs::name].toString();
        bool present = false;

        for (const auto& device : items)
            present = present || device.name == name;

        if (! present)
            names.addIfNotAlreadyThere (name);
    }

    return names;
}

// Works in two steps. A call that finds a changed list stores it and returns; the entries are
// touched by a later call that finds the list unchanged. A device missing for just one call is
// therefore never recorded as absent, and its entry is not taken out and put back.
void MidiPreferences::DeviceListBox::refreshDevices()
{
    const auto devices = listsInputs ? midiDeviceLists().inputs() : midiDeviceLists().outputs();
    juce::StringArray status;

    for (const auto& device : devices)
        status.add (listsInputs ? midiDeviceLists().inputStatus (device) : juce::String());

    // The status can change while the device list stays the same, so it is compared on its own and
    // needs only a repaint.
    if (status != itemStatus)
    {
        itemStatus = status;
        repaint();
    }

    if (! sameDevices (devices, items))
    {
        items = devices;
        syncPending = true;
        updateContent();
        repaint();
        return;
    }

    if (! syncPending)
        return;

    juce::StringArray missing;

    for (int i = 0; i < devicesNode.getNumChildren(); ++i)
    {
        auto entry = devicesNode.getChild (i);
        const auto name = entry[IDs::name].toString();
        const juce::MidiDeviceInfo* device = nullptr;

        for (const auto& d : items)
        {
            // The first match wins, so of two devices with the same name the entry takes the
            // identifier of the one listed earlier.
            if (d.name == name)
            {
                device = &d;
                break;
            }
        }

        if (device == nullptr)
        {
            missing.add (name);
            continue;
        }

        if (absentEntries.contains (name))
        {
            // Back after an absence: out and in again, in its place, so that the
            // parts that open devices open it afresh under its present identifier.
            devicesNode.removeChild (i, nullptr);
            // Set while the entry is out of the tree, so listeners on the tree meet it with the
            // new identifier already in place.
            entry.setProperty (IDs::midijuceIdentifier, device->identifier, nullptr);
            devicesNode.addChild (entry, i, nullptr);
        }
        else
        {
            entry.setProperty (IDs::midijuceIdentifier, device->identifier, nullptr);
        }
    }

    // Replaced only here, after the loop has compared against the absences of the previous
    // synchronisation.
    absentEntries = missing;
    syncPending = false;
    updateContent();
    repaint();
}

bool MidiPreferences::DeviceListBox::isOwnJackPort (const juce::MidiDeviceInfo& device)
{
    return device.identifier == JackMidi::inputIdentifier || device.identifier == JackMidi::outputIdentifier;
}

bool MidiPreferences::DeviceListBox::isTicked (int row) const
{
    if (row >= 0 && row < items.size() && isOwnJackPort (items[row]))
        return true;

    // Ticks go by name, so two devices with the same name show the same tick.
    return findEntry (rowName (row)).isValid();
}

// Removes the row's entry if there is one, else adds one for a present device. An offline row
// exists only through its entries, so it disappears once the last entry of that name is gone.
void MidiPreferences::DeviceListBox::toggleEntry (int row)
{
    bool offline = false;
    const auto name = rowName (row, &offline);

    // The row may be -1 when return is pressed with nothing selected.
    if (row < 0 || row >= getNumRows())
        return;

    // Always on while they exist: nothing to tick or untick.
    if (row < items.size() && isOwnJackPort (items[row]))
        return;

    if (auto entry = findEntry (name); entry.isValid())
    {
        devicesNode.removeChild (entry, nullptr);
    }
    else if (! offline)
    {
        juce::ValueTree made (entryType);
        made.setProperty (IDs::name, items[row].name, nullptr);
        made.setProperty (IDs::midijuceIdentifier, items[row].identifier, nullptr);
        devicesNode.appendChild (made, nullptr);
    }

    updateContent();
    repaint();
}

// Rows run through items first, then through offlineEntries(). With 3 devices and 1 absent entry,
// row 3 is absent[0] and row 4 gives an empty text.
juce::String MidiPreferences::DeviceListBox::rowName (int row, bool* offline) const
{
    if (offline != nullptr)
        *offline = false;

    if (row < 0)
        return {};

    if (row < items.size())
        return items[row].name;

    const auto absent = offlineEntries();

    if (row - items.size() < absent.size())
    {
        if (offline != nullptr)
            *offline = true;

        return absent[row - items.size()];
    }

    return {};
}

juce::String MidiPreferences::DeviceListBox::rowText (int row) const
{
    bool offline = false;
    const auto name = rowName (row, &offline);

    if (offline)
        return name + " (offline)";

    const auto status = row < itemStatus.size() ? itemStatus[row] : juce::String();
    return status.isEmpty() ? name : name + " " + status;
}

int MidiPreferences::DeviceListBox::getNumRows()
{
    return items.size() + offlineEntries().size();
}

void MidiPreferences::DeviceListBox::paint (juce::Graphics& g)
{
    juce::ListBox::paint (g);

    if (getNumRows() == 0)
    {
        g.setColour (juce::Colour (0xff808080));
        g.setFont ((float) getRowHeight() * 0.5f);
        g.drawText (noItemsMessage, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

void MidiPreferences::DeviceListBox::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    const int n = getNumRows();

    // The list box also asks for the empty rows below the last one to be painted; those stay
    // blank.
    if (row >= n)
        return;

    if (selected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId).withMultipliedAlpha (0.3f));

    bool offline = false;
    const auto name = rowName (row, &offline);
    const bool ticked = isTicked (row);
    const float r = 5.0f, fw = (float) w, fh = (float) h;
    const bool first = row == 0, last = row == n - 1;

    juce::Path background;
    background.addRoundedRectangle (0.0f, 0.0f, fw, fh, r, r, first, first, last, last);
    g.setColour (juce::Colour (0xff464646));
    g.fillPath (background);

    // The marker is a square at the left edge: with h equal to the row height its x is 0. Rows
    // after the first start it 1 pixel lower, which leaves a dark line between neighbours.
    const float rowHeight = (float) getRowHeight();
    juce::Path marker;
    if (n == 1)
        marker.addRoundedRectangle (rowHeight - fh, 0.0f, fh, fh, r, r, true, false, true, false);
    else if (first)
        marker.addRoundedRectangle (rowHeight - fh, 0.0f, fh, fh, r, r, true, false, false, false);
    else
        marker.addRoundedRectangle (rowHeight - fh, 1.0f, fh, fh - 1.0f, r, r, false, false, last, false);
    g.setColour (juce::Colour (ticked ? 0xff90ee90 : 0xffadd8e6));
    g.fillPath (marker);

    // Full strength only for a ticked device that is present; unticked and offline rows are dimmed
    // to 0.6.
    g.setColour (findColour (juce::ListBox::textColourId, true).withMultipliedAlpha (ticked && ! offline ? 1.0f : 0.6f));
    g.setFont (fh * 0.6f);
    g.drawText (rowText (row), (int) rowHeight + 5, 0, w - (int) rowHeight - 5, h,
                juce::Justification::centredLeft, false);
}

void MidiPreferences::DeviceListBox::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    selectRow (row);

    // Only the marker, as wide as a row is high, toggles on a single click; elsewhere the click
    // just selects.
    if (e.x < getRowHeight())
        toggleEntry (row);
}

void MidiPreferences::DeviceListBox::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    toggleEntry (row);
}

void MidiPreferences::DeviceListBox::returnKeyPressed (int lastRowSelected)
{
    toggleEntry (lastRowSelected);
}

MidiPreferences::MidiInputSelectorComponentListBox::MidiInputSelectorComponentListBox (juce::ValueTree node)
    : DeviceListBox (std::move (node), IDs::midiInput, true, "(No MIDI inputs available)")
{
}

MidiPreferences::MidiOutputSelectorComponentListBox::MidiOutputSelectorComponentListBox (juce::ValueTree node)
    : DeviceListBox (std::move (node), IDs::midiOutput, false, "No outputs available")
{
}

//==============================================================================
MidiPreferences::MidiPreferences (juce::ValueTree node)
    : midiSettings (std::move (node))
{
    outputList = std::make_unique<MidiOutputSelectorComponentListBox> (getOrAppendChild (midiSettings, IDs::midiOutputs));
    outputList->refreshDevices();
    outputList->setModel (outputList.get());
    outputList->setOutlineThickness (1);
    addAndMakeVisible (*outputList);

    // Set on the look and feel rather than on the lists, so other components that share it take
    // these colours too.
    auto& lf = getLookAndFeel();
    lf.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff282828));
    lf.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff282828));
    lf.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffc0c0c0));
    lf.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));

    inputList = std::make_unique<MidiInputSelectorComponentListBox> (getOrAppendChild (midiSettings, IDs::midiInputs));
    inputList->refreshDevices();
    // The first call stores a non-empty device list and returns; this one synchronises the entries
    // if the list held still, so the input identifiers are current from the start.
    inputList->refreshDevices();
    inputList->setModel (inputList.get());
    inputList->setOutlineThickness (1);
    addAndMakeVisible (*inputList);
}

MidiPreferences::~MidiPreferences()
{
    // Each list is its own model, so it is detached before destruction begins and the ListBox base
    // cannot call back into a half-destroyed object.
    inputList->setModel (nullptr);
    outputList->setModel (nullptr);
}

void MidiPreferences::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (juce::Colours::white);
    g.drawText ("MIDI inputs", inputList->getX(), inputList->getY() - 20, 200, 20, juce::Justification::topLeft, true);
    g.drawText ("MIDI outputs", outputList->getX(), outputList->getY() - 20, 200, 20, juce::Justification::topLeft, true);
    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (30.0f, (float) h * 0.5f, (float) (w - 30), (float) h * 0.5f, 1.0f);
}

void MidiPreferences::resized()
{
    // At 600 by 500 the lists sit at x 150, inputs from y 50 to 190 and outputs from 300 to 440,
    // on either side of the line paint() draws at 250.
    const int x = (int) (getWidth() * 0.5 - 150);
    inputList->setBounds (x, (int) (getHeight() * 0.1), 300, 140);
    outputList->setBounds (x, (int) (getHeight() * 0.6), 300, 140);
}
