#include "app/winsound.h"

#include "platform/audio.h"

namespace {

void loadSoundEffects()
{
    // Stand-in until the sound-output work lands: no effect voices are loaded.
}

}  // namespace

void initSound()
{
    if (!openAudioDevice()) return;  // silent run
    loadSoundEffects();
}
