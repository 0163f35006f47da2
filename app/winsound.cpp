#include "app/winsound.h"

#include "core/log.h"
#include "physics/abreak.h"
#include "physics/acollision.h"
#include "platform/audio.h"
#include "vehicles/soundeffects.h"

int32_t g_soundOn = 1;

void initSound()
{
    g_playSoundEffect = playSoundEffect;
    g_playSoundEffectAt = playSoundEffectAt;
    if (!g_soundOn) return;
    if (!openAudioDevice()) {
        g_soundOn = 0;
        logInt("Failed to create Directsound device", 0);
        return;
    }
    loadSoundEffects();
}
