#include "demux_check.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "demux_run.h"
#include "fixtures.h"
#include "io/container_signatures.h"
#include "output_checks.h"
#include "report/report_builder.h"

namespace tollvik::fuzz {

namespace {

namespace fs = std::filesystem;
// A stream key as the output names print it: a stream id, 0x100 plus a
// substream id, or a PID.
using StreamKey = std::uint32_t;

constexpr std::uint64_t kBlock = BitReader::kBlockSize;
constexpr char kBaseName[] = "fz";

// Past the end of input reads give zeros, and the item under way when the end
// comes is completed with them; only that one item can do so, since both walks
// test for the end after every item. Every other output byte is a byte of the
// source consumed once, from the signature on, so the outputs together hold at
// most the source's bytes from the signature on plus what that last item adds:
//  - transport stream: one packet's payload, 184 bytes;
//  - program stream: one PES packet's payload. PES_packet_length is at most
//    65535; an MPEG-1 header counts at least its 0x0F byte or a timestamp, an
//    MPEG-2 one at least its 3 fixed bytes, so at most 65534 bytes.
// Files whose content is not the stream's bytes count what they stand for:
// WAV data 5/6 of itself (20-bit DVD LPCM), a .sub its sub-picture bytes, a
// .sup its segments, a .idx nothing (checkWav and the others in
// output_checks.h).
constexpr std::uint64_t kTransportPastEnd = 184;
constexpr std::uint64_t kProgramPastEnd = 65534;

// The source as the engine sees it: the prefix (bytes, or a hole of zeros when
// `image` is null), then the data.
struct Source {
    const std::uint8_t* data;
    std::uint64_t dataSize;
    const std::vector<std::uint8_t>* image;
    std::uint64_t prefixSize;
    std::uint64_t size() const { return prefixSize + dataSize; }
    std::uint8_t at(std::uint64_t i) const {
        if (i >= prefixSize) return data[i - prefixSize];
        return image != nullptr ? (*image)[i] : 0;
    }
};

// A prefix of `size` bytes that the walk passes over without writing: a pack
// header and padding packets, or null packets and a few junk bytes.
std::vector<std::uint8_t> prefixImage(RunSetup::Prefix kind, std::uint64_t size) {
    fixtures::Bytes bytes;
    bytes.reserve(size);
    if (kind == RunSetup::Prefix::NullPackets) {
        const fixtures::Bytes null =
            fixtures::TsPacket{.pid = 0x1FFF, .payload = fixtures::repeat(0xFF, 184)}.build();
        while (bytes.size() + null.size() <= size) bytes.insert(bytes.end(), null.begin(), null.end());
        bytes.resize(size, 0xFF);  // not sync bytes: dropped one by one
        return bytes;
    }
    bytes = kind == RunSetup::Prefix::Mpeg2Pack ? fixtures::mpeg2Pack() : fixtures::mpeg1Pack();
    const fixtures::Bytes padding = fixtures::paddingPackets(size - bytes.size());
    bytes.insert(bytes.end(), padding.begin(), padding.end());
    return bytes;
}

enum class Kind { None, Program, Transport };

struct Detected {
    Kind kind = Kind::None;
    std::uint64_t at = 0;
};

// A sync byte at p that the bytes at p + 188, 192 or 204 times k, k = 1..4,
// repeat (those the source holds), in a source that holds its whole packet.
bool syncByteHolds(const Source& source, std::uint64_t p) {
    const std::uint64_t size = source.size();
    if (p + 188 > size) return false;
    for (const std::uint64_t stride : {188u, 192u, 204u}) {
        bool holds = true;
        for (std::uint64_t q = p + stride; holds && q < size && q <= p + 4 * stride; q += stride)
            holds = source.at(q) == 0x47;
        if (holds) return true;
    }
    return false;
}

// A pack header at p, whole, with its marker bits ('01' MPEG-2: SCR, its
// extension, program_mux_rate; '0010' MPEG-1: SCR, program_mux_rate), then
// 00 00 01 (as much of it as the source holds) where its length says.
bool packHeaderHolds(const Source& source, std::uint64_t p) {
    const std::uint64_t size = source.size();
    auto bit = [&](std::uint64_t at, unsigned mask) { return (source.at(p + at) & mask) == mask; };
    std::uint64_t length = 0;
    if (p + 14 <= size && (source.at(p + 4) >> 6) == 0x1) {
        if (!(bit(4, 0x04) && bit(6, 0x04) && bit(8, 0x04) && bit(9, 0x01) && bit(12, 0x03))) return false;
        length = 14 + (source.at(p + 13) & 0x07u);
    } else if (p + 12 <= size && (source.at(p + 4) >> 4) == 0x2) {
        if (!(bit(4, 0x01) && bit(6, 0x01) && bit(8, 0x01) && bit(9, 0x80) && bit(11, 0x01))) return false;
        length = 12;
    } else {
        return false;
    }
    const std::uint8_t prefix[] = {0x00, 0x00, 0x01};
    for (std::uint64_t i = 0; i < 3; ++i)
        if (p + length + i < size && source.at(p + length + i) != prefix[i]) return false;
    return true;
}

// Where the engine must find the first signature, worked out from the bytes
// alone: the first pack start code or sync byte whose check holds, a pack
// start code first where both start at one byte.
Detected expectedSignature(const Source& source) {
    const std::uint64_t size = source.size();
    // A signature needs a nonzero byte (0x01 or 0x47), so none lies wholly in a hole.
    const std::uint64_t from = source.prefixSize > 3 ? source.prefixSize - 3 : 0;
    for (std::uint64_t p = from; p < size; ++p) {
        if (p + 4 <= size && source.at(p) == 0x00 && source.at(p + 1) == 0x00 && source.at(p + 2) == 0x01 &&
            source.at(p + 3) == 0xBA && packHeaderHolds(source, p))
            return {Kind::Program, p};
        if (source.at(p) == 0x47 && syncByteHolds(source, p)) return {Kind::Transport, p};
    }
    return {};
}

// A run that says the source is another kind of file: the signature it names
// lies where that kind of file has it, and nothing was written.
std::string notMpegFault(const DemuxOutcome& outcome, const Source& source, std::size_t created) {
    const auto signatures = containerSignatures();
    if (outcome.failure.expected >= signatures.size()) return "not-mpeg names no known container";
    const ContainerSignature& signature = signatures[outcome.failure.expected];
    for (std::size_t i = 0; i < signature.magic.size(); ++i) {
        const std::uint64_t at = signature.offset + i;
        if (at >= source.size() || source.at(at) != static_cast<std::uint8_t>(signature.magic[i]))
            return std::string("the source is said to be ") + signature.what + " without its magic bytes";
    }
    return created == 0 ? std::string() : "a source that is not MPEG left files";
}

// Writes the source bytes [from, to) into path. A hole in the prefix stays a hole.
bool writeSource(const fs::path& path, const Source& source, std::uint64_t from, std::uint64_t to) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(to - from)) == 0;
    auto write = [&](const std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end) {
        // bytes holds the source from offset begin to end; the part in [from, to) goes out.
        const std::uint64_t first = std::max(begin, from), last = std::min(end, to);
        for (std::uint64_t at = first; ok && at < last;) {
            const ssize_t n = ::pwrite(fd, bytes + (at - begin), last - at, static_cast<off_t>(at - from));
            ok = n > 0;
            if (ok) at += static_cast<std::uint64_t>(n);
        }
    };
    if (source.image != nullptr) write(source.image->data(), 0, source.prefixSize);
    write(source.data, source.prefixSize, source.size());
    return ::close(fd) == 0 && ok;
}

void emptyFolder(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

void recordOutput(void* context, const char* fileName) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(fileName);
}

// Raised once the first block is read: the run stops at the next block boundary.
void stopAfterFirstBlock(void* context, std::uint64_t, std::uint64_t) {
    *static_cast<volatile std::sig_atomic_t*>(context) = 1;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Names are compared by hand: libFuzzer takes the operands of every memcmp
// and strcmp as dictionary words, and these are not input bytes.
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool oneOf(std::string_view word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (same(word, w)) return true;
    return false;
}

// The keys whose files a run of this kind may write with fixed keys.
std::set<StreamKey> allowedKeys(Kind kind, bool mpeg2, const RunSetup& setup) {
    std::set<StreamKey> keys;
    if (kind == Kind::Transport || (kind == Kind::Program && !mpeg2)) keys = {0xBD, 0xC0, 0xE0};
    if (kind == Kind::Program && mpeg2) {
        keys = {0xC0, 0xE0};
        for (StreamKey key = 0x180; key <= 0x1FF; ++key) keys.insert(key);
        if (setup.subtitles)
            for (StreamKey key = 0x120; key <= 0x13F; ++key) keys.insert(key);
    }
    if (setup.videoOff) keys.erase(0xE0);
    return keys;
}

// The extension a fixed key's file has.
const char* extensionOf(StreamKey key, bool wav) {
    if (key == 0xC0) return "m2a";
    if (key == 0xE0) return "m2v";
    if (key >= 0x120 && key <= 0x13F) return "sub";
    if (key >= 0x180 && key <= 0x187) return "ac3";
    if (key >= 0x188 && key <= 0x18F) return "dts";
    if (key >= 0x1A0 && key <= 0x1AF) return wav ? "wav" : "pcm";
    return "mpg";
}

// An output file name, BASE_<hex key>[-<part>].<ext>.
struct OutputName {
    std::string hexKey;
    StreamKey key = 0;
    int part = 1;
    std::string extension;
    std::string firstPart;  // the name of part 1
};

std::optional<OutputName> parseName(const std::string& name) {
    const std::string base = std::string(kBaseName) + "_";
    if (name.size() <= base.size() || !same(std::string_view(name).substr(0, base.size()), base)) return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < base.size()) return {};
    OutputName out;
    out.extension = name.substr(dot + 1);
    std::string stem = name.substr(base.size(), dot - base.size());
    const std::size_t dash = stem.find('-');
    if (dash != std::string::npos) {
        const std::string part = stem.substr(dash + 1);
        if (part.empty() || part.size() > 6 || part[0] == '0') return {};
        out.part = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return {};
            out.part = out.part * 10 + (c - '0');
        }
        if (out.part < 2) return {};
        stem.resize(dash);
    }
    if (stem.empty() || stem.size() > 4) return {};
    for (const char c : stem) {
        const bool digit = c >= '0' && c <= '9', letter = c >= 'a' && c <= 'f';
        if (!digit && !letter) return {};
        out.key = out.key * 16 + static_cast<StreamKey>(digit ? c - '0' : c - 'a' + 10);
    }
    out.hexKey = stem;
    out.firstPart = base + stem + "." + out.extension;
    return out;
}

// "%02x" and "%x" of a key, written out by hand.
std::string keyHex(StreamKey key, std::size_t minimum) {
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdef"[key % 16]);
        key /= 16;
    } while (key != 0);
    while (text.size() < minimum) text.insert(text.begin(), '0');
    return text;
}

// What is wrong with an output name for a run of this kind; empty when it may exist.
std::string nameFault(const std::string& name, Kind kind, bool mpeg2, const RunSetup& setup) {
    const std::optional<OutputName> parsed = parseName(name);
    if (!parsed) return "unexpected output " + name;
    const bool tables = kind == Kind::Transport && setup.programTables;
    if (parsed->part > 1 && !same(parsed->extension, "wav")) return "a part number on " + name;
    if (tables) {
        // BASE_<PID>.<ext>, the PID in "%x".
        if (parsed->key > 0x1FFF || !same(parsed->hexKey, keyHex(parsed->key, 1)))
            return "not a PID in " + name;
        if (!oneOf(parsed->extension,
                   {"m2v", "m2a", "aac", "latm", "h264", "hevc", "ac3", "eac3", "dts", "wav", "sup"}))
            return "unexpected extension in " + name;
        return {};
    }
    const std::set<StreamKey> keys = allowedKeys(kind, mpeg2, setup);
    if (keys.count(parsed->key) == 0 || !same(parsed->hexKey, keyHex(parsed->key, 2)))
        return "unexpected output " + name;
    const bool subPicture = parsed->key >= 0x120 && parsed->key <= 0x13F;
    if (subPicture && same(parsed->extension, "idx")) return {};
    if (!same(parsed->extension, extensionOf(parsed->key, setup.wav)))
        return "unexpected extension in " + name;
    return {};
}

using Files = std::vector<std::pair<std::string, FileBytes>>;  // file names, sorted

Files readOutputs(const fs::path& folder) {
    Files files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        FileBytes bytes;
        if (std::FILE* file = std::fopen(entry.path().c_str(), "rb")) {
            std::uint8_t chunk[65536];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
                bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(file);
        }
        files.emplace_back(entry.path().filename().string(), std::move(bytes));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One run and what the checks need of it.
struct JobRun {
    int result = 0;
    DemuxOutcome outcome;
    std::vector<std::string> created;  // as the output observer was told
    std::string leftOpen;              // what the run left open, if anything
    bool reported = false;
    std::string text, json;
    std::vector<StreamRecord> records;
    Files files;
};

DemuxJob jobFor(const RunSetup& setup, std::vector<std::string> inputs, const Scratch& scratch) {
    DemuxJob job;
    job.inputs = std::move(inputs);
    job.baseName = (scratch.outputs() / kBaseName).string();
    job.videoDisabled = setup.videoOff;
    job.wav = setup.wav;
    job.subtitles = setup.subtitles;
    job.programTables = setup.programTables;
    job.program = setup.program;
    job.discardOutputs = setup.discard;
    return job;
}

// Runs the job on a reader and sink table of its own; with report, through a
// ReportBuilder; with stop, stopped after the first block.
JobRun runJob(DemuxJob job, bool report, bool stop) {
    JobRun run;
    BitReader reader;
    StreamSinkTable sinks;
    ReportBuilder builder;
    volatile std::sig_atomic_t stopFlag = 0;
    job.output = recordOutput;
    job.outputContext = &run.created;
    if (stop) {
        job.progress = stopAfterFirstBlock;
        job.progressContext = const_cast<std::sig_atomic_t*>(&stopFlag);
        job.stopRequested = &stopFlag;
    }
    if (report) builder.attach(job);
    run.result = demuxWith(reader, sinks, job, run.outcome);
    if (reader.isOpen()) run.leftOpen = "the source is still open after the run";
    // The run's slots, open files and buffers go with it.
    if (sinks.streamCount() != 0)
        run.leftOpen = std::to_string(sinks.streamCount()) + " sink slots are still there after the run";
    if (report) {
        builder.finish(job, run.outcome);
        run.reported = true;
        run.text = builder.text();
        run.json = builder.json(job, run.outcome);
        run.records = builder.report().records();
    }
    return run;
}

// Feeds the source into the named pipe from a thread of its own. Stops early
// when the reader goes away (EPIPE).
class PipeWriter {
public:
    PipeWriter(const fs::path& pipe, const Source& source)
        : thread_([pipe, source] {
              int fd;
              do fd = ::open(pipe.c_str(), O_WRONLY);
              while (fd < 0 && errno == EINTR);
              if (fd < 0) return;
              static const std::vector<std::uint8_t> zeros(kBlock, 0);
              auto write = [fd](const std::uint8_t* bytes, std::uint64_t size) {
                  for (std::uint64_t done = 0; done < size;) {
                      const ssize_t n = ::write(fd, bytes + done, size - done);
                      if (n < 0 && errno == EINTR) continue;
                      if (n <= 0) return false;
                      done += static_cast<std::uint64_t>(n);
                  }
                  return true;
              };
              const std::uint8_t* prefix = source.image != nullptr ? source.image->data() : zeros.data();
              if (write(prefix, source.prefixSize)) write(source.data, source.dataSize);
              ::close(fd);
          }) {}
    ~PipeWriter() { thread_.join(); }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

private:
    std::thread thread_;
};

// The run and the writer each get a thread with SIGALRM blocked: libFuzzer's
// timer would otherwise interrupt their blocking opens, reads and writes of
// the pipe (its handler does not restart them), failing the run or leaving
// the other side waiting for ever. The calling thread takes the signal while
// it waits for them, so a run that hangs is still reported as a timeout.
JobRun runThroughPipe(const Scratch& scratch, const Source& source, const RunSetup& setup) {
    JobRun run;
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous);
    PipeWriter writer(scratch.pipe(), source);
    std::thread thread([&] {
        run = runJob(jobFor(setup, {scratch.pipe().string()}, scratch), false, setup.stop);
        // Should the run not have opened the pipe, this lets the writer go.
        const int unblock = ::open(scratch.pipe().c_str(), O_RDONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    thread.join();
    return run;
}

// Where the engine must find the first signature, and of which kind.
Detected expectedDetection(const RunSetup& setup, const Source& source, bool& mpeg2) {
    mpeg2 = false;
    switch (setup.prefix) {
        case RunSetup::Prefix::Mpeg2Pack:
            mpeg2 = true;
            return {Kind::Program, setup.prefixSize};
        case RunSetup::Prefix::Mpeg1Pack:
            return {Kind::Program, setup.prefixSize};
        case RunSetup::Prefix::NullPackets:
            return {Kind::Transport, setup.prefixSize};
        case RunSetup::Prefix::None:
        case RunSetup::Prefix::Hole:
            break;
    }
    const Detected detected = expectedSignature(source);
    mpeg2 = detected.kind == Kind::Program && detected.at + 4 < source.size() &&
            (source.at(detected.at + 4) >> 6) == 0x1;
    return detected;
}

// Every property of one run over the source.
std::string checkOutcome(const JobRun& run, const RunSetup& setup, const Source& source,
                         const Scratch& scratch) {
    std::string fault;
    auto fail = [&](const std::string& what) {
        if (fault.empty()) fault = what;
    };
    const DemuxOutcome& outcome = run.outcome;
    if (run.result != 0 && run.result != -1) fail("the run returned " + std::to_string(run.result));
    if (run.result != outcome.result)
        fail("the run returned " + std::to_string(run.result) + ", its outcome says " +
             std::to_string(outcome.result));
    if (!run.leftOpen.empty()) fail(run.leftOpen);
    // Nothing here fails an output or a read: only the bytes can fail a run,
    // and a stream the source takes past a bound of what it may write.
    const DemuxStatus status = outcome.failure.status;
    const bool interrupted = status == DemuxStatus::Interrupted;
    const bool bounded = status == DemuxStatus::TooManyParts || status == DemuxStatus::SubPicturesTooLarge;
    if (status != DemuxStatus::Ok && status != DemuxStatus::NoSignature && status != DemuxStatus::NotMpeg &&
        status != DemuxStatus::UnsupportedPesHeader && !bounded && !(interrupted && setup.stop))
        fail("the run failed: " + describeFailure(outcome.failure));
    if ((status == DemuxStatus::Ok) != (run.result == 0))
        fail("the run returned " + std::to_string(run.result) + " with the cause " + statusName(status));
    if (status == DemuxStatus::NotMpeg) {
        fail(notMpegFault(outcome, source, run.created.size()));
        return fault;
    }

    bool mpeg2 = false;
    const Detected detected = expectedDetection(setup, source, mpeg2);
    if (detected.kind == Kind::None && run.result != -1) fail("a source without a signature did not fail");
    if (detected.kind == Kind::Transport && run.result != 0 && !interrupted && !bounded)
        fail("a transport stream failed");
    const bool tables = detected.kind == Kind::Transport && setup.programTables;

    std::vector<std::string> created = run.created;
    auto take = [](std::vector<std::string>& names, const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (same(names[i], name)) {
                names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    };
    std::vector<OutputFile> listed = outcome.outputs;
    std::uint64_t total = 0;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> subs;  // .sub names and their PTS packs
    std::vector<std::string> idxs;
    std::vector<std::pair<StreamKey, std::string>> extensionOfPid;
    for (const auto& [name, bytes] : run.files) {
        const std::string path = (scratch.outputs() / name).string();
        if (setup.discard) fail("a run that writes no file wrote " + name);
        const std::string wrongName = nameFault(name, detected.kind, mpeg2, setup);
        if (!wrongName.empty()) fail(wrongName);
        if (!take(created, path)) fail("the run did not create " + name);
        bool isListed = false;
        for (std::size_t i = 0; i < listed.size() && !isListed; ++i)
            if (same(listed[i].fileName, path)) {
                if (listed[i].bytes != bytes.size())
                    fail("the outcome gives " + name + " " + std::to_string(listed[i].bytes) +
                         " bytes, it has " + std::to_string(bytes.size()));
                listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(i));
                isListed = true;
            }
        if (!isListed) fail("the outcome does not list " + name);
        if (bytes.empty()) fail(name + " is empty");
        const std::optional<OutputName> parsed = parseName(name);
        if (!parsed) continue;
        if (parsed->part > 1) {
            // Part n follows part n - 1.
            const std::string before = parsed->part == 2
                                           ? parsed->firstPart
                                           : std::string(kBaseName) + "_" + parsed->hexKey + "-" +
                                                 std::to_string(parsed->part - 1) + "." + parsed->extension;
            bool found = false;
            for (const auto& other : run.files) found = found || same(other.first, before);
            if (!found) fail(name + " without " + before);
        }
        std::string wrongContent;
        if (same(parsed->extension, "wav")) {
            wrongContent = checkWav(bytes, total);
        } else if (same(parsed->extension, "sub")) {
            subs.emplace_back(name, std::vector<std::uint64_t>{});
            wrongContent = checkSub(bytes, total, subs.back().second);
        } else if (same(parsed->extension, "idx")) {
            idxs.push_back(name);
        } else if (same(parsed->extension, "sup")) {
            wrongContent = checkSup(bytes, total);
        } else {
            total += bytes.size();
        }
        if (!wrongContent.empty()) fail(name + ": " + wrongContent);
        if (tables) {
            // One stream a PID, so one extension.
            for (const auto& [pid, extension] : extensionOfPid)
                if (pid == parsed->key && !same(extension, parsed->extension))
                    fail("PID " + hex(pid) + " has a ." + extension + " and a ." + parsed->extension);
            extensionOfPid.emplace_back(parsed->key, parsed->extension);
            // The file is a stream of the chosen program.
            const std::string first = (scratch.outputs() / parsed->firstPart).string();
            bool ofStream = false;
            for (const ListedStream& row : outcome.tsStreams) {
                const StreamIdentity& stream = row.identity;
                if (same(stream.fileName, first) && stream.key == parsed->key &&
                    (setup.program < 0 || stream.transport.program == setup.program))
                    ofStream = true;
            }
            if (!ofStream)
                fail(name + " is no stream of the program tables" +
                     (setup.program >= 0 ? " in program " + std::to_string(setup.program) : ""));
        }
    }
    // What is left was created by the run and is gone, or was created twice.
    if (!created.empty()) fail("an output was created twice or is missing: " + created.front());
    if (!listed.empty()) fail("the outcome lists " + listed.front().fileName + ", which does not exist");
    for (const auto& [subName, ptsPacks] : subs) {
        const std::string idxName = subName.substr(0, subName.size() - 3) + "idx";
        bool found = false;
        for (const auto& [name, bytes] : run.files)
            if (same(name, idxName)) {
                found = true;
                const std::string wrong = checkIdx(bytes, ptsPacks);
                if (!wrong.empty()) fail(idxName + ": " + wrong);
            }
        if (!found) fail(subName + " has no .idx");
    }
    for (const std::string& idxName : idxs) {
        bool found = false;
        for (const auto& sub : subs)
            found = found ||
                    same(sub.first.substr(0, sub.first.size() - 3), idxName.substr(0, idxName.size() - 3));
        if (!found) fail(idxName + " has no .sub");
    }
    if (tables && !setup.discard) {
        // Every stream of the tables that is written and received payload has its file.
        for (const ListedStream& row : outcome.tsStreams) {
            const StreamIdentity& stream = row.identity;
            if (stream.fileName.empty() || row.tally.payloadBytes == 0) continue;
            const std::optional<OutputName> parsed = parseName(fs::path(stream.fileName).filename().string());
            // PGS segments and LPCM samples need whole units; other payload is written as it comes.
            if (!parsed || same(parsed->extension, "sup") || same(parsed->extension, "wav")) continue;
            bool found = false;
            for (const auto& file : run.files) found = found || same(file.first, parsed->firstPart);
            if (!found)
                fail("PID " + hex(stream.key) + " received " + std::to_string(row.tally.payloadBytes) +
                     " payload bytes, and " + parsed->firstPart + " was not written");
        }
    }

    if (detected.kind != Kind::None) {
        const std::uint64_t pastEnd = detected.kind == Kind::Transport ? kTransportPastEnd : kProgramPastEnd;
        const std::uint64_t limit = source.size() - detected.at + pastEnd;
        if (total > limit)
            fail("the outputs hold " + std::to_string(total) + " bytes of the source, more than the " +
                 std::to_string(limit) + " that the source allows");
    }

    if (run.reported) {
        if (!isWellFormedJson(run.json)) fail("the JSON report is not well-formed JSON: " + run.json);
        const std::string wrongText = checkReportText(run.text, run.records.size());
        if (!wrongText.empty()) fail(wrongText);
        for (const StreamRecord& record : run.records) {
            if (record.file.empty()) continue;
            bool found = false;
            for (const auto& [name, bytes] : run.files)
                if (same((scratch.outputs() / name).string(), record.file)) {
                    found = true;
                    if (record.bytes != bytes.size())
                        fail("the report gives " + name + " " + std::to_string(record.bytes) +
                             " bytes, it has " + std::to_string(bytes.size()));
                }
            if (!found) fail("the report names " + record.file + ", which does not exist");
        }
    }
    return fault;
}

// Whether two runs gave the same result and the same files; what differs otherwise.
std::string compareRuns(const JobRun& run, const JobRun& reference, const char* how, bool compareResults) {
    if (compareResults && run.result != reference.result)
        return std::string(how) + " the run returned " + std::to_string(reference.result) + ", not " +
               std::to_string(run.result);
    if (run.files.size() != reference.files.size())
        return std::string(how) + " the run wrote " + std::to_string(reference.files.size()) +
               " files, not " + std::to_string(run.files.size());
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        if (!same(run.files[i].first, reference.files[i].first))
            return std::string(how) + " the run wrote " + reference.files[i].first + " for " +
                   run.files[i].first;
        if (run.files[i].second != reference.files[i].second)
            return std::string(how) + " " + run.files[i].first + " differs";
    }
    return {};
}

}  // namespace

RunSetup setupFor(const std::uint8_t* data, std::size_t size) {
    RunSetup setup;
    if (size == 0) return setup;
    const std::uint8_t first = data[0];
    auto byteAt = [&](std::size_t i) -> std::uint32_t { return i < size ? data[i] : 0; };
    setup.videoOff = (first & 0x01) != 0;
    int layout = (first >> 1) & 0x7;
    std::size_t header = 1;
    if (layout >= 1 && layout <= 3) {
        const std::uint32_t modes = byteAt(header++);
        setup.wav = (modes & 0x01) != 0;
        setup.subtitles = (modes & 0x02) != 0;
        setup.programTables = (modes & 0x04) != 0;
        setup.report = (modes & 0x08) != 0;
        setup.discard = (modes & 0x10) != 0;
        setup.split = (modes & 0x20) != 0;
        if (setup.split) {
            setup.splitAt = byteAt(header) << 8 | byteAt(header + 1);
            header += 2;
        }
        if ((modes & 0x40) != 0) setup.program = static_cast<int>(byteAt(header++));
        setup.stop = (modes & 0x80) != 0;
        layout = layout == 2 ? 4 : layout == 3 ? 6 : 0;
    }
    setup.headerBytes = std::min(header, size);
    constexpr RunSetup::Prefix kinds[] = {RunSetup::Prefix::Mpeg2Pack, RunSetup::Prefix::Mpeg1Pack,
                                          RunSetup::Prefix::NullPackets, RunSetup::Prefix::Hole};
    // Detection scans a hole byte by byte, which makes those runs slow under
    // coverage tracing: only 2 of the 16 setups with layout 7 take one.
    if (layout < 4 || (layout == 7 && (first >> 5) < 6)) return setup;
    setup.prefix = kinds[layout - 4];
    setup.prefixSize = kBlock - 1 - (first >> 5);
    setup.pipe = (first & 0x10) != 0;
    return setup;
}

Scratch::Scratch(const fs::path& root) : root_(root) {
    fs::create_directories(outputs());
    if (!fs::exists(pipe())) ::mkfifo(pipe().c_str(), 0600);
    emptyFolder(outputs());
}

Scratch::~Scratch() {
    std::error_code error;
    fs::remove_all(root_, error);
}

std::string checkRun(const std::uint8_t* data, std::size_t size, const Scratch& scratch) {
    if (size == 0) return {};
    const RunSetup setup = setupFor(data, size);
    // The last prefix is kept: runs in a row mostly share their setup.
    static std::pair<std::pair<RunSetup::Prefix, std::uint64_t>, std::vector<std::uint8_t>> image{};
    const bool hasImage = setup.prefix != RunSetup::Prefix::None && setup.prefix != RunSetup::Prefix::Hole;
    if (hasImage && (image.first != std::pair{setup.prefix, setup.prefixSize} || image.second.empty()))
        image = {{setup.prefix, setup.prefixSize}, prefixImage(setup.prefix, setup.prefixSize)};
    const Source source{data + setup.headerBytes, size - setup.headerBytes,
                        hasImage ? &image.second : nullptr, setup.prefixSize};
    emptyFolder(scratch.outputs());

    std::vector<std::string> inputs{scratch.source().string()};
    const std::uint64_t cut =
        setup.prefixSize + (setup.split ? setup.splitAt % (source.dataSize + 1) : source.dataSize);
    bool written = writeSource(scratch.source(), source, 0, cut);
    if (setup.split) {
        written = written && writeSource(scratch.secondSource(), source, cut, source.size());
        inputs.push_back(scratch.secondSource().string());
    }
    if (!written) return "cannot write the source into " + scratch.root().string();

    JobRun run = runJob(jobFor(setup, inputs, scratch), setup.report, setup.stop);
    run.files = readOutputs(scratch.outputs());
    emptyFolder(scratch.outputs());
    std::string fault = checkOutcome(run, setup, source, scratch);

    // The same outputs from one file of the whole source, or of its first
    // block when the run was stopped there, read without a report. A file
    // that began where the table walk found another packet size has no
    // counterpart in one file: the split is not compared.
    const bool comparable = !(setup.split && run.outcome.packetSizeFoundAtFile);
    if (fault.empty() && (setup.split || setup.stop) && comparable) {
        const std::uint64_t end = setup.stop ? std::min(source.size(), kBlock) : source.size();
        if (!writeSource(scratch.wholeSource(), source, 0, end))
            return "cannot write the source into " + scratch.root().string();
        JobRun reference = runJob(jobFor(setup, {scratch.wholeSource().string()}, scratch), false, false);
        reference.files = readOutputs(scratch.outputs());
        emptyFolder(scratch.outputs());
        const bool interrupted = run.outcome.failure.status == DemuxStatus::Interrupted;
        fault = compareRuns(run, reference,
                            setup.stop ? "on the source cut at its first block, without a report,"
                                       : "on one file of the whole source, without a report,",
                            !interrupted);
    }
    if (fault.empty() && setup.pipe) {
        JobRun piped = runThroughPipe(scratch, source, setup);
        piped.files = readOutputs(scratch.outputs());
        emptyFolder(scratch.outputs());
        fault = compareRuns(run, piped, "through a pipe, without a report,", true);
    }
    return fault;
}

}  // namespace tollvik::fuzz
