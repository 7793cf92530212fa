// Program-specific information in a transport stream: CRC-32 of sections, the
// per-PID assembly of sections from packet payloads, the PAT, PMT and SDT
// parsers, and ProgramTables, which follows all three across versions.
//
// Field names are those of ISO/IEC 13818-1 (PAT, PMT, descriptors) and ETSI
// EN 300 468 (SDT, DVB descriptors).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "mpeg/table_notes.h"

namespace tollvik {

// 3 header bytes and a section_length of at most 4093.
constexpr std::size_t kMaxSectionBytes = 4096;

// Descriptor tags read here.
constexpr std::uint8_t kRegistrationDescriptor = 0x05;    // format_identifier
constexpr std::uint8_t kIso639LanguageDescriptor = 0x0A;  // ISO_639_language_code, audio_type
constexpr std::uint8_t kServiceDescriptor = 0x48;         // DVB service names
constexpr std::uint8_t kTeletextDescriptor = 0x56;        // DVB
constexpr std::uint8_t kSubtitlingDescriptor = 0x59;      // DVB
constexpr std::uint8_t kAc3Descriptor = 0x6A;             // DVB
constexpr std::uint8_t kEnhancedAc3Descriptor = 0x7A;     // DVB
constexpr std::uint8_t kDtsDescriptor = 0x7B;             // DVB
constexpr std::uint8_t kExtensionDescriptor = 0x7F;       // DVB: its first byte names the extension
constexpr std::uint8_t kDtsHdExtension = 0x0E;            // DTS-HD audio stream descriptor
constexpr std::uint8_t kAc4Extension = 0x15;              // AC-4 descriptor
constexpr std::uint8_t kAacDescriptor = 0x7C;             // DVB

// A registration descriptor's format_identifier, from its four characters.
constexpr std::uint32_t fourCc(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no bit
// reflection, no final exclusive or. Run over a whole section including its
// CRC_32 field, it gives 0 when the section is intact. `crc` carries a
// running value across calls.
std::uint32_t crc32Mpeg2(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0xFFFFFFFF);

// --- section assembly -------------------------------------------------------

// One complete section, table_id to its last byte.
struct PsiSection {
    std::span<const std::uint8_t> bytes;  // valid during the handler's call only
    bool hasCrc = false;                  // section_syntax_indicator is 1, so the section ends in CRC_32
    bool crcOk = false;                   // the CRC_32 matches (true when the section has none)
};

using SectionHandler = void (*)(void* context, const PsiSection& section);

struct SectionCounters {
    std::uint64_t sections = 0;     // complete sections handed over, good or bad
    std::uint64_t crcFailures = 0;  // of them, sections whose CRC_32 did not match
    std::uint64_t dropped = 0;      // sections begun and never completed (a new start came first)
    std::uint64_t malformed = 0;    // pointer_field beyond the payload, a section_length too large
                                    // or too small for its syntax
};

// Gathers the sections carried by the packets of one PID. Each push takes the
// payload of one packet (the bytes after the header and the adaptation
// field), in order. A packet with payload_unit_start_indicator opens with a
// pointer_field: the bytes before the offset it gives end the section in
// progress, and a new section starts at it; more sections may follow in the
// same packet until a 0xFF stuffing byte or the end of the payload. A packet
// without it continues the section in progress, and is ignored when none is.
// Every complete section goes to the handler with its CRC result; sections
// with a bad CRC are counted, and the caller drops them.
class SectionAssembler {
public:
    SectionAssembler();

    void push(std::span<const std::uint8_t> payload, bool payload_unit_start_indicator,
              SectionHandler handler, void* context);

    // A packet of the PID was lost or damaged (a continuity_counter gap, a
    // transport_error_indicator): the section in progress is dropped, and
    // nothing is taken until the next payload_unit_start_indicator.
    void discontinuity();

    const SectionCounters& counters() const { return counters_; }

private:
    // Appends bytes of the section in progress; returns how many it took (all, or up to the section's end).
    std::size_t take(std::span<const std::uint8_t> bytes);
    bool inProgress() const { return !partial_.empty(); }
    bool complete() const { return expected_ != 0 && partial_.size() == expected_; }
    void deliver(SectionHandler handler, void* context);
    void abandon();

    std::vector<std::uint8_t> partial_;  // the section in progress
    std::size_t expected_ = 0;           // its whole size, once its header is in
    bool started_ = false;               // a pointer_field has been read since the last discontinuity
    SectionCounters counters_;
};

// --- tables ------------------------------------------------------------------

// The long-form header of a section whose section_syntax_indicator is 1.
struct SectionHeader {
    std::uint8_t table_id = 0;
    std::uint16_t section_length = 0;
    std::uint16_t table_id_extension = 0;  // transport_stream_id, program_number, ...
    std::uint8_t version_number = 0;
    bool current_next_indicator = false;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
};

enum class PsiParse {
    Ok,
    NotLongForm,  // section_syntax_indicator is 0, or the section is shorter than the long-form header and
                  // CRC
    WrongTable,   // not the table_id the parser reads
    Truncated,    // a length field reaches past the section's end
};

// Reads the header of a long-form section (the bytes, as delivered, including CRC_32).
PsiParse readSectionHeader(std::span<const std::uint8_t> section, SectionHeader& header);

struct Descriptor {
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> body;  // descriptor_length bytes
};

// A language named by an ISO 639 language descriptor (0x0A), a DVB
// subtitling descriptor (0x59) or a DVB teletext descriptor (0x56).
struct LanguageEntry {
    std::string code;       // ISO_639_language_code, 3 characters
    std::uint8_t type = 0;  // audio_type, subtitling_type or teletext_type
    std::uint8_t tag = 0;   // the descriptor it came from
};

const Descriptor* findDescriptor(const std::vector<Descriptor>& descriptors, std::uint8_t tag);
// The format_identifier of the first registration descriptor; 0 when there is none.
std::uint32_t registrationOf(const std::vector<Descriptor>& descriptors);
// Every language entry of the 0x0A, 0x59 and 0x56 descriptors, in order.
std::vector<LanguageEntry> languagesOf(const std::vector<Descriptor>& descriptors);

struct PatProgram {
    std::uint16_t program_number = 0;
    std::uint16_t program_map_PID = 0;
};

struct Pat {
    std::uint16_t transport_stream_id = 0;
    std::uint8_t version_number = 0;
    std::uint16_t network_PID = kNullPid;  // kNullPid when program_number 0 is not listed
    std::vector<PatProgram> programs;      // in section and loop order, program_number 0 left out
};

struct PmtStream {
    std::uint8_t stream_type = 0;
    std::uint16_t elementary_PID = 0;
    std::vector<Descriptor> ES_info;
    // Read from ES_info:
    std::uint32_t format_identifier = 0;   // registration descriptor; 0 when absent
    std::vector<LanguageEntry> languages;  // 0x0A, 0x59, 0x56 entries
};

struct Pmt {
    std::uint16_t program_number = 0;
    std::uint8_t version_number = 0;
    std::uint16_t PCR_PID = kNullPid;
    std::vector<Descriptor> program_info;
    std::uint32_t format_identifier = 0;  // registration descriptor in program_info ("HDMV" on Blu-ray)
    std::vector<PmtStream> streams;
    std::uint32_t CRC_32 = 0;  // of the section read
};

struct SdtService {
    std::uint16_t service_id = 0;  // the program_number of the PAT
    bool hasServiceDescriptor = false;
    std::uint8_t service_type = 0;
    std::string service_provider;  // as UTF-8 (see dvbText)
    std::string service_name;
};

struct Sdt {
    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint8_t version_number = 0;
    std::vector<SdtService> services;
};

// Each adds what one section holds to the table (a PAT and an SDT may take
// several sections; a PMT is one). The CRC is the caller's to check.
PsiParse parsePatSection(std::span<const std::uint8_t> section, Pat& pat);
PsiParse parsePmtSection(std::span<const std::uint8_t> section, Pmt& pmt);
PsiParse parseSdtSection(std::span<const std::uint8_t> section, Sdt& sdt);

// --- all tables of a stream ----------------------------------------------------

struct TableCounters {
    SectionCounters sections;      // of all table PIDs together
    std::uint64_t notCurrent = 0;  // sections with current_next_indicator 0, not applied
    std::uint64_t rejected = 0;    // complete sections with a good CRC that do not parse, or a
                                   // PMT for a program the PAT does not list on that PID
    std::uint64_t versions = 0;    // tables published (first versions and replacements)
};

// How far ProgramTables bends its rules to what captures carry; notes() says
// what each bend let through.
struct TableReading {
    // PMT sections that fail their CRC_32: when the last kRepeatsTaken came
    // byte for byte the same, that section is taken as it is (a muxer that
    // writes a wrong CRC_32) while its program has no PMT whose CRC_32 passed;
    // when they differ (damaged in different bytes), their byte-wise majority
    // is, when its CRC_32 passes.
    bool takeRepeatedCrcFailures = false;
    // A PAT, PMT or SDT section whose CRC_32 differs from the one of the
    // version in force under the same version_number (recordings joined) is
    // a new version.
    bool changedContentIsVersion = false;
    // The offset of the packet being pushed, for the notes; null: 0.
    const std::uint64_t* packetOffset = nullptr;
};

// The PAT, each PMT it lists, and the SDT of one transport stream, assembled
// from their packets and followed across versions: a table is published when
// every section of a new version_number is in, and replaces the one before;
// sections whose current_next_indicator is 0 are not applied; sections with a
// bad CRC_32 are dropped. When a new PAT no longer lists a program, or lists
// it on another PID, its PMT is forgotten. TableReading relaxes the rules on
// versions and CRC_32.
class ProgramTables {
public:
    static constexpr std::size_t kRepeatsTaken = kTableCopiesCompared;

    ProgramTables();
    ~ProgramTables();
    ProgramTables(const ProgramTables&) = delete;
    ProgramTables& operator=(const ProgramTables&) = delete;

    // Packets of PID 0, of the SDT PID and of every PMT PID of the current PAT.
    bool isTablePid(std::uint16_t PID) const { return tablePids_.test(PID); }

    // The payload of one packet of a table PID (after the adaptation field).
    void push(std::uint16_t PID, std::span<const std::uint8_t> payload, bool payload_unit_start_indicator);
    // See SectionAssembler::discontinuity.
    void discontinuity(std::uint16_t PID);

    const Pat* pat() const { return havePat_ ? &pat_ : nullptr; }
    // The PMT of a program of the current PAT; null until one has been read.
    const Pmt* pmt(std::uint16_t program_number) const;
    // Every PMT read for the current PAT, by program_number.
    const std::map<std::uint16_t, Pmt>& pmts() const { return pmts_; }
    const Sdt* sdt() const { return haveSdt_ ? &sdt_ : nullptr; }
    // The SDT's entry for a program; null when there is none.
    const SdtService* service(std::uint16_t program_number) const;
    // True once a PAT is in and every program it lists has its PMT.
    bool complete() const;

    // Rises by one each time any table is published.
    std::uint64_t generation() const { return counters_.versions; }
    TableCounters counters() const;

    void setReading(const TableReading& reading) { reading_ = reading; }
    // What TableReading let through: the PMTs taken despite their CRC_32, by
    // program, then the changes without a new version_number, as first met.
    std::vector<TableNote> notes() const;

private:
    // The sections of one version of a table that may span several.
    struct Gathering {
        bool active = false;
        std::uint16_t table_id_extension = 0;
        std::uint8_t version_number = 0;
        std::uint8_t last_section_number = 0;
        std::bitset<256> have;
        std::vector<std::vector<std::uint8_t>> sections;
    };

    // A program's PMT sections that failed their CRC_32.
    struct FailingPmt {
        std::vector<std::vector<std::uint8_t>> copies;  // the last kRepeatsTaken, as they came
        std::uint64_t failures = 0;                     // all of them in the run
        bool inForce = false;                           // the PMT in force is one of them, as it came
        bool taken = false;                             // one was taken as it came in the run
        std::uint64_t firstTakenOffset = 0;
        bool voted = false;  // their majority was taken in the run
        std::uint64_t firstVotedOffset = 0;
    };

    static void onSection(void* context, const PsiSection& section);
    void handle(std::uint16_t PID, const PsiSection& section);
    void failedCrc(std::uint16_t PID, const PsiSection& section);
    void takeUnchanged(FailingPmt& failing, const SectionHeader& header,
                       std::span<const std::uint8_t> section);
    // A PMT section of a program the PAT lists on that PID, current, in one section.
    bool pmtSection(std::uint16_t PID, std::span<const std::uint8_t> section, SectionHeader& header) const;
    // A section of the version in force that is passed over: the same
    // content again, or any content where changes are not followed.
    bool repeated(const Gathering& gathering, const std::vector<std::uint32_t>& crcs,
                  const SectionHeader& header, std::span<const std::uint8_t> section) const;
    void noteChange(std::uint8_t table_id, std::uint16_t program_number);
    std::uint64_t offset() const { return reading_.packetOffset != nullptr ? *reading_.packetOffset : 0; }
    // True when the gathering holds every section of its version.
    bool gather(Gathering& gathering, const SectionHeader& header, std::span<const std::uint8_t> section);
    void publishPat(const Gathering& gathering);
    void publishSdt(const Gathering& gathering);
    void takePmt(std::uint16_t PID, const SectionHeader& header, std::span<const std::uint8_t> section);
    bool publishPmt(const SectionHeader& header, std::span<const std::uint8_t> section, bool crcFailed);
    bool listedOn(std::uint16_t program_number, std::uint16_t PID) const;
    void updateTablePids();

    std::map<std::uint16_t, std::unique_ptr<SectionAssembler>> assemblers_;
    std::bitset<8192> tablePids_;
    std::uint16_t currentPid_ = 0;  // the PID whose packet is being pushed

    bool havePat_ = false;
    Pat pat_;
    std::vector<std::uint32_t> patCrcs_;  // of the PAT in force, by section_number
    Gathering patGathering_;
    std::map<std::uint16_t, Pmt> pmts_;
    std::map<std::uint16_t, FailingPmt> failingPmts_;
    bool haveSdt_ = false;
    Sdt sdt_;
    std::vector<std::uint32_t> sdtCrcs_;
    Gathering sdtGathering_;
    TableCounters counters_;
    TableReading reading_;
    std::vector<TableNote> changes_;  // ChangedWithoutVersion notes
};

}  // namespace tollvik
