// The real tool against sources with many streams and a packet that never
// ends: every stream that carries packets is written, up to the limit of open
// files and within a bounded address space; past the limit of open files the
// run fails with its cause, keeping the files it wrote. Expected bytes are
// the payloads the fixtures carry.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "fault_helpers.h"
#include "psi_fixtures.h"
#include "splitmix64.h"

using faults::Bytes;
using faults::Outputs;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint16_t kFirstPid = 0x100;
constexpr std::size_t kStreamsPerProgram = 100;

Bytes randomBytes(std::uint64_t seed, std::size_t n) {
    fixtures::SplitMix64 generator{seed};
    Bytes bytes(n);
    generator.fill(bytes.data(), n);
    return bytes;
}

using psi_fixtures::carryPes;

// A PAT and one PMT a program for the rows, kStreamsPerProgram of them in each.
std::vector<Bytes> tables(const std::vector<psi_fixtures::PmtEntry>& rows) {
    std::vector<psi_fixtures::PatEntry> programs;
    std::vector<Bytes> pmts;
    for (std::size_t first = 0; first < rows.size(); first += kStreamsPerProgram) {
        const auto number = static_cast<std::uint16_t>(programs.size() + 1);
        const auto pmtPid = static_cast<std::uint16_t>(0x20 + programs.size());
        programs.push_back({number, pmtPid});
        const std::vector<psi_fixtures::PmtEntry> own(
            rows.begin() + static_cast<std::ptrdiff_t>(first),
            rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), first + kStreamsPerProgram)));
        for (Bytes& packet : psi_fixtures::carrySections(
                 pmtPid, {psi_fixtures::pmtSection(number, own[0].pid, {}, own).build()}))
            pmts.push_back(std::move(packet));
    }
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, programs).build()});
    packets.insert(packets.end(), pmts.begin(), pmts.end());
    return packets;
}

struct Source {
    Bytes input;
    Outputs outputs;                 // by file name under the base name "Out"
    std::vector<std::string> order;  // the files in the order their first bytes come
};

// `count` MPEG audio streams on PIDs from 0x100, `rounds` rounds of one PES
// packet of `payload` bytes each, the streams' transport packets interleaved
// one by one.
Source manyStreams(std::size_t count, int rounds, std::size_t payload) {
    std::vector<psi_fixtures::PmtEntry> rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back({0x03, static_cast<std::uint16_t>(kFirstPid + i), {}});
    std::vector<Bytes> packets = tables(rows);
    Source s;
    std::vector<std::uint8_t> counters(count, 0);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<Bytes>> carried(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes data = randomBytes(i * 1000 + static_cast<std::uint64_t>(round), payload);
            char name[32];
            std::snprintf(name, sizeof name, "Out_%zx.m2a", kFirstPid + i);
            if (round == 0) s.order.push_back(name);
            Bytes& output = s.outputs[name];
            output.insert(output.end(), data.begin(), data.end());
            const Bytes pes =
                fixtures::Mpeg2Pes{.streamId = 0xC0, .ptsValue = 90000, .payload = data}.build();
            carried[i] = carryPes(rows[i].pid, pes, counters[i]);
        }
        for (std::size_t k = 0; k < carried[0].size(); ++k)
            for (std::size_t i = 0; i < count; ++i) packets.push_back(std::move(carried[i][k]));
    }
    s.input = psi_fixtures::concat(packets);
    return s;
}

// One PGS stream on PID 0x1200 whose single PES packet (PES_packet_length 0)
// runs to the end of the source: `bytes` of segments of many sizes.
Source endlessPgsPacket(std::size_t bytes) {
    std::vector<Bytes> packets = tables({{0x90, 0x1200, {}}});
    constexpr std::uint64_t kPts = 0x1F0E0D0C;
    Bytes segments;
    Bytes expected;
    const Bytes pg = {'P', 'G', 0x1F, 0x0E, 0x0D, 0x0C, 0x1F, 0x0E, 0x0D, 0x0C};  // the PTS, and as DTS
    fixtures::SplitMix64 sizes{7};
    while (segments.size() < bytes) {
        const auto length = static_cast<std::size_t>(sizes.next() % 0x10000);
        Bytes segment = {0x15, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        const Bytes body = randomBytes(segments.size(), length);
        segment.insert(segment.end(), body.begin(), body.end());
        segments.insert(segments.end(), segment.begin(), segment.end());
        expected.insert(expected.end(), pg.begin(), pg.end());
        expected.insert(expected.end(), segment.begin(), segment.end());
    }
    std::uint8_t counter = 0;
    const Bytes pes =
        fixtures::Mpeg2Pes{.streamId = 0xBD, .ptsValue = kPts, .payload = segments, .unbounded = true}
            .build();
    for (Bytes& packet : carryPes(0x1200, pes, counter)) packets.push_back(std::move(packet));
    Source s;
    s.input = psi_fixtures::concat(packets);
    s.outputs["Out_1200.sup"] = std::move(expected);
    s.order = {"Out_1200.sup"};
    return s;
}

fixtures::RunOptions limited(int resource, rlim_t soft, rlim_t hard) {
    fixtures::RunOptions options;
    options.inChild = [resource, soft, hard] {
        const rlimit limit{soft, hard};
        if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    };
    return options;
}

fixtures::ProcessResult runPmt(const fixtures::TempDir& dir, const Source& s,
                               const fixtures::RunOptions& options) {
    fixtures::writeFile(dir.file("in.ts"), s.input);
    return fixtures::runCli(
        {"-q", "--pmt", "--json", dir.file("report.json"), dir.file("in.ts"), dir.file("Out")}, options);
}

void expectFiles(const Outputs& expected, const Outputs& files) {
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto it = files.find(name);
        ASSERT_NE(it, files.end()) << name;
        EXPECT_EQ(fixtures::describeDifference(bytes, it->second), "") << name;
    }
}

// The address space a run of the tool takes on a one-stream source: the
// smallest limit, to the MiB, under which it writes its stream.
rlim_t programSize() {
    static const rlim_t size = [] {
        const Source tiny = manyStreams(1, 1, 1000);
        rlim_t works = 1024 * kMiB;
        rlim_t fails = 0;
        while (works - fails > kMiB) {
            const rlim_t middle = (fails + works) / 2 / kMiB * kMiB;
            fixtures::TempDir dir;
            const fixtures::ProcessResult r = runPmt(dir, tiny, limited(RLIMIT_AS, middle, RLIM_INFINITY));
            (r.status == 0 ? works : fails) = middle;
        }
        return works;
    }();
    return size;
}

}  // namespace

// The buffers, probes and held packets of a run of many streams, or of one
// packet that never ends, fit in 64 MiB beside what the program takes on one
// stream. Not under the sanitizers, whose shadow memory takes address space
// of its own.
TEST(StreamLimits, ManyStreamsAndAnEndlessPacketRunIn64MiBBesideTheProgram) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' address space is not the program's";
    const rlim_t size = programSize();
    ASSERT_LT(size, 1024 * kMiB) << "a one-stream run fails under any limit";
    std::fprintf(stderr, "a one-stream run takes %zu MiB of address space\n",
                 static_cast<std::size_t>(size / kMiB));
    struct Case {
        const char* what;
        Source source;
    };
    const Case cases[] = {
        {"400 streams, packets interleaved", manyStreams(400, 12, 6000)},
        {"a PGS packet of 72 MiB", endlessPgsPacket(72 * kMiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const fixtures::ProcessResult r =
            runPmt(dir, c.source, limited(RLIMIT_AS, size + 64 * kMiB, RLIM_INFINITY));
        EXPECT_EQ(r.status, 0) << r.err;
        expectFiles(c.source.outputs, fixtures::filesIn(dir.path(), {"in.ts", "report.json"}));
    }
}

// The tool raises its soft limit of open files to the hard one; where even
// that is too few, the first file it cannot open ends the run with the file's
// name and the system's cause, and the files opened before it are whole.
TEST(StreamLimits, EveryStreamIsWrittenUpToTheHardLimitOfOpenFiles) {
    const Source s = manyStreams(400, 2, 500);
    {
        SCOPED_TRACE("soft limit 64, hard limit 1024");
        fixtures::TempDir dir;
        const fixtures::ProcessResult r = runPmt(dir, s, limited(RLIMIT_NOFILE, 64, 1024));
        EXPECT_EQ(r.status, 0) << r.err;
        expectFiles(s.outputs, fixtures::filesIn(dir.path(), {"in.ts", "report.json"}));
    }
    SCOPED_TRACE("soft and hard limit 64");
    fixtures::TempDir dir;
    const fixtures::ProcessResult r = runPmt(dir, s, limited(RLIMIT_NOFILE, 64, 64));
    EXPECT_EQ(r.status, 1);
    const Outputs files = fixtures::filesIn(dir.path(), {"in.ts", "report.json"});
    // The standard streams and the source take a few of the 64.
    ASSERT_GE(files.size(), 56u);
    ASSERT_LT(files.size(), s.order.size());
    const std::string refused = s.order[files.size()];
    const std::string cause = "cannot create " + dir.file(refused) + ": Too many open files";
    EXPECT_EQ(r.err, "Unable to process file\n" + dir.file("in.ts") + "\n" + cause + "\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto it = files.find(s.order[i]);
        ASSERT_NE(it, files.end()) << s.order[i];
        EXPECT_EQ(fixtures::describeDifference(s.outputs.at(s.order[i]), it->second), "") << s.order[i];
    }
    const Bytes report = fixtures::readFile(dir.file("report.json"));
    const std::string json(report.begin(), report.end());
    EXPECT_NE(json.find("\"status\":\"cannot-create-output\""), std::string::npos) << json.substr(0, 300);
    EXPECT_NE(json.find("\"cause\":\"" + cause + "\""), std::string::npos) << json.substr(0, 300);
}
