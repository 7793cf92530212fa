// The PGS writer: every whole segment of a PES packet behind "PG" and the
// packet's timestamps, however the payload is cut into deliveries.
#include "output/pes_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "byte_difference.h"
#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using fixtures::operator+;

// Each payload goes through a new writer, sink table and directory for every cut size, so no state
// carries over, and the file must match bytes built here by walking the segments.
TEST(PgsWriter, WholeSegmentsAreWrittenHoweverThePayloadIsCut) {
    const Bytes big = fixtures::counting(0xFFFF);
    const Bytes pds = Bytes{0x14, 0x00, 0x02, 7, 8};
    // The length field is two big-endian bytes, so FF FF is the most it can say: 3 + 65535 = 65538
    // bytes.
    const Bytes ods = Bytes{0x15, 0xFF, 0xFF} + big;  // the longest segment
    const Bytes end = {0x80, 0x00, 0x00};
    struct Case {
        const char* what;
        Bytes payload;
        Bytes segments;  // what is written of it
        // False is expected when a complete 3-byte header promises more than follows (9 bytes, 2
        // present), but not when the header itself is incomplete.
        bool whole;      // what end() says
    };
    const Case cases[] = {
        {"three segments", pds + ods + end, pds + ods + end, true},
        {"a segment running past the payload", pds + Bytes{0x15, 0x00, 0x09, 1, 2}, pds, false},
        {"a header cut short", pds + Bytes{0x15, 0x00}, pds, true},
    };
    // "PG", the low 32 bits of the PTS and of the DTS.
    const Bytes pg = {'P', 'G', 0x23, 0x45, 0x67, 0x89, 0x00, 0x00, 0x00, 0x10};
    for (const Case& c : cases) {
        Bytes expected;
        for (std::size_t at = 0; at < c.segments.size();) {
            // For pds, 00 02 gives 3 + 2 = 5, the offset of the next segment. The walk relies on
            // `segments` holding whole segments only.
            const std::size_t size = 3 + (std::size_t{c.segments[at + 1]} << 8 | c.segments[at + 2]);
            expected = expected + pg +
                       Bytes(c.segments.begin() + static_cast<std::ptrdiff_t>(at),
                             c.segments.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        // Cuts of 1 and 2 split the 3-byte headers between deliveries; 184 leaves a last delivery
        // of 42 bytes from the 65546-byte payload.
        for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{184}, c.payload.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", cut every " + std::to_string(cut));
            fixtures::TempDir dir;
            tollvik::StreamSinkTable sinks;
            tollvik::StreamIdentity identity;
            identity.writer = tollvik::StreamWriter::Pgs;
            identity.fileName = dir.file("out.sup");
            const tollvik::SinkSlot slot = sinks.addStream(identity);
            tollvik::PgsWriter writer;
            // This PTS needs 33 bits; its top bit is missing from the expected 23 45 67 89.
            writer.begin(0x123456789, 0x10);
            const std::span<const std::uint8_t> payload(c.payload);
            for (std::size_t at = 0; at < payload.size(); at += cut)
                writer.payload(sinks, slot, payload.subspan(at, std::min(cut, payload.size() - at)));
            EXPECT_EQ(writer.end(), c.whole);
            // Bytes short of a full buffer reach the file only on closing, so this must come
            // before the read.
            sinks.closeAll();
            const Bytes written = expected.empty() ? Bytes{} : fixtures::readFile(dir.file("out.sup"));
            EXPECT_EQ(fixtures::describeDifference(expected, written), "");
        }
    }
}
