// Test fixtures: scratch folders, whole-file reads and writes, and small
// writers that build program-stream and transport-stream items byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of the files in the folder, sorted.
    std::vector<std::string> list() const;

private:
    std::filesystem::path path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool exists(const std::string& path);

// Empty when equal; otherwise the first differing offset and a hex window of both.
std::string describeDifference(const Bytes& expected, const Bytes& actual);

Bytes operator+(Bytes a, const Bytes& b);
Bytes repeat(std::uint8_t value, std::size_t count);
// count bytes 0, 1, 2, ... (mod 251, so runs of them never look like start codes).
Bytes counting(std::size_t count, std::uint8_t start = 1);

// --- program streams -------------------------------------------------------

Bytes startCode(std::uint8_t code);  // 00 00 01 code
// MPEG-2 pack header with the given pack_stuffing_length (stuffing bytes 0xFF).
Bytes mpeg2Pack(int stuffing = 0);
// MPEG-1 pack header (12 bytes).
Bytes mpeg1Pack();
// System header with the given number of 3-byte stream entries.
Bytes systemHeader(int streamEntries);
Bytes endCode();

// An MPEG-2 PES packet: flag bytes, optional PTS, header data, payload.
struct Mpeg2Pes {
    std::uint8_t streamId = 0xE0;
    bool pts = true;
    Bytes extraHeader;  // optional fields or extension bytes, counted in PES_header_data_length
    int stuffing = 0;   // 0xFF bytes at the end of the header data
    std::uint8_t flags2Extra = 0;  // OR-ed into the second flag byte (ESCR, ES_rate, ..., extension)
    Bytes payload;
    int lengthAdjust = 0;      // added to the true PES_packet_length
    int headerLengthAdjust = 0;  // added to the true PES_header_data_length
    Bytes build() const;
};

// An MPEG-1 PES packet: stuffing, optional STD buffer, then a PTS, a PTS and
// DTS, or the byte 0x0F, then the payload.
struct Mpeg1Pes {
    enum Timestamps { None, Pts, PtsDts };
    std::uint8_t streamId = 0xC0;
    int stuffing = 0;
    bool stdBuffer = false;
    Timestamps timestamps = Pts;
    Bytes payload;
    int lengthAdjust = 0;
    Bytes build() const;
};

// A PES packet of a stream id without header fields (padding, navigation, ...).
Bytes plainPes(std::uint8_t streamId, const Bytes& body);

// --- transport streams -----------------------------------------------------

struct TsPacket {
    std::uint16_t pid = 0xE0;
    bool payloadUnitStart = false;
    int adaptationFieldControl = 1;
    int adaptationFieldLength = -1;  // -1: none written (control 1 or 0)
    Bytes payload;  // the rest of the 184 bytes; shorter is padded with 0xAA, longer is an error
    Bytes build() const;
};

// A packet from its fields in one call.
TsPacket tsPacket(std::uint16_t pid, bool payloadUnitStart, int adaptationFieldControl, int adaptationFieldLength,
                  const Bytes& payload);

// The start of a PES packet as found in a transport-stream payload.
Bytes tsPesHeader(std::uint8_t streamId, int PES_header_data_length);

}  // namespace fixtures
