/*
 * Turns key states into input events, reads them back into control channels, and stores the stream
 * with its header. For each tick recordInput appends changes and an end mark, and
 * GamePlay::decodeReplayInput consumes up to that mark from stream.readPos, then drives the slot's
 * car or free camera. The recorder compares with recordedChannels while the decoder changes
 * channels; toggles carry no value, so the two must agree on which channels are zero.
 */
#include "app/replay.h"

#include "app/netcomm.h"
#include "app/playglobals.h"
#include "app/simulation.h"
#include "core/profiler.h"
#include "platform/input.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cstring>

Replay g_replay;
uint8_t g_recordingInput = 0;

namespace {

// A read position past the end counts as nothing left instead of wrapping to a huge unsigned
// number.
uint32_t bytesLeft(const Buffer& b) { return b.readPos < b.size() ? b.size() - b.readPos : 0; }

}  // namespace

// ---------------------------------------------------------------- the record

void Replay::clear()
{
    std::memset(header, 0, sizeof header);
    setHeaderWord(8, -1);
    stream.resize(0);
    stream.readPos = 0;
    flags = 0;
    poseFrames.clear();
    allowPrerecorded = 0;
}

int32_t Replay::headerWord(uint32_t offset) const
{
    int32_t v = 0;
    // The last offset accepted is 56; beyond it reads give 0 and writes do nothing. Copying bytes
    // avoids needing an aligned header.
    if (offset + 4 <= kReplayHeaderBytes) std::memcpy(&v, header + offset, 4);
    return v;
}

void Replay::setHeaderWord(uint32_t offset, int32_t value)
{
    if (offset + 4 <= kReplayHeaderBytes) std::memcpy(header + offset, &value, 4);
}

void Replay::write(Buffer& out) const
{
    out.writeU32(1);
    out.appendBytes(header, kReplayHeaderBytes);
    out.writeU32(stream.size());
    if (stream.size()) out.appendBytes(stream.bytes.first, stream.size());
}

bool Replay::saveFile(const char* path) const
{
    Buffer b;
    write(b);
    return b.saveFile(path);
}

void Replay::read(Buffer& in)
{
    in.readPos = 0;
    uint32_t version = in.readU32();
    if ((int32_t)version < 0) return;
    std::memset(header, 0, sizeof header);
    in.readBytes(header, kReplayHeaderBytes);
    stream.resize(0);
    stream.readPos = 0;
    // A length word cut by the end leaves no stream: its bytes are not events.
    if (bytesLeft(in) < 4) return;
    uint32_t n = in.readU32();
    // The stored length is not trusted: the stream holds at most what follows.
    n = std::min(n, bytesLeft(in));
    stream.resize(n);
    if (n) in.readBytes(stream.bytes.first, n);
}

bool Replay::isFinished() const { return stream.size() >= 2 && headerWord(kReplayStateTickOffset) > 1; }

// ---------------------------------------------------------------- recording

void recordInput(GamePlay& game, Buffer& stream, uint32_t player)
{
    if (player >= (uint32_t)kPlayerSlotCount) return;
    uint8_t* previous = game.players[player].recordedChannels;
    for (uint32_t i = 0; i < 32; ++i) {
        uint8_t k = g_controlKeys[i];
        // The pressed flag catches a key tapped and released between ticks: it reads as 127 for
        // this tick and 0 on the next, because the flag is cleared once used.
        uint8_t value = (g_keyDown[k] || g_keyPressed[k]) ? 127 : 0;
        g_keyPressed[k] = 0;
        if (value == previous[i]) continue;
        uint8_t old = previous[i];
        previous[i] = value;
        // Going between zero and full takes one byte, so pressing channel 2 writes 66. The
        // two-byte form serves an old value that is neither 0 nor 127 rising to 127.
        if ((value == 127 && old == 0) || (value == 0 && old != 0)) {
            stream.writeU8((uint8_t)(kEventToggleFirst + i));
        } else {
            stream.writeU8((uint8_t)i);
            stream.writeU8(value);
        }
    }
    // Written even when nothing changed, so the decoder still finds one mark per tick.
    stream.writeU8(kEventEndOfTick);
}

// ---------------------------------------------------------------- decoding

void selectNextCar(PlayerSlot& slot, GamePlay& game, uint8_t allowPrerecorded)
{
    uint32_t n = game.cars.size();
    if (n == 0) return;
    // The search begins after the current car and reaches it last: with three cars and car 1
    // selected, the order is 2, 0, 1. A sole eligible car thus stays selected.
    uint32_t first = slot.carIndex < 0 ? 0u : (uint32_t)slot.carIndex + 1;
    if (first >= n) first = 0;
    uint32_t c = first;
    do {
        const Car& car = game.cars[c];
        if ((int32_t)car.headWord >= 0 && car.settings.drivableByPlayer != 0 &&
            (car.settings.prerecordInput == 0 || allowPrerecorded)) {
            slot.carIndex = (int32_t)c;
            return;
        }
        c = c + 1 == n ? 0 : c + 1;
    } while (c != first);
    // After a full circle without a match, -1 hands the slot to its free camera.
    slot.carIndex = -1;
}

namespace {

// The car a slot drives, or null when it has none (or names no car).
Car* slotCar(PlayerSlot& slot, GamePlay& game)
{
    if (slot.carIndex < 0 || (uint32_t)slot.carIndex >= game.cars.size()) return nullptr;
    return &game.cars[(uint32_t)slot.carIndex];
}

}  // namespace

void GamePlay::decodeReplayInput(PlayerSlot& slot, GamePlay& game, Replay& replay, uint32_t player,
                                 uint8_t allowPrerecorded)
{
    (void)player;
    TraceScope scope("gameplay.cpp", 0, "decodeReplayInput");
    Buffer& in = replay.stream;
    for (;;) {
        uint8_t b = in.readU8();
        if (b == kEventEndOfTick) break;
        // An event cut by the end of the stream ends it: the bytes left are
        // part of that event, never events of their own.
        const uint32_t operand = b < 32 ? 1 : b == kEventChecksum ? 4 : 0;
        if (bytesLeft(in) < operand) {
            in.readPos = in.size();
            break;
        }
        if (b < 32) {
            slot.channels[b] = in.readU8();
        } else if (b >= kEventToggleFirst && b < kEventToggleFirst + 32) {
            uint8_t& c = slot.channels[b - kEventToggleFirst];
            c = c == 0 ? 127 : 0;
        } else if (b == kEventChecksum) {
            uint32_t stored = in.readU32();
            if (game.world && stored != game.world->checksum) {
                // Decoding goes on to the end mark after a mismatch, which leaves readPos at a
                // tick boundary.
                game.endRequested = 1;
                sendReport("Replay mismatch");
            }
        }
    }

    if (g_replayMode != 0 && g_debugTextShown) {
        char line[34];
        for (int i = 0; i < 32; ++i) line[i] = slot.channels[i] > 0 ? 'X' : '.';
        line[32] = '\n';
        line[33] = 0;
        appendDebugText(line);
    }

    if (slot.channels[16] > 64) {
        // Set to 1, not 0: the release arrives as a toggle, which turns 1 into 0 but would turn 0
        // into 127 and select another car. The value 1 is also low enough not to repeat the
        // selection while the key is held.
        slot.channels[16] = 1;
        selectNextCar(slot, game, allowPrerecorded);
    }

    if (Car* car = slotCar(slot, game)) {
        // The factor is 1/127, so a full channel gives a control of about 1.0.
        for (int k = 0; k < 32; ++k) car->controls[k] = (float)slot.channels[k] * 0.007874016f;
        car->started = 1;
        int32_t tick = game.world ? game.world->tick : 0;
        if (APHYSOBJ* body = car->heavyBody) {
            if (tick % 90 == 0) game.carTrail.push_back(body->trans.pos);
            Transform frame = body->trans;
            // A body whose x axis is all zero has no usable orientation, so the camera gets a
            // default frame.
            if (frame.x == vec3()) frame = Transform();
            car->followCamera.update(frame, frame, slot.live);
        }
        if (car->settings.prerecordInput && g_recordingInput && tick >= 0) {
            // Sizing to tick + 1 makes this tick the last entry; recording again from an earlier
            // tick drops the later frames.
            car->inputFrames.resize((uint32_t)tick + 1);
            std::memcpy(car->inputFrames[(uint32_t)tick].channels, slot.channels, 32);
            game.inputRecorded = 1;
        }
    } else {
        // A slot without a car looks for one each tick, passing over prerecorded cars whatever
        // allowPrerecorded says. A car found here receives controls from the next decoded tick.
        selectNextCar(slot, game, 0);
    }

    if (slot.carIndex == -1) slot.flyCamera.update(0.006666667f);
}
