// tollvik-micro: Google Benchmark micro-benchmarks of the engine's hot paths.
//
//   ReadBits8            the bit reader's byte path: readBits(8) over every byte of a file
//   PutByte/file:F       the sink's per-byte store into one slot (F 0: /dev/null, 1: a temp file)
//   PutBytes/run:R/...   the sink's bulk store, in runs of R bytes
//   CopyPayload/run:R    copyPayload from a reader to a sink, in runs of R bytes (2020: a DVD
//                        video packet's payload, 184: a transport packet's)
//   CopyBytewise/run:R   the same bytes moved by readBits(8) + putByte, the reference loop
//   DetectGarbage        detectContainer over a file without any signature
//   DemuxVob, DemuxTs    whole demuxWith runs over ~64 MiB of VOB-like and TS-like input
//
// Every input is made in a temporary directory at start-up (deterministic
// pseudo-random payload) and removed at the end. Throughput is input bytes
// per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "io/aligned_block.h"
#include "io/bit_reader.h"
#include "output/payload.h"
#include "output/stream_sinks.h"
#include "splitmix64.h"

namespace {

using tollvik::BitReader;
using tollvik::SinkSlot;
using tollvik::StreamSinkTable;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDataBytes = 16 * kMiB;    // reader and copy benchmarks
constexpr std::size_t kStoreBytes = 16 * kMiB;   // sink benchmarks, per iteration
constexpr std::size_t kStreamBytes = 64 * kMiB;  // detection and whole runs
constexpr SinkSlot kKey = 0;                     // the one slot of the sink benchmarks' table

std::string& tempDir() {
    static std::string dir;
    return dir;
}

std::string tempPath(const char* name) { return tempDir() + "/" + name; }

// The same pseudo-random bytes on every machine.
using Random = fixtures::SplitMix64;

const std::string& dataFile() {
    static const std::string path = [] {
        std::vector<std::uint8_t> bytes(kDataBytes);
        Random{1}.fill(bytes.data(), bytes.size());
        fixtures::writeFile(tempPath("data.bin"), bytes);
        return tempPath("data.bin");
    }();
    return path;
}

// Random bytes without 0x47 and 0xBA: neither a sync byte nor a pack start code.
const std::string& garbageFile() {
    static const std::string path = [] {
        std::vector<std::uint8_t> bytes(kStreamBytes);
        Random{2}.fill(bytes.data(), bytes.size());
        for (std::uint8_t& b : bytes)
            if (b == 0x47 || b == 0xBA) ++b;
        fixtures::writeFile(tempPath("garbage.bin"), bytes);
        return tempPath("garbage.bin");
    }();
    return path;
}

// A DVD-like program stream: 2048-byte packs, each one MPEG-2 pack header and
// one PES packet (video 75 %, LPCM 20 %, AC-3 and MPEG audio the rest), and a
// navigation pack (system header, PCI, DSI) every 256 packs.
class VobWriter {
public:
    static constexpr std::size_t kPack = 2048;

    std::vector<std::uint8_t> make(std::size_t total) {
        out.reserve(total);
        for (std::size_t i = 0; out.size() + kPack <= total; ++i) {
            if (i % 256 == 0) {
                navigationPack();
                continue;
            }
            const std::size_t slot = i % 40;
            if (slot < 30)
                mediaPack(0xE0, -1, 0);
            else if (slot < 38)
                mediaPack(0xBD, 0xA0, 6);
            else if (slot == 38)
                mediaPack(0xBD, 0x80, 3);
            else
                mediaPack(0xC0, -1, 0);
        }
        return std::move(out);
    }

private:
    std::vector<std::uint8_t> out;
    Random random{3};

    void put(std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
    void putRandom(std::size_t n) {
        const std::size_t at = out.size();
        out.resize(at + n);
        random.fill(out.data() + at, n);
    }
    void putLength(std::size_t n) { put({static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}); }

    void packHeader() {
        static const std::vector<std::uint8_t> pack = fixtures::mpeg2Pack();
        out.insert(out.end(), pack.begin(), pack.end());
    }

    // One PES packet filling the rest of the pack: PTS only, then for private
    // stream 1 the substream id and its header, then payload.
    void mediaPack(std::uint8_t streamId, int substream, std::size_t headerBytes) {
        packHeader();
        const std::size_t length = kPack - 14 - 6;
        put({0x00, 0x00, 0x01, streamId});
        putLength(length);
        put({0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01});
        std::size_t payload = length - 8;
        if (substream >= 0) {
            put({static_cast<std::uint8_t>(substream)});
            out.insert(out.end(), headerBytes, 0x01);
            payload -= 1 + headerBytes;
        }
        putRandom(payload);
    }

    void navigationPack() {
        packHeader();
        put({0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF});
        put({0xE0, 0xE0, 0xE8, 0xBD, 0xE0, 0x3A});  // two stream entries
        put({0x00, 0x00, 0x01, 0xBF});              // PCI
        putLength(980);
        put({0x00});
        out.insert(out.end(), 979, 0x00);
        const std::size_t dsi = kPack - 14 - 18 - 6 - 980 - 6;
        put({0x00, 0x00, 0x01, 0xBF});
        putLength(dsi);
        put({0x01});
        out.insert(out.end(), dsi - 1, 0x00);
    }
};

// A broadcast-like transport stream: video on PID 0xE0 (a PES every 40
// packets, with a PCR adaptation field), MPEG audio on 0xC0 and AC-3 on 0xBD
// (a PES every 4 packets), and a PAT and a PMT every 400 packets.
class TsWriter {
public:
    static constexpr std::size_t kPacket = 188;

    std::vector<std::uint8_t> make(std::size_t total) {
        out.reserve(total);
        for (std::size_t i = 0; out.size() + kPacket <= total; ++i) {
            if (i % 400 == 0) {
                table(0x0000);
            } else if (i % 400 == 1) {
                table(0x1000);
            } else {
                const std::size_t slot = i % 20;
                if (slot == 17)
                    media(0xC0, 4);
                else if (slot == 18)
                    media(0xBD, 4);
                else
                    media(0xE0, 40);
            }
        }
        return std::move(out);
    }

private:
    std::vector<std::uint8_t> out;
    Random random{4};
    std::uint32_t packets[3] = {};  // per PID, for the PES starts and the continuity counter

    void put(std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
    void putRandom(std::size_t n) {
        const std::size_t at = out.size();
        out.resize(at + n);
        random.fill(out.data() + at, n);
    }

    void table(std::uint16_t pid) {
        put({0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)), static_cast<std::uint8_t>(pid), 0x10});
        put({0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04,
             0xB2});
        out.insert(out.end(), kPacket - 4 - 17, 0xFF);
    }

    void media(std::uint8_t pid, std::uint32_t pesEvery) {
        std::uint32_t& count = packets[pid == 0xE0 ? 0 : pid == 0xC0 ? 1 : 2];
        const bool start = count % pesEvery == 0;
        const auto cc = static_cast<std::uint8_t>(count & 0x0F);
        ++count;
        const std::size_t at = out.size();
        if (!start) {
            put({0x47, 0x00, pid, static_cast<std::uint8_t>(0x10 | cc)});
            putRandom(184);
            return;
        }
        if (pid == 0xE0) {
            put({0x47, 0x40, pid, static_cast<std::uint8_t>(0x30 | cc)});
            put({0x07, 0x10, 0x00, 0x00, 0x01, 0x00, 0x7E, 0x00});  // PCR
        } else {
            put({0x47, 0x40, pid, static_cast<std::uint8_t>(0x10 | cc)});
        }
        put({0x00, 0x00, 0x01, pid, 0x00, 0x00, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01});
        if (pid == 0xBD) put({0x0B, 0x77});  // AC-3 sync word: no DVD substream header
        putRandom(kPacket - (out.size() - at));
    }
};

const std::string& vobFile() {
    static const std::string path = [] {
        fixtures::writeFile(tempPath("input.vob"), VobWriter{}.make(kStreamBytes));
        return tempPath("input.vob");
    }();
    return path;
}

const std::string& tsFile() {
    static const std::string path = [] {
        fixtures::writeFile(tempPath("input.ts"), TsWriter{}.make(kStreamBytes));
        return tempPath("input.ts");
    }();
    return path;
}

std::int64_t fileBytes(const std::string& path) {
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

// A slot of the table that writes to /dev/null or to a temp file, made
// directly so that the benchmark owns the file and can empty it between
// iterations without timing the file system's growth.
struct SinkTarget {
    std::unique_ptr<StreamSinkTable> table = std::make_unique<StreamSinkTable>();
    std::string path;
    std::FILE* file;  // the table's from here on, which closes it

    explicit SinkTarget(bool toFile)
        : path(toFile ? tempPath("sink.out") : "/dev/null"), file(std::fopen(path.c_str(), "wb")) {
        tollvik::StreamIdentity identity;
        identity.key = 0xC0;
        identity.writer = tollvik::StreamWriter::Raw;
        identity.fileName = path;
        table->adoptFile(table->addStream(identity), file, path);
    }
    ~SinkTarget() { table->closeAll(); }

    bool toFile() const { return path != "/dev/null"; }
    // Empties the temp file (outside the timed region).
    void rewind() {
        if (!toFile()) return;
        std::fflush(file);
        std::fseek(file, 0, SEEK_SET);
        if (ftruncate(fileno(file), 0) != 0) std::perror("ftruncate");
    }
    bool failed() const { return table->outputFailed; }
};

void ReadBits8(benchmark::State& state) {
    const std::string& path = dataFile();
    BitReader reader;
    for (auto _ : state) {
        if (reader.open(path.c_str()) != 0) {
            state.SkipWithError("cannot open the input");
            return;
        }
        std::uint32_t sum = 0;
        while (!reader.atEnd()) sum += reader.readBits(8);
        benchmark::DoNotOptimize(sum);
        reader.close();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes(path));
}
BENCHMARK(ReadBits8)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> storeSource() {
    std::vector<std::uint8_t> bytes(64 * 1024 + 4096);
    Random{5}.fill(bytes.data(), bytes.size());
    return bytes;
}

void PutByte(benchmark::State& state) {
    const std::vector<std::uint8_t> source = storeSource();
    SinkTarget target(state.range(0) != 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kStoreBytes; ++i) target.table->putByte(kKey, source[i & 0xFFFF]);
        state.PauseTiming();
        target.rewind();
        state.ResumeTiming();
    }
    if (target.failed()) state.SkipWithError("a write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kStoreBytes));
}
BENCHMARK(PutByte)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PutBytes(benchmark::State& state) {
    const std::vector<std::uint8_t> source = storeSource();
    const auto run = static_cast<std::size_t>(state.range(0));
    SinkTarget target(state.range(1) != 0);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kStoreBytes; done += run)
            target.table->putBytes(kKey, source.data() + (done & 0xFFFF), run);
        state.PauseTiming();
        target.rewind();
        state.ResumeTiming();
    }
    if (target.failed()) state.SkipWithError("a write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kStoreBytes));
}
BENCHMARK(PutBytes)
    ->ArgNames({"run", "file"})
    ->ArgsProduct({{184, 2020}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

template <bool bytewise>
void copyBenchmark(benchmark::State& state) {
    const std::string& path = dataFile();
    const std::int64_t run = state.range(0);
    BitReader reader;
    SinkTarget target(false);
    for (auto _ : state) {
        if (reader.open(path.c_str()) != 0) {
            state.SkipWithError("cannot open the input");
            return;
        }
        while (!reader.atEnd()) {
            if constexpr (bytewise) {
                for (std::int64_t i = 0; i < run; ++i)
                    target.table->putByte(kKey, static_cast<std::uint8_t>(reader.readBits(8)));
            } else {
                tollvik::copyPayload(reader, *target.table, kKey, run);
            }
        }
        reader.close();
    }
    if (target.failed()) state.SkipWithError("a write failed");
    state.SetBytesProcessed(state.iterations() * fileBytes(path));
}

void CopyPayload(benchmark::State& state) { copyBenchmark<false>(state); }
void CopyBytewise(benchmark::State& state) { copyBenchmark<true>(state); }
BENCHMARK(CopyPayload)->ArgName("run")->Arg(184)->Arg(2020)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyBytewise)->ArgName("run")->Arg(184)->Arg(2020)->Unit(benchmark::kMillisecond);

void DetectGarbage(benchmark::State& state) {
    const std::string& path = garbageFile();
    BitReader reader;
    for (auto _ : state) {
        if (reader.open(path.c_str()) != 0) {
            state.SkipWithError("cannot open the input");
            return;
        }
        if (tollvik::detectContainer(reader) != tollvik::ContainerKind::None) {
            state.SkipWithError("a signature was found in the garbage");
            return;
        }
        reader.close();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes(path));
}
BENCHMARK(DetectGarbage)->Unit(benchmark::kMillisecond);

// The transport-stream walk announces itself on standard output, where the
// benchmark's report goes: send it to /dev/null while the runs go on.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved = -1;
};

void demuxBenchmark(benchmark::State& state, const std::string& path, const char* baseName) {
    auto reader = std::make_unique<BitReader>();
    auto sinks = std::make_unique<StreamSinkTable>();
    const std::string base = tempPath(baseName);
    QuietStdout quiet;
    for (auto _ : state) {
        if (tollvik::demuxWith(*reader, *sinks, path.c_str(), base.c_str()) != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileBytes(path));
}

void DemuxVob(benchmark::State& state) { demuxBenchmark(state, vobFile(), "vob"); }
void DemuxTs(benchmark::State& state) { demuxBenchmark(state, tsFile(), "ts"); }
BENCHMARK(DemuxVob)->Unit(benchmark::kMillisecond);
BENCHMARK(DemuxTs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const fixtures::TempDir dir;  // the inputs, removed at the end
    tempDir() = dir.path().string();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
