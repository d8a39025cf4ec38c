#pragma once

#include "DeviceFormats.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace olvo
{

//==============================================================================
/**
    What became of the files written into the device while it stays plugged in, place by place (its six program
    slots and its firmware): how often each file failed to go in, which went in whole, and which slot entries the
    engine has read or written.

    A fault that persists fails every write of the file it meets: a worn block, a device that stays busy, new firmware
    that never starts, a file the engine itself refuses, or a slot table that cannot be read (each poll would report
    the slots empty and be sent every file again). Written again and again, such a file only wears the device's flash
    and keeps restarting the device into its boot loader. So a file that fails is tried a bounded number of times at
    a place, a file that went in whole is not written again because a read failed, and both are left out of the syncs
    until the device is plugged in again (forgetAll) or the server sends another file.

    Files are told apart by fingerprintOf. Worker thread only.
*/
class WriteAttempts
{
public:
    /** The place of the firmware image; places 0..5 are the program slots. */
    static constexpr int firmware = wire::slotCount;

    /** How often one file is tried at a place: a program file 3 times, a firmware image 11 (once and ten retries). */
    static constexpr int maxAttempts (int place) noexcept { return place == firmware ? 11 : 3; }

    /** What makes two files the same: program code, versions and content (the Base64 text without whitespace), as
        a 64-bit FNV-1a hash. The name is left out: a file renamed is still the file that failed. */
    static uint64_t fingerprintOf (const juce::var& descriptor);

    //==============================================================================
    /** True when this file has failed at the place as often as it is tried. */
    bool givenUp (int place, uint64_t file) const
    {
        return failures (place, file) >= maxAttempts (place);
    }

    /** How often this file has failed at the place during this plug-in. */
    int failures (int place, uint64_t file) const
    {
        const auto found = failed.find ({ place, file });
        return found != failed.end() ? found->second : 0;
    }

    /** A write of the file failed (the place now holds neither it nor what it held before); true when that gives
        it up. */
    bool writeFailed (int place, uint64_t file)
    {
        whole[(size_t) place].reset();
        knowSlot (place);
        return ++failed[{ place, file }] >= maxAttempts (place);
    }

    /** The file went in whole. Its failures still count: one that goes in and is sent again has not taken. */
    void written (int place, uint64_t file)
    {
        whole[(size_t) place] = file;
        knowSlot (place);
    }

    /** True when the place holds this very file, written whole during this plug-in. */
    bool holdsWhole (int place, uint64_t file) const    { return whole[(size_t) place] == file; }

    //==============================================================================
    /** The slot's entry was read from the device, or written into it, during this plug-in: the engine's slot table
        says what the device holds there. */
    void knowSlot (int place)                           { if (place < firmware) knownSlots |= 1 << place; }

    /** True when the slot's entry has been read or written during this plug-in. */
    bool slotKnown (int slot) const                     { return (knownSlots & (1 << slot)) != 0; }

    //==============================================================================
    /** A new plug-in, or another device: every file is tried afresh, and nothing is known of the slots. */
    void forgetAll()
    {
        failed.clear();
        whole = {};
        knownSlots = 0;
    }

private:
    // Each file that failed at a place has its own count: a server that alternates two files gets no more tries.
    std::map<std::pair<int, uint64_t>, int> failed;
    std::array<std::optional<uint64_t>, firmware + 1> whole;
    int knownSlots = 0;
};

} // namespace olvo
