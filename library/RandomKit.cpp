/*
 * Picks a random kit of sample paths, one per slot, from a snapshot of the library entries. Each
 * slot has its own ordered list of categories. pickKitSlot first searches for entries whose tempo
 * fits and then repeats the search with the tempo test dropped; within a pass, the first category
 * with any candidate decides. Slots are filled in order, and each slot skips the paths already
 * placed in earlier slots.
 */
#include "library/Library.h"

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
// The entry's tempo, half or double it, within 6 % of the wanted one; no tempo on either side passes.
bool tempoFits (float wanted, float bpm)
{
    // A non-positive or NaN tempo on either side (the negated comparisons also catch NaN) lets any
    // entry fit.
    if (! (wanted > 0.0f) || ! (bpm > 0.0f))
        return true;
    // For example, a wanted tempo of 120 gives a tolerance of 7.2: an entry at 62 fits through
    // 62·2 = 124, and an entry at 100 does not, since 100, 50 and 200 are all too far.
    const float tolerance = 0.06f * wanted;
    for (float k : { 1.0f, 0.5f, 2.0f })
        if (std::abs (bpm * k - wanted) <= tolerance)
            return true;
    return false;
}
} // namespace

juce::String Library::pickKitSlot (const std::vector<LibraryEntry>& entries, float tempo, juce::Random& random,
                                   const std::vector<int>& wantedCategories, const KitPaths& chosen)
{
    std::vector<const LibraryEntry*> candidates;
    // Both passes run over every category, so a later category with a fitting tempo beats an
    // earlier one without.
    for (const bool withTempo : { true, false })
    {
        for (const int category : wantedCategories)
        {
            candidates.clear();
            for (const auto& e : entries)
            {
                if (e.category != category || (withTempo && ! tempoFits (tempo, e.bpm)))
                    continue;
                if (std::find (chosen.begin(), chosen.end(), e.path) != chosen.end())
                    continue;
                // Favourites come up three times as often.
                for (int i = e.favourite ? 3 : 1; --i >= 0;)
                    candidates.push_back (&e);
            }
            // Indexing is uniform over the list, where favourites appear three times: one
            // favourite and two plain entries make five items, and the favourite wins 3 of 5.
            if (! candidates.empty())
                return candidates[(size_t) random.nextInt ((int) candidates.size())]->path;
        }
    }
    // Returned when no category has an unused entry even without the tempo test.
    return {};
}

KitPaths Library::pickRandomKit (float tempo, juce::Random& random)
{
    // Indexed by slot; in each list the earlier categories are preferred.
    static const std::vector<int> wanted[4] = {
        { catTrummor, catPerc },
        { catPerc, catTrummor },
        { catBas, catTon },
        { catTon, catTextur, catBas },
    };

    const auto all = snapshot();
    KitPaths paths;
    for (size_t slot = 0; slot < paths.size(); ++slot)
        paths[slot] = pickKitSlot (all, tempo, random, wanted[slot], paths);
    return paths;
}
} // namespace tv
