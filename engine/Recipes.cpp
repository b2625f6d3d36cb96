/*
 * Holds the RECEPT presets as a constant array of literal rows and turns them into Recipe objects
 * once, on the first call to recipeTable. The result lives in a heap vector that a function
 * registered with std::atexit deletes. recipeGroups gives the group names in menu order. The rows
 * are listed group by group in that same order: five each for GRUND, SVÄNG, HYPNOS and STÖK, and
 * four for DUBB, which makes the 24 recipes.
 */
#include "engine/Recipes.h"

#include "engine/TextUtil.h"

#include <cstdlib>

namespace tv
{
namespace
{
// Literal form of a row; names are UTF-8 and become juce::Strings through utf8().
struct RecipeRow
{
    // Raw UTF-8 literal. juce::String takes only ASCII from a const char*, so makeRecipeTable
    // passes each one through utf8().
    const char* category;
    const char* name;
    // Each row in recipeRows is aggregate-initialised in field order, so reordering or inserting a
    // field here silently shifts every value in the table onto the wrong control.
    float galen, tathet, svang, lim, band;
    // DRIFT choice index, kept as an int like ettan. makeRecipeTable copies it unchanged.
    int drift;
    float ratchet, fyll, mutera, accent, pump;
    int ettan;
    float dejavu;
    // Effect amounts in effectIds order. A row's inner braces with fewer than numEffects values
    // zero-fill the rest, and more values fail to compile.
    float fx[numEffects];
    float kaos;
    // Becomes the value of the "seed" parameter. Each group's seeds share a tens digit, for
    // example 11-15 for GRUND.
    int seed;
};

// clang-format off
const RecipeRow recipeRows[] = {
    //  group     name       galen  tathet svang lim   band  drift ratchet fyll mutera accent pump ettan dejavu
    //  { gate, filter, kross, hacka, glitch, tonhojd, frys, stamma, baklanges, tejp, scratch, dubb }, kaos, seed
        { "GRUND", "Rent och rakt", 0.2f, 0.45f, 0.1f, 0.3f, 0.2f, 0, 0.0f, 0.2f, 0.0f, 0.2f, 0.0f, 3, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 11 },
        { "GRUND", "Lim och band", 0.3f, 0.5f, 0.15f, 0.6f, 0.5f, 0, 0.1f, 0.3f, 0.0f, 0.35f, 0.2f, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 12 },
        { "GRUND", "Kicken styr", 0.3f, 0.5f, 0.1f, 0.5f, 0.3f, 0, 0.1f, 0.3f, 0.0f, 0.4f, 0.6f, 3, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f },
          0.0f, 13 },
        { "GRUND", "Minimalt", 0.15f, 0.3f, 0.1f, 0.4f, 0.3f, 0, 0.0f, 0.2f, 0.1f, 0.5f, 0.2f, 3, 1.0f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f },
          0.0f, 14 },
        { "GRUND", "Tätt och hårt", 0.45f, 0.8f, 0.05f, 0.7f, 0.4f, 0, 0.2f, 0.4f, 0.1f, 0.3f, 0.3f, 2, 0.9f,
          { 0.0f, 0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 15 },
        { "SVÄNG", "Shuffle", 0.3f, 0.5f, 0.6f, 0.4f, 0.3f, 0, 0.1f, 0.3f, 0.1f, 0.4f, 0.2f, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 21 },
        { "SVÄNG", "Ghost-noter", 0.35f, 0.65f, 0.45f, 0.4f, 0.3f, 0, 0.15f, 0.3f, 0.2f, 0.8f, 0.2f, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 22 },
        { "SVÄNG", "Driver mot kicken", 0.35f, 0.55f, 0.35f, 0.4f, 0.3f, 3, 0.1f, 0.3f, 0.1f, 0.5f, 0.2f, 4, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 23 },
        { "SVÄNG", "Rullande hats", 0.4f, 0.6f, 0.4f, 0.4f, 0.3f, 0, 0.5f, 0.3f, 0.1f, 0.5f, 0.2f, 3, 0.85f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.0f, 24 },
        { "SVÄNG", "Funk i lådan", 0.45f, 0.6f, 0.55f, 0.5f, 0.45f, 0, 0.25f, 0.4f, 0.2f, 0.7f, 0.3f, 3, 0.8f,
          { 0.15f, 0.5f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.1f, 25 },
        { "HYPNOS", "Låst i fyra takter", 0.25f, 0.45f, 0.15f, 0.4f, 0.4f, 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.3f, 3, 1.0f,
          { 0.0f, 0.42f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f },
          0.0f, 31 },
        { "HYPNOS", "Sakta drift", 0.3f, 0.5f, 0.15f, 0.4f, 0.4f, 1, 0.05f, 0.2f, 0.2f, 0.4f, 0.3f, 4, 0.85f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f },
          0.05f, 32 },
        { "HYPNOS", "Muterar i det tysta", 0.3f, 0.5f, 0.2f, 0.4f, 0.35f, 0, 0.1f, 0.2f, 0.5f, 0.45f, 0.3f, 4, 0.7f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f },
          0.0f, 33 },
        { "HYPNOS", "Tunnel", 0.25f, 0.4f, 0.1f, 0.5f, 0.6f, 2, 0.05f, 0.15f, 0.2f, 0.5f, 0.4f, 4, 0.9f,
          { 0.1f, 0.35f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f },
          0.1f, 34 },
        { "HYPNOS", "Varje takt samma", 0.2f, 0.45f, 0.1f, 0.4f, 0.3f, 0, 0.1f, 0.0f, 0.3f, 0.4f, 0.3f, 1, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f },
          0.0f, 35 },
        { "STÖK", "Glappkontakt", 0.5f, 0.6f, 0.2f, 0.5f, 0.3f, 0, 0.3f, 0.4f, 0.3f, 0.4f, 0.3f, 3, 0.7f,
          { 0.2f, 0.5f, 0.0f, 0.3f, 0.35f, 0.0f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.3f, 41 },
        { "STÖK", "Krossverket", 0.55f, 0.65f, 0.15f, 0.6f, 0.5f, 0, 0.3f, 0.5f, 0.3f, 0.4f, 0.3f, 3, 0.75f,
          { 0.0f, 0.55f, 0.45f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          0.3f, 42 },
        { "STÖK", "Baklängesvärlden", 0.5f, 0.55f, 0.2f, 0.5f, 0.4f, 0, 0.2f, 0.4f, 0.3f, 0.4f, 0.3f, 3, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.5f, 0.15f, 0.0f, 0.1f },
          0.25f, 43 },
        { "STÖK", "Skivspelaren", 0.5f, 0.55f, 0.25f, 0.5f, 0.4f, 0, 0.2f, 0.4f, 0.2f, 0.4f, 0.3f, 3, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.45f, 0.0f },
          0.25f, 44 },
        { "STÖK", "Fullt kaos, landar ändå", 0.7f, 0.7f, 0.25f, 0.6f, 0.5f, 3, 0.5f, 0.6f, 0.5f, 0.5f, 0.3f, 3, 0.6f,
          { 0.2f, 0.5f, 0.2f, 0.3f, 0.3f, 0.2f, 0.15f, 0.2f, 0.2f, 0.15f, 0.15f, 0.15f },
          0.6f, 45 },
        { "DUBB", "Ekande verkstad", 0.3f, 0.45f, 0.2f, 0.4f, 0.5f, 0, 0.1f, 0.3f, 0.2f, 0.5f, 0.3f, 3, 0.9f,
          { 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f },
          0.1f, 51 },
        { "DUBB", "Frusna stabs", 0.35f, 0.4f, 0.2f, 0.4f, 0.5f, 0, 0.1f, 0.3f, 0.2f, 0.5f, 0.3f, 3, 0.9f,
          { 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.45f },
          0.15f, 52 },
        { "DUBB", "Mörker och rymd", 0.25f, 0.4f, 0.15f, 0.5f, 0.6f, 0, 0.05f, 0.2f, 0.2f, 0.5f, 0.4f, 4, 0.9f,
          { 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f },
          0.1f, 53 },
        { "DUBB", "Bandeko", 0.3f, 0.45f, 0.2f, 0.45f, 0.75f, 0, 0.1f, 0.3f, 0.2f, 0.5f, 0.3f, 3, 0.85f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.0f, 0.5f },
          0.1f, 54 },
};
// clang-format on

std::vector<Recipe> makeRecipeTable()
{
    // Starts empty and is filled in row order, so a recipe's index in the vector is its position
    // in recipeRows.
    std::vector<Recipe> table;
    // One slot per row, so the push_back calls below never reallocate.
    table.reserve (std::size (recipeRows));
    for (const auto& row : recipeRows)
    {
        Recipe r;
        // For example, "SVÄNG" is decoded from its UTF-8 bytes rather than read as Latin-1.
        r.category = utf8 (row.category);
        r.name = utf8 (row.name);
        r.galen = row.galen;
        r.tathet = row.tathet;
        r.svang = row.svang;
        r.lim = row.lim;
        r.band = row.band;
        r.drift = row.drift;
        r.ratchet = row.ratchet;
        r.fyll = row.fyll;
        r.mutera = row.mutera;
        r.accent = row.accent;
        r.pump = row.pump;
        r.ettan = row.ettan;
        r.dejavu = row.dejavu;
        // Copied element by element, because a C array cannot be assigned as a whole.
        for (int i = 0; i < numEffects; ++i)
            r.fx[i] = row.fx[i];
        r.kaos = row.kaos;
        r.seed = row.seed;
        // Moves r, so its juce::String members are handed over rather than copied.
        table.push_back (std::move (r));
    }
    return table;
}
} // namespace

namespace
{
// Null until the first call to recipeTable builds the table, and null again once
// destroyRecipeTable has run at exit.
const std::vector<Recipe>* builtTable = nullptr;

// Frees the table at program exit.
void destroyRecipeTable()
{
    // Runs only through std::atexit, which recipeTable registers just after the table is built.
    delete builtTable;
    builtTable = nullptr;
}
} // namespace

// The function-local static below is initialised exactly once, even when threads race, so
// makeRecipeTable runs at most once. Every call returns the same vector.
const std::vector<Recipe>& recipeTable()
{
    // Built once, on first use, by whichever thread gets here first.
    static const bool built = []
    {
        // The table is built before the exit handler is registered, so the handler only ever
        // deletes a table that exists.
        builtTable = new std::vector<Recipe> (makeRecipeTable());
        // Registered from inside the once-only initialiser, so the handler is added a single time.
        std::atexit (destroyRecipeTable);
        return true;
    }();
    (void) built;
    return *builtTable;
}

const std::vector<juce::String>& recipeGroups()
{
    // Names with Swedish letters go through utf8(), while the plain ASCII names convert directly.
    // The order matches the order of the groups in recipeRows.
    static const std::vector<juce::String> groups { "GRUND", utf8 ("SVÄNG"), "HYPNOS", utf8 ("STÖK"), "DUBB" };
    return groups;
}
} // namespace tv
