// Packet size detection and resynchronisation on 188-, 192- and 204-byte
// packets built by the fixture writer, with junk in front, 0x47 in prefixes,
// payloads and parity, and damage in the middle.
#include "ts/packet_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psi_fixtures.h"

using psi_fixtures::Bytes;
using tollvik::TsSync;
using tollvik::TsSyncStatus;

namespace {

// A small pseudo-random generator, so payloads hold 0x47 now and then, as real ones do.
struct Lcg {
    std::uint32_t state;
    std::uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    }
};

// count packets on three PIDs (or on one), each PID's continuity counter counting up.
std::vector<Bytes> packets(std::size_t count, std::uint32_t seed = 7, int singlePid = -1) {
    Lcg random{seed};
    const std::uint16_t pids[] = {0x100, 0x101, 0x1011};
    std::uint8_t counters[3] = {0, 5, 9};
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) {
        psi_fixtures::Packet p;
        const std::size_t which = i % 3;
        p.pid = singlePid >= 0 ? static_cast<std::uint16_t>(singlePid) : pids[which];
        p.counter = counters[singlePid >= 0 ? 0 : which]++;
        p.payloadUnitStart = i % 7 == 0;
        if (i % 5 == 0) p.pcr = 27000000ull * i;
        p.payload.resize(p.pcr ? 176 : 184);
        for (std::uint8_t& b : p.payload) b = random.next();
        out.push_back(p.build());
    }
    return out;
}

// Arrival time stamps counting up by 1000 ticks a packet, copy permission 0;
// with forced >= 0 that prefix byte is 0x47 in every packet (forced 4: all four).
std::vector<Bytes> prefixes(std::size_t count, int forced = -1) {
    std::vector<Bytes> out;
    std::uint32_t ats = 0x123456;
    for (std::size_t i = 0; i < count; ++i, ats += 1000) {
        Bytes prefix{static_cast<std::uint8_t>(ats >> 24 & 0x3F), static_cast<std::uint8_t>(ats >> 16),
                     static_cast<std::uint8_t>(ats >> 8), static_cast<std::uint8_t>(ats)};
        if (forced == 4) prefix.assign(4, 0x47);
        if (forced >= 0 && forced < 4) prefix[static_cast<std::size_t>(forced)] = 0x47;
        out.push_back(prefix);
    }
    return out;
}

Bytes framed(int size, const std::vector<Bytes>& ts, int forcedPrefix = -1, std::uint8_t parity = 0x5A) {
    if (size == 192) return psi_fixtures::withPrefixes(ts, prefixes(ts.size(), forcedPrefix));
    if (size == 204) return psi_fixtures::withParity(ts, parity);
    return psi_fixtures::concat(ts);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Junk whose 0x47 bytes sit at the 188 stride five times: a run, but a short one.
Bytes shortFalseRun() {
    Bytes junk(5 * 188 + 40, 0x00);
    for (std::size_t k = 0; k < 5; ++k) junk[k * 188] = 0x47;
    return junk;
}

struct DetectCase {
    const char* name;
    int size;
    Bytes junk;
    int forcedPrefix = -1;       // 192: the prefix byte that holds 0x47 in every packet (4: all)
    std::uint8_t parity = 0x5A;  // 204: the parity bytes
    int singlePid = -1;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

std::vector<DetectCase> detectCases() {
    std::vector<DetectCase> cases;
    for (const int size : {188, 192, 204}) {
        const std::string n = std::to_string(size);
        cases.push_back({"clean", size, {}});
        cases.push_back({"one_junk_byte_47", size, {0x47}});
        // (Shorter than a packet: a 0x47 of junk one stride before the first sync byte
        // would be a packet like any other.)
        cases.push_back({"junk_of_47s", size, Bytes(100, 0x47)});
        cases.push_back({"tail_of_a_cut_packet", size, Bytes(187, 0x11) + Bytes{0x47, 0x12}});
        cases.push_back({"short_false_run_in_junk", size, shortFalseRun()});
        cases.push_back({"one_pid_0x47", size, {0x47, 0x00}, -1, 0x5A, 0x47});
    }
    for (int k = 0; k < 4; ++k) {
        cases.push_back({"prefix_byte_is_47", 192, {}, k});
        cases.push_back(
            {"prefix_byte_is_47_after_junk", 192, Bytes(1 + static_cast<std::size_t>(k), 0x47), k});
    }
    cases.push_back({"all_prefix_bytes_47", 192, {}, 4});
    cases.push_back({"parity_all_47", 204, {}, -1, 0x47});
    return cases;
}

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, FindsTheSizeAndTheFirstSyncByte) {
    const DetectCase& c = GetParam();
    const Bytes source = c.junk + framed(c.size, packets(200, 7, c.singlePid), c.forcedPrefix, c.parity);
    const std::size_t expected = c.junk.size() + (c.size == 192 ? 4 : 0);
    for (const bool ends : {false, true}) {
        const TsSync sync = tollvik::detectTsPacketSize(source, ends);
        ASSERT_EQ(sync.status, TsSyncStatus::Found) << "windowEndsSource " << ends;
        EXPECT_EQ(sync.packetSize, c.size);
        EXPECT_EQ(sync.syncOffset, expected);
        EXPECT_EQ(sync.skipped, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Detect, ::testing::ValuesIn(detectCases()), [](const auto& p) {
    const std::string forced = p.param.forcedPrefix < 0 ? "" : "_" + std::to_string(p.param.forcedPrefix);
    return p.param.name + ("_" + std::to_string(p.param.size)) + forced;
});

// A window that ends inside the first run: undecided unless the source ends there too.
TEST(DetectShortWindow, NeedsMoreUnlessTheWindowIsTheWholeSource) {
    for (const int size : {188, 192, 204}) {
        SCOPED_TRACE(size);
        const Bytes source = Bytes(10, 0x00) + framed(size, packets(3));
        const std::size_t sync = 10 + (size == 192 ? 4 : 0);
        const TsSync partial = tollvik::detectTsPacketSize(source, false);
        EXPECT_EQ(partial.status, TsSyncStatus::NeedMore);
        EXPECT_EQ(partial.syncOffset, sync);
        const TsSync whole = tollvik::detectTsPacketSize(source, true);
        EXPECT_EQ(whole.status, TsSyncStatus::Found);
        EXPECT_EQ(whole.packetSize, size);
        EXPECT_EQ(whole.syncOffset, sync);
    }
}

TEST(DetectNotATransportStream, NoRunInNoiseOrAProgramStream) {
    Lcg random{3};
    Bytes noise(256 * 1024);
    for (std::uint8_t& b : noise) b = random.next();
    const TsSync sync = tollvik::detectTsPacketSize(noise, true);
    EXPECT_EQ(sync.status, TsSyncStatus::NotFound);
    EXPECT_EQ(sync.skipped, noise.size());
    EXPECT_EQ(tollvik::detectTsPacketSize({}, true).status, TsSyncStatus::NotFound);
}

// Damage after which the next whole packet begins at a known offset.
struct Damage {
    const char* name;
    int size;
    int forcedPrefix;
    // Makes the damaged source; returns the offset where the walk, reading
    // on at the stride, meets its first wrong byte, and the offset of the
    // next sync byte the stride holds from again.
    std::pair<std::size_t, std::size_t> (*make)(int size, int forcedPrefix, Bytes& source);
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name << "_" << d.size; }

constexpr std::size_t kDamaged = 20;  // the packet hit
constexpr std::size_t kCount = 60;

std::size_t syncOf(int size, std::size_t packet) {
    return packet * static_cast<std::size_t>(size) + static_cast<std::size_t>(tollvik::tsSyncPosition(size));
}

// 50 bytes cut from the middle of a packet: the stride then lands 50 bytes into
// the next packet; the first sync byte after it is the packet after that.
std::pair<std::size_t, std::size_t> cutBytes(int size, int forced, Bytes& source) {
    source = framed(size, packets(kCount), forced);
    const std::size_t at = syncOf(size, kDamaged) + 60;
    source.erase(source.begin() + static_cast<std::ptrdiff_t>(at),
                 source.begin() + static_cast<std::ptrdiff_t>(at + 50));
    return {syncOf(size, kDamaged + 1), syncOf(size, kDamaged + 2) - 50};
}

// 77 bytes of junk, 0x47 among them, put in front of a packet.
std::pair<std::size_t, std::size_t> insertedJunk(int size, int forced, Bytes& source) {
    source = framed(size, packets(kCount), forced);
    Bytes junk(77, 0x47);
    for (std::size_t i = 0; i < junk.size(); ++i)
        if (i % 3 == 0 || i <= 4) junk[i] = 0x00;  // none where the stride expects a sync byte
    const std::size_t packetStart = static_cast<std::size_t>(size) * kDamaged;
    source.insert(source.begin() + static_cast<std::ptrdiff_t>(packetStart), junk.begin(), junk.end());
    return {syncOf(size, kDamaged), syncOf(size, kDamaged) + 77};
}

// A sync byte hit by a bit error: that packet is lost, the next one holds.
std::pair<std::size_t, std::size_t> brokenSyncByte(int size, int forced, Bytes& source) {
    source = framed(size, packets(kCount), forced);
    source[syncOf(size, kDamaged)] = 0x07;
    return {syncOf(size, kDamaged), syncOf(size, kDamaged + 1)};
}

std::vector<Damage> damages() {
    std::vector<Damage> out;
    for (const int size : {188, 192, 204}) {
        out.push_back({"cut_bytes", size, -1, cutBytes});
        out.push_back({"inserted_junk", size, -1, insertedJunk});
        out.push_back({"broken_sync_byte", size, -1, brokenSyncByte});
    }
    for (const int forced : {0, 1, 2, 3, 4}) {
        out.push_back({"cut_bytes_prefix_47", 192, forced, cutBytes});
        out.push_back({"inserted_junk_prefix_47", 192, forced, insertedJunk});
    }
    return out;
}

class Resync : public ::testing::TestWithParam<Damage> {};

TEST_P(Resync, FindsTheNextWholePacketAndCountsTheSkippedBytes) {
    const Damage& d = GetParam();
    Bytes source;
    const auto [lost, next] = d.make(d.size, d.forcedPrefix, source);
    ASSERT_NE(source[lost], 0x47) << "the damage must break the stride at " << lost;
    const TsSync sync = tollvik::resyncTs(source, lost, d.size, true);
    ASSERT_EQ(sync.status, TsSyncStatus::Found);
    EXPECT_EQ(sync.syncOffset, next);
    EXPECT_EQ(sync.skipped, next - lost);
    // Every packet from there on is whole.
    for (std::size_t at = next; at < source.size(); at += static_cast<std::size_t>(d.size))
        ASSERT_EQ(source[at], 0x47) << at;
}

INSTANTIATE_TEST_SUITE_P(Damage, Resync, ::testing::ValuesIn(damages()), [](const auto& p) {
    const std::string forced = p.param.forcedPrefix < 0 ? "" : "_" + std::to_string(p.param.forcedPrefix);
    return p.param.name + ("_" + std::to_string(p.param.size)) + forced;
});

TEST(ResyncAtTheEnd, NeedsMoreOrGivesUpByTheWindowsEnd) {
    const Bytes source = framed(188, packets(3));
    const TsSync partial = tollvik::resyncTs(source, 1, 188, false);
    EXPECT_EQ(partial.status, TsSyncStatus::NeedMore);
    EXPECT_EQ(partial.syncOffset, 188u);
    EXPECT_EQ(partial.skipped, 187u);
    const TsSync noSync = tollvik::resyncTs(Bytes(1000, 0x00), 10, 188, true);
    EXPECT_EQ(noSync.status, TsSyncStatus::NotFound);
    EXPECT_EQ(noSync.skipped, 990u);
}

}  // namespace
