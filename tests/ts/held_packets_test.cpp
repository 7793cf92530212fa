// The hold for packets of PIDs not yet listed: order, release by PID and the
// bound, on a hold of a few packets.
#include "ts/held_packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tollvik::HeldPackets;

// A packet whose bytes say which it is: the PID, then `tag` throughout.
std::vector<std::uint8_t> packet(std::uint16_t pid, std::uint8_t tag) {
    std::vector<std::uint8_t> bytes(188, tag);
    bytes[1] = static_cast<std::uint8_t>(pid >> 8);
    bytes[2] = static_cast<std::uint8_t>(pid);
    return bytes;
}

// What release hands over for the PIDs wanted: "PID:tag@offset" each.
std::string take(HeldPackets& held, std::uint16_t wanted) {
    std::string given;
    held.release([&](std::uint16_t pid) { return pid == wanted; },
                 [&](std::uint16_t pid, const std::uint8_t* bytes, std::uint64_t offset) {
                     EXPECT_EQ(bytes[1] << 8 | bytes[2], pid);
                     given += std::to_string(pid) + ":" + std::to_string(bytes[100]) + "@" +
                              std::to_string(offset) + " ";
                 });
    return given;
}

TEST(HeldPackets, PacketsComeOutInOrderByPidAndTheOldestGoAtTheBound) {
    HeldPackets held(4);
    std::uint64_t offset = 0;
    const auto hold = [&](std::uint16_t pid, std::uint8_t tag) {
        held.hold(pid, packet(pid, tag).data(), offset);
        offset += 188;
    };
    hold(1, 10);
    hold(2, 20);
    hold(1, 11);
    EXPECT_EQ(take(held, 1), "1:10@0 1:11@376 ");
    EXPECT_EQ(take(held, 1), "");
    // Four packets fill it; past them the oldest goes, whatever its PID.
    hold(2, 21);
    hold(3, 30);
    hold(2, 22);
    hold(3, 31);
    hold(2, 23);
    EXPECT_EQ(held.dropped(2).bytes, 2u * 188);
    EXPECT_EQ(held.dropped(2).firstOffset, 188u);
    EXPECT_EQ(held.dropped(3).bytes, 0u);
    EXPECT_EQ(take(held, 2), "2:22@940 2:23@1316 ");
    // What stays is closed up: two more places are free, then the ring wraps.
    hold(2, 24);
    hold(2, 25);
    hold(2, 26);
    EXPECT_EQ(held.dropped(3).bytes, 188u);
    EXPECT_EQ(held.dropped(3).firstOffset, 752u);
    EXPECT_EQ(take(held, 3), "3:31@1128 ");
    EXPECT_EQ(take(held, 2), "2:24@1504 2:25@1692 2:26@1880 ");
    EXPECT_TRUE(held.empty());
}

}  // namespace
