// Damaged and hostile multiplexes: each ends, in time proportional to its
// size, with output bounded by what it holds.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "big_allocations.h"
#include "fault_helpers.h"
#include "run_helpers.h"

using faults::Bytes;
using faults::Outputs;
using fixtures::counting;
using fixtures::operator+;
using fixtures::operator+=;
using fixtures::repeat;
namespace fs = std::filesystem;

namespace {

// Past the end of input only the item under way is completed with zeros: one
// PES packet's payload in a program stream, one packet's in a transport stream.
constexpr std::size_t kProgramPastEnd = 65534;
constexpr std::size_t kTransportPastEnd = 184;

std::size_t totalSize(const Outputs& outputs) {
    std::size_t total = 0;
    for (const auto& [name, bytes] : outputs) total += bytes.size();
    return total;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

Bytes withLength(Bytes packet, unsigned PES_packet_length) {
    packet[4] = static_cast<std::uint8_t>(PES_packet_length >> 8);
    packet[5] = static_cast<std::uint8_t>(PES_packet_length);
    return packet;
}

// A packet whose adaptation_field_length is 255: the fixture writer stops at
// 183, so the length byte is set afterwards. The rest holds no sync byte.
Bytes adaptationAtMaximum(int control) {
    Bytes packet =
        fixtures::TsPacket{.pid = 0xC0, .adaptationFieldControl = control, .adaptationFieldLength = 0}
            .build();
    packet[4] = 0xFF;
    return packet;
}

struct Runaway {
    const char* name;
    Bytes input;
    int result;
    Outputs outputs;
    bool transport = false;
};

std::vector<Runaway> runaways() {
    const Bytes pack = fixtures::mpeg2Pack();
    const Bytes payload = counting(200);
    const Bytes goodVideo = fixtures::Mpeg2Pes{.payload = payload}.build();

    // PES_packet_length 0xFFFF and the file ends after 100 payload bytes.
    const Bytes longVideo = withLength(fixtures::Mpeg2Pes{.payload = counting(100)}.build(), 0xFFFF);
    const Bytes longMpeg1 = withLength(fixtures::Mpeg1Pes{.payload = counting(50)}.build(), 0xFFFF);

    // PES_header_data_length 255 in a packet of 10 bytes: the header skip runs
    // 254 bytes past the packet, and the scan for start codes goes on from there.
    const Bytes shortPacket = fixtures::startCode(0xE0) + Bytes{0x00, 0x0A, 0x81, 0x80, 0xFF} +
                              Bytes{0x21, 0x00, 0x01, 0x00, 0x01} + Bytes{0x11, 0x22};
    const Bytes afterShortHeader = repeat(0x33, 6 + 3 + 255 - shortPacket.size());

    // A second PES extension of 127 bytes inside a header that declares 7.
    const fixtures::Mpeg2Pes extension{
        .flags2Extra = 0x01, .extraHeader = {0x01, 0x80 | 127}, .payload = payload};

    // A transport PES header longer than its packet.
    const Bytes longTsHeader = fixtures::TsPacket{
        .pid = 0xE0,
        .payloadUnitStart = true,
        .payload = fixtures::startCode(0xE0) +
                   Bytes{0x00, 0x00, 0x81, 0x80,
                         0xFF}}.build();
    const Bytes tsFollower = fixtures::TsPacket{.pid = 0xE0, .payload = counting(184)}.build();
    const Bytes audioFollower = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184, 9)}.build();
    const Bytes noSync = fixtures::TsPacket{.pid = 0xC0, .payload = repeat(0xAA, 184)}.build();

    return {
        {"PES_packet_length 0xFFFF, cut after 100 bytes: zeros up to the declared length",
         pack + longVideo,
         0,
         {{"Out_e0.m2v", counting(100) + repeat(0, 0xFFFF - 3 - 5 - 100)}}},
        {"the same in MPEG-1 syntax",
         fixtures::mpeg1Pack() + longMpeg1,
         0,
         {{"Out_c0.m2a", counting(50) + repeat(0, 0xFFFF - 5 - 50)}}},
        {"a padding packet of 0xFFFF bytes running over the end hides what it covers",
         pack + withLength(fixtures::plainPes(0xBE, {}), 0xFFFF) + goodVideo,
         0,
         {}},
        {"PES_header_data_length larger than the packet",
         pack + shortPacket + afterShortHeader + goodVideo,
         0,
         {{"Out_e0.m2v", payload}}},
        {"a PES extension field of 127 bytes past the header's end",
         pack + extension.build(),
         0,
         {{"Out_e0.m2v", slice(payload, 127, 200) + repeat(0, 127)}}},
        {"a system header whose stream entries never end",
         pack + fixtures::systemHeader(0) + repeat(0xFF, 3 * 0x100000),
         0,
         {}},
        {"transport: adaptation_field_length 255 with payload",
         adaptationAtMaximum(3) + noSync + audioFollower,
         0,
         {{"Out_c0.m2a", slice(audioFollower, 4, 188)}},
         true},
        {"transport: adaptation_field_length 255 without payload",
         adaptationAtMaximum(2) + noSync + audioFollower,
         0,
         {{"Out_c0.m2a", slice(audioFollower, 4, 188)}},
         true},
        {"transport: a PES header longer than its packet",
         longTsHeader + tsFollower,
         0,
         {{"Out_e0.m2v", slice(tsFollower, 4, 188)}},
         true},
    };
}

TEST(MalformedInput, RunawayLengthsEndWithBoundedOutput) {
    for (const Runaway& c : runaways()) {
        SCOPED_TRACE(c.name);
        const fixtures::DemuxResult run =
            fixtures::demuxBytes(c.input, false, c.transport ? "in.ts" : "in.vob");
        fixtures::expectOutputs(run, c.result, c.outputs);
        EXPECT_LE(totalSize(run.outputs),
                  c.input.size() + (c.transport ? kTransportPastEnd : kProgramPastEnd));
    }
}

// Runs the engine on every cut of `input`, from the whole file down to
// nothing, and checks each against the whole file's outputs: a stream of a cut
// holds the beginning of that stream and then only zeros (the packet the cut
// falls in, completed), no stream the whole file lacks, and no more than the
// cut holds plus one item past its end. The cuts are shared among threads,
// each with its own engine state and folder; each returns its first fault.
std::string checkCuts(const Bytes& input, const Outputs& whole, std::size_t pastEnd,
                      std::size_t shortestFound, std::size_t first, std::size_t step) {
    fixtures::TempDir dir;
    const std::string source = dir.file("in"), base = dir.file("Out");
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    fixtures::writeFile(source, input);
    for (std::size_t cut = input.size() - 1 - first; cut < input.size(); cut -= step) {
        fs::resize_file(source, cut);
        const int result = tollvik::demuxWith(reader, sinks, source.c_str(), base.c_str());
        const Outputs outputs = fixtures::filesIn(dir.path().string(), {"in"});
        for (const auto& [name, bytes] : outputs) fs::remove(dir.file(name));
        const std::string at = "cut at " + std::to_string(cut) + ": ";
        if (result != (cut < shortestFound ? -1 : 0))
            return at + "the run returned " + std::to_string(result);
        if (totalSize(outputs) > cut + pastEnd)
            return at + std::to_string(totalSize(outputs)) + " bytes of output";
        for (const auto& [name, bytes] : outputs) {
            if (whole.count(name) == 0) return at + name + " is not an output of the whole file";
            const Bytes& full = whole.at(name);
            std::size_t same = 0;
            while (same < bytes.size() && same < full.size() && bytes[same] == full[same]) ++same;
            for (std::size_t i = same; i < bytes.size(); ++i)
                if (bytes[i] != 0)
                    return at + name + " byte " + std::to_string(i) + " is neither the stream's nor zero";
        }
        if (cut < step) break;
    }
    return {};
}

void checkEveryCut(const Bytes& input, std::size_t pastEnd, std::size_t shortestFound) {
    Outputs whole;
    {
        fixtures::TempDir dir;
        tollvik::BitReader reader;
        tollvik::StreamSinkTable sinks;
        fixtures::writeFile(dir.file("in"), input);
        ASSERT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in").c_str(), dir.file("Out").c_str()), 0);
        whole = fixtures::filesIn(dir.path().string(), {"in"});
        ASSERT_GE(whole.size(), 3u);
    }
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::string> faultsFound(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t] { faultsFound[t] = checkCuts(input, whole, pastEnd, shortestFound, t, threads); });
    for (std::thread& worker : workers) worker.join();
    for (const std::string& fault : faultsFound) EXPECT_EQ(fault, "");
}

// The first six packs of the bundled DVD sample: navigation, video, AC-3, DTS,
// LPCM and MPEG audio, 12288 bytes of a real title.
TEST(MalformedInput, EveryCutOfARealTitleEndsWithItsBeginning) {
    const Bytes sample = fixtures::readFile(TOLLVIK_SAMPLES "/sample.vob");
    checkEveryCut(slice(sample, 0, 6 * 2048), kProgramPastEnd,
                  14);  // a cut of the first pack header has none
}

TEST(MalformedInput, EveryCutOfATransportStreamEndsWithItsBeginning) {
    const Bytes input =
        fixtures::TsPacket{
            .pid = 0xE0, .payloadUnitStart = true, .payload = fixtures::tsPesHeader(0xE0, 5) + counting(100)}
            .build() +
        fixtures::TsPacket{.pid = 0xE0, .payload = counting(184, 5)}.build() +
        fixtures::TsPacket{
            .pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 7, .payload = counting(176, 8)}
            .build() +
        fixtures::TsPacket{.pid = 0xBD,
                           .payloadUnitStart = true,
                           .payload = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x80, 1, 0, 1} + counting(40)}
            .build() +
        fixtures::TsPacket{.pid = 0xBD, .payload = counting(184, 2)}.build();
    checkEveryCut(input, kTransportPastEnd, 188);  // a cut of the first packet has no signature
}

// Every private-stream-1 substream id, three times over: one output and one
// 1 MiB buffer for each of the 128 ids that are written, none for the others,
// and nothing left allocated after the run.
TEST(MalformedInput, EverySubstreamIdKeepsOneBufferPerStream) {
    Bytes input = fixtures::mpeg2Pack();
    Outputs expected;
    for (int round = 0; round < 3; ++round) {
        for (int id = 0; id <= 0xFF; ++id) {
            const auto substream = static_cast<std::uint8_t>(id);
            const int header = (id >= 0x80 && id <= 0x8F) ? 3 : (id >= 0xA0 && id <= 0xAF) ? 6 : 0;
            const Bytes data = counting(20, static_cast<std::uint8_t>(id + round));
            input += fixtures::Mpeg2Pes{.streamId = 0xBD,
                                        .payload = Bytes{substream} +
                                                   repeat(0x01, static_cast<std::size_t>(header)) + data}
                         .build();
            if (id < 0x80) continue;
            const char* extension = id <= 0x87                   ? "ac3"
                                    : id <= 0x8F                 ? "dts"
                                    : (id >= 0xA0 && id <= 0xAF) ? "pcm"
                                                                 : "mpg";
            char name[32];
            std::snprintf(name, sizeof name, "Out_%x.%s", 0x100 + id, extension);
            expected[name] = expected[name] + data;
        }
    }
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), input);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    const std::size_t before = faults::bigAllocations().live;
    faults::resetBigAllocationPeak();
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), 0);
    // 128 streams at once: 1 MiB buffers for as many as the budget holds, smaller ones for the rest.
    EXPECT_EQ(faults::bigAllocations().peak - before,
              tollvik::StreamSinkTable::kBufferBudget / tollvik::StreamSinkTable::kBufferSize)
        << "1 MiB buffers only while they fit the budget";
    EXPECT_EQ(sinks.buffersOpen(), 0u);
    EXPECT_EQ(faults::bigAllocations().live, before) << "every buffer is freed";
    const Outputs files = fixtures::filesIn(dir.path().string(), {"in.vob"});
    ASSERT_EQ(files.size(), 128u);
    EXPECT_EQ(files, expected);
}

}  // namespace
