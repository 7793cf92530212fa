// The fuzz target's mutator fix: after a mutation, the table sections of a
// transport stream carry the CRC_32 their bytes call for, checked here with
// the tests' own bitwise CRC (a section with its CRC_32 gives 0).
#include "section_crcs.h"

#include <gtest/gtest.h>

#include <vector>

#include "psi_fixtures.h"

namespace {

using psi_fixtures::Bytes;

// PAT (PMT on 0x1000), PMT with a language, SDT with a name, one packet of a
// stream whose payload looks like a section, in packets of 188 bytes.
std::vector<Bytes> tablePackets() {
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, 0x1000}}).build()});
    const Bytes pmt =
        psi_fixtures::pmtSection(1, 0x101, {}, {{0x04, 0x101, psi_fixtures::iso639Descriptor("nor")}})
            .build();
    for (const Bytes& p : psi_fixtures::carrySections(0x1000, {pmt}, 183)) packets.push_back(p);
    const Bytes service =
        psi_fixtures::serviceDescriptor(1, psi_fixtures::text("Provider"), psi_fixtures::text("Name"));
    for (const Bytes& p :
         psi_fixtures::carrySections(0x11, {psi_fixtures::sdtSection(1, 1, {{1, service}}).build()}))
        packets.push_back(p);
    // Not a table's PID: left as it is.
    for (const Bytes& p : psi_fixtures::carrySections(0x101, {pmt})) packets.push_back(p);
    return packets;
}

// The section that starts after the pointer_field of the packet.
Bytes sectionOf(const Bytes& packet) {
    const std::size_t at = 5 + packet[4];
    const std::size_t length = 3 + ((packet[at + 1] & 0x0Fu) << 8 | packet[at + 2]);
    return Bytes(packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + length));
}

}  // namespace

TEST(FuzzSectionCrcs, MutatedTablesGetTheirCrcAndOtherPidsAreLeft) {
    struct Case {
        const char* what;
        bool prefixed;     // 192-byte packets
        std::size_t junk;  // bytes before the first packet
    };
    const Case cases[] = {
        {"188-byte packets", false, 0}, {"192-byte packets", true, 0}, {"after junk", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> packets = tablePackets();
        // A byte of each section changed: the PAT's PMT PID, the PMT's language, the SDT's name.
        packets[0][5 + 11] ^= 0x01;  // PMT PID 0x1000 -> 0x1001
        const std::size_t pmtAt = 5 + packets[1][4];
        Bytes& pmt = packets[1];
        for (std::size_t i = pmtAt; i + 3 < pmt.size(); ++i)
            if (pmt[i] == 'n' && pmt[i + 1] == 'o' && pmt[i + 2] == 'r') pmt[i] = 0x1B;
        Bytes& sdt = packets[2];
        for (std::size_t i = 0; i + 4 < sdt.size(); ++i)
            if (sdt[i] == 'N' && sdt[i + 1] == 'a') sdt[i] = '\n';
        Bytes& other = packets[3];
        other[20] ^= 0xFF;
        const Bytes otherBefore = other;

        Bytes bytes(c.junk, 0x00);
        for (const Bytes& p : packets) {
            if (c.prefixed) bytes.insert(bytes.end(), {0x01, 0x02, 0x03, 0x04});
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        // The PMT now lies on 0x1001 by the PAT: move its packet there, as a fuzzer would have to.
        const std::size_t stride = c.prefixed ? 192 : 188;
        const std::size_t first = c.junk + (c.prefixed ? 4 : 0);
        bytes[first + stride + 2] = 0x01;

        EXPECT_EQ(tollvik::fuzz::fixSectionCrcs(bytes.data(), bytes.size()), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Bytes packet(bytes.begin() + static_cast<long>(first + i * stride),
                               bytes.begin() + static_cast<long>(first + i * stride + 188));
            EXPECT_EQ(psi_fixtures::crc32(sectionOf(packet)), 0u) << "section " << i;
        }
        const Bytes otherAfter(bytes.begin() + static_cast<long>(first + 3 * stride),
                               bytes.begin() + static_cast<long>(first + 3 * stride + 188));
        EXPECT_EQ(otherAfter, otherBefore);
        EXPECT_EQ(tollvik::fuzz::fixSectionCrcs(bytes.data(), bytes.size()), 0u) << "nothing left to fix";
    }
}
