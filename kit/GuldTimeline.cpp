/*
 * Shows the capture as a waveform strip with the live end at the right edge, lets the user select
 * a stretch and exports it by click or drag-out. A 66 ms timer repaints and, until the user drags
 * a selection, keeps the selection on the newest stretch; a double-click returns to that. Frames
 * and x positions convert through the capture's capacity, so the strip spans the whole ring
 * whether or not it is full. Reads of capacity, sampleRate and peaks sit inside a ReadScope and
 * give up when it is invalid.
 */
#include "kit/GuldTimeline.h"

#include "kit/Desktop.h"
#include "kit/GuldExport.h"
#include "kit/JuceCompat.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"

#include <algorithm>
#include <cmath>

namespace gj
{
namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

DragOutButton::~DragOutButton() = default;

void DragOutButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDrag (e);
    // One export per gesture: dragging stays set until the drag's end callback or mouseUp clears
    // it, so later drag events do nothing.
    if (dragging || e.getDistanceFromDragStart() <= dragThreshold || ! makeFile)
        return;

    dragging = true;
    // makeFile writes the file before the drag begins; an empty or missing result leaves nothing
    // to drag.
    const auto file = makeFile();
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        dragging = false;
        return;
    }

    // The drag may end after this button is gone; one that never started has no end to wait for.
    juce::Component::SafePointer<DragOutButton> safe (this);
    if (! dragFileOut (file, this, [safe] { if (safe != nullptr) safe->dragging = false; }))
        dragging = false;
}

void DragOutButton::mouseUp (const juce::MouseEvent& e)
{
    const int d = e.getDistanceFromDragStart();
    juce::Component::SafePointer<DragOutButton> safe (this);
    juce::TextButton::mouseUp (e);   // the button's own click handling may delete it
    if (safe == nullptr)
        return;
    // A release within the threshold and inside the button counts as a click: the file is saved
    // and reported through onSaved instead of dragged.
    if (d <= dragThreshold && makeFile && getLocalBounds().contains (e.getPosition()))
    {
        const auto file = makeFile();
        if (file.getFullPathName().isNotEmpty() && file.existsAsFile() && onSaved)
            onSaved (file);
    }
    // Cleared on every release, whether or not a drag's end callback has arrived.
    dragging = false;
}

//==============================================================================
GuldTimeline::GuldTimeline (GuldCapture* c, const GuldStyle& s)
    : capture (c), style (s),
      bookmarkButton (sprak::tr ("GULD")), recallButton (sprak::tr (utf8 ("\xc3\x85TERKALLA"))),
      wavButton (sprak::tr ("DRA UT WAV")), midiButton (sprak::tr ("DRA UT MIDI"))
{
    // Owners may replace trackName; until then MIDI tracks take the default names.
    trackName = defaultTrackName;

    for (auto* b : { (juce::TextButton*) &bookmarkButton, (juce::TextButton*) &wavButton,
                     (juce::TextButton*) &midiButton, &recallButton })
    {
        addAndMakeVisible (b);
        b->setColour (juce::TextButton::buttonColourId, style.background.brighter (0.08f));
    }
    // Only the bookmark button gets a tint of the title colour, overriding the shared colour set
    // in the loop.
    bookmarkButton.setColour (juce::TextButton::buttonColourId, style.title.withAlpha ((juce::uint8) 0x40));

    bookmarkButton.onClick = [this] { if (onBookmark) onBookmark(); };
    recallButton.onClick = [this] { recallBookmark(); };
    wavButton.makeFile = [this] { return exportWav(); };
    midiButton.makeFile = [this] { return exportMidi(); };
    wavButton.onSaved = [this] (const juce::File& f) { showSaved (f); };
    midiButton.onSaved = [this] (const juce::File& f) { showSaved (f); };

    bookmarkButton.setTooltip (sprak::tr (utf8 ("S\xc3\xa4tt ett bokm\xc3\xa4rke h\xc3\xa4r och nu. M\xc3\xb6nstret sparas ocks\xc3\xa5.")));
    recallButton.setTooltip (sprak::tr (utf8 ("Spela vidare fr\xc3\xa5n bokm\xc3\xa4rket i markeringen.")));
    wavButton.setTooltip (sprak::tr ("Dra ut markeringen till Bitwig som wav. Klick = spara i Musik/Kvarnstorm."));
    midiButton.setTooltip (sprak::tr (utf8 ("Dra ut markeringen som MIDI, ett sp\xc3\xa5r per KUTTER-sp\xc3\xa5r.")));

    // The first selection is the newest stretch; the timer keeps it there until the user selects.
    selectDefault();
    startTimer (66);
}

GuldTimeline::~GuldTimeline()
{
    stopTimer();
}

void GuldTimeline::selectDefault()
{
    if (capture == nullptr)
        return;
    // capacity and sampleRate change only inside prepare, which waits for open read scopes.
    GuldCapture::ReadScope scope (*capture);
    if (! scope.isValid())
        return;
    const uint64_t n = capture->framesWritten.load (std::memory_order_acquire);
    const double bpm = capture->bpm.load (std::memory_order_relaxed);
    // 7680 / bpm seconds is 128 quarter notes (32 bars of 4/4): at 124 bpm, 61.9 s, about
    // 2,972,903 frames at 48000 Hz. Tempos below 40 count as 40, capping the span at 192 s.
    const double spanFrames = 7680.0 / std::max (bpm, 40.0) * capture->sampleRate;
    const uint64_t span = spanFrames > 0.0 ? (uint64_t) spanFrames : 0;
    selEnd = n;
    selStart = n > span ? n - span : 0;
    const uint64_t cap = capture->capacity;
    const uint64_t oldest = n > cap ? n - cap : 0;
    // Once the ring has wrapped, the start reaches no further back than the oldest frame still
    // held.
    selStart = std::max (selStart, oldest);
}

float GuldTimeline::xForFrame (uint64_t frame, uint64_t live, uint64_t cap) const
{
    if (cap == 0)
        return (float) strip.getX();
    const uint64_t age = live > frame ? live - frame : 0;
    // Frames older than a full ring are pinned to the left edge, frames at or after live to the
    // right. With 28,800,000 frames held and a 600-pixel strip, a frame 14,400,000 behind live
    // lands 300 px left of the right edge.
    return (float) (strip.getRight() - (double) std::min (age, cap) / (double) cap * strip.getWidth());
}

uint64_t GuldTimeline::frameAtX (int x) const
{
    if (capture == nullptr)
        return 0;
    GuldCapture::ReadScope scope (*capture);
    if (! scope.isValid())
        return 0;
    const uint64_t n = capture->framesWritten.load (std::memory_order_acquire);
    const uint64_t cap = capture->capacity;
    const int sw = strip.getWidth();
    // A strip narrower than 2 pixels divides by 1 instead of its width; positions outside the
    // strip clamp to its ends.
    const double e = juce::jlimit (0.0, 1.0, (double) (x - strip.getX()) / (double) (sw >= 2 ? sw : 1));
    // Counted back from the live end at the right edge.
    const uint64_t back = (uint64_t) ((1.0 - e) * (double) cap);
    const uint64_t oldest = n > cap ? n - cap : 0;
    // Before the ring is full the left part of the strip maps to frame 0; afterwards it maps to
    // the oldest frame held at the moment of the call.
    return std::max (oldest, n > back ? n - back : 0);
}

double GuldTimeline::captureRate() const
{
    GuldCapture::ReadScope scope (*capture);
    return scope.isValid() ? capture->sampleRate : 0.0;
}

juce::File GuldTimeline::exportWav()
{
    if (capture == nullptr)
        return {};
    const double rate = captureRate();
    std::vector<float> left, right;
    // readAudio may return fewer frames than selected when the writer has overwritten the oldest;
    // none at all gives an empty File, which DragOutButton treats as no file.
    if (capture->readAudio (selStart, selEnd, left, right) == 0)
        return {};
    const auto file = guldExportFile (guldFolder (name), name, guldTimestamp(), ".wav");
    return writeGuldWav (file, left, right, rate) ? file : juce::File();
}

juce::File GuldTimeline::exportMidi()
{
    if (capture == nullptr)
        return {};
    const double rate = captureRate();
    const auto notes = capture->notesIn (selStart, selEnd);
    const auto folder = guldFolder (name);
    if (notes.empty())
        return {};
    const auto file = guldExportFile (folder, name, guldTimestamp(), ".mid");
    // Ticks count from selStart, so tick 0 of the file is the selection start.
    return writeGuldMidi (file, notes, selStart, rate, capture->bpm.load(), trackName, numMidiTracks) ? file
                                                                                                       : juce::File();
}

void GuldTimeline::showSaved (const juce::File& file)
{
    message = sprak::tr ("Sparad: ") + file.getFileName();
    messageTime = juce::Time::getMillisecondCounter();
    // The message replaces the status line for messageMillis.
    revealInFileManager (file);
    repaint();
}

void GuldTimeline::recallBookmark()
{
    if (! getBookmark || ! onRecall || numBookmarks <= 0)
        return;
    // Picks the latest set bookmark inside the selection, ends included, or else the latest set
    // bookmark anywhere. With bookmarks at 100, 500 and 900, a selection of 0 to 600 recalls the
    // one at 500 and a selection of 950 to 1000 the one at 900. Equal positions keep the lower
    // index.
    int inSelection = -1, newest = -1;
    uint64_t inPos = 0, newestPos = 0;
    for (int i = 0; i < numBookmarks; ++i)
    {
        const auto [p, set] = getBookmark (i);
        if (! set)
            continue;
        if (p >= selStart && p <= selEnd && (inSelection < 0 || p > inPos))
        {
            inSelection = i;
            inPos = p;
        }
        if (newest < 0 || p > newestPos)
        {
            newest = i;
            newestPos = p;
        }
    }
    const int chosen = inSelection >= 0 ? inSelection : newest;
    if (chosen < 0)
        return;
    onRecall (chosen);
    message = sprak::tr (utf8 ("\xc3\x85terkallat bokm\xc3\xa4rke"));
    messageTime = juce::Time::getMillisecondCounter();
    repaint();
}

juce::String GuldTimeline::statusText() const
{
    if (message.isNotEmpty() && juce::Time::getMillisecondCounter() - messageTime < messageMillis)
        return message;
    double minutes = 0.0;
    if (capture != nullptr)
    {
        GuldCapture::ReadScope scope (*capture);
        if (scope.isValid() && capture->sampleRate > 0.0)
            minutes = (double) capture->capacity / capture->sampleRate / 60.0;
    }
    return sprak::tr (utf8 ("alltid p\xc3\xa5 \xc2\xb7 senaste ")) + juce::String ((juce::int64) std::round (minutes))
           + sprak::tr (utf8 (" min \xc2\xb7 markera och dra ut"));
}

juce::String GuldTimeline::selectionLabel() const
{
    if (capture == nullptr || selStart >= selEnd)
        return {};
    GuldCapture::ReadScope scope (*capture);
    if (! scope.isValid() || ! (capture->sampleRate > 0.0))
        return {};
    const double seconds = (double) (selEnd - selStart) / capture->sampleRate;
    // Four quarters per bar: bars = bpm / 60 × seconds / 4, so 61.9 s at 124 bpm is 32.0 bars.
    const double bars = capture->bpm.load (std::memory_order_relaxed) * seconds / 240.0;
    return juce::String (seconds, 1) + utf8 (" s  \xc2\xb7  ") + juce::String (bars, 1) + sprak::tr (" takter");
}

void GuldTimeline::mouseDown (const juce::MouseEvent& e)
{
    if (! strip.contains (e.getPosition()))
        return;
    anchor = selStart = selEnd = frameAtX (e.x);
    // Marks the selection as the user's, so the timer stops moving it with the live end.
    userSelection = true;
    repaint();
}

void GuldTimeline::mouseDrag (const juce::MouseEvent& e)
{
    if (! userSelection)
        return;
    const uint64_t f = frameAtX (e.x);
    selStart = std::min (f, anchor);
    selEnd = std::max (f, anchor);
    repaint();
}

void GuldTimeline::mouseDoubleClick (const juce::MouseEvent&)
{
    // Hands the selection back to the timer, which keeps it on the newest stretch.
    userSelection = false;
    selectDefault();
    repaint();
}

void GuldTimeline::timerCallback()
{
    if (! userSelection)
        selectDefault();
    repaint();
}

void GuldTimeline::resized()
{
    const int w = getWidth(), h = getHeight();
    const int iw = std::max (0, w - 20);
    // Buttons sit right-aligned in cells of up to 90 px with a 4 px gap; 360 fits four cells, 280
    // three. At width 500, iw is 480 and the block starts at x 132.
    const int blockWidth = std::min (iw, midiEnabled ? 360 : 280);
    const int bh = std::min (22, std::max (0, h - 16));

    int x = 12 + iw - blockWidth;
    int left = blockWidth;
    for (auto* b : { (juce::Button*) &bookmarkButton, (juce::Button*) &recallButton, (juce::Button*) &wavButton,
                     (juce::Button*) &midiButton })
    {
        if (b == &midiButton && ! midiEnabled)
            break;
        const int cell = std::min (90, left);
        b->setBounds (x, 8, std::max (0, cell - 4), bh);
        x += cell;
        left -= cell;
    }
    midiButton.setVisible (midiEnabled);
    // The strip fills the width below the button row: at height 100 with bh 22 it starts at y 36
    // and is 56 px tall.
    strip = { 10, bh + 14, iw, std::max (0, h - 22 - bh) };
}

void GuldTimeline::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int bh = std::min (22, std::max (0, getHeight() - 16));
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (style.background);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (style.outline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    const int titleWidth = std::min (48, std::max (0, w - 24));
    g.setColour (style.title);
    g.setFont (tv::font (14.0f, true));
    g.drawText (sprak::tr ("GULD"), 12, 8, titleWidth, bh, juce::Justification::centredLeft, false);

    // The status line stops short of the buttons rather than running under them.
    const int statusRight = std::min (w - 12, bookmarkButton.getX() - 6);
    g.setColour (style.dimText);
    g.setFont (tv::font (10.5f));
    g.drawText (statusText(), 12 + titleWidth, 8, std::max (0, statusRight - 12 - titleWidth), bh,
                juce::Justification::centredLeft, true);

    g.setColour (style.background.darker (0.3f));
    g.fillRoundedRectangle (strip.toFloat(), 4.0f);
    if (capture == nullptr)
        return;

    GuldCapture::ReadScope scope (*capture);
    const uint64_t cap = capture->capacity;
    // The peak vector can disagree with capacity while storage is replaced; drawing waits until
    // the sizes match, so the index below stays inside peaks.
    if (! scope.isValid() || cap == 0 || capture->peaks.size() != cap / GuldCapture::peakRun)
        return;

    const uint64_t live = capture->framesWritten.load (std::memory_order_acquire);
    const uint64_t oldest = live > cap ? live - cap : 0;
    const float sx = (float) strip.getX(), sy = (float) strip.getY();
    const float sh = (float) strip.getHeight();
    const int sw = strip.getWidth();

    if (selStart < selEnd)
    {
        const float x0 = xForFrame (selStart, live, cap), x1 = xForFrame (selEnd, live, cap);
        g.setColour (style.selection.withAlpha (0.22f));
        g.fillRect (x0, sy, std::max (1.0f, x1 - x0), sh);
        g.setColour (style.selection);
        g.drawVerticalLine ((int) x0, sy, sy + sh);
        g.drawVerticalLine ((int) x1, sy, sy + sh);
    }

    // Column c covers the frames of [live - cap + c/sw*cap, live - cap + (c+1)/sw*cap), sampled every
    // peak run; frames not held (not yet captured, or overwritten) count as silence.
    const float centre = (float) (strip.getY() + strip.getHeight() / 2);
    const float scale = sh * 0.45f;
    const uint64_t runs = cap / GuldCapture::peakRun;
    const double origin = (double) live - (double) cap;
    g.setColour (style.wave);
    for (int c = 0; c < sw; ++c)
    {
        // With 28,800,000 frames held on a 600-pixel strip each column covers 48,000 frames, about
        // 47 peak bytes, and shows the loudest.
        const double a = origin + std::floor ((double) c / sw * (double) cap);
        const double b = origin + std::floor ((double) (c + 1) / sw * (double) cap);
        float u = 0.0f;
        for (double f = std::max (a, (double) oldest); f < b && f < (double) live; f += (double) GuldCapture::peakRun)
        {
            const auto frame = (uint64_t) f;
            // peaks is a ring of cap / 1024 bytes, so the run number wraps modulo runs.
            const auto byte = capture->peaks[(size_t) ((frame / GuldCapture::peakRun) % runs)].load (std::memory_order_relaxed);
            u = std::max (u, (float) byte / 255.0f);
        }
        if (u > 0.0f)
            g.fillRect (sx + (float) c, centre - u * scale, 1.0f, 2.0f * u * scale);
    }

    if (getBookmark)
    {
        g.setColour (style.bookmark);
        for (int i = 0; i < numBookmarks; ++i)
        {
            const auto [p, set] = getBookmark (i);
            // Only bookmarks within the held frames are drawn.
            if (! set || p < oldest || p > live)
                continue;
            const float x = xForFrame (p, live, cap);
            juce::Path marker;
            marker.addTriangle (x - 5.0f, sy, x + 5.0f, sy, x, sy + 8.0f);
            g.fillPath (marker);
            g.drawVerticalLine ((int) x, sy, sy + sh);
        }
    }

    g.setColour (style.edge.withAlpha ((juce::uint8) 0x99));
    g.drawVerticalLine (strip.getRight() - 1, sy, sy + sh);

    // The label comes last so it sits over the wave and the bookmarks.
    if (selStart < selEnd)
    {
        g.setColour (style.dimText);
        g.setFont (tv::font (9.5f));
        g.drawText (selectionLabel(), strip.getX() + 6, strip.getY() + 3, std::max (0, sw - 12),
                    std::max (0, strip.getHeight() - 6), juce::Justification::topLeft, true);
    }
}
} // namespace gj
