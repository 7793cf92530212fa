// The multiplex's numbers: start codes, stream ids, packet sizes, PIDs,
// table ids and the DVD private-stream-1 substream ranges, under their
// ISO/IEC 13818-1 names. The walks, the writers and the report include this
// header and define none of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tollvik {

// Start codes (ISO/IEC 13818-1 2.5.3, ISO/IEC 11172-1 2.4.3).
inline constexpr std::uint32_t kStartCodePrefix = 0x000001;  // packet_start_code_prefix, 24 bits
inline constexpr std::uint32_t kEndCode = 0x000001B9;        // MPEG_program_end_code
inline constexpr std::uint32_t kPackStartCode = 0x000001BA;  // pack_start_code
inline constexpr std::uint32_t kSystemHeaderStartCode = 0x000001BB;
inline constexpr std::uint8_t kPackStartCodeLastByte = 0xBA;

// Video start codes, the last byte after the prefix (ISO/IEC 13818-2 table 6-1).
inline constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr std::uint8_t kExtensionStartCode = 0xB5;

// Stream ids (ISO/IEC 13818-1 table 2-18).
inline constexpr std::uint32_t kProgramStreamMap = 0xBC;
inline constexpr std::uint32_t kPrivateStream1 = 0xBD;
inline constexpr std::uint32_t kPaddingStream = 0xBE;
inline constexpr std::uint32_t kPrivateStream2 = 0xBF;
inline constexpr std::uint32_t kAudioStream = 0xC0;  // the first MPEG audio stream, 0xC0-0xDF
inline constexpr std::uint32_t kLastAudioStream = 0xDF;
inline constexpr std::uint32_t kVideoStream = 0xE0;  // the first video stream, 0xE0-0xEF
inline constexpr std::uint32_t kLastVideoStream = 0xEF;
inline constexpr std::uint32_t kEcmStream = 0xF0;
inline constexpr std::uint32_t kEmmStream = 0xF1;
inline constexpr std::uint32_t kDsmccStream = 0xF2;
inline constexpr std::uint32_t kH2221TypeEStream = 0xF8;
inline constexpr std::uint32_t kProgramStreamDirectory = 0xFF;

// Stream ids for which ISO/IEC 13818-1 defines no optional PES header.
inline constexpr bool hasNoPesHeader(std::uint32_t streamId) {
    switch (streamId) {
        case kProgramStreamMap:
        case kPaddingStream:
        case kPrivateStream2:
        case kEcmStream:
        case kEmmStream:
        case kDsmccStream:
        case kH2221TypeEStream:
        case kProgramStreamDirectory:
            return true;
        default:
            return false;
    }
}

// MPEG-1 PES header bytes (ISO/IEC 11172-1 2.4.3.3).
inline constexpr std::uint32_t kStuffingByte = 0xFF;
inline constexpr std::uint32_t kNoTimestampsByte = 0x0F;  // '0000 1111'

// PES packet headers (ISO/IEC 13818-1 2.4.3.6).
inline constexpr std::size_t kPesFixedHeader = 6;  // packet_start_code_prefix, stream_id, PES_packet_length
inline constexpr std::size_t kPesOptionalHeader = 9;  // and the two flag bytes, PES_header_data_length

// Transport streams (ISO/IEC 13818-1 2.4.3).
inline constexpr std::uint32_t kSyncByte = 0x47;
inline constexpr std::int32_t kTsPacketBytes = 188;
inline constexpr std::int32_t kTsPayloadBytes = 184;  // after the 4 header bytes
// The two other packet sizes in use: a 4-byte prefix in front (copy permission
// and arrival time stamp, Blu-ray and AVCHD M2TS), 16 bytes of Reed-Solomon
// parity behind (DVB-ASI captures).
inline constexpr std::int32_t kM2tsPacketBytes = 192;
inline constexpr std::int32_t kM2tsPrefixBytes = 4;
inline constexpr std::int32_t kTsParityPacketBytes = 204;
inline constexpr std::int32_t kTsParityBytes = 16;
inline constexpr std::uint32_t kPidCount = 8192;
inline constexpr std::uint32_t kPidMask = kPidCount - 1;  // PID 13
inline constexpr std::uint32_t kFirstPesPid = 0x10;       // PIDs below carry tables, never PES

// PIDs and table ids of the program tables (ISO/IEC 13818-1 tables 2-3 and
// 2-31; ETSI EN 300 468 for the SDT).
inline constexpr std::uint16_t kPatPid = 0x0000;
inline constexpr std::uint16_t kSdtPid = 0x0011;  // SDT, BAT and ST share it
inline constexpr std::uint16_t kNullPid = 0x1FFF;
inline constexpr std::uint8_t kPatTableId = 0x00;
inline constexpr std::uint8_t kPmtTableId = 0x02;
inline constexpr std::uint8_t kSdtActualTableId = 0x42;  // the SDT of this transport stream
inline constexpr std::uint8_t kStuffingTableId = 0xFF;   // after the last section in a packet

// The PIDs the fixed-PID transport walk extracts; each is its own stream key.
inline constexpr std::uint32_t kExtractedPids[] = {kPrivateStream1, kAudioStream, kVideoStream};

inline constexpr bool isExtractedPid(std::uint32_t pid) {
    for (std::uint32_t extracted : kExtractedPids)
        if (pid == extracted) return true;
    return false;
}

// Blu-ray payload headers: LPCM's audio header (HDMV, 4 bytes per PES
// packet) and a PGS segment's segment_type and segment_length.
inline constexpr std::size_t kBlurayLpcmHeader = 4;
inline constexpr std::size_t kPgsSegmentHeader = 3;

// DVD private-stream-1 substreams: the id byte that opens the payload, and
// the header bytes after it that the walks remove.
enum class SubstreamClass { Ac3, Dts, Lpcm, SubPicture, Other };

struct SubstreamRange {
    std::uint32_t first;
    std::uint32_t last;
    SubstreamClass kind;
    int headerBytes;  // skipped after the substream id byte
};

inline constexpr std::uint32_t kFirstAc3Substream = 0x80;
inline constexpr std::uint32_t kLastAc3Substream = 0x87;
inline constexpr std::uint32_t kFirstDtsSubstream = 0x88;
inline constexpr std::uint32_t kLastDtsSubstream = 0x8F;
inline constexpr std::uint32_t kFirstLpcmSubstream = 0xA0;
inline constexpr std::uint32_t kLastLpcmSubstream = 0xAF;
inline constexpr std::uint32_t kFirstSubPictureSubstream = 0x20;
inline constexpr std::uint32_t kLastSubPictureSubstream = 0x3F;

// Tested in this order; the ranges do not overlap.
inline constexpr SubstreamRange kSubstreamRanges[] = {
    {kFirstAc3Substream, kLastAc3Substream, SubstreamClass::Ac3, 3},
    {kFirstDtsSubstream, kLastDtsSubstream, SubstreamClass::Dts, 3},
    {kFirstLpcmSubstream, kLastLpcmSubstream, SubstreamClass::Lpcm, 6},
    {kFirstSubPictureSubstream, kLastSubPictureSubstream, SubstreamClass::SubPicture, 0},
};

inline constexpr int kLongestSubstreamHeader = 6;
// In a DVD LPCM substream header (after the id): number_of_frame_headers,
// first_access_unit_pointer (2), then the three parameter bytes.
inline constexpr int kLpcmParameterOffset = 3;

struct Substream {
    SubstreamClass kind;
    int headerBytes;   // after the id byte
    int bytesCounted;  // the id byte and its header
};

inline constexpr Substream classifySubstream(std::uint32_t id) {
    for (const SubstreamRange& range : kSubstreamRanges)
        if (id >= range.first && id <= range.last)
            return {range.kind, range.headerBytes, range.headerBytes + 1};
    return {SubstreamClass::Other, 0, 1};
}

// Stream keys of substreams: 0x100 plus the substream id.
inline constexpr std::uint32_t kSubstreamKeyBase = 0x100;
inline constexpr std::uint32_t kLastSubstreamKey = kSubstreamKeyBase + 0xFF;
inline constexpr std::uint32_t kFirstLpcmKey = kSubstreamKeyBase + kFirstLpcmSubstream;
inline constexpr std::uint32_t kLastLpcmKey = kSubstreamKeyBase + kLastLpcmSubstream;
inline constexpr std::uint32_t kFirstSubPictureKey = kSubstreamKeyBase + kFirstSubPictureSubstream;
inline constexpr std::uint32_t kLastSubPictureKey = kSubstreamKeyBase + kLastSubPictureSubstream;
inline constexpr std::uint32_t kFirstAc3Key = kSubstreamKeyBase + kFirstAc3Substream;
inline constexpr std::uint32_t kLastAc3Key = kSubstreamKeyBase + kLastAc3Substream;
inline constexpr std::uint32_t kFirstDtsKey = kSubstreamKeyBase + kFirstDtsSubstream;
inline constexpr std::uint32_t kLastDtsKey = kSubstreamKeyBase + kLastDtsSubstream;
// Substream keys below this one (ids 0x00-0x7F, sub-pictures among them) are dropped.
inline constexpr std::uint32_t kFirstWrittenSubstreamId = 0x80;

}  // namespace tollvik
