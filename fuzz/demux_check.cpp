#include "demux_check.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "demux_run.h"
#include "fixtures.h"

namespace tollvik::fuzz {

namespace {

namespace fs = std::filesystem;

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

// Where the engine must find the first signature, worked out from the bytes
// alone. The one subtlety is the reader's look-ahead: a 32-bit look that runs
// over the end of a full block sees the file's next four bytes only when all
// four exist, and sees 0 otherwise.
Detected expectedSignature(const Source& source) {
    const std::uint64_t size = source.size();
    auto lookSeesAll = [&](std::uint64_t p) {
        for (std::uint64_t end = kBlock; end < p + 4; end += kBlock)
            if (p < end && size < end + 4) return false;
        return true;
    };
    // A signature needs a nonzero byte (0x01 or 0x47), so none lies wholly in a hole.
    const std::uint64_t from = source.prefixSize > 3 ? source.prefixSize - 3 : 0;
    for (std::uint64_t p = from; p < size; ++p) {
        if (p + 4 <= size && source.at(p) == 0x00 && source.at(p + 1) == 0x00 && source.at(p + 2) == 0x01 &&
            source.at(p + 3) == 0xBA && lookSeesAll(p))
            return {Kind::Program, p};
        if (source.at(p) == 0x47) return {Kind::Transport, p};
    }
    return {};
}

bool writeSource(const fs::path& path, const Source& source) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(source.prefixSize)) == 0;
    auto write = [&](const std::uint8_t* bytes, std::uint64_t size, std::uint64_t offset) {
        for (std::uint64_t done = 0; ok && done < size;) {
            const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
            ok = n > 0;
            if (ok) done += static_cast<std::uint64_t>(n);
        }
    };
    if (source.image != nullptr) write(source.image->data(), source.image->size(), 0);
    write(source.data, source.dataSize, source.prefixSize);
    return ::close(fd) == 0 && ok;
}

void emptyFolder(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

void recordOutput(void* context, const char* fileName) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(fileName);
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The keys whose files a run of this kind may write.
std::set<StreamKey> allowedKeys(Kind kind, bool mpeg2, bool videoOff) {
    std::set<StreamKey> keys;
    if (kind == Kind::Transport || (kind == Kind::Program && !mpeg2)) keys = {0xBD, 0xC0, 0xE0};
    if (kind == Kind::Program && mpeg2) {
        keys = {0xC0, 0xE0};
        for (StreamKey key = 0x180; key <= 0x1FF; ++key) keys.insert(key);
    }
    if (videoOff) keys.erase(0xE0);
    return keys;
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

struct RunOutcome {
    int result;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;  // sorted by name
};

// The run and the writer each get a thread with SIGALRM blocked: libFuzzer's
// timer would otherwise interrupt their blocking opens, reads and writes of
// the pipe (its handler does not restart them), failing the run or leaving
// the other side waiting for ever. The calling thread takes the signal while
// it waits for them, so a run that hangs is still reported as a timeout.
RunOutcome runThroughPipe(const Scratch& scratch, const Source& source, bool videoOff) {
    RunOutcome outcome{};
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous);
    PipeWriter writer(scratch.pipe(), source);
    std::thread run([&] {
        BitReader reader;
        StreamSinkTable sinks;
        sinks.setVideoDisabled(videoOff ? 1 : 0);
        const std::string base = (scratch.outputs() / kBaseName).string();
        outcome.result = demuxWith(reader, sinks, scratch.pipe().c_str(), base.c_str());
        // Should the run not have opened the pipe, this lets the writer go.
        const int unblock = ::open(scratch.pipe().c_str(), O_RDONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    run.join();
    return outcome;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> readOutputs(const fs::path& folder) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::vector<std::uint8_t> bytes;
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

}  // namespace

RunSetup setupFor(std::uint8_t first) {
    RunSetup setup;
    setup.videoOff = (first & 0x01) != 0;
    constexpr RunSetup::Prefix kinds[] = {RunSetup::Prefix::Mpeg2Pack, RunSetup::Prefix::Mpeg1Pack,
                                          RunSetup::Prefix::NullPackets, RunSetup::Prefix::Hole};
    const int layout = (first >> 1) & 0x7;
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
    const RunSetup setup = setupFor(data[0]);
    // The last prefix is kept: runs in a row mostly share their setup byte.
    static std::pair<std::uint8_t, std::vector<std::uint8_t>> image{0, {}};
    const bool hasImage = setup.prefix != RunSetup::Prefix::None && setup.prefix != RunSetup::Prefix::Hole;
    if (hasImage && (image.first != (data[0] & 0xFE) || image.second.empty()))
        image = {static_cast<std::uint8_t>(data[0] & 0xFE), prefixImage(setup.prefix, setup.prefixSize)};
    const Source source{data + 1, size - 1, hasImage ? &image.second : nullptr, setup.prefixSize};
    emptyFolder(scratch.outputs());
    if (!writeSource(scratch.source(), source))
        return "cannot write the source into " + scratch.root().string();

    BitReader reader;
    StreamSinkTable sinks;
    sinks.setVideoDisabled(setup.videoOff ? 1 : 0);
    std::vector<std::string> created;
    sinks.outputObserver = recordOutput;
    sinks.outputObserverContext = &created;
    const std::string base = (scratch.outputs() / kBaseName).string();
    const int result = demuxWith(reader, sinks, scratch.source().c_str(), base.c_str());

    std::string fault;
    auto fail = [&](const std::string& what) {
        if (fault.empty()) fault = what;
    };

    if (result != 0 && result != -1) fail("the run returned " + std::to_string(result));
    if (reader.isOpen()) fail("the source is still open after the run");
    for (int key = 0; key < StreamSinkTable::kSlotCount; ++key) {
        const StreamSink& sink = sinks.sinks[static_cast<std::size_t>(key)];
        if (sink.outFile != nullptr || sink.buffer || sink.fillIndex != -1)
            fail("slot " + hex(static_cast<unsigned>(key)) + " is still open after the run");
    }

    // Behind a prefix the kind is the prefix's, and only the data can add output.
    Detected detected;
    bool mpeg2 = false;
    switch (setup.prefix) {
        case RunSetup::Prefix::Mpeg2Pack:
            detected = {Kind::Program, setup.prefixSize};
            mpeg2 = true;
            break;
        case RunSetup::Prefix::Mpeg1Pack:
            detected = {Kind::Program, setup.prefixSize};
            break;
        case RunSetup::Prefix::NullPackets:
            detected = {Kind::Transport, setup.prefixSize};
            break;
        case RunSetup::Prefix::None:
        case RunSetup::Prefix::Hole:
            detected = expectedSignature(source);
            mpeg2 = detected.kind == Kind::Program && detected.at + 4 < source.size() &&
                    (source.at(detected.at + 4) >> 6) == 0x1;
            break;
    }
    if (detected.kind == Kind::None && result != -1) fail("a source without a signature did not fail");
    if (detected.kind == Kind::Transport && result != 0) fail("a transport stream failed");

    // Names are compared by hand: libFuzzer takes the operands of every
    // memcmp and strcmp as dictionary words, and these are not input bytes.
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    };
    std::vector<std::string> allowed;
    for (const StreamKey key : allowedKeys(detected.kind, mpeg2, setup.videoOff))
        allowed.push_back(sinks.fileNameFor(key));
    auto take = [&](std::vector<std::string>& names, const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (same(names[i], name)) {
                names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    };

    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch.outputs(), error)) {
        const std::string name = entry.path().string();
        // Each allowed name is taken once; a second file of the same name cannot exist.
        if (!take(allowed, name)) fail("unexpected output " + entry.path().filename().string());
        if (!take(created, name)) fail("the run did not create " + entry.path().filename().string());
        if (!entry.is_regular_file()) {
            fail(entry.path().filename().string() + " is not a regular file");
            continue;
        }
        const std::uint64_t bytes = entry.file_size();
        if (bytes == 0) fail(entry.path().filename().string() + " is empty");
        total += bytes;
    }
    if (error) fail("cannot list the outputs: " + error.message());
    // What is left was created by the run and is gone, or was created twice.
    if (!created.empty()) fail("an output was created twice or is missing: " + created.front());

    if (detected.kind != Kind::None) {
        const std::uint64_t pastEnd = detected.kind == Kind::Transport ? kTransportPastEnd : kProgramPastEnd;
        const std::uint64_t limit = source.size() - detected.at + pastEnd;
        if (total > limit)
            fail("the outputs hold " + std::to_string(total) + " bytes, more than the " +
                 std::to_string(limit) + " that the source allows");
    }
    if (setup.pipe && fault.empty()) {
        const auto fromFile = readOutputs(scratch.outputs());
        emptyFolder(scratch.outputs());
        RunOutcome piped = runThroughPipe(scratch, source, setup.videoOff);
        piped.files = readOutputs(scratch.outputs());
        if (piped.result != result) fail("through a pipe the run returned " + std::to_string(piped.result));
        if (piped.files != fromFile) fail("through a pipe the outputs differ from the file's");
    }
    emptyFolder(scratch.outputs());
    return fault;
}

}  // namespace tollvik::fuzz
