// The walks' look at every PES packet: what the stream report is built from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "run_helpers.h"

namespace {

using fixtures::Bytes;
using fixtures::operator+;

// One packet as the callback saw it, with the bytes copied out of the observation's pointers so
// that the records can be compared once the run is over.
struct Seen {
    std::uint32_t key;
    std::uint32_t streamId;
    bool hasPts;
    std::uint64_t pts;
    std::uint32_t payloadBytes;
    Bytes head;
    Bytes substreamHeader;
    bool written;
    // Defaults to false so that rows for packets that start a PES can end at the written flag.
    bool continuation = false;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this overload by argument lookup when a comparison fails. Key and id print in
// hex, so the stream is set back to decimal before the PTS and the sizes.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << std::hex << "key " << seen.key << " id " << seen.streamId << (seen.hasPts ? " pts " : " no pts ")
         << std::dec << seen.pts << " bytes " << seen.payloadBytes << " head " << seen.head.size()
         << " subheader " << seen.substreamHeader.size() << (seen.written ? " written" : " not written")
         << (seen.continuation ? " continuation" : "");
}

std::vector<Seen> observe(const Bytes& input, bool videoOff = false) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in"), input);
    std::vector<Seen> seen;
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in")};
    job.baseName = dir.file("Out");
    job.videoDisabled = videoOff;
    // The callback captures nothing, so it reaches the vector through this untyped pointer and
    // casts it back to the same type. Change both together.
    job.pesContext = &seen;
    job.pes = [](void* context, const tollvik::PesObservation& o) {
        // The first four payload bytes are enough to tell them apart.
        const std::size_t head = o.headBytes < 4 ? o.headBytes : 4;
        static_cast<std::vector<Seen>*>(context)->push_back(
            {o.key, o.streamId, o.hasPts, o.pts, o.payloadBytes, Bytes(o.head, o.head + head),
             Bytes(o.substreamHeader, o.substreamHeader + o.substreamHeaderBytes), o.written,
             o.continuation});
    };
    // EXPECT, because ASSERT only compiles in a function that returns void.
    EXPECT_EQ(fixtures::runJob(job).result, 0);
    return seen;
}

TEST(PesObserver, SeesEveryProgramStreamPacketWithItsKeyPtsAndPayload) {
    const fixtures::Mpeg2Pes noPts{.streamId = 0xC0, .pts = false, .payload = {0xFF, 0xFB}};
    const Bytes lpcmHeader = {0x07, 0x00, 0x04, 0x00, 0x01, 0x80};  // frames, pointer, 48 kHz 16-bit stereo
    // Six packets go in and five records come out, as padding stream 0xBE leaves none. 0xC1
    // arrives before 0xC0, yet 0xC0 is the one written, so arrival order does not pick the audio
    // stream.
    const Bytes input =
        fixtures::mpeg2Pack() +
        fixtures::Mpeg2Pes{
            .streamId = 0xE0, .ptsValue = 0x1FFFFFFFF, .payload = {0x00, 0x00, 0x01, 0xB3, 9, 9}}
            .build() +
        fixtures::Mpeg2Pes{
            .streamId = 0xBD, .ptsValue = 93600, .payload = Bytes{0xA0} + lpcmHeader + Bytes{1, 2, 3, 4, 5}}
            .build() +
        fixtures::Mpeg2Pes{.streamId = 0xBD, .ptsValue = 94000, .payload = {0x20, 0x00, 0x10, 0x00}}.build() +
        fixtures::Mpeg2Pes{.streamId = 0xC1, .ptsValue = 95000, .payload = {0xFF, 0xFD, 7}}.build() +
        noPts.build() + fixtures::plainPes(0xBE, fixtures::repeat(0xFF, 10));
    // A substream's key is 0x100 plus its id byte, so 0xA0 gives 0x1A0. Its payload count leaves
    // out the id and the substream header: of 1 + 6 + 5 bytes, 5 are counted.
    const std::vector<Seen> expected = {
        {0xE0, 0xE0, true, 0x1FFFFFFFF, 6, {0x00, 0x00, 0x01, 0xB3}, {}, true},
        {0x1A0, 0xBD, true, 93600, 5, {1, 2, 3, 4}, lpcmHeader, true},
        {0x120, 0xBD, true, 94000, 3, {0x00, 0x10, 0x00}, {}, false},  // sub-pictures are dropped
        {0xC1, 0xC1, true, 95000, 3, {0xFF, 0xFD, 7}, {}, false},      // a second audio stream is skipped
        {0xC0, 0xC0, false, 0, 2, {0xFF, 0xFB}, {}, true},
    };
    EXPECT_EQ(observe(input), expected);

    // Turning video off changes only the written flag; the packet is still reported with its PTS
    // and size.
    std::vector<Seen> videoOff = expected;
    videoOff[0].written = false;
    EXPECT_EQ(observe(input, true), videoOff);
}

TEST(PesObserver, SeesMpeg1Packets) {
    fixtures::Mpeg1Pes audio;
    audio.streamId = 0xC0;
    audio.timestamps = fixtures::Mpeg1Pes::None;
    audio.payload = {0xFF, 0xFD, 1, 2, 3};
    const std::vector<Seen> seen = observe(fixtures::mpeg1Pack() + audio.build());
    EXPECT_EQ(seen, (std::vector<Seen>{{0xC0, 0xC0, false, 0, 5, {0xFF, 0xFD, 1, 2}, {}, true}}));
}

TEST(PesObserver, SeesTransportStreamPesStartsOnEveryPid) {
    const Bytes video =
        fixtures::Mpeg2Pes{.ptsValue = 180000, .payload = {0x00, 0x00, 0x01, 0xB3}, .unbounded = true}
            .build();
    const Bytes ac3 = fixtures::tsPesHeader(0xBD, 0) + Bytes{0x80, 0x01, 0x00, 0x01, 0x0B, 0x77};
    const Bytes input =
        fixtures::TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = video}.build() +
        fixtures::TsPacket{.pid = 0xE0, .payloadUnitStart = false, .payload = {1, 2, 3}}.build() +
        fixtures::TsPacket{.pid = 0x100, .payloadUnitStart = true, .payload = video}.build() +
        fixtures::TsPacket{.pid = 0xBD, .payloadUnitStart = true, .payload = ac3}.build();
    // Here the key is the PID, while the stream id comes from the PES header and is 0 in a
    // continuation. A packet carries 184 bytes: the video header takes 14 (9 plus a 5-byte PTS),
    // the AC-3 one takes 9, then 4 for substream id and header. The 0xAA bytes are the packet
    // builder's filler, counted as payload.
    const std::vector<Seen> expected = {
        {0xE0, 0xE0, true, 180000, 184 - 14, {0x00, 0x00, 0x01, 0xB3}, {}, true},
        {0xE0, 0, false, 0, 184, {1, 2, 3, 0xAA}, {}, true, true},  // the PES goes on in the next packet
        {0x100, 0xE0, true, 180000, 184 - 14, {0x00, 0x00, 0x01, 0xB3}, {}, false},
        {0xBD, 0xBD, false, 0, 184 - 9 - 4, {0x0B, 0x77, 0xAA, 0xAA}, {0x01, 0x00, 0x01}, true},
    };
    EXPECT_EQ(observe(input), expected);
}

}  // namespace
