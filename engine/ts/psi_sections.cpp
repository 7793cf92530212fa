/*
 * Rebuilds PSI sections from transport packet payloads and keeps the newest PAT, SDT and PMTs read
 * from them. ProgramTables passes each table PID's payload to that PID's SectionAssembler, which
 * calls back with a finished section. The section is checked, compared with the table in force,
 * gathered with its siblings where a table spans several, parsed into a local object and then put
 * in force. The PAT steers the rest: it decides which PIDs are read and which PMTs are accepted,
 * so PMTs count only after it. PMT sections that fail their CRC_32 can still be used when they
 * repeat unchanged or when a majority of copies repairs them.
 */
#include "ts/psi_sections.h"

#include <algorithm>
#include <array>

#include "ts/dvb_text.h"

namespace tollvik {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7;

// Each entry is what eight shifts, top bit first, make of one byte placed in the top of the
// register. For byte 1 the register starts as 0x01000000, reaches 0x80000000 after seven shifts,
// and the eighth shifts that bit out and leaves the polynomial itself, so entry 1 is 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

constexpr std::size_t kShortHeaderBytes = 3;  // table_id, the flags and section_length
constexpr std::size_t kLongHeaderBytes = 8;   // up to last_section_number
constexpr std::size_t kCrcBytes = 4;
// With the 3 bytes before it counted, the longest section is 4096 bytes.
constexpr std::uint16_t kMaxSectionLength = 4093;

// Bounded big-endian reads over a section: past the end they give zero and
// set a flag that stays set, so a parser checks it between items.
class ByteCursor {
public:
    // Holds a view and no copy, so the bytes must outlive the cursor.
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t u8() { return read(1); }
    std::uint32_t u16() { return read(2); }
    std::uint32_t u32() { return read(4); }
    // The next n bytes, consumed; empty and failed when fewer are left.
    std::span<const std::uint8_t> take(std::size_t n) {
        // A failed take leaves at_ where it was, so left() does not shrink. A loop that runs while
        // left() > 0 must therefore also test failed(), or it would not end on a cut-off item.
        if (failed_ || n > left()) {
            failed_ = true;
            return {};
        }
        const std::span<const std::uint8_t> out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    // Cannot wrap below zero, since take moves at_ forward only after checking that enough bytes
    // are left.
    std::size_t left() const { return bytes_.size() - at_; }
    bool failed() const { return failed_; }

private:
    std::uint32_t read(std::size_t n) {
        std::uint32_t value = 0;
        // First byte highest: 0x01 then 0x02 gives 0x0102. After a failed take the span is empty
        // and the value stays 0.
        for (const std::uint8_t b : take(n)) value = (value << 8) | b;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Drops the flag or reserved bits that share a 16-bit field with a length: 0xB00D gives 13.
std::uint16_t low12(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0x0FFF); }
// The same for a PID below three reserved bits: 0xE100 gives PID 0x0100.
std::uint16_t low13(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0x1FFF); }

// A descriptor loop of the given length; false when it overruns.
bool readDescriptors(ByteCursor& cursor, std::size_t length, std::vector<Descriptor>& out) {
    // The loop gets a cursor of its own, so a descriptor whose length is too large fails at the
    // end of the loop and cannot read into the fields behind it. The outer cursor has then already
    // moved past the whole loop.
    ByteCursor loop(cursor.take(length));
    if (cursor.failed()) return false;
    while (loop.left() > 0) {
        Descriptor descriptor;
        descriptor.tag = static_cast<std::uint8_t>(loop.u8());  // descriptor_tag 8
        const std::size_t descriptor_length = loop.u8();        // 8
        const std::span<const std::uint8_t> body = loop.take(descriptor_length);
        // One test covers all three reads, as the failure flag stays set: a lone tag byte at the
        // end fails here too. Descriptors read before it remain in out, so callers drop the whole
        // list on false.
        if (loop.failed()) return false;
        descriptor.body.assign(body.begin(), body.end());
        out.push_back(std::move(descriptor));
    }
    return true;
}

// The body of a long-form section: after last_section_number, before CRC_32.
ByteCursor sectionBody(std::span<const std::uint8_t> section) {
    // Needs at least 12 bytes, or the subtraction wraps around. The parsers call checkedHeader
    // first, which turns shorter sections away.
    return ByteCursor(section.subspan(kLongHeaderBytes, section.size() - kLongHeaderBytes - kCrcBytes));
}

// The CRC_32 field, the last 4 bytes of a long-form section.
std::uint32_t crcField(std::span<const std::uint8_t> section) {
    ByteCursor cursor(section.last(kCrcBytes));
    return cursor.u32();
}

// Each section's CRC_32 field, in order.
std::vector<std::uint32_t> crcsOf(const std::vector<std::vector<std::uint8_t>>& sections) {
    // The index in the result is the section_number, because gather stores sections by that
    // number; repeated relies on this.
    std::vector<std::uint32_t> crcs;
    crcs.reserve(sections.size());
    for (const std::vector<std::uint8_t>& section : sections) crcs.push_back(crcField(section));
    return crcs;
}

// Gives the parsers one entry check: long form, a length that matches, and the expected table_id.
// On WrongTable the header has been filled in all the same.
PsiParse checkedHeader(std::span<const std::uint8_t> section, std::uint8_t table_id, SectionHeader& header) {
    const PsiParse parse = readSectionHeader(section, header);
    if (parse != PsiParse::Ok) return parse;
    return header.table_id == table_id ? PsiParse::Ok : PsiParse::WrongTable;
}

}  // namespace

std::uint32_t crc32Mpeg2(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    // The top byte of the register, mixed with the next input byte, picks the table entry, which
    // does eight bit steps at once. Run over a section together with its CRC_32 field, an intact
    // section leaves 0, which is what deliver and failedCrc test for. Passing an earlier result as
    // crc continues over further bytes.
    for (const std::uint8_t b : bytes) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

// --- section assembly -------------------------------------------------------

SectionAssembler::SectionAssembler() { partial_.reserve(kMaxSectionBytes); }

// Moves bytes into partial_ until the section is complete or the input runs out, and returns how
// many it used. It works in two stages, since the length is known only after 3 bytes. Given 5
// bytes of a section whose section_length is 13, the first turn takes 3 and sets expected_ to 16,
// and the second takes the other 2.
std::size_t SectionAssembler::take(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (used < bytes.size() && !complete()) {
        // expected_ is 0 as long as the length has not been read, so the first goal is just the
        // short header, which may itself be split between two packets.
        const std::size_t want = expected_ != 0 ? expected_ : kShortHeaderBytes;
        const std::size_t n = std::min(want - partial_.size(), bytes.size() - used);
        partial_.insert(partial_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                        bytes.begin() + static_cast<std::ptrdiff_t>(used + n));
        used += n;
        if (expected_ == 0 && partial_.size() == kShortHeaderBytes) {
            const std::uint16_t section_length =
                low12((std::uint32_t{partial_[1]} << 8) | partial_[2]);  // 12
            const bool section_syntax_indicator = (partial_[1] & 0x80) != 0;
            // A long-form section has 5 more header bytes and 4 of CRC_32 after its length field,
            // so 9 is the least it can state. deliver and the parsers rely on these bytes being
            // there.
            const std::size_t smallest =
                section_syntax_indicator ? kLongHeaderBytes + kCrcBytes - kShortHeaderBytes : 0;
            // Reporting all bytes as used ends the caller's loop over the payload. partial_ is
            // emptied and expected_ is still 0, so the state is as after abandon, but the section
            // is counted as malformed and not as dropped.
            if (section_length > kMaxSectionLength || section_length < smallest) {
                ++counters_.malformed;
                partial_.clear();
                return bytes.size();  // nothing more of this packet can be trusted
            }
            expected_ = kShortHeaderBytes + section_length;
        }
    }
    return used;
}

// Call it only with a complete section, since it reads partial_[1] and runs the CRC over all of
// partial_. A section without section_syntax_indicator carries no CRC_32 and passes as crcOk;
// ProgramTables turns it away later as not long form.
void SectionAssembler::deliver(SectionHandler handler, void* context) {
    PsiSection section;
    section.bytes = partial_;
    section.hasCrc = (partial_[1] & 0x80) != 0;  // section_syntax_indicator
    section.crcOk = !section.hasCrc || crc32Mpeg2(partial_) == 0;
    ++counters_.sections;
    if (!section.crcOk) ++counters_.crcFailures;
    // partial_ is cleared only after the handler returns, because the handler reads the section
    // while it runs. ProgramTables copies what it wants to keep.
    handler(context, section);
    partial_.clear();
    expected_ = 0;
}

// Counts a drop only if a section was under way, so push can call it before each new start without
// raising the counter. started_ is left alone.
void SectionAssembler::abandon() {
    if (inProgress()) ++counters_.dropped;
    partial_.clear();
    expected_ = 0;
}

// With started_ false, push ignores payloads until one sets payload_unit_start_indicator. Without
// that, bytes from after a gap would be joined to a section from before it.
void SectionAssembler::discontinuity() {
    abandon();
    started_ = false;
}

void SectionAssembler::push(std::span<const std::uint8_t> payload, bool payload_unit_start_indicator,
                            SectionHandler handler, void* context) {
    std::size_t at = 0;
    if (payload_unit_start_indicator) {
        if (payload.empty()) {
            ++counters_.malformed;
            discontinuity();
            return;
        }
        // The start byte's distance from the byte after this field. With 5, bytes 1 to 5 belong to
        // the section in progress and the new one starts at byte 6. In a payload of 184 bytes, 183
        // is the largest value accepted: it points just past the end, and no section starts in
        // this packet.
        const std::size_t pointer_field = payload[0];
        if (1 + pointer_field > payload.size()) {
            ++counters_.malformed;
            discontinuity();
            return;
        }
        // The bytes before the pointed-to start end the section in progress.
        if (started_ && inProgress()) {
            // Only the bytes before the pointed-to start are offered, so a section with a wrong
            // length cannot swallow the beginning of the next one. If it is still short after
            // them, the abandon below counts it as dropped.
            take(payload.subspan(1, pointer_field));
            if (complete()) deliver(handler, context);
        }
        abandon();
        started_ = true;
        at = 1 + pointer_field;
    } else {
        if (!started_ || !inProgress())
            return;  // no section in progress: stuffing, or the rest of a lost one
        take(payload);
        if (complete()) deliver(handler, context);
        return;  // a section that starts in a packet sets its payload_unit_start_indicator
    }

    // Several sections may follow each other in one payload, so each take goes on where the last
    // one ended. A section cut off by the end of the payload stays in partial_ for the next push,
    // and a stuffing byte where a table_id is due ends the payload.
    while (at < payload.size() && payload[at] != kStuffingTableId) {
        at += take(payload.subspan(at));
        if (!complete()) break;
        deliver(handler, context);
    }
}

// --- tables ------------------------------------------------------------------

PsiParse readSectionHeader(std::span<const std::uint8_t> section, SectionHeader& header) {
    // Reads the fields common to all long-form sections. The 12 bytes asked for here cover the 8
    // header bytes and CRC_32, so none of the reads below can fail. The CRC itself is not checked
    // here.
    if (section.size() < kLongHeaderBytes + kCrcBytes) return PsiParse::NotLongForm;
    ByteCursor cursor(section);
    header.table_id = static_cast<std::uint8_t>(cursor.u8());  // 8
    const std::uint32_t flags = cursor.u16();
    if ((flags & 0x8000) == 0) return PsiParse::NotLongForm;  // section_syntax_indicator 1, '0' 1, reserved 2
    header.section_length = low12(flags);                     // 12
    header.table_id_extension = static_cast<std::uint16_t>(cursor.u16());      // 16
    // The byte 0xC3, for example, gives version_number 1 with current_next_indicator set.
    const std::uint32_t version = cursor.u8();                                 // reserved 2
    header.version_number = static_cast<std::uint8_t>((version >> 1) & 0x1F);  // 5
    header.current_next_indicator = (version & 0x1) != 0;                      // 1
    header.section_number = static_cast<std::uint8_t>(cursor.u8());            // 8
    header.last_section_number = static_cast<std::uint8_t>(cursor.u8());       // 8
    // The stated length must fit the bytes exactly: section_length 13 goes with 16 bytes. The
    // header is already filled in when this gives Truncated.
    if (kShortHeaderBytes + header.section_length != section.size()) return PsiParse::Truncated;
    return PsiParse::Ok;
}

// Gives the first descriptor with the tag, or null. The pointer leads into the caller's vector and
// is good only until that vector changes.
const Descriptor* findDescriptor(const std::vector<Descriptor>& descriptors, std::uint8_t tag) {
    const auto it = std::find_if(descriptors.begin(), descriptors.end(),
                                 [tag](const Descriptor& d) { return d.tag == tag; });
    return it == descriptors.end() ? nullptr : &*it;
}

std::uint32_t registrationOf(const std::vector<Descriptor>& descriptors) {
    const Descriptor* registration = findDescriptor(descriptors, kRegistrationDescriptor);
    // 0 stands for no registration, whether the descriptor is absent or its body is too short to
    // hold the identifier.
    if (registration == nullptr || registration->body.size() < 4) return 0;
    ByteCursor cursor(registration->body);
    return cursor.u32();  // format_identifier 32
}

std::vector<LanguageEntry> languagesOf(const std::vector<Descriptor>& descriptors) {
    std::vector<LanguageEntry> languages;
    for (const Descriptor& d : descriptors) {
        // Entries of 4 bytes (ISO 639: code, audio_type), 8 (subtitling: code,
        // subtitling_type, composition_page_id, ancillary_page_id) or 5
        // (teletext: code, teletext_type 5 and magazine 3, page 8).
        std::size_t entry = 0;
        if (d.tag == kIso639LanguageDescriptor) entry = 4;
        if (d.tag == kSubtitlingDescriptor) entry = 8;
        if (d.tag == kTeletextDescriptor) entry = 5;
        if (entry == 0) continue;
        // Reads whole entries only and ignores a rest: a body of 9 bytes with entries of 4 gives
        // two languages. This bound also keeps the read of byte at + 3 inside the body.
        for (std::size_t at = 0; at + entry <= d.body.size(); at += entry) {
            LanguageEntry language;
            language.code.assign(reinterpret_cast<const char*>(&d.body[at]), 3);
            // For teletext the type is in the upper five bits and the magazine is dropped: 0x11
            // gives type 2.
            language.type = d.tag == kTeletextDescriptor ? static_cast<std::uint8_t>(d.body[at + 3] >> 3)
                                                         : d.body[at + 3];
            language.tag = d.tag;
            languages.push_back(std::move(language));
        }
    }
    return languages;
}

// Adds to pat and does not clear it, so publishPat can run all sections of a table into one Pat.
// After a failure pat may be partly filled and must be thrown away.
PsiParse parsePatSection(std::span<const std::uint8_t> section, Pat& pat) {
    SectionHeader header;
    const PsiParse parse = checkedHeader(section, kPatTableId, header);
    if (parse != PsiParse::Ok) return parse;
    pat.transport_stream_id = header.table_id_extension;
    pat.version_number = header.version_number;
    ByteCursor body = sectionBody(section);
    // Each entry takes 4 bytes. Checked ahead, this means no read in the loop can fail, so the
    // loop needs no test of its own.
    if (body.left() % 4 != 0) return PsiParse::Truncated;
    while (body.left() > 0) {
        const std::uint16_t program_number = static_cast<std::uint16_t>(body.u16());  // 16
        const std::uint16_t PID = low13(body.u16());                                  // reserved 3, 13
        if (program_number == 0)
            pat.network_PID = PID;
        else
            pat.programs.push_back({program_number, PID});
    }
    return PsiParse::Ok;
}

// Reads into a local Pmt and moves it out at the end, so the caller's pmt is untouched on any
// failure.
PsiParse parsePmtSection(std::span<const std::uint8_t> section, Pmt& pmt) {
    SectionHeader header;
    const PsiParse parse = checkedHeader(section, kPmtTableId, header);
    if (parse != PsiParse::Ok) return parse;
    Pmt read;
    read.program_number = header.table_id_extension;
    read.version_number = header.version_number;
    ByteCursor body = sectionBody(section);
    read.PCR_PID = low13(body.u16());                           // reserved 3, PCR_PID 13
    const std::size_t program_info_length = low12(body.u16());  // reserved 4, 12
    // Also catches a body too short for the two fields above: they then read as 0, but the cursor
    // stays failed, so even an empty descriptor loop is refused.
    if (!readDescriptors(body, program_info_length, read.program_info)) return PsiParse::Truncated;
    while (body.left() > 0) {
        PmtStream stream;
        stream.stream_type = static_cast<std::uint8_t>(body.u8());  // 8
        stream.elementary_PID = low13(body.u16());                  // reserved 3, 13
        const std::size_t ES_info_length = low12(body.u16());       // reserved 4, 12
        if (body.failed() || !readDescriptors(body, ES_info_length, stream.ES_info))
            return PsiParse::Truncated;
        stream.format_identifier = registrationOf(stream.ES_info);
        stream.languages = languagesOf(stream.ES_info);
        read.streams.push_back(std::move(stream));
    }
    read.format_identifier = registrationOf(read.program_info);
    // Kept so that takePmt and takeUnchanged can tell changed content from a repeat without
    // comparing whole sections.
    read.CRC_32 = crcField(section);
    pmt = std::move(read);
    return PsiParse::Ok;
}

// Like parsePatSection it adds to what sdt already holds, so a table of several sections collects
// its services in one Sdt, and a failure leaves it partly filled.
PsiParse parseSdtSection(std::span<const std::uint8_t> section, Sdt& sdt) {
    SectionHeader header;
    const PsiParse parse = checkedHeader(section, kSdtActualTableId, header);
    if (parse != PsiParse::Ok) return parse;
    sdt.transport_stream_id = header.table_id_extension;
    sdt.version_number = header.version_number;
    ByteCursor body = sectionBody(section);
    sdt.original_network_id = static_cast<std::uint16_t>(body.u16());  // 16
    body.u8();                                                         // reserved_future_use 8
    if (body.failed()) return PsiParse::Truncated;
    while (body.left() > 0) {
        SdtService service;
        service.service_id = static_cast<std::uint16_t>(body.u16());  // 16
        body.u8();  // reserved_future_use 6, EIT_schedule_flag 1, EIT_present_following_flag 1
        // running_status 3, free_CA_mode 1, descriptors_loop_length 12
        const std::size_t descriptors_loop_length = low12(body.u16());
        std::vector<Descriptor> descriptors;
        if (body.failed() || !readDescriptors(body, descriptors_loop_length, descriptors))
            return PsiParse::Truncated;
        // A service without this descriptor is still listed, with its names left unset. If the
        // descriptor is there but a name length overruns it, the whole section is refused.
        if (const Descriptor* d = findDescriptor(descriptors, kServiceDescriptor)) {
            ByteCursor names(d->body);
            service.service_type = static_cast<std::uint8_t>(names.u8());           // 8
            // The provider must be taken before the name: each take moves the cursor on to the
            // length byte of the next string.
            const std::span<const std::uint8_t> provider = names.take(names.u8());  // length 8, chars
            const std::span<const std::uint8_t> name = names.take(names.u8());      // length 8, chars
            if (names.failed()) return PsiParse::Truncated;
            service.hasServiceDescriptor = true;
            service.service_provider = dvbText(provider);
            service.service_name = dvbText(name);
        }
        sdt.services.push_back(std::move(service));
    }
    return PsiParse::Ok;
}

// --- all tables of a stream ----------------------------------------------------

ProgramTables::ProgramTables() { updateTablePids(); }

ProgramTables::~ProgramTables() = default;

// Takes payloads of any PID and ignores those that carry no table at the moment. An assembler is
// made at the first payload of its PID.
void ProgramTables::push(std::uint16_t PID, std::span<const std::uint8_t> payload,
                         bool payload_unit_start_indicator) {
    if (!isTablePid(PID)) return;
    std::unique_ptr<SectionAssembler>& assembler = assemblers_[PID];
    if (!assembler) assembler = std::make_unique<SectionAssembler>();
    // Must be set before the assembler runs, since the callback is given only the ProgramTables
    // and learns the PID from here.
    currentPid_ = PID;
    assembler->push(payload, payload_unit_start_indicator, &ProgramTables::onSection, this);
}

void ProgramTables::discontinuity(std::uint16_t PID) {
    const auto it = assemblers_.find(PID);
    if (it != assemblers_.end()) it->second->discontinuity();
}

// Static, so that it fits the plain function pointer of SectionHandler; context is the
// ProgramTables that push passed as this.
void ProgramTables::onSection(void* context, const PsiSection& section) {
    ProgramTables& tables = *static_cast<ProgramTables*>(context);
    tables.handle(tables.currentPid_, section);
}

// Sorts finished sections. The CRC comes first, as no field of a damaged section can be relied on;
// then the header, then current_next_indicator, since a table announced for later must not replace
// the one in force. After that, PID and table_id together choose the table.
void ProgramTables::handle(std::uint16_t PID, const PsiSection& section) {
    if (!section.crcOk) {  // counted by the assembler
        if (reading_.takeRepeatedCrcFailures) failedCrc(PID, section);
        return;
    }
    SectionHeader header;
    if (readSectionHeader(section.bytes, header) != PsiParse::Ok) {
        ++counters_.rejected;
        return;
    }
    if (!header.current_next_indicator) {
        ++counters_.notCurrent;
        return;
    }
    if (PID == kPatPid && header.table_id == kPatTableId) {
        if (havePat_ && pat_.transport_stream_id == header.table_id_extension &&
            pat_.version_number == header.version_number &&
            repeated(patGathering_, patCrcs_, header, section.bytes))
            return;  // the current version again
        // publishPat runs only once gather has all sections; until then the old PAT stays in
        // force.
        if (gather(patGathering_, header, section.bytes)) publishPat(patGathering_);
    } else if (PID == kSdtPid && header.table_id == kSdtActualTableId) {
        if (haveSdt_ && sdt_.transport_stream_id == header.table_id_extension &&
            sdt_.version_number == header.version_number &&
            repeated(sdtGathering_, sdtCrcs_, header, section.bytes))
            return;
        if (gather(sdtGathering_, header, section.bytes)) publishSdt(sdtGathering_);
    } else if (header.table_id == kPmtTableId) {
        takePmt(PID, header, section.bytes);
    }
    // Other tables on these PIDs (BAT and the SDT of other streams on 0x11, private sections) are not read.
}

bool ProgramTables::repeated(const Gathering& gathering, const std::vector<std::uint32_t>& crcs,
                             const SectionHeader& header, std::span<const std::uint8_t> section) const {
    // Without this option a table with the same id and version counts as a repeat, whatever its
    // content.
    if (!reading_.changedContentIsVersion) return true;
    // A changed version under way takes every section of it, changed or not.
    if (gathering.active && gathering.table_id_extension == header.table_id_extension &&
        gathering.version_number == header.version_number)
        return false;
    // With the option on, a repeat must match in the number of sections and in the CRC_32 of this
    // one. If last_section_number is 1, two stored CRCs are expected, and section 1 is compared
    // with the second.
    return crcs.size() == std::size_t{header.last_section_number} + 1 &&
           header.section_number < crcs.size() && crcs[header.section_number] == crcField(section);
}

// Keeps one note for each table and program: further changes raise its count, while its offset
// stays that of the first.
void ProgramTables::noteChange(std::uint8_t table_id, std::uint16_t program_number) {
    const auto known = std::find_if(changes_.begin(), changes_.end(), [&](const TableNote& note) {
        return note.table_id == table_id && note.program_number == program_number;
    });
    if (known != changes_.end()) {
        ++known->count;
        return;
    }
    changes_.push_back({TableNote::Kind::ChangedWithoutVersion, table_id, program_number, 1, offset()});
}

// Collects sections in any order and returns true once all numbers from 0 to last_section_number
// are there. With last_section_number 2 there are three places. A section that comes twice
// overwrites its own place and does not raise the count.
bool ProgramTables::gather(Gathering& gathering, const SectionHeader& header,
                           std::span<const std::uint8_t> section) {
    if (header.section_number > header.last_section_number) {
        ++counters_.rejected;
        return false;
    }
    // Any difference in id, version or number of sections starts the collection afresh, so
    // sections of two versions are not mixed in one table.
    if (!gathering.active || gathering.table_id_extension != header.table_id_extension ||
        gathering.version_number != header.version_number ||
        gathering.last_section_number != header.last_section_number) {
        gathering.active = true;
        gathering.table_id_extension = header.table_id_extension;
        gathering.version_number = header.version_number;
        gathering.last_section_number = header.last_section_number;
        gathering.have.reset();
        gathering.sections.assign(std::size_t{header.last_section_number} + 1, {});
    }
    gathering.have.set(header.section_number);
    gathering.sections[header.section_number].assign(section.begin(), section.end());
    return gathering.have.count() == gathering.sections.size();
}

// Parses all sections into a local Pat first, so one bad section leaves the PAT in force as it
// was. gathering is patGathering_ itself; clearing active ends the collection but keeps its
// sections, which are still needed for the CRCs.
void ProgramTables::publishPat(const Gathering& gathering) {
    Pat pat;
    for (const std::vector<std::uint8_t>& section : gathering.sections) {
        if (parsePatSection(section, pat) != PsiParse::Ok) {
            ++counters_.rejected;
            patGathering_.active = false;
            return;
        }
    }
    patGathering_.active = false;
    // A program that is gone, or whose PMT moved to another PID, loses its PMT.
    for (auto it = pmts_.begin(); it != pmts_.end();) {
        const auto listed = std::find_if(pat.programs.begin(), pat.programs.end(),
                                         [&](const PatProgram& p) { return p.program_number == it->first; });
        // Compares with the old pat_, so this must run before pat_ is replaced. If program 1 moves
        // from PID 0x100 to 0x200, its PMT is erased and has to come again on the new PID.
        const bool samePid =
            listed != pat.programs.end() && havePat_ &&
            std::any_of(pat_.programs.begin(), pat_.programs.end(), [&](const PatProgram& p) {
                return p.program_number == it->first && p.program_map_PID == listed->program_map_PID;
            });
        it = samePid ? std::next(it) : pmts_.erase(it);
    }
    // handle has already filtered out repeats, so the same id and version arriving here means that
    // the content changed.
    if (havePat_ && pat.transport_stream_id == pat_.transport_stream_id &&
        pat.version_number == pat_.version_number)
        noteChange(kPatTableId, 0);
    patCrcs_ = crcsOf(gathering.sections);
    pat_ = std::move(pat);
    havePat_ = true;
    ++counters_.versions;
    // Comes last because it reads the new pat_.
    updateTablePids();
}

// Works as publishPat does, but nothing else depends on the SDT, so no PMTs are dropped and the
// table PIDs stay the same.
void ProgramTables::publishSdt(const Gathering& gathering) {
    Sdt sdt;
    for (const std::vector<std::uint8_t>& section : gathering.sections) {
        if (parseSdtSection(section, sdt) != PsiParse::Ok) {
            ++counters_.rejected;
            sdtGathering_.active = false;
            return;
        }
    }
    sdtGathering_.active = false;
    if (haveSdt_ && sdt.transport_stream_id == sdt_.transport_stream_id &&
        sdt.version_number == sdt_.version_number)
        noteChange(kSdtActualTableId, 0);
    sdtCrcs_ = crcsOf(gathering.sections);
    sdt_ = std::move(sdt);
    haveSdt_ = true;
    ++counters_.versions;
}

// Program and PID must match in one PAT entry, as several programs may share a PID. False as long
// as there is no PAT.
bool ProgramTables::listedOn(std::uint16_t program_number, std::uint16_t PID) const {
    return havePat_ && std::any_of(pat_.programs.begin(), pat_.programs.end(), [&](const PatProgram& p) {
               return p.program_number == program_number && p.program_map_PID == PID;
           });
}

void ProgramTables::takePmt(std::uint16_t PID, const SectionHeader& header,
                            std::span<const std::uint8_t> section) {
    const std::uint16_t program_number = header.table_id_extension;
    // A PMT is read only as a single section and only where the PAT puts it. One that comes before
    // the PAT is rejected and counted, and gets its chance when it is repeated.
    if (!listedOn(program_number, PID) || header.section_number != 0 || header.last_section_number != 0) {
        ++counters_.rejected;
        return;
    }
    const auto current = pmts_.find(program_number);
    if (current != pmts_.end() && current->second.version_number == header.version_number &&
        (!reading_.changedContentIsVersion || current->second.CRC_32 == crcField(section)))
        return;  // the current version again
    publishPmt(header, section, false);
}

// Parses a PMT and puts it in force, or returns false and leaves the old one standing. crcFailed
// says that the section was accepted without a passing CRC_32.
bool ProgramTables::publishPmt(const SectionHeader& header, std::span<const std::uint8_t> section,
                               bool crcFailed) {
    Pmt pmt;
    if (parsePmtSection(section, pmt) != PsiParse::Ok) {
        ++counters_.rejected;
        return false;
    }
    const std::uint16_t program_number = header.table_id_extension;
    const auto current = pmts_.find(program_number);
    const auto failing = failingPmts_.find(program_number);
    // A PMT that passes its CRC_32 after one taken without is no change of content.
    const bool replacesFailing = failing != failingPmts_.end() && failing->second.inForce;
    if (!crcFailed && !replacesFailing && current != pmts_.end() &&
        current->second.version_number == pmt.version_number)
        noteChange(kPmtTableId, program_number);
    // Records which kind of PMT is now in force: takeUnchanged may replace one that failed its
    // CRC_32, but not one that passed. The record exists already when crcFailed is set, since
    // failedCrc made it.
    if (failing != failingPmts_.end()) failing->second.inForce = crcFailed;
    pmts_[program_number] = std::move(pmt);
    ++counters_.versions;
    return true;
}

// Tells whether a section reads as a PMT that the PAT lists on this PID. It changes no counter,
// and it keeps failedCrc from opening records under program numbers that are themselves damaged.
bool ProgramTables::pmtSection(std::uint16_t PID, std::span<const std::uint8_t> section,
                               SectionHeader& header) const {
    return readSectionHeader(section, header) == PsiParse::Ok && header.table_id == kPmtTableId &&
           header.current_next_indicator && header.section_number == 0 && header.last_section_number == 0 &&
           listedOn(header.table_id_extension, PID);
}

namespace {

// Byte by byte, the value two of the three copies share (the first's where none do);
// empty when their lengths differ.
std::vector<std::uint8_t> majorityOf(const std::vector<std::vector<std::uint8_t>>& copies) {
    const std::vector<std::uint8_t>& a = copies[0];
    const std::vector<std::uint8_t>& b = copies[1];
    const std::vector<std::uint8_t>& c = copies[2];
    if (a.size() != b.size() || a.size() != c.size()) return {};
    std::vector<std::uint8_t> voted(a.size());
    // Bytes 0x10, 0x12, 0x12 give 0x12, and 0x10, 0x10, 0x12 give 0x10. Where all three differ the
    // second copy's byte is used; the caller's CRC check decides whether the result is of any use.
    for (std::size_t i = 0; i < a.size(); ++i) voted[i] = a[i] == b[i] || a[i] == c[i] ? a[i] : b[i];
    return voted;
}

}  // namespace

// Keeps the latest kRepeatsTaken failing copies of each program's PMT and looks for a usable
// section among them. Identical copies suggest that the section is sent that way and go to
// takeUnchanged; differing ones are put to a vote.
void ProgramTables::failedCrc(std::uint16_t PID, const PsiSection& section) {
    SectionHeader header;
    if (!pmtSection(PID, section.bytes, header)) return;
    FailingPmt& failing = failingPmts_[header.table_id_extension];
    ++failing.failures;
    // The oldest copy makes room, so the copies compared are the last ones that came and the test
    // is repeated with each new failure.
    if (failing.copies.size() == kRepeatsTaken) failing.copies.erase(failing.copies.begin());
    failing.copies.emplace_back(section.bytes.begin(), section.bytes.end());
    if (failing.copies.size() < kRepeatsTaken) return;
    const auto& copies = failing.copies;
    if (std::all_of(copies.begin(), copies.end(), [&](const auto& copy) { return copy == copies.front(); })) {
        takeUnchanged(failing, header, copies.front());
        return;
    }
    // Copies damaged in different bytes: their majority, when its CRC_32
    // passes, is the section as sent, and is read like any that passes.
    const std::vector<std::uint8_t> voted = majorityOf(copies);
    SectionHeader votedHeader;
    // The header is read again from the voted bytes, as the program number may itself have been
    // repaired.
    if (voted.empty() || crc32Mpeg2(voted) != 0 || !pmtSection(PID, voted, votedHeader)) return;
    // takePmt returns nothing, so a raised version count is the sign that the voted section was
    // put in force. If it only repeats the current PMT, nothing is noted.
    const std::uint64_t before = counters_.versions;
    takePmt(PID, votedHeader, voted);
    if (counters_.versions == before) return;
    // Looked up anew, because the voted program number may differ from the one in the damaged
    // copy.
    FailingPmt& repaired = failingPmts_[votedHeader.table_id_extension];
    if (!repaired.voted) repaired.firstVotedOffset = offset();
    repaired.voted = true;
}

void ProgramTables::takeUnchanged(FailingPmt& failing, const SectionHeader& header,
                                  std::span<const std::uint8_t> section) {
    // A PMT that passed its CRC_32 stands, and so does this one once in force.
    const auto current = pmts_.find(header.table_id_extension);
    // Returns if the PMT in force passed its CRC_32, or if it is this same failing section again.
    // A failing PMT gives way only to one with another CRC_32 field.
    if (current != pmts_.end() && (!failing.inForce || current->second.CRC_32 == crcField(section))) return;
    if (!publishPmt(header, section, true)) return;
    // taken stays set from here on, so the offset remains that of the first time.
    if (!failing.taken) failing.firstTakenOffset = offset();
    failing.taken = true;
}

// Lists the notes on failing PMTs first, then the content changes. One program can give both a
// TakenDespiteCrc and a TakenByMajority note. failures counts all its failing sections, including
// those that came after it was taken.
std::vector<TableNote> ProgramTables::notes() const {
    std::vector<TableNote> notes;
    for (const auto& [program_number, failing] : failingPmts_) {
        if (failing.taken)
            notes.push_back({TableNote::Kind::TakenDespiteCrc, kPmtTableId, program_number, failing.failures,
                             failing.firstTakenOffset});
        if (failing.voted)
            notes.push_back({TableNote::Kind::TakenByMajority, kPmtTableId, program_number, failing.failures,
                             failing.firstVotedOffset});
    }
    notes.insert(notes.end(), changes_.begin(), changes_.end());
    return notes;
}

// Rebuilds the set of PIDs that push accepts: those of the PAT and SDT always, and the PMT PIDs of
// the current PAT. It can run inside an assembler's callback, but then that is the assembler of
// the PAT's PID, which is always in the set, so the loop below does not reset the one at work.
void ProgramTables::updateTablePids() {
    tablePids_.reset();
    tablePids_.set(kPatPid);
    tablePids_.set(kSdtPid);
    if (havePat_)
        for (const PatProgram& program : pat_.programs) tablePids_.set(program.program_map_PID);
    // A PID that is read no more keeps no half section for when it comes back.
    for (const auto& [PID, assembler] : assemblers_)
        if (!tablePids_.test(PID)) assembler->discontinuity();
}

// Null as long as the program has no PMT in force. The pointer leads into pmts_, where a later
// push may overwrite or erase the entry, so do not keep it across one.
const Pmt* ProgramTables::pmt(std::uint16_t program_number) const {
    const auto it = pmts_.find(program_number);
    return it == pmts_.end() ? nullptr : &it->second;
}

// Matches service_id with the program number. The pointer leads into sdt_ and is lost when a new
// SDT is published.
const SdtService* ProgramTables::service(std::uint16_t program_number) const {
    if (!haveSdt_) return nullptr;
    const auto it = std::find_if(sdt_.services.begin(), sdt_.services.end(),
                                 [&](const SdtService& s) { return s.service_id == program_number; });
    return it == sdt_.services.end() ? nullptr : &*it;
}

// True once each program in the PAT has a PMT; the SDT is not waited for. A PAT that lists no
// programs counts as complete at once.
bool ProgramTables::complete() const {
    return havePat_ && std::all_of(pat_.programs.begin(), pat_.programs.end(),
                                   [&](const PatProgram& p) { return pmts_.contains(p.program_number); });
}

TableCounters ProgramTables::counters() const {
    // Sums the assemblers' section counts into a copy, so calling it repeatedly does not count
    // anything twice.
    TableCounters counters = counters_;
    for (const auto& [PID, assembler] : assemblers_) {
        const SectionCounters& c = assembler->counters();
        counters.sections.sections += c.sections;
        counters.sections.crcFailures += c.crcFailures;
        counters.sections.dropped += c.dropped;
        counters.sections.malformed += c.malformed;
    }
    return counters;
}

}  // namespace tollvik
