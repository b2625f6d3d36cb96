#pragma once

// Field-by-field comparison of the pattern records (their padding bytes carry no meaning, so a
// byte comparison may see two equal patterns as different).
#include "engine/Pattern.h"

namespace testsupport
{
inline bool sameStep (const tv::Step& a, const tv::Step& b)
{
    return a.on == b.on && a.slot == b.slot && a.piece == b.piece && a.level == b.level && a.semitones == b.semitones
           && a.reverse == b.reverse && a.condition == b.condition && a.ratchet == b.ratchet
           && a.startOffset == b.startOffset && a.fxA == b.fxA && a.fxB == b.fxB && a.fxAmountA == b.fxAmountA
           && a.fxAmountB == b.fxAmountB && a.smear == b.smear;
}

// The steps alone, all 32 of them.
inline bool sameSteps (const tv::Lane& a, const tv::Lane& b)
{
    for (int i = 0; i < tv::maxSteps; ++i)
        if (! sameStep (a.step[i], b.step[i]))
            return false;
    return true;
}

inline bool sameLane (const tv::Lane& a, const tv::Lane& b)
{
    return sameSteps (a, b) && a.steps == b.steps && a.rate == b.rate && a.level == b.level && a.muted == b.muted && a.sweep == b.sweep
           && a.filter == b.filter && a.drive == b.drive && a.echo == b.echo && a.kickLogic == b.kickLogic
           && a.pieceChoice == b.pieceChoice && a.callResponse == b.callResponse && a.echoFill == b.echoFill
           && a.accentPitch == b.accentPitch && a.reverseOffAccent == b.reverseOffAccent && a.locked == b.locked;
}

inline bool samePattern (const tv::Pattern& a, const tv::Pattern& b)
{
    for (int i = 0; i < tv::numLanes; ++i)
        if (! sameLane (a.lanes[i], b.lanes[i]))
            return false;
    return true;
}
} // namespace testsupport
