#include "section_crcs.h"

#include <array>
#include <set>

namespace tollvik::fuzz {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kSdtPid = 0x0011;
constexpr std::uint8_t kPatTableId = 0x00;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, not reflected, initial value all ones.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000U) != 0 ? (c << 1) ^ 0x04C11DB7U : c << 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

// The distance of the packets: the first of 188, 192 and 204 at which the
// sync byte at `at` has another after it; 188 when none has.
std::size_t strideAt(const std::uint8_t* bytes, std::size_t size, std::size_t at) {
    for (const std::size_t stride : {std::size_t{188}, std::size_t{192}, std::size_t{204}})
        if (at + stride < size && bytes[at + stride] == kSync) return stride;
    return kPacket;
}

// The PMT PIDs of a PAT section whose bytes lie whole from `section` on.
void addPmtPids(const std::uint8_t* section, std::size_t length, std::set<std::uint16_t>& pmtPids) {
    // After the 8 header bytes, 4 bytes a program up to the CRC_32.
    for (std::size_t at = 8; at + 4 + 4 <= length; at += 4) {
        const unsigned program = static_cast<unsigned>(section[at] << 8 | section[at + 1]);
        if (program != 0)
            pmtPids.insert(static_cast<std::uint16_t>((section[at + 2] & 0x1F) << 8 | section[at + 3]));
    }
}

struct Walk {
    std::uint8_t* bytes;
    std::size_t size;
    std::set<std::uint16_t> pmtPids;
    std::size_t fixed = 0;
    std::vector<SectionSpan>* found = nullptr;

    // The sections starting in the packet's payload from `at` (its pointer_field) to `end`.
    void sections(std::size_t at, std::size_t end, bool pat, bool write) {
        at += 1 + bytes[at];  // pointer_field
        while (at + 3 <= end && bytes[at] != 0xFF) {
            const std::size_t length =
                3 + (static_cast<std::size_t>(bytes[at + 1] & 0x0F) << 8 | bytes[at + 2]);
            if (at + length > end) return;
            const bool syntax = (bytes[at + 1] & 0x80) != 0;
            if (syntax && length >= 12) {
                std::uint8_t* crcAt = bytes + at + length - 4;
                if (write && found != nullptr) found->push_back({at, length});
                if (write) {
                    const std::uint32_t crc = crc32(bytes + at, length - 4);
                    const std::array<std::uint8_t, 4> be = {
                        static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                        static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
                    if (crcAt[0] != be[0] || crcAt[1] != be[1] || crcAt[2] != be[2] || crcAt[3] != be[3]) {
                        for (std::size_t i = 0; i < 4; ++i) crcAt[i] = be[i];
                        ++fixed;
                    }
                }
                if (pat && bytes[at] == kPatTableId) addPmtPids(bytes + at, length, pmtPids);
            }
            at += length;
        }
    }

    // One packet from its sync byte at `at`.
    void packet(std::size_t at, bool patsOnly) {
        const std::uint16_t pid = static_cast<std::uint16_t>((bytes[at + 1] & 0x1F) << 8 | bytes[at + 2]);
        const bool start = (bytes[at + 1] & 0x40) != 0;
        const unsigned control = (bytes[at + 3] >> 4) & 0x3;  // adaptation_field_control
        if (!start || (control & 0x1) == 0) return;
        const bool pat = pid == kPatPid;
        if (patsOnly ? !pat : !(pat || pid == kSdtPid || pmtPids.count(pid) != 0)) return;
        std::size_t payload = at + 4;
        if ((control & 0x2) != 0) payload += 1 + bytes[at + 4];
        if (payload >= at + kPacket) return;
        // The PATs' PMT PIDs are collected in the first walk, the CRCs written in the second.
        sections(payload, at + kPacket, pat && patsOnly, !patsOnly || pat);
    }

    void walk(bool patsOnly) {
        std::size_t at = 0;
        std::size_t stride = 0;
        while (at + kPacket <= size) {
            if (bytes[at] != kSync) {
                ++at;  // lost: the next sync byte
                stride = 0;
                continue;
            }
            if (stride == 0) stride = strideAt(bytes, size, at);
            packet(at, patsOnly);
            at += stride;
        }
    }
};

}  // namespace

std::size_t fixSectionCrcs(std::uint8_t* bytes, std::size_t size, std::vector<SectionSpan>* sections) {
    Walk walk{bytes, size, {}};
    walk.walk(true);
    walk.found = sections;
    walk.walk(false);
    return walk.fixed;
}

}  // namespace tollvik::fuzz
