#include "fault_helpers.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using fixtures::operator+;

namespace faults {

CliResult runCli(const fixtures::TempDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& inChild) {
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    std::vector<std::string> argvText = {TOLLVIK_DEMUX};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    CliResult result;
    if (out < 0 || err < 0 || in < 0) {
        ADD_FAILURE() << "cannot open the files for the child's output";
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (inChild) inChild();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    int raw = 0;
    if (child < 0 || ::waitpid(child, &raw, 0) != child) {
        ADD_FAILURE() << "cannot run " << TOLLVIK_DEMUX;
        return result;
    }
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    const Bytes o = fixtures::readFile(outPath), e = fixtures::readFile(errPath);
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

bool becomeUnprivileged() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

Outputs filesIn(const std::string& folder, const std::vector<std::string>& except) {
    Outputs files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        files[name] = entry.is_regular_file() ? fixtures::readFile(entry.path().string()) : Bytes{};
    }
    return files;
}

std::string failureText(const std::string& input) { return "Unable to process file\n" + input + "\n"; }

namespace {
void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
}  // namespace

ThreeStreams threeStreams(int packets, int payload) {
    ThreeStreams streams;
    streams.input = fixtures::mpeg2Pack();
    Bytes& video = streams.outputs["Out_e0.m2v"];
    Bytes& audio = streams.outputs["Out_c0.m2a"];
    Bytes& ac3 = streams.outputs["Out_180.ac3"];
    for (int i = 0; i < packets; ++i) {
        const auto start = static_cast<std::uint8_t>(i);
        fixtures::Mpeg2Pes pes;
        pes.payload = fixtures::counting(static_cast<std::size_t>(payload), start);
        append(streams.input, pes.build());
        append(video, pes.payload);

        pes.streamId = 0xC0;
        pes.payload = fixtures::counting(static_cast<std::size_t>(payload / 4), start + 7);
        append(streams.input, pes.build());
        append(audio, pes.payload);

        pes.streamId = 0xBD;
        const Bytes samples = fixtures::counting(static_cast<std::size_t>(payload / 8), start + 3);
        pes.payload = Bytes{0x80, 0x01, 0x00, 0x01} + samples;
        append(streams.input, pes.build());
        append(ac3, samples);
    }
    return streams;
}

}  // namespace faults
