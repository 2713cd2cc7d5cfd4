/*
 * Holds the fixed tables of ATEM and Sony models and answers questions about them: which models to
 * offer, what a stored name refers to, how many buses it has and what its input numbers are
 * called. Small builders compose the ATEM input lists when the table is first asked for. A name
 * leads to an entry, the entry's type and index lead to a table row, and the input functions work
 * from that selection. The tables are static and constant, so selections can keep plain pointers
 * to their rows.
 */
#include "switchers/SwitcherModels.h"

namespace
{
/** A compact spelling of the table's input lists. */
struct Inputs
{
    std::vector<int> list;
    Inputs& add (std::initializer_list<int> numbers) { list.insert (list.end(), numbers); return *this; }
    // Both ends are included, and a start beyond the end adds nothing. Numbers keep the order of
    // the calls, which becomes the order of the inputs in the row.
    Inputs& range (int from, int to, int step = 1) { for (int n = from; n <= to; n += step) list.push_back (n); return *this; }
};

// The fixed sources come before the cameras: head (4) gives 0, 1000, 2001, 2002, 1, 2, 3, 4.
std::vector<int> head (int cameras) { return Inputs().add ({ 0, 1000, 2001, 2002 }).range (1, cameras).list; }

std::vector<int> mini (int aux)
{
    // The chained calls return a reference to the temporary, so the result is copied into a value
    // here; a reference would dangle after this statement. With one aux the range is just 8001.
    auto i = Inputs { head (4) }.add ({ 3010, 3011 }).range (8001, 8000 + aux).add ({ 10011, 10010, 11001 });
    return i.list;
}

std::vector<int> studioHd()
{
    return Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 4010, 5010, 5020, 7001, 7002, 8001, 10011, 10010 }).list;
}

std::vector<int> extreme (int aux)
{
    return Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 6000, 7001 }).range (8001, 8000 + aux).add ({ 10011, 10010, 11001, 11002 }).list;
}

std::vector<int> hd8()
{
    return Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 7001, 8001, 8002, 10011, 10010, 6000 }).list;
}

std::vector<int> oneMe4k (int cameras, int aux, bool twoCleanFeeds)
{
    // The four key masks are 4010, 4020, 4030 and 4040. The second clean feed has to be added
    // before the aux range to stand next to 7001.
    auto i = Inputs { head (cameras) }.add ({ 3010, 3011, 3020, 3021 }).range (4010, 4040, 10).add ({ 5010, 5020, 7001 });
    if (twoCleanFeeds)
        i.add ({ 7002 });
    return i.range (8001, 8000 + aux).add ({ 10011, 10010 }).list;
}

std::vector<int> twoMe (int cameras, int keys, int aux, bool keyMasks)
{
    // The number of keys counts only when keyMasks is set: 4 keys give masks 4010 to 4040, 8 keys
    // give 4010 to 4080.
    auto i = Inputs { head (cameras) }.add ({ 3010, 3011, 3020, 3021 });
    if (keyMasks)
        i.range (4010, 4000 + keys * 10, 10).add ({ 5010, 5020 });
    return i.add ({ 7001, 7002 }).range (8001, 8000 + aux).add ({ 6000, 10011, 10010, 10021, 10020 }).list;
}

std::vector<int> fourMe (int cameras, int aux, bool large)
{
    // Sixteen key masks, 4010 to 4160, go into both variants; the large one has four downstream
    // key masks and four clean feeds where the other has two of each.
    auto i = Inputs { head (cameras) }.add ({ 3010, 3011, 3020, 3021, 3030, 3031, 3040, 3041 }).range (4010, 4160, 10);
    if (large)
        i.range (5010, 5040, 10).range (7001, 7004).range (8001, 8000 + aux).add ({ 6000, 6001 });
    else
        i.add ({ 5010, 5020, 7001, 7002 }).range (8001, 8000 + aux).add ({ 6000 });
    return i.add ({ 10011, 10010, 10021, 10020, 10031, 10030, 10041, 10040 }).list;
}
} // namespace

const std::vector<AtemSwitcherModel>& atemSwitcherModels()
{
    // Columns: index, name, inputs, auxes, M/Es, input numbers. Each index equals the row's
    // position, and fromEntry() relies on that when it subscripts the table, so a new row belongs
    // at the end or the later ones need renumbering. Names are lookup keys that stored projects
    // may hold; changing one breaks the match.
    static const std::vector<AtemSwitcherModel> table {
        { 0, "ATEM Mini", 4, 1, 1, mini (1) },
        { 1, "ATEM Mini Pro", 4, 1, 1, mini (1) },
        { 2, "ATEM Mini Pro ISO", 4, 1, 1, mini (1) },
        { 3, "ATEM Mini Extreme", 8, 2, 1, Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 6000, 7001, 8001, 8002, 10011, 10010, 11001, 11002 }).list },
        { 4, "ATEM Mini Extreme ISO", 8, 2, 1, Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 6000, 7001, 8001, 8002, 10011, 10010, 11001, 11002 }).list },
        { 5, "ATEM Television Studio", 6, 1, 1, Inputs { head (6) }.add ({ 3010, 3011, 3020, 3021, 7001, 7002, 10011, 10010 }).list },
        { 6, "ATEM Television Studio HD", 8, 1, 1, studioHd() },
        { 7, "ATEM Television Studio HD8", 8, 2, 1, hd8() },
        { 8, "ATEM Television Studio HD8 ISO", 8, 2, 1, hd8() },
        { 9, "ATEM Television Studio Pro HD", 8, 1, 1, studioHd() },
        { 10, "ATEM Television Studio Pro 4K", 8, 1, 1, studioHd() },
        { 11, "ATEM Television Studio 4K8", 8, 10, 1, Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 7001, 7002 }).range (8001, 8010).add ({ 10011, 10010, 6000 }).list },
        { 12, "ATEM 1 M/E Production", 8, 3, 1, Inputs { head (8) }.add ({ 3010, 3011, 3020, 3021, 7001, 7002 }).range (8001, 8003).add ({ 10011, 10010 }).list },
        { 13, "ATEM 1 M/E Production 4K", 10, 3, 1, oneMe4k (10, 3, true) },
        { 14, "ATEM 2 M/E Production", 16, 6, 2, twoMe (16, 0, 6, false) },
        { 15, "ATEM 2 M/E Production 4K", 20, 6, 2, twoMe (20, 4, 6, true) },
        { 16, "ATEM 4 M/E Production 4K", 20, 6, 4, fourMe (20, 6, false) },
        { 17, "ATEM Production Studio 4K", 8, 1, 1, studioHd() },
        { 18, "ATEM Constellation HD 1 M/E", 10, 6, 1, oneMe4k (10, 6, false) },
        { 19, "ATEM Constellation HD 2 M/E", 20, 12, 2, twoMe (20, 8, 12, true) },
        { 20, "ATEM Constellation HD 4 M/E", 40, 24, 4, fourMe (40, 24, true) },
        { 21, "ATEM Constellation 4K 1 M/E", 10, 6, 1, oneMe4k (10, 6, false) },
        { 22, "ATEM Constellation 4K 2 M/E", 20, 12, 2, twoMe (20, 8, 12, true) },
        { 23, "ATEM Constellation 4K 4 M/E", 40, 24, 4, fourMe (40, 24, true) },
        { 24, "ATEM 4 M/E Constellation 4K Plus", 80, 48, 4, fourMe (80, 48, true) },
        { 25, "ATEM Constellation 8K (as 8K)", 10, 6, 1,
          Inputs { head (10) }.add ({ 3010, 3011 }).range (4010, 4040, 10).add ({ 5010, 5020, 7001, 7002 }).range (8001, 8006).add ({ 6000, 10011, 10010 }).list },
        { 26, "ATEM Constellation 8K (as HD/4K)", 40, 24, 4, fourMe (40, 24, true) },
        { 27, "ATEM SDI", 4, 2, 1, mini (2) },
        { 28, "ATEM SDI Pro ISO", 4, 2, 1, mini (2) },
        { 29, "ATEM SDI Extreme ISO", 8, 4, 1, extreme (4) },
    };
    return table;
}

const std::vector<SonySwitcherModel>& sonySwitcherModels()
{
    // Columns: index, name, primary inputs, M/Es, aux buses, FM sources, FC inputs, CCR inputs.
    // Here too the index must equal the position.
    static const std::vector<SonySwitcherModel> table {
        { 0, "Sony XVS 9000/8000/7000/6000", 160, 6, 48, 20, true, true },
        { 1, "Sony XVS-G1", 48, 6, 48, 16, false, false },
        { 2, "Sony MLS-X1", 160, 6, 48, 32, false, false },
    };
    return table;
}

VideoSwitcherModelSelection VideoSwitcherModelSelection::fromEntry (const VideoSwitcherModel& entry)
{
    VideoSwitcherModelSelection s;
    s.entry = entry;
    const auto& atemRows = atemSwitcherModels();
    const auto& sonyRows = sonySwitcherModels();

    // An unknown type or an index outside the table leaves both pointers null, so hasModel() is
    // false while the entry itself is kept.
    if (entry.switcherType == 1 && entry.modelIndex >= 0 && entry.modelIndex < (int) atemRows.size())
        s.atem = &atemRows[(size_t) entry.modelIndex];
    else if (entry.switcherType == 2 && entry.modelIndex >= 0 && entry.modelIndex < (int) sonyRows.size())
        s.sony = &sonyRows[(size_t) entry.modelIndex];

    return s;
}

std::vector<VideoSwitcherModel> listSwitcherModels()
{
    std::vector<VideoSwitcherModel> list;
    for (const auto& row : atemSwitcherModels())
        list.push_back ({ 1, row.name, row.meCount, row.auxOutputCount, row.inputCount, 9910, row.index, 0 });
    return list;
}

std::optional<VideoSwitcherModel> findSwitcherModel (const juce::String& name)
{
    // The list is built anew for the search, and the match is returned as a copy that outlives it.
    for (const auto& entry : listSwitcherModels())
        if (entry.name == name)
            return entry;

    // The list offers no Sony model, but a project that names one still gets its client.
    for (const auto& row : sonySwitcherModels())
        if (name == row.name)
            return VideoSwitcherModel { 2, row.name, row.meCount, row.auxBusCount, row.primaryInputCount, 10010, row.index, 1 };

    return std::nullopt;
}

bool findSwitcherCounts (const juce::String& name, int& meCount, int& auxCount)
{
    // When no row matches, both counts keep the values the caller gave them.
    for (const auto& row : atemSwitcherModels())
        if (name == row.name)
        {
            meCount = row.meCount;
            auxCount = row.auxOutputCount;
            return true;
        }

    for (const auto& row : sonySwitcherModels())
        if (name == row.name)
        {
            meCount = row.meCount;
            auxCount = row.auxBusCount;
            return true;
        }

    return false;
}

namespace
{
juce::String atemInputName (int n)
{
    const auto d = [] (int v) { return juce::String (v); };

    if (n == 0) return "Black";
    if (n >= 1 && n <= 80) return "Camera " + d (n);
    if (n == 1000) return "Color Bars";
    if (n == 2001 || n == 2002) return "Color " + d (n - 2000);
    // The tens give the player and the last digit the signal: 3021 is "Media Player 2 (Key)". A
    // number such as 3012 matches no rule and ends as "Unknown (3012)".
    if (n >= 3010 && n <= 3041 && (n % 10 == 0 || n % 10 == 1))
        return "Media Player " + d ((n - 3000) / 10) + (n % 10 == 0 ? " (Fill)" : " (Key)");
    if (n >= 4010 && n <= 4160 && n % 10 == 0) return "Upstream Key " + d ((n - 4000) / 10) + " (Mask)";
    if (n >= 5010 && n <= 5040 && n % 10 == 0) return "Downstream Key " + d ((n - 5000) / 10) + " (Mask)";
    if (n == 6000 || n == 6001) return "SuperSource " + d (n - 5999);
    if (n >= 7001 && n <= 7004) return "Clean Feed " + d (n - 7000);
    if (n >= 8001 && n <= 8048) return "Aux " + d (n - 8000);
    if (n >= 9001 && n <= 9004) return "Multiviewer " + d (n - 9000);
    if (n >= 9101 && n <= 9103) return "Multiviewer Status " + d (n - 9100);
    // Same scheme as the media players: 10020 is "ME 2 (Program)", 10021 its preview.
    if (n >= 10010 && n <= 10041 && (n % 10 == 0 || n % 10 == 1))
        return "ME " + d ((n - 10000) / 10) + (n % 10 == 0 ? " (Program)" : " (Preview)");
    if (n >= 11001 && n <= 11004) return "Direct Input " + d (n - 11000);
    return "Unknown (" + d (n) + ")";
}

juce::String sonyInputName (int n)
{
    const auto d = [] (int v) { return juce::String (v); };

    // Numbers between the blocks, such as 161 to 164, 213 and 214, have no name and fall through
    // to the last line.
    if (n >= 1 && n <= 160) return "Primary " + d (n);
    if (n >= 165 && n <= 180) return "FC" + d (n - 164);
    if (n == 181) return "Black";
    if (n == 182) return "White";
    if (n >= 183 && n <= 186)
        return juce::StringArray { "Color Bkgd 1", "Color Bkgd 1-2", "Color Bkgd 2", "Color Bkgd 2-2" }[n - 183];
    if (n >= 187 && n <= 206) return "FM" + d (n - 186);
    if (n >= 207 && n <= 210) return "CCR" + d (n - 206);
    if (n == 211) return "DME MONV";
    if (n == 212) return "DME MONK";

    // Six blocks of 16 numbers, one per prefix, 96 in all. The bounds keep the block within 0 to
    // 5, which the prefix array needs.
    if (n >= 215 && n <= 310)
    {
        static const char* prefixes[] = { "ME1", "ME2", "ME3", "ME4", "ME5", "P/P" };
        const int block = (n - 215) / 16;
        const int offset = (n - 215) % 16;
        const juce::String prefix (prefixes[block]);
        // The first twelve of a block are outputs, the last four processed signals. 231 gives
        // block 1, offset 0, "ME2 Out 1"; 243 gives offset 12, "ME2 ProcV"; 310 gives block 5,
        // offset 15, "P/P ProcK-2".
        if (offset < 12)
            return prefix + " Out " + d (offset + 1);
        return prefix + juce::StringArray { " ProcV", " ProcV-2", " ProcK", " ProcK-2" }[offset - 12];
    }

    return "Unknown (" + d (n) + ")";
}
} // namespace

juce::String getSwitcherInputName (const VideoSwitcherModelSelection* model, int input)
{
    if (model != nullptr && model->atem != nullptr)
        return atemInputName (input);
    // Only the low 16 bits count for Sony, so 0x10001 is named like input 1, "Primary 1".
    if (model != nullptr && model->sony != nullptr)
        return sonyInputName (input & 0xFFFF);
    return "Unknown";
}

std::vector<int> getSwitcherOtherInputs (const VideoSwitcherModelSelection* model)
{
    std::vector<int> others;

    if (model != nullptr && model->atem != nullptr)
    {
        // Cameras and auxes are left out and the rest keeps the row's order: a one-aux Mini yields
        // 0, 1000, 2001, 2002, 3010, 3011, 10011, 10010, 11001.
        for (int n : model->atem->inputs)
            if (! (n >= 1 && n <= 80) && ! (n >= 8001 && n <= 8048))
                others.push_back (n);
    }
    else if (model != nullptr && model->sony != nullptr)
    {
        const auto& row = *model->sony;
        // Black, White, "Color Bkgd 1" and "Color Bkgd 2"; the "-2" halves at 184 and 186 are not
        // listed.
        others = { 181, 182, 183, 185 };
        // The limit of 20 stops at 206, since 207 is already the first CCR input. A row with 32 FM
        // sources therefore lists 20, one with 16 ends at 202.
        for (int i = 0; i < row.fmSourceCount && i < 20; ++i)
            others.push_back (187 + i);
        if (row.hasFcInputs)
            for (int n = 165; n <= 180; ++n)
                others.push_back (n);
        if (row.hasCcrInputs)
            for (int n : { 207, 208, 209, 210 })
                others.push_back (n);
        // The first number of each 16-wide block, that is "Out 1" of ME1 to ME5 and of P/P.
        for (int n : { 215, 231, 247, 263, 279, 295 })
            others.push_back (n);
    }

    // Without a model, or with a selection that has no row, the list is empty.
    return others;
}
