// Writes seed inputs for the fuzz target, built with the tests' fixture
// writers: small program and transport streams that reach every header form
// the walks parse, and streams for the run's modes (WAV, VobSub, program
// tables, the report, two source files, a stop). Each seed starts with the
// target's setup bytes (fuzz/demux_check.h): 0 for the plain ones (video on,
// the source at the start of the file), a modes byte and its parameters for
// the others.
//
//   tollvik_fuzz_seeds FOLDER
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "psi_fixtures.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::operator+;

namespace {

using fixtures::Mpeg1Pes;
using fixtures::Mpeg2Pes;
using fixtures::TsPacket;

// Gives the plain seeds as name and stream bytes, without the setup byte: main puts a 0x00 in
// front of each. Bytes added here as setup would be read as stream data instead.
std::vector<std::pair<std::string, Bytes>> seeds() {
    const Bytes pack = fixtures::mpeg2Pack(3) + fixtures::systemHeader(3);
    // Five private_stream_1 packets, told apart by the first payload byte, the substream id. The
    // bytes between the id and the data differ in number by kind: three after 0x80 and 0x88, six
    // after 0xA0, none after 0x20 and 0xC5, so a walk has to pick the header length from the id.
    const Bytes substreams =
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x80, 1, 0, 1} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x88, 1, 0, 1} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0xA0, 1, 0, 1, 0, 0, 0} + counting(30)}
            .build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x20} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0xC5} + counting(30)}.build();
    // ESCR, ES_rate, trick mode, copy info, CRC, and an extension with private
    // data, sequence counter, P-STD buffer and a second extension of 2 bytes.
    const Bytes allFields = Bytes(6, 0x11) + Bytes(3, 0x22) + Bytes{0x33, 0x44} + Bytes{0x55, 0x66} +
                            Bytes{0xB1} + Bytes(16, 0x77) + Bytes{0x80, 0x80} + Bytes{0x40, 0x00} +
                            Bytes{0x82, 0xAB, 0xCD};
    // The transport seeds below carry no PAT or PMT, in keeping with their setup byte of 0, which
    // leaves the program tables off.
    const Bytes tsVideo = fixtures::tsPesHeader(0xE0, 5);
    const Bytes tsAc3 = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x80, 1, 0, 1};
    // In the header-fields seed, flags2Extra 0x3F announces six optional fields and allFields must
    // supply them in flag order: 6 + 3 + 1 + 1 + 2 bytes, then the extension, whose flag byte 0xB1
    // calls for 16 + 2 + 2 bytes and a length byte 0x82 with its 2 bytes. In ts-adaptation, a
    // field length of 183 fills a packet (4 + 1 + 183 = 188), while length 0 leaves 183 bytes of
    // payload. The second m2ts prefix holds 0x47, a sync byte value that is not at a packet start.
    return {
        {"ps-mpeg2-video-audio",
         pack + Mpeg2Pes{.streamId = 0xE0, .stuffing = 2, .payload = counting(60)}.build() +
             Mpeg2Pes{.streamId = 0xC0, .stuffing = 2, .payload = counting(50)}.build() +
             fixtures::plainPes(0xBE, Bytes(20, 0xFF)) + fixtures::endCode()},
        {"ps-mpeg2-substreams", pack + substreams + fixtures::plainPes(0xBF, counting(16))},
        {"ps-mpeg2-header-fields",
         fixtures::mpeg2Pack() +
             Mpeg2Pes{.flags2Extra = 0x3F, .extraHeader = allFields, .stuffing = 2, .payload = counting(20)}
                 .build()},
        {"ps-mpeg2-pack-in-pes",
         fixtures::mpeg2Pack() +
             Mpeg2Pes{.flags2Extra = 0x01, .extraHeader = {0x40, 0x00}, .stuffing = 2, .payload = counting(8)}
                 .build()},
        {"ps-mpeg2-junk-between",
         pack + Bytes{0x47, 0x00, 0x00, 0x01, 0xB3, 0x12} +
             Mpeg2Pes{.streamId = 0xE1, .stuffing = 2, .payload = counting(9)}.build() +
             Mpeg2Pes{.streamId = 0xC0, .stuffing = 2, .payload = counting(9)}.build()},
        {"ps-mpeg1",
         fixtures::mpeg1Pack() + fixtures::systemHeader(2) +
             Mpeg1Pes{.streamId = 0xE0, .stuffing = 2, .stdBuffer = true, .payload = counting(40)}.build() +
             Mpeg1Pes{.streamId = 0xC0, .timestamps = Mpeg1Pes::PtsDts, .payload = counting(40)}.build() +
             Mpeg1Pes{.streamId = 0xBD, .stuffing = 1, .timestamps = Mpeg1Pes::None, .payload = counting(40)}
                 .build() +
             Mpeg1Pes{.streamId = 0xC1, .stdBuffer = true, .payload = counting(40)}.build() +
             fixtures::endCode()},
        {"ts-pes-and-continuation",
         TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = tsVideo + counting(100)}.build() +
             TsPacket{.pid = 0xE0}.build() +
             TsPacket{.pid = 0xC0,
                      .payloadUnitStart = true,
                      .adaptationFieldControl = 3,
                      .adaptationFieldLength = 7,
                      .payload = fixtures::tsPesHeader(0xC0, 0) + counting(20)}
                 .build() +
             TsPacket{.pid = 0x100, .payloadUnitStart = true, .payload = tsVideo}.build()},
        {"ts-adaptation",
         TsPacket{.pid = 0xC0, .adaptationFieldControl = 2, .adaptationFieldLength = 183}.build() +
             TsPacket{.pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 0}.build() +
             TsPacket{.pid = 0xC0, .adaptationFieldControl = 0}.build() +
             TsPacket{.pid = 0x11, .payloadUnitStart = true, .payload = tsVideo}.build()},
        {"ts-private-stream-1",
         TsPacket{.pid = 0xBD, .payloadUnitStart = true, .payload = tsAc3 + counting(20)}.build() +
             TsPacket{.pid = 0xBD,
                      .payloadUnitStart = true,
                      .payload = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x40}}
                 .build() +
             TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = fixtures::tsPesHeader(0xBE, 0)}
                 .build()},
        {"m2ts-prefixes", Bytes{0x00, 0x01, 0x02, 0x03} +
                              TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = tsVideo}.build() +
                              Bytes{0x00, 0x01, 0x47, 0x03} + TsPacket{.pid = 0xC0}.build()},
    };
}

// Setup bytes: layout 1 (a modes byte, the data alone), or layout 2 (3) for
// the data behind an MPEG-2 pack (null packets) across the block end.
constexpr std::uint8_t kModes = 0x02;
// Comes to 0x64: bits 1-3 give layout 2 and the top three bits give 3, so the data starts 1 + 3 =
// 4 bytes before the end of the first block.
constexpr std::uint8_t kModesPackPrefix = 0x04 | (3 << 5);
// Comes to 0x66: layout 3, again with 4 data bytes ahead of the block end.
constexpr std::uint8_t kModesNullPrefix = 0x06 | (3 << 5);
// Belongs in the first setup byte, and counts only with layouts 2 to 7. kDiscard has the same
// value but belongs in the modes byte, so the two must not change places.
constexpr std::uint8_t kPipe = 0x10;
// Bits of the modes byte. kSplit needs two parameter bytes after it and kProgram one; leave them
// out and the first bytes of the stream are taken for them. The constants have to stay constexpr:
// an or of two of them is an int, which a braced Bytes list accepts only as a constant that fits a
// byte.
constexpr std::uint8_t kWav = 0x01, kSubs = 0x02, kTables = 0x04, kReport = 0x08, kDiscard = 0x10,
                       kSplit = 0x20, kProgram = 0x40, kStop = 0x80;

// A DVD LPCM substream packet: substream id, frame count, first access unit
// pointer, the three parameter bytes (quantization, rate and channels in the
// second), then samples.
Bytes lpcmPacket(std::uint8_t substream, std::uint8_t parameters, std::size_t samples) {
    // The top two bits of parameters choose 16, 20 or 24 bits, the next two the rate, and the low
    // three the channels less one: 0x91 is 24-bit, 96 kHz, stereo. samples counts bytes, not
    // samples, so it should hold whole sample groups: 60 is six 10-byte groups of 20-bit stereo,
    // 72 six 12-byte groups of 24-bit stereo.
    return Mpeg2Pes{.streamId = 0xBD,
                    .payload = Bytes{substream, 0x01, 0x00, 0x01, 0x00, parameters, 0x80} + counting(samples)}
        .build();
}

// A transport stream with program tables: the PAT, one PMT a program and the
// SDT, then one PES packet on each PID, each in the counter order of its PID.
struct TableStream {
    // Also the source of the PMT PIDs: tablePackets looks each program_number of pmts up here.
    std::vector<psi_fixtures::PatEntry> programs;
    // Every program_number needs an entry in programs, and every stream list at least one stream,
    // since tablePackets reads the front of it.
    std::vector<std::pair<std::uint16_t, std::vector<psi_fixtures::PmtEntry>>>
        pmts;                                          // program_number, streams
    // One entry a PID: the continuity counter starts at 0 again with each entry, so a second entry
    // on the same PID would break its sequence.
    std::vector<std::pair<std::uint16_t, Bytes>> pes;  // PID, PES bytes
};

// Returns the packets one by one rather than joined, so that a caller can append more or put a
// prefix before each, as the Blu-ray seed does.
std::vector<Bytes> tablePackets(const TableStream& ts) {
    using namespace psi_fixtures;
    std::vector<Bytes> packets = carrySections(0x0000, {patSection(1, ts.programs).build()});
    for (const auto& [number, streams] : ts.pmts) {
        // Stays 0, the PID of the PAT, when programs has no entry for this number. With duplicate
        // entries the last one wins.
        std::uint16_t pid = 0;
        for (const PatEntry& entry : ts.programs)
            if (entry.programNumber == number) pid = entry.pid;
        // The first stream's PID is passed ahead of the list, in the place of a PMT's PCR_PID; an
        // empty list would make front() undefined.
        const Bytes pmt = pmtSection(number, streams.front().pid, {}, streams).build();
        // The temporary vector lives until the loop ends, so its packets can be moved out instead
        // of copied.
        for (Bytes& packet : carrySections(pid, {pmt})) packets.push_back(std::move(packet));
    }
    // C3 A9 is a two-byte UTF-8 letter, which takes the service name outside ASCII.
    const Bytes service = serviceDescriptor(0x01, text("Tollvik"), text("Seed \xC3\xA9"));
    // PID 0x0011 is where DVB puts the SDT. Only service 1 is described, so program 2 of the
    // two-program stream has no name.
    for (Bytes& packet : carrySections(0x0011, {sdtSection(1, 1, {{1, service}}).build()}))
        packets.push_back(std::move(packet));
    for (const auto& [pid, bytes] : ts.pes) {
        std::uint8_t counter = 0;
        // 184 is what a 188-byte packet holds after its 4-byte header. A PES packet of 400 bytes
        // becomes pieces of 184, 184 and 32 with counters 0, 1 and 2; an empty one gives no
        // packet.
        for (std::size_t at = 0; at < bytes.size(); at += 184, ++counter) {
            // The template argument is spelled out because 184 is an int and the other operand a
            // size_t, which std::min cannot deduce together.
            const std::size_t n = std::min<std::size_t>(184, bytes.size() - at);
            // continuity_counter has four bits, hence the mask. The unit start flag goes on the
            // first piece alone, as it marks where a PES packet begins.
            packets.push_back(Packet{.pid = pid,
                                     .payloadUnitStart = at == 0,
                                     .counter = static_cast<std::uint8_t>(counter & 0xF),
                                     .payload = Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n))}
                                  .build());
        }
    }
    return packets;
}

// A PES packet as a transport stream carries it: unbounded for video,
// bounded otherwise; with a PTS.
Bytes tsPes(std::uint8_t streamId, const Bytes& payload) {
    return Mpeg2Pes{.streamId = streamId, .payload = payload, .lengthAdjust = 0}.build();
}

// Unlike those of seeds(), these inputs already begin with their own setup bytes, and main writes
// them unchanged.
std::vector<std::pair<std::string, Bytes>> modeSeeds() {
    using psi_fixtures::iso639Descriptor;
    using psi_fixtures::registrationDescriptor;
    using psi_fixtures::subtitlingDescriptor;
    const Bytes pack = fixtures::mpeg2Pack(3) + fixtures::systemHeader(3);
    // The size is two 12-bit numbers after the start code: 2D 01 E0 splits into 0x2D0 = 720 and
    // 0x1E0 = 480.
    const Bytes sequenceHeader = Bytes{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24};  // 720x480
    // 16-bit 48 kHz stereo, then 20-bit, then 24-bit 96 kHz: three WAV parts.
    const Bytes lpcm = pack + lpcmPacket(0xA0, 0x01, 64) + lpcmPacket(0xA0, 0x01, 32) +
                       lpcmPacket(0xA0, 0x41, 60) + lpcmPacket(0xA1, 0x00, 40) + lpcmPacket(0xA0, 0x91, 72);
    // The second 0x20 packet has no PTS, so it continues the sub-picture begun before it. The 3000
    // bytes on 0x21 are more than one 2048-byte DVD sector holds.
    const Bytes subPictures =
        pack + Mpeg2Pes{.streamId = 0xE0, .payload = sequenceHeader + counting(40)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x20} + counting(50)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .pts = false, .payload = Bytes{0x20} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x21} + counting(3000)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x20} + counting(2020)}.build() + fixtures::endCode();
    const Bytes videoAudio =
        pack + Mpeg2Pes{.streamId = 0xE0, .payload = sequenceHeader + counting(60)}.build() +
        Mpeg2Pes{.streamId = 0xC0, .payload = counting(50)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 1, 0, 1} + counting(30)}.build() +
        lpcmPacket(0xA0, 0x01, 16);

    // Two segments, each a type, a 16-bit size and that many bytes: 0x16 with 3 bytes, then 0x80,
    // the end segment, with none. The size must follow any change to the bytes.
    const Bytes pgs = Bytes{0x16, 0x00, 0x03, 1, 2, 3} + Bytes{0x80, 0x00, 0x00};
    TableStream tables;
    // Program number 0 names the network PID, not a program, so it has no entry in pmts.
    tables.programs = {{0, 0x0010}, {1, 0x1000}};
    // Type 0x06 is private data and does not name a format; only the descriptor tells the
    // subtitles on 0x105 from the AC-3 on 0x106.
    tables.pmts = {{1,
                    {{0x02, 0x100, {}},
                     {0x81, 0x101, iso639Descriptor("eng")},
                     {0x0F, 0x102, iso639Descriptor("deu", 1)},
                     {0x1B, 0x103, {}},
                     {0x90, 0x104, {}},
                     {0x06, 0x105, subtitlingDescriptor("fin", 0x10, 1, 1)},
                     {0x06, 0x106, registrationDescriptor("AC-3")},
                     {0x03, 0x107, {}}}}};
    // The PIDs repeat those of the PMT, and most payloads open with the mark of their declared
    // type: 0B 77 for AC-3, FF F1 for ADTS AAC, a start code and 0x67 for H.264, FF FD for MPEG
    // audio.
    tables.pes = {{0x100, tsPes(0xE0, sequenceHeader + counting(300))},
                  {0x101, tsPes(0xBD, Bytes{0x0B, 0x77} + counting(60))},
                  {0x102, tsPes(0xC0, Bytes{0xFF, 0xF1} + counting(40))},
                  {0x103, tsPes(0xE0, Bytes{0, 0, 0, 1, 0x67} + counting(30))},
                  {0x104, tsPes(0xBD, pgs)},
                  {0x105, tsPes(0xBD, counting(20))},
                  {0x106, tsPes(0xBD, Bytes{0x0B, 0x77} + counting(20))},
                  {0x107, tsPes(0xC0, Bytes{0xFF, 0xFD} + counting(40))}};
    TableStream twoPrograms;
    // The programs share neither a PMT PID nor a stream PID, so choosing program 2 separates 0x200
    // and 0x201 cleanly from 0x100 and 0x101.
    twoPrograms.programs = {{1, 0x1000}, {2, 0x1001}};
    twoPrograms.pmts = {{1, {{0x02, 0x100, {}}, {0x03, 0x101, {}}}},
                        {2, {{0x02, 0x200, {}}, {0x81, 0x201, {}}}}};
    twoPrograms.pes = {{0x100, tsPes(0xE0, counting(200))},
                       {0x101, tsPes(0xC0, counting(50))},
                       {0x200, tsPes(0xE0, counting(200))},
                       {0x201, tsPes(0xBD, counting(50))}};
    // Blu-ray LPCM in 192-byte packets: 16-bit stereo at 48 kHz, then 24-bit.
    TableStream bluray;
    bluray.programs = {{1, 0x0100}};
    bluray.pmts = {{1, {{0x1B, 0x1011, {}}, {0x80, 0x1100, {}}, {0x90, 0x1200, {}}}}};
    // The LPCM payload opens with a 4-byte header: size 0x0040 = 64, matching counting(64), then
    // 0x31 for stereo at 48 kHz, and 0x40, whose top two bits mean 16-bit.
    bluray.pes = {{0x1011, tsPes(0xE0, Bytes{0, 0, 0, 1, 0x09} + counting(40))},
                  {0x1100, tsPes(0xBD, Bytes{0x00, 0x40, 0x31, 0x40} + counting(64))},
                  {0x1200, tsPes(0xBD, pgs)}};
    std::vector<Bytes> blurayPackets = tablePackets(bluray);
    // Built by hand because a second pes entry on 0x1100 would restart at counter 0. The first PES
    // packet there took one transport packet, so this one is number 1, and it is short enough to
    // fit in one as well. Its header changes the size to 0x0060 = 96 and the top bits of the last
    // byte to 24-bit.
    blurayPackets.push_back(
        psi_fixtures::Packet{.pid = 0x1100,
                             .payloadUnitStart = true,
                             .counter = 1,
                             .payload = tsPes(0xBD, Bytes{0x00, 0x60, 0x31, 0xC0} + counting(96))}
            .build());

    // The same stream serves runs with and without the program tables, so the two ways of reading
    // it can be compared.
    const Bytes tableBytes = psi_fixtures::concat(tablePackets(tables));
    // Split positions are big-endian: 0x0179 = 377 is 2 * 188 + 1, which cuts the third transport
    // packet after its first byte; 0x0120 is 288 and 0x0031 is 49. The stop seeds use a prefix
    // layout because their data is far smaller than 1 MiB: without it the first block would hold
    // the whole source and the stop would cut nothing off.
    return {
        {"ps-lpcm-wav", Bytes{kModes, kWav | kReport} + lpcm},
        {"ps-lpcm-raw-report", Bytes{kModes, kReport} + lpcm},
        {"ps-subpictures", Bytes{kModes, kSubs | kReport} + subPictures},
        {"ps-subpictures-wav-split", Bytes{kModes, kSubs | kWav | kSplit, 0x01, 0x20} + subPictures + lpcm},
        {"ps-discard", Bytes{kModes, kDiscard | kReport | kSubs | kWav} + videoAudio + subPictures},
        {"ps-split", Bytes{kModes, kSplit | kReport, 0x00, 0x31} + videoAudio},
        {"ps-stop-at-block", Bytes{kModesPackPrefix, kStop | kWav} + lpcm + lpcm},
        {"ps-stop-pipe", Bytes{kModesPackPrefix | kPipe, kStop | kSubs | kReport} + subPictures},
        {"ts-tables", Bytes{kModes, kTables | kReport} + tableBytes},
        {"ts-tables-split", Bytes{kModes, kTables | kSplit, 0x01, 0x79} + tableBytes},
        {"ts-tables-program",
         Bytes{kModes, kTables | kReport | kProgram, 2} + psi_fixtures::concat(tablePackets(twoPrograms))},
        {"ts-fixed-report", Bytes{kModes, kReport} + tableBytes},
        {"ts-tables-stop", Bytes{kModesNullPrefix, kTables | kStop | kReport} + tableBytes},
        {"m2ts-tables-lpcm", Bytes{kModes, kTables | kWav | kReport} +
                                 psi_fixtures::withPrefixes(blurayPackets, {Bytes{0x00, 0x00, 0x00, 0x00},
                                                                            Bytes{0x00, 0x01, 0x02, 0x03}})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Both loops build the same form of path, so a seed name has to be unique across the two
    // lists.
    for (const auto& [name, bytes] : seeds()) {
        const std::string path = std::string(argv[1]) + "/fixture-" + name;
        // The 0x00 is the whole setup here: layout 0, video on and no modes byte, so the stream
        // starts right after it.
        fixtures::writeFile(path, Bytes{0x00} + bytes);
    }
    // No byte is added: one more in front would be read as the first setup byte and shift the real
    // ones into the data.
    for (const auto& [name, bytes] : modeSeeds())
        fixtures::writeFile(std::string(argv[1]) + "/fixture-" + name, bytes);
    return 0;
}
