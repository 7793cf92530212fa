// The split of a TrueHD PID into its TrueHD units and its AC-3 core, on
// frames built here field by field from the two formats: whole frames come
// out whatever the chunks cut them into; what is no frame, a unit met before
// any major sync or one whose nibble parity fails, is passed over up to the
// next sync and counted. (ffmpeg's real frames: tests/interop/ts_codecs_interop_test.cpp.)
#include "output/truehd_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An AC-3 frame at 48 kHz, 64 kbit/s (frmsizecod 8): 128 words.
Bytes ac3Frame(std::uint8_t fill) {
    Bytes f(256, fill);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[4] = 0x08;    // fscod 0, frmsizecod 8
    f[5] = 8 << 3;  // bsid 8
    return f;
}

// An E-AC-3 frame of frmsiz + 1 words (bsid 16).
Bytes eac3Frame(std::size_t words, std::uint8_t fill) {
    Bytes f(words * 2, fill);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[2] = static_cast<std::uint8_t>((words - 1) >> 8 & 7);  // strmtyp 0, substreamid 0, frmsiz high
    f[3] = static_cast<std::uint8_t>(words - 1);
    f[4] = 0x00;
    f[5] = 16 << 3;
    return f;
}

// A TrueHD access unit of `words` 16-bit words with one substream: with a
// major sync (F8 72 6F BA, num_substreams 1 in byte 20), or else with the
// check nibble that makes the parity of its header and substream entry 0xF
// (unless `badParity`).
Bytes trueHdUnit(std::size_t words, bool majorSync, std::uint8_t fill, bool badParity = false) {
    Bytes u(words * 2, fill);
    u[0] = static_cast<std::uint8_t>(words >> 8 & 0x0F);
    u[1] = static_cast<std::uint8_t>(words);
    u[2] = 0x12;
    u[3] = 0x34;
    if (majorSync) {
        const std::uint8_t sync[] = {0xF8, 0x72, 0x6F, 0xBA};
        std::copy(std::begin(sync), std::end(sync), u.begin() + 4);
        u[20] = 0x10;
        return u;
    }
    u[4] = 0x05;  // substream entry: extra_substream_word 0
    u[5] = 0x67;
    std::uint8_t x = 0;
    for (int i = 0; i < 6; ++i) x ^= u[static_cast<std::size_t>(i)];
    const std::uint8_t folded = (x >> 4 ^ x) & 0x0F;
    // The check nibble sits in the upper half of byte 0: it folds straight in.
    u[0] = static_cast<std::uint8_t>(u[0] | ((folded ^ 0x0F) ^ (badParity ? 1 : 0)) << 4);
    return u;
}

struct Collected final : tollvik::SplitFrames {
    Bytes trueHd, ac3;
    std::vector<tollvik::FrameTime> times;  // of every frame, in order
    void trueHdUnit(std::span<const std::uint8_t> unit, tollvik::FrameTime time) override {
        trueHd.insert(trueHd.end(), unit.begin(), unit.end());
        times.push_back(time);
    }
    void ac3Frame(std::span<const std::uint8_t> frame, tollvik::FrameTime time) override {
        ac3.insert(ac3.end(), frame.begin(), frame.end());
        times.push_back(time);
    }
};

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TrueHdSplit, AnyCutGivesTheWholeFramesOfEachKind) {
    const Bytes sync = trueHdUnit(60, true, 0x11);
    const Bytes ac3 = ac3Frame(0x22);
    const Bytes unitA = trueHdUnit(14, false, 0x33);
    const Bytes unitB = trueHdUnit(0x7FF, false, 0x44);  // 4094 bytes
    const Bytes eac3 = eac3Frame(300, 0x55);
    const Bytes stream = join({sync, ac3, unitA, unitB, eac3, unitA, ac3});
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{184}, stream.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        tollvik::TrueHdSplitter split;
        Collected out;
        std::size_t passed = 0;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            split.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), out);
            if (at == 0) split.mark(true, 1234);  // a PES begins after the first chunk
        }
        passed += split.finish(out);
        EXPECT_EQ(passed, 0u);
        EXPECT_EQ(out.trueHd, join({sync, unitA, unitB, unitA}));
        EXPECT_EQ(out.ac3, join({ac3, eac3, ac3}));
        // The PTS goes to the first frame that starts in its PES, and to no
        // other; a PES begun after the last frame has none to give it to.
        std::size_t timed = 0;
        for (const tollvik::FrameTime& t : out.times) timed += t.hasPts && t.pts == 1234 ? 1 : 0;
        EXPECT_EQ(timed, chunk < stream.size() ? 1u : 0u);
    }
}

TEST(TrueHdSplit, BytesThatAreNoFrameArePassedOverToTheNextSync) {
    const Bytes sync = trueHdUnit(60, true, 0x11);
    const Bytes unit = trueHdUnit(14, false, 0x33);
    const Bytes bad = trueHdUnit(14, false, 0x66, true);
    const Bytes ac3 = ac3Frame(0x22);
    const Bytes junk(37, 0xA5);
    struct Case {
        const char* name;
        Bytes stream;
        Bytes trueHd, ac3;
        std::size_t passed;
    };
    const Case cases[] = {
        // No major sync yet: a unit cannot be checked.
        {"unit before the first major sync", join({unit, ac3, sync, unit}), join({sync, unit}), ac3,
         unit.size()},
        {"junk between frames", join({sync, junk, ac3, unit}), join({sync, unit}), ac3, junk.size()},
        // A failed parity loses the lock: the good unit after it goes too, up to the AC-3 frame.
        {"a unit failing its parity", join({sync, bad, unit, ac3, unit}), join({sync, unit}), ac3,
         bad.size() + unit.size()},
        {"a cut last frame", join({sync, ac3, Bytes(ac3.begin(), ac3.begin() + 100)}), sync, ac3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tollvik::TrueHdSplitter split;
        Collected out;
        std::size_t passed = 0;
        for (std::size_t at = 0; at < c.stream.size(); at += 184)
            passed += split.feed(
                std::span(c.stream).subspan(at, std::min<std::size_t>(184, c.stream.size() - at)), out);
        passed += split.finish(out);
        EXPECT_EQ(out.trueHd, c.trueHd);
        EXPECT_EQ(out.ac3, c.ac3);
        EXPECT_EQ(passed, c.passed);
    }
}

}  // namespace
