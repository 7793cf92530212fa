// libFuzzer target: one whole run of the engine per input, outputs into a
// scratch folder, every property of checkRun asserted. Its mutator gives the
// transport stream's table sections the CRC_32 their mutated bytes call for,
// so that the table parsers see them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demux_check.h"
#include "section_crcs.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

std::unique_ptr<tollvik::fuzz::Scratch> scratch;

void removeScratch() { scratch.reset(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The transport-stream walk announces itself on standard output once per
    // run; libFuzzer reports on standard error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ::signal(SIGPIPE, SIG_IGN);  // a run may stop reading its pipe early (an end code)
    std::string root = (std::filesystem::temp_directory_path() / "tollvik-fuzz-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("tollvik-fuzz: mkdtemp");
        std::abort();
    }
    scratch = std::make_unique<tollvik::fuzz::Scratch>(root);
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = tollvik::fuzz::checkRun(data, size, *scratch);
    if (!fault.empty()) {
        std::fprintf(stderr, "tollvik-fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t header = tollvik::fuzz::setupFor(data, size).headerBytes;
    if (size <= header) return size;
    std::uint8_t* source = data + header;
    std::vector<tollvik::fuzz::SectionSpan> sections;
    tollvik::fuzz::fixSectionCrcs(source, size - header, &sections);
    // One time in two, one more byte of a table section is changed (after its
    // section_length, before its CRC_32): the few bytes of the tables among
    // the many of the streams are the ones the table parsers read.
    std::minstd_rand random(seed);
    if (sections.empty() || random() % 2 == 0) return size;
    const tollvik::fuzz::SectionSpan& section = sections[random() % sections.size()];
    if (section.length <= 7) return size;
    source[section.offset + 3 + random() % (section.length - 7)] = static_cast<std::uint8_t>(random());
    tollvik::fuzz::fixSectionCrcs(source, size - header);
    return size;
}
