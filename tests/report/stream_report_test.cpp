// The stream report: records built from observations as a walk would make
// them, the delays against the first video PTS, the kinds of streams that are
// not written, and the text and JSON forms.
#include "report/stream_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_fixtures.h"
#include "stream_identities.h"

namespace {

using namespace format_fixtures;
using tollvik::Codec;
using tollvik::Omission;
using tollvik::PesObservation;
using tollvik::StreamIdentity;
using tollvik::StreamKind;
using tollvik::StreamRecord;
using tollvik::StreamReport;

// Feeds hand-made packets to a StreamReport and checks the records, text and JSON it gives back.
// The usual path is packet() to build an observation, observe() to pass it in, then records() for
// a snapshot that find() searches by key. A snapshot does not show what is observed after it, so a
// test that goes on takes a new one. Observations only borrow their bytes and their stream
// identity, which have to live until the observe call returns. One table checks printableText() by
// itself, without a report.
const StreamIdentity& id(std::uint32_t key, bool ts = false) { return fixtures::identityOf(key, ts); }

// A negative pts stands for a packet without a timestamp, so 0 remains usable as a real PTS. The
// observation points into *head without copying it; the caller keeps that buffer alive while the
// report reads it.
PesObservation packet(std::uint32_t key, const Bytes* head = nullptr, long long pts = -1, bool ts = false) {
    PesObservation obs;
    obs.stream = &id(key, ts);
    obs.key = key;
    obs.hasPts = pts >= 0;
    obs.pts = pts >= 0 ? static_cast<std::uint64_t>(pts) : 0;
    // With no head the byte fields keep their defaults, and the packet counts towards the stream's
    // packets but adds nothing to its payload.
    if (head != nullptr) {
        obs.head = head->data();
        obs.headBytes = head->size();
        obs.payloadBytes = static_cast<std::uint32_t>(head->size());
    }
    return obs;
}

// The result refers into the vector passed in, so it must not be used after that vector is
// reassigned or destroyed. Tests that take a second snapshot call this again for that reason.
const StreamRecord& find(const std::vector<StreamRecord>& records, std::uint32_t key) {
    for (const StreamRecord& r : records)
        if (r.key == key) return r;
    ADD_FAILURE() << "no record for key " << std::hex << key;
    // A missing key is a non-fatal failure, so the caller still needs something to read. The
    // static default record outlives the call and lets the remaining expectations run.
    static const StreamRecord none;
    return none;
}

// delay = stream's first PTS - video's first PTS, modulo 2^33 into a signed
// range; milliseconds rounded to nearest with halves away from zero.
TEST(StreamReportDelay, AgainstTheFirstVideoPts) {
    struct Case {
        const char* name;
        long long video, stream;
        std::int64_t ticks, ms;
    };
    // PTS values are 33 bits wide. With the video at wrap - 900 and the stream at 900 the plain
    // difference is 1800 - 2^33, which has to come out as 1800 ticks, or 20 ms.
    const long long wrap = 1LL << 33;
    // At 90 ticks a millisecond, 28320 ticks are 314.67 ms and give 315. The pairs at 45 and 44
    // ticks lie on either side of half a millisecond, and their negative twins show that the
    // rounding is symmetric about zero: -45 gives -1, not 0.
    const Case cases[] = {
        // ffprobe's start_time 0.540 and 0.854667 on a DVD title.
        {"ac3_late", 48600, 76920, 28320, 315},
        {"earlier", 90000, 90000 - 27000, -27000, -300},
        {"half_ms_up", 1000, 1045, 45, 1},
        {"under_half_ms", 1000, 1044, 44, 0},
        {"half_ms_down", 1000, 955, -45, -1},
        {"under_half_ms_down", 1000, 956, -44, 0},
        {"video_before_wrap", wrap - 900, 900, 1800, 20},
        {"stream_before_wrap", 900, wrap - 900, -1800, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReport report;
        // The audio goes in before the video, so its delay cannot be settled when its packet is
        // observed; it has to wait until the reference PTS is known.
        report.observe(packet(0xC0, nullptr, c.stream));
        report.observe(packet(0xE0, nullptr, c.video));
        const auto records = report.records();
        const StreamRecord& audio = find(records, 0xC0);
        ASSERT_TRUE(audio.hasDelay);
        EXPECT_EQ(audio.delayTicks, c.ticks);
        EXPECT_EQ(audio.delayMs, c.ms);
        // The first PTS is reported as it was met, without unwrapping, even where the delay
        // crosses the wrap.
        EXPECT_EQ(audio.firstPts, static_cast<std::uint64_t>(c.stream));
        const StreamRecord& video = find(records, 0xE0);
        // The reference stream is measured against itself, so its delay is zero whatever its PTS.
        EXPECT_EQ(video.delayTicks, 0);
    }
}

TEST(StreamReportDelay, FirstPtsIsTheFirstMetAndNeedsAVideoPts) {
    StreamReport report;
    report.observe(packet(0x180));  // no PTS
    report.observe(packet(0x180, nullptr, 5000));
    report.observe(packet(0x180, nullptr, 3000));  // earlier, but not the first met
    report.observe(packet(0xE1, nullptr, 100));    // another video stream is no reference
    report.observe(packet(0xE0));                  // video without a PTS yet
    // At this point 0xE1 has a PTS and 0xE0 has been met without one. Neither is enough for a
    // reference, so 0x180 has a first PTS but no delay.
    auto records = report.records();
    EXPECT_EQ(find(records, 0x180).firstPts, 5000u);
    EXPECT_EQ(find(records, 0x180).packets, 3u);
    EXPECT_FALSE(find(records, 0x180).hasDelay);
    EXPECT_FALSE(find(records, 0xE0).hasPts);

    report.observe(packet(0xE0, nullptr, 2000));
    records = report.records();
    // 5000 - 2000 = 3000, counted from the first PTS met and not from the lower 3000 that
    // followed. The other video stream is measured in the same way, 100 - 2000 = -1900.
    EXPECT_EQ(find(records, 0x180).delayTicks, 3000);
    EXPECT_EQ(find(records, 0xE1).delayTicks, -1900);

    // In the program-table mode the video PID is the reference.
    report.setReferenceKey(0x1011);
    // Changing the reference applies to streams already observed: 0x180 is now measured against
    // 4000, and 5000 - 4000 = 1000, with no new packet of its own.
    report.observe(packet(0x1011, nullptr, 4000));
    records = report.records();
    EXPECT_EQ(find(records, 0x180).delayTicks, 1000);
}

TEST(StreamReportKinds, MetButNotWritten) {
    struct Case {
        bool ts;
        std::uint32_t key;
        StreamKind kind;
        bool written;
        Omission omission;
    };
    // Pairs of neighbouring keys fix the edges of the ranges: 0x13F is the last sub-picture and
    // 0x140 is not one, 0x187 is AC-3 and 0x188 is DTS. The last two rows use transport
    // identities, for which kind and key are checked separately from the program-stream ones.
    const Case cases[] = {
        {false, 0xE0, StreamKind::Video, true, Omission::None},
        {false, 0xE1, StreamKind::Video, false, Omission::NotExtracted},
        {false, 0xEF, StreamKind::Video, false, Omission::NotExtracted},
        {false, 0xC0, StreamKind::MpegAudio, true, Omission::None},
        {false, 0xC1, StreamKind::MpegAudio, false, Omission::NotExtracted},
        {false, 0xDF, StreamKind::MpegAudio, false, Omission::NotExtracted},
        {false, 0xBD, StreamKind::PrivateStream1, true, Omission::None},
        {false, 0x120, StreamKind::SubPicture, false, Omission::NotExtracted},
        {false, 0x13F, StreamKind::SubPicture, false, Omission::NotExtracted},
        {false, 0x140, StreamKind::PrivateSubstream, false, Omission::NotExtracted},
        {false, 0x187, StreamKind::Ac3, true, Omission::None},
        {false, 0x188, StreamKind::Dts, true, Omission::None},
        {false, 0x1A7, StreamKind::Lpcm, true, Omission::None},
        {false, 0x190, StreamKind::PrivateSubstream, true, Omission::None},
        {false, 0xBC, StreamKind::Other, false, Omission::NotExtracted},
        {true, 0xBD, StreamKind::PrivateStream1, true, Omission::None},
        {true, 0x1C1, StreamKind::Other, false, Omission::NotExtracted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key);
        StreamReport report;
        report.observe(packet(c.key, nullptr, -1, c.ts));
        // Only an output makes a stream count as written. The rows with written false skip this
        // call and are expected to end as NotExtracted, while the others must show no omission.
        if (c.written) report.setOutput(id(c.key, c.ts), "Out_" + tollvik::keyText(c.key), 10);
        const auto records = report.records();
        // Each case observes a single stream in a new report, so its record is the first. at()
        // throws if the report made none, where operator[] would be undefined.
        const StreamRecord& r = records.at(0);
        EXPECT_EQ(r.kind, c.kind) << tollvik::kindName(r.kind);
        EXPECT_EQ(r.omission, c.omission);
    }
}

TEST(StreamReportKinds, VideoLeftOutOnRequest) {
    StreamReport report;
    report.setVideoDisabled(true);
    report.observe(packet(0xE0));
    report.observe(packet(0xE1));
    report.observe(packet(0xC0));
    const auto records = report.records();
    // Neither video stream has an output, yet the request takes precedence over the general
    // reason, also for 0xE1, which is NotExtracted when video is on. The audio without an output
    // keeps the general reason.
    EXPECT_EQ(find(records, 0xE0).omission, Omission::VideoOff);
    EXPECT_EQ(find(records, 0xE1).omission, Omission::VideoOff);
    EXPECT_EQ(find(records, 0xC0).omission, Omission::NotExtracted);
}

// The report reads a stream's format from the bytes of its first packets put
// together, however small each packet's part is.
TEST(StreamReportFormat, FromTheFirstPacketsHeads) {
    // The ten leading bytes put the first frame away from the start of the data, so the reader has
    // to search for it. Two whole frames follow, giving 10 + 2 * 1792 = 3594 bytes.
    const Bytes ac3 = filler(10) + ac3Frame(0, 30, 7, 1, 1792) + ac3Frame(0, 30, 7, 1, 1792);
    const Bytes video = sequenceHeader({}) + sequenceExtension({}) + kGop;
    // The same 3594 bytes go in as 3594 packets of one byte, 36 of up to 100, two of up to 2000,
    // or a single one. The expected format is the same in all four runs.
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{2000}, ac3.size()}) {
        SCOPED_TRACE(piece);
        StreamReport report;
        for (std::size_t at = 0; at < ac3.size(); at += piece) {
            // This buffer is gone at the end of the iteration. Pieces of one byte can only add up
            // to a frame if the report copies what it needs during observe().
            const Bytes head(ac3.begin() + static_cast<long>(at),
                             ac3.begin() + static_cast<long>(std::min(ac3.size(), at + piece)));
            PesObservation obs = packet(0x180, &head);
            obs.payloadBytes = 2000;  // the packet is longer than the part passed
            report.observe(obs);
        }
        report.observe(packet(0xE0, &video));
        const auto records = report.records();
        const StreamRecord& r = find(records, 0x180);
        EXPECT_EQ(r.format.codec, Codec::Ac3);
        EXPECT_EQ(r.format.channels, 6);
        EXPECT_EQ(r.format.bitRate, 448000u);
        // The total follows the stated packet length and not the bytes handed over: with pieces of
        // 2000 there are two packets and 4000 bytes, although only 3594 were passed.
        EXPECT_EQ(r.payloadBytes, 2000u * r.packets);
        EXPECT_EQ(find(records, 0xE0).format.codec, Codec::Mpeg2Video);
    }
}

// A transport walk passes each PES packet's start with its PTS, then the
// payload of the transport packets that continue it.
TEST(StreamReportFormat, FromPacketsContinuedInPieces) {
    const Bytes ac3 = ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768);
    StreamReport report;
    // 170 bytes are less than one 768-byte frame, so the format cannot be settled yet and the
    // report still asks for heads.
    const Bytes first(ac3.begin(), ac3.begin() + 170);
    report.observe(packet(0xBD, &first, 9000, true));
    EXPECT_TRUE(report.wantsHead(id(0xBD, true)));
    // This is a copy at another address than the identity packet() points to. The continuations
    // must still join the same record, so streams have to be matched by what the identity holds
    // and not by its pointer.
    const StreamIdentity stream = id(0xBD, true);
    for (std::size_t at = 170; at < ac3.size(); at += 184) {
        // The 1366 bytes after the first 170 make seven pieces of 184 and a last one of 78;
        // without the minimum the last piece would be read past the end of the buffer.
        const std::size_t n = std::min<std::size_t>(184, ac3.size() - at);
        PesObservation more;
        more.stream = &stream;
        more.key = stream.key;
        // A continuation carries no PTS and starts no new packet. That is why the record shows one
        // packet and the first PTS of 9000, while the payload grows to the full 1536 bytes.
        more.continuation = true;
        more.head = &ac3[at];
        more.headBytes = n;
        more.payloadBytes = static_cast<std::uint32_t>(n);
        report.observeContinuation(more, true);
    }
    const auto records = report.records();
    const StreamRecord& r = records.at(0);
    EXPECT_EQ(r.format.codec, Codec::Ac3);
    EXPECT_EQ(r.packets, 1u);
    EXPECT_EQ(r.payloadBytes, ac3.size());
    EXPECT_EQ(r.firstPts, 9000u);
    // Once the format is known the walk need not pass heads.
    const Bytes more = ac3 + ac3;
    // Another 3072 bytes go in before the question is asked again. This packet has no PTS, which
    // leaves the first one as it was.
    report.observe(packet(0xBD, &more, -1, true));
    EXPECT_FALSE(report.wantsHead(id(0xBD, true)));
    // A new report that has met nothing can already answer for a stream, so the answer here rests
    // on the identity alone.
    StreamReport programStream;
    EXPECT_FALSE(programStream.wantsHead(id(0x120))) << "sub-picture bytes are never read";
    EXPECT_TRUE(programStream.wantsHead(id(0x180)));
}

// H.264 on the video key and AC-3 on the MPEG audio key are named as what
// they are; so is a stream whose first 64 KiB hold nothing known: unknown.
TEST(StreamReportFormat, NamesWhatTheStreamHolds) {
    StreamReport report;
    const Bytes h264 = kAud + h264Sps({}) + kPps + kIdr;
    const Bytes ac3 = ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768);
    // Twenty packets of 4096 bytes are 81920, past the 65536 bytes within which a format is looked
    // for.
    const Bytes junk = filler(4096);
    report.observe(packet(0xE0, &h264, -1, true));
    report.observe(packet(0xC0, &ac3, -1, true));
    for (int i = 0; i < 20; ++i) report.observe(packet(0xBD, &junk, -1, true));
    const auto records = report.records();
    EXPECT_EQ(find(records, 0xE0).format.codec, Codec::H264);
    EXPECT_EQ(find(records, 0xE0).format.width, 1920);
    EXPECT_EQ(find(records, 0xC0).format.codec, Codec::Ac3);
    EXPECT_EQ(find(records, 0xBD).format.codec, Codec::Unknown);
    // Giving up on the format does not stop the counting: the bytes after the first 64 KiB are
    // still in the total.
    EXPECT_EQ(find(records, 0xBD).payloadBytes, 20u * 4096);
}

TEST(StreamReportFormat, LpcmFromItsParameterBytesAndChangesCounted) {
    StreamReport report;
    // Between the first two headers the middle byte stays 0x01, and the differences in the other
    // two must not count as a change of format. The third header differs in the middle byte and
    // does count.
    const std::uint8_t stereo16[3] = {0x00, 0x01, 0x80};
    const std::uint8_t stereo16NextFrame[3] = {0x05, 0x01, 0x7F};  // frame number and dynamic range differ
    const std::uint8_t mono24[3] = {0x00, 0x80, 0x80};
    // The order is stereo, stereo, mono, stereo. The record keeps the first format, and the total
    // of one change shows that the return to that format is not counted as a second.
    for (const std::uint8_t* p : {stereo16, stereo16NextFrame, mono24, stereo16}) {
        PesObservation obs = packet(0x1A0);
        const std::uint8_t header[6] = {0x07, 0x00, 0x04, p[0], p[1], p[2]};  // frames, pointer, parameters
        // The header array lives for one iteration, so the report has to take what it wants from
        // it before observe() returns.
        obs.substreamHeader = header;
        obs.substreamHeaderBytes = sizeof header;
        report.observe(obs);
    }
    const auto records = report.records();
    const StreamRecord& r = records.at(0);
    EXPECT_EQ(r.format.codec, Codec::PcmDvd);
    EXPECT_EQ(r.format.sampleRate, 48000);
    EXPECT_EQ(r.format.bitsPerSample, 16);
    EXPECT_EQ(r.format.channels, 2);
    EXPECT_EQ(r.formatChanges, 1u);
}

// A small run written out by hand in both forms.
class SmallRun : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes video = sequenceHeader({}) + sequenceExtension({}) + kGop;
        const Bytes ac3 = ac3Frame(0, 30, 7, 1, 1792) + ac3Frame(0, 30, 7, 1, 1792);
        // Packets go in as 0xE0, 0x180, 0x120, but both forms list the streams as e0, 120, 180.
        // The output order is that of the keys and not that in which the streams were met.
        report.observe(packet(0xE0, &video, 48600));
        report.observe(packet(0x180, &ac3, 76920));
        // This stream gets no output below, so both forms must describe it as not extracted and
        // still give its delay: 66600 - 48600 = 18000 ticks, or 200 ms.
        report.observe(packet(0x120, nullptr, 66600));
        // The size of the written file is set by the caller and is separate from the payload
        // observed: the JSON shows 6199430 bytes next to a payload of 30.
        report.setOutput(id(0xE0), "Out_e0.m2v", 6199430);
        // The quotes in the name test the two forms against each other: the text prints them as
        // they are, and the JSON has to escape them.
        report.setOutput(id(0x180), "Out \"1\"_180.ac3", 3584);
        // damage() gives access to the stored counts, so both assignments reach the same record
        // and the second does not reset the first.
        report.damage(id(0x180)).pesErrors = 2;
        report.damage(id(0x180)).firstOffset = 4096;
    }
    StreamReport report;
};

// Seconds are the PTS over 90000, so 76920 gives 0.854667. The two PES errors set on 0x180 do not
// appear in this form.
TEST_F(SmallRun, TextHasOneLinePerStream) {
    EXPECT_EQ(
        report.text(),
        "Out_e0.m2v: 6199430 bytes, mpeg2video 720x576 4:3 25 fps 8000 kb/s, first PTS 48600 (0.540000 s), "
        "delay 0 ms\n"
        "stream 120 (sub-picture), not extracted: 1 packet, first PTS 66600 (0.740000 s), delay 200 ms\n"
        "Out \"1\"_180.ac3: 3584 bytes, ac3 48000 Hz 3/2+LFE (6 ch) 448 kb/s, first PTS 76920 (0.854667 s), "
        "delay 315 ms\n");
}

// The comparison is exact, so field order, line breaks and nulls are part of the format. A change
// to any of them needs this text changed with it.
TEST_F(SmallRun, JsonHasOneObjectPerStream) {
    // A stream without jumps still has an empty list and a zero count, and one without damage has
    // all its counts at zero and a null offset. These two pieces are shared by the records below.
    const std::string noJumps = "\"timeline\":[],\"timeline_jumps\":0,";
    const std::string damageNone =
        "\"damage\":{\"continuity_gaps\":0,\"transport_errors\":0,\"scrambled_packets\":0,\"pes_errors\":0,"
        "\"bytes_skipped\":0,\"first_offset\":null}";
    // The skipped stream has a null codec and leaves out the fields that depend on one, such as
    // width or sample rate, instead of writing them as null. Bit rates are in bits a second here,
    // 448000 where the text has 448 kb/s.
    EXPECT_EQ(
        report.json(),
        "{\"report_version\":3,\"streams\":[\n"
        "{\"key\":\"e0\",\"kind\":\"video\",\"file\":\"Out_e0.m2v\",\"skipped\":null,\"bytes\":6199430,"
        "\"packets\":1,\"payload_bytes\":30,\"codec\":\"mpeg2video\",\"width\":720,\"height\":576,"
        "\"display_aspect_ratio\":\"4:3\",\"frame_rate\":\"25/1\",\"bit_rate\":8000000,\"first_pts\":48600,"
        "\"delay_ms\":0,\"delay_ticks\":0,\"delay_reference\":\"e0\",\"language\":null,\"stream_number\":"
        "null,"
        "\"parts\":[{\"file\":\"Out_e0.m2v\",\"bytes\":6199430,\"first_offset\":0,\"sync_ms\":0}]," +
            noJumps + damageNone +
            "},\n"
            "{\"key\":\"120\",\"kind\":\"sub-picture\",\"file\":null,\"skipped\":\"not-extracted\","
            "\"bytes\":0,\"packets\":1,\"payload_bytes\":0,\"codec\":null,\"first_pts\":66600,"
            "\"delay_ms\":200,\"delay_ticks\":18000,\"delay_reference\":\"e0\",\"language\":null,\"stream_"
            "number\":null,\"parts\":[]," +
            noJumps + damageNone +
            "},\n"
            "{\"key\":\"180\",\"kind\":\"ac3\",\"file\":\"Out \\\"1\\\"_180.ac3\",\"skipped\":null,"
            "\"bytes\":3584,\"packets\":1,\"payload_bytes\":3584,\"codec\":\"ac3\",\"sample_rate\":48000,"
            "\"channels\":6,\"channel_layout\":\"3/2+LFE\",\"bit_rate\":448000,\"first_pts\":76920,"
            "\"delay_ms\":315,\"delay_ticks\":28320,\"delay_reference\":\"e0\",\"language\":null,\"stream_"
            "number\":null,"
            "\"parts\":[{\"file\":\"Out "
            "\\\"1\\\"_180.ac3\",\"bytes\":3584,\"first_offset\":0,\"sync_ms\":315}]," +
            noJumps +
            "\"damage\":{\"continuity_gaps\":0,\"transport_errors\":0,"
            "\"scrambled_packets\":0,\"pes_errors\":2,\"bytes_skipped\":0,\"first_offset\":4096}}\n"
            "]}\n");
}

}  // namespace

namespace {

// H.264 without VUI timing: the frame rate from the step between its
// pictures' timestamps, snapped to the usual rate a rounding clock misses.
TEST(StreamReportRates, FromTheStepsWhereTheHeadersGiveNone) {
    struct Case {
        std::vector<long long> steps;  // repeated over the packets
        int num, den;
    };
    // A rate is 90000 over the step: 3003 gives 30000/1001, and 4000 gives 22.5, kept as 45/2. In
    // the third row the six steps add up to 18000, a mean of 3000 that would read as 30 frames a
    // second; the expected 25 belongs to the step of 3600.
    const Case cases[] = {
        {{3750, 3749}, 24, 1},                              // a 90 kHz clock rounding 1/24 s
        {{3003}, 30000, 1001},                              //
        {{10800, -7200, 3600, 14400, -7200, 3600}, 25, 1},  // I P B B in decode order: steps back and over
        {{4000}, 45, 2},                                    // no usual rate: the step as it is
    };
    for (const Case& c : cases) {
        StreamReport report;
        const Bytes h264 = format_fixtures::kAud + format_fixtures::h264Sps({}) + format_fixtures::kPps +
                           format_fixtures::kIdr;
        long long pts = 900000;
        report.observe(packet(0xE0, &h264, pts));
        // Only the first packet carries bytes, so the codec comes from it and the rate from the 40
        // steps that follow. The pattern restarts when its steps run out.
        for (int i = 0; i < 40; ++i) {
            pts += c.steps[static_cast<std::size_t>(i) % c.steps.size()];
            report.observe(packet(0xE0, nullptr, pts));
        }
        const std::vector<StreamRecord> records = report.records();
        const StreamRecord& r = find(records, 0xE0);
        EXPECT_EQ(r.format.codec, tollvik::Codec::H264);
        EXPECT_EQ(r.format.frameRateNum, c.num) << c.steps.front();
        EXPECT_EQ(r.format.frameRateDen, c.den) << c.steps.front();
    }
}

// Source text for the terminal: UTF-8 passes whole; control bytes, C1
// controls and every byte of a sequence that is not UTF-8 (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF, no cut sequence) as \xNN.
TEST(StreamReportText, SourceTextIsPrintable) {
    // Both sides are std::string so that a NUL can be part of the text, which needs the explicit
    // length of 3. The literals with 2J are split because a hex escape takes in all the hex digits
    // after it, and the 2 would become part of \x9b.
    const std::pair<std::string, std::string> cases[] = {
        {"deu", "deu"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
        {"\xc3\xa6\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa6\xe2\x82\xac\xf0\x9f\x98\x80"},  // æ € 😀
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},                                        // CSI, U+009B
        {"\xc2\xa0", "\xc2\xa0"},                      // U+00A0, no control
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                    // cut at the end
        {"\xe2(x", "\\xe2(x"},                         // cut by ASCII
        {"\xff\xfe", "\\xff\\xfe"},
    };
    // Escaping goes byte by byte and resumes right after a bad one: for \xe2(x only the first byte
    // is replaced, and the bracket and letter pass unchanged.
    for (const auto& [text, shown] : cases) EXPECT_EQ(tollvik::printableText(text), shown);
}

}  // namespace

namespace {

// Constant-rate AC-3 packets of two frames, 5760 ticks each; every fifth
// packet after a 200 ms gap.
TEST(StreamReportTimeline, GapsCutPartsUpToTheLimitAndTheRestAreSaid) {
    // Two 768-byte frames at 2880 ticks each last 5760 ticks, exactly the step between packets, so
    // the added 18000 ticks are the only jumps.
    const Bytes frames = ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768);
    StreamReport report;
    report.setPartsAtGaps(true);
    std::uint64_t pts = 9000;
    int partsAsked = 0;
    for (int i = 0; i < 400; ++i) {
        PesObservation obs = packet(0x180, &frames, static_cast<long long>(pts));
        // packet() sets only the PTS, so the decoding time is filled in here with the same value.
        obs.dts = obs.pts;
        obs.offset = static_cast<std::uint64_t>(i) * 2048;
        obs.written = true;
        report.observe(obs);
        // observe() answers through the observation itself: partAt of zero or more is the byte of
        // this packet at which a new part should start, and a negative value asks for none.
        if (obs.partAt >= 0) {
            EXPECT_EQ(obs.partAt, 0) << "audio goes on in its next part from the packet after the gap";
            EXPECT_EQ(i % 5, 0);
            ++partsAsked;
        }
        // The pause is added after packets 4, 9, 14 and so on, so it shows at the next packet,
        // whose index is a multiple of five.
        pts += 5760U + (i % 5 == 4 ? 18000U : 0U);
    }
    const StreamRecord r = report.records().at(0);
    // The first part needs no request, so 64 parts mean 63 requests.
    EXPECT_EQ(partsAsked, static_cast<int>(StreamReport::kMaxParts) - 1);
    EXPECT_EQ(r.timelineJumps, 79u);
    // Pauses before packets 5, 10 up to 395 make 79 jumps. With 63 of them used for new parts, 16
    // remain, the number the text gives as well.
    EXPECT_EQ(r.gapsNotParted, 79u - (StreamReport::kMaxParts - 1));
    ASSERT_FALSE(r.timeline.empty());
    EXPECT_EQ(r.timeline.front().kind, tollvik::JumpKind::Gap);
    EXPECT_EQ(r.timeline.front().jumpTicks, 18000);
    EXPECT_EQ(r.timeline.front().offset, 5u * 2048);
    const std::string text = report.text();
    EXPECT_NE(text.find("timeline:\nstream 180: 0.200 s missing after 0:00:00."), std::string::npos) << text;
    // Of the 79 jumps the text form lists ten and sums up the other 69 in one line, so a badly
    // broken stream does not flood the terminal.
    EXPECT_NE(text.find("stream 180: 69 more jumps of its timestamps (in the JSON report)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("stream 180: 16 more gaps after its 64 parts, joined end to end\n"),
              std::string::npos)
        << text;
}

}  // namespace
