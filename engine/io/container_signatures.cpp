/*
 * Recognises common file formats by fixed bytes in the head of a source. knownContainerAt() walks
 * the table from the top and returns the index of the first row that holds() accepts, which is
 * also its index in containerSignatures(). Order therefore matters where rows share bytes: the
 * narrower row has to stand above the wider one, as WebM does above Matroska and "ftypqt  " above
 * "ftyp".
 */
#include "io/container_signatures.h"

#include <algorithm>
#include <cstring>

namespace tollvik {

namespace {

using namespace std::string_view_literals;

// Shared by the ISO 9660 and UDF rows; the other rows leave this text empty.
constexpr const char* kDiscImage = ": mount it, or give its VIDEO_TS folder";

// Magic bytes as their file formats define them. RIFF holds a Video CD's
// MPEG too (form type "CDXA"), so only the RIFF forms named here count.
constexpr ContainerSignature kSignatures[] = {
    {0, "\x1A\x45\xDF\xA3"sv, "\x42\x82\x84webm"sv, "webm", "a WebM file", ""},
    {0, "\x1A\x45\xDF\xA3"sv, {}, "matroska", "a Matroska file", ""},
    {4, "ftypqt  "sv, {}, "quicktime", "a QuickTime file", ""},
    {4, "ftyp"sv, {}, "mp4", "an MP4 file", ""},
    {4, "moov"sv, {}, "quicktime", "a QuickTime file", ""},
    {4, "mdat"sv, {}, "quicktime", "a QuickTime file", ""},
    {4, "wide"sv, {}, "quicktime", "a QuickTime file", ""},
    {0, "RIFF"sv, "AVI "sv, "avi", "an AVI file", ""},
    {0, "RIFF"sv, "WAVE"sv, "wav", "a WAV file", ""},
    {0, "RIFF"sv, "WEBP"sv, "webp", "a WebP image", ""},
    {0, "OggS"sv, {}, "ogg", "an Ogg file", ""},
    {0, "FLV\x01"sv, {}, "flv", "an FLV file", ""},
    {0,
     "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv,
     {},
     "asf",
     "an ASF (Windows Media) file",
     ""},
    {0x8001, "CD001"sv, {}, "iso9660", "an ISO 9660 disc image", kDiscImage},
    {0x8001, "BEA01"sv, {}, "udf", "a UDF disc image", kDiscImage},
    {0, "DVDVIDEO-VTS"sv, {}, "dvd-ifo", "a DVD information file", ""},
    {0, "DVDVIDEO-VMG"sv, {}, "dvd-ifo", "a DVD information file", ""},
    {0, "\x00\x00\x01\xB3"sv, {}, "mpeg-video", "an MPEG video elementary stream already", ""},
    {0, "\x0B\x77"sv, {}, "ac3", "an AC-3 elementary stream already", ""},
    {0, "\x7F\xFE\x80\x01"sv, {}, "dts", "a DTS elementary stream already", ""},
    {0, "\x89PNG\r\n\x1A\n"sv, {}, "png", "a PNG image", ""},
    {0, "\xFF\xD8\xFF"sv, {}, "jpeg", "a JPEG image", ""},
    {0, "GIF87a"sv, {}, "gif", "a GIF image", ""},
    {0, "GIF89a"sv, {}, "gif", "a GIF image", ""},
    {0, "II*\x00"sv, {}, "tiff", "a TIFF image", ""},
    {0, "MM\x00*"sv, {}, "tiff", "a TIFF image", ""},
    {0, "%PDF-"sv, {}, "pdf", "a PDF document", ""},
    {0, "PK\x03\x04"sv, {}, "zip", "a ZIP archive", ""},
    {0, "PK\x05\x06"sv, {}, "zip", "a ZIP archive", ""},
    {0, "\x1F\x8B"sv, {}, "gzip", "a gzip archive", ""},
    {0, "BZh"sv, {}, "bzip2", "a bzip2 archive", ""},
    {0, "\xFD\x37zXZ\x00"sv, {}, "xz", "an xz archive", ""},
    {0, "7z\xBC\xAF\x27\x1C"sv, {}, "7z", "a 7-Zip archive", ""},
    {0, "Rar!\x1A\x07"sv, {}, "rar", "a RAR archive", ""},
    {0, "\x28\xB5\x2F\xFD"sv, {}, "zstd", "a Zstandard archive", ""},
    {257, "ustar"sv, {}, "tar", "a tar archive", ""},
};

bool holds(const ContainerSignature& signature, std::span<const std::uint8_t> head) {
    // The table's sv suffix makes the length count zero bytes too: "II*\x00" compares four bytes,
    // where a plain C string would end after three.
    const std::string_view magic = signature.magic;
    // A head too short to reach the magic is a mismatch, not an error. The rows at 0x8001 need
    // 32769 + 5 = 32774 bytes, so a shorter head never matches a disc image.
    if (head.size() < signature.offset + magic.size()) return false;
    if (std::memcmp(head.data() + signature.offset, magic.data(), magic.size()) != 0) return false;
    // The second text may stand anywhere in the first kContainerProbeBytes, not at a fixed place.
    // A RIFF head without "AVI ", "WAVE" or "WEBP" in that range matches none of the RIFF rows.
    if (signature.within.empty()) return true;
    const auto* const begin = reinterpret_cast<const char*>(head.data());
    const std::string_view probe(begin, std::min(head.size(), kContainerProbeBytes));
    return probe.find(signature.within) != std::string_view::npos;
}

}  // namespace

std::span<const ContainerSignature> containerSignatures() { return kSignatures; }

int knownContainerAt(std::span<const std::uint8_t> head) {
    for (std::size_t i = 0; i < std::size(kSignatures); ++i)
        if (holds(kSignatures[i], head)) return static_cast<int>(i);
    return -1;
}

}  // namespace tollvik
