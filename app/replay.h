// The replay record: every input of a play goes through one byte stream of
// input events. In live play the driver appends the tick's events (a checksum
// on some ticks, then the channel changes) and the game reads the same tick
// straight back; in playback a stored stream is read instead, and a checksum
// that disagrees with the world ends the play with "Replay mismatch".
//
// Event bytes: 0..31 v (channel := v), 64..95 (toggle channel 0 <-> 127),
// 128 u32 (the world's checksum), 255 (end of the tick); others are skipped.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "physics/aphys.h"

#include <cstdint>

struct GamePlay;
struct PlayerSlot;

// One pose frame: the play camera, then one pose per non-static object slot.
struct PoseFrame {
    arcvector<PoseRecord> poses;

    PoseFrame() = default;
    PoseFrame(const PoseFrame& other) { assign(other); }
    PoseFrame& operator=(const PoseFrame& other)
    {
        assign(other);
        return *this;
    }
    void assign(const PoseFrame& other) { poses.assign(other.poses); }
};

constexpr uint32_t kReplayHeaderBytes = 60;
// Header words by byte offset.
constexpr uint32_t kReplayLevelIdOffset = 12;
constexpr uint32_t kReplayStateTickOffset = 20;
constexpr uint32_t kReplayStateOffset = 24;

// Event codes.
constexpr uint8_t kEventToggleFirst = 64;
constexpr uint8_t kEventChecksum = 128;
constexpr uint8_t kEventEndOfTick = 255;

struct Replay {
    Buffer stream;  // the event bytes, with the decoder's read position
    uint8_t header[kReplayHeaderBytes] = {};
    arcvector<PoseFrame> poseFrames;  // one every 90 ticks of live play
    uint16_t flags = 0;
    uint8_t allowPrerecorded = 0;  // F9 armed: cars with prerecorded input may be selected

    Replay() { clear(); }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Header zeroed with word 8 at -1, stream, flags and pose frames emptied.
    void clear();
    // Appends the stored form: u32 1, the header, u32 n, the n stream bytes.
    void write(Buffer& out) const;
    bool saveFile(const char* path) const;
    // Reads a stored form from the start of `in`. Fewer than 4 bytes leave the
    // replay unchanged. The stream takes at most the bytes that follow the
    // stored length, however large that length claims to be.
    void read(Buffer& in);
    // A finished run: at least 2 stream bytes and a state tick above 1.
    bool isFinished() const;

    int32_t headerWord(uint32_t offset) const;
    void setHeaderWord(uint32_t offset, int32_t value);
};

// The play's replay, and the prerecording switch (F9 in an editor play).
extern Replay g_replay;
extern uint8_t g_recordingInput;

// Records one tick of the keyboard into `stream` for one player: a change
// event per changed channel, then 255.
void recordInput(GamePlay& game, Buffer& stream, uint32_t player);
// (GamePlay::decodeReplayInput decodes one tick of the replay for a player
// slot and applies it to the slot's car, or moves the slot's free camera.)
// Chooses the next car the player may drive, or none.
void selectNextCar(PlayerSlot& slot, GamePlay& game, uint8_t allowPrerecorded);
