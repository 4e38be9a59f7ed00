// What start-up and shut-down of the library do to the legacy channels.
#pragma once

namespace yr {

// YR_InitializeSystem: every channel record to its defaults (record hook
// times 500 and 130) and the card tables cleared; the counts stay.
void ResetLegacyChannels();

// YR_CloseSystem: every channel below the voice channel count stopped
// (YR_StopAllOperate), the card handles forgotten, and a library opened by
// YR_InitializeWrite closed.
void CloseLegacyChannels();

}  // namespace yr
