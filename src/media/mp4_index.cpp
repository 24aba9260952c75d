/*
 * Counts a video track's frames by walking nested boxes and never reading the media data.
 * indexed_video_frames steps over the top-level headers on disk, loads the one "moov" box into
 * memory, and descends through trak, mdia, minf and stbl with boxes_in, child and inside.
 * samples_inside then places each sample by its chunk and counts those that fit in the file.
 * Lengths and counts are checked against the bytes available before they are used, and a
 * contradiction gives nothing, not a partial count.
 */
#include "media/mp4_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace qrv::media {
namespace {

// An index larger than this is not one of ours (a day of 60 fps video needs about 20 MB).
constexpr std::uint64_t kMostIndexBytes = 256u << 20;

// Box fields are big-endian. The caller must have checked that four bytes are there.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// pread may return fewer bytes than asked, so the loop goes on until the buffer is full. An error
// or the end of the file fails the whole read.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A box inside a buffer: its type and its contents (after the header).
struct Box {
    // Both the type and the contents point into the caller's buffer, which must outlive the box.
    std::string_view type;
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
};

// The boxes of `data`, or nothing when one of them does not fit.
std::optional<std::vector<Box>> boxes_in(const unsigned char* data, std::uint64_t size) {
    std::vector<Box> boxes;
    std::uint64_t at = 0;
    while (at < size) {
        // One to seven bytes left over cannot hold a header, so the entire list is rejected.
        if (size - at < 8) return std::nullopt;
        std::uint64_t length = be32(data + at);
        std::uint64_t header = 8;
        // A length of 1 means that the real length follows as 64 bits, making the header 16 bytes;
        // 0 means that the box runs to the end of its parent.
        if (length == 1) {
            if (size - at < 16) return std::nullopt;
            length = be64(data + at + 8);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        // A length below the header size would make the contents' size wrap and could stop the
        // loop from advancing. Comparing with size - at avoids the overflow that at + length could
        // have.
        if (length < header || length > size - at) return std::nullopt;
        boxes.push_back({std::string_view(reinterpret_cast<const char*>(data + at + 4), 4), data + at + header,
                         length - header});
        at += length;
    }
    return boxes;
}

// Gives the first box of that type. The pointer goes into the vector, so it is valid only while
// the vector lives unchanged.
const Box* child(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& b : boxes) {
        if (b.type == type) return &b;
    }
    return nullptr;
}

// The boxes inside the child `type` of `boxes`; nothing when it is missing or broken.
std::optional<std::vector<Box>> inside(const std::vector<Box>& boxes, std::string_view type) {
    const Box* box = child(boxes, type);
    if (!box) return std::nullopt;
    return boxes_in(box->data, box->size);
}

// The samples of one track's sample table that lie inside a file of `file_size` bytes.
std::optional<std::uint64_t> samples_inside(const std::vector<Box>& stbl, std::uint64_t file_size) {
    const Box* stsz = child(stbl, "stsz");
    const Box* stsc = child(stbl, "stsc");
    const Box* stco = child(stbl, "stco");
    const Box* co64 = child(stbl, "co64");
    // Chunk offsets come in 32 bits (stco) or 64 bits (co64); a table with both or neither is
    // ambiguous and refused.
    if (!stsz || !stsc || (stco == nullptr) == (co64 == nullptr) || stsz->size < 12 || stsc->size < 8) {
        return std::nullopt;
    }
    const std::uint32_t fixed_size = be32(stsz->data + 4);
    const std::uint64_t sample_count = be32(stsz->data + 8);
    // A nonzero fixed size applies to every sample and no size list follows, so only the zero case
    // needs four bytes per sample. The counts are 32-bit values held in 64 bits, so these products
    // cannot wrap.
    if (fixed_size == 0 && stsz->size < 12 + 4 * sample_count) return std::nullopt;
    const Box& offsets = stco ? *stco : *co64;
    const std::uint64_t offset_bytes = stco ? 4 : 8;
    if (offsets.size < 8) return std::nullopt;
    const std::uint64_t chunk_count = be32(offsets.data + 4);
    if (offsets.size < 8 + offset_bytes * chunk_count) return std::nullopt;
    const std::uint64_t runs = be32(stsc->data + 4);
    if (stsc->size < 8 + 12 * runs) return std::nullopt;

    std::uint64_t sample = 0, inside_file = 0;
    for (std::uint64_t run = 0; run < runs; ++run) {
        const unsigned char* entry = stsc->data + 8 + 12 * run;
        const std::uint64_t first = be32(entry), per_chunk = be32(entry + 4);
        // A run lasts until the next run's first chunk, the last one through the final chunk. With
        // 10 chunks and runs starting at 1 and 4, the first covers chunks 1 to 3 and the second 4
        // to 10.
        const std::uint64_t end = run + 1 < runs ? be32(entry + 12) : chunk_count + 1;
        // Chunks are numbered from 1. Each run must cover at least one chunk and stay within the
        // offset table, which keeps the read below in bounds.
        if (first == 0 || end <= first || end > chunk_count + 1) return std::nullopt;
        for (std::uint64_t chunk = first; chunk < end; ++chunk) {
            const unsigned char* at = offsets.data + 8 + offset_bytes * (chunk - 1);
            std::uint64_t offset = stco ? be32(at) : be64(at);
            for (std::uint64_t i = 0; i < per_chunk; ++i, ++sample) {
                // This also bounds the loop: a huge per_chunk ends here once the listed samples
                // are used up.
                if (sample >= sample_count) return std::nullopt;  // more samples placed than listed
                const std::uint64_t bytes = fixed_size != 0 ? fixed_size : be32(stsz->data + 12 + 4 * sample);
                // The subtraction is made only when offset is within the file, so it cannot wrap.
                // A 1000-byte sample at offset 5000 of a 5500-byte file is not counted.
                if (offset <= file_size && bytes <= file_size - offset) ++inside_file;
                // Samples of a chunk lie back to back, so the next begins where this one ends,
                // even if this one was not counted.
                offset += bytes;
            }
        }
    }
    // A listed sample placed in no chunk has no bytes in the file.
    return inside_file;
}

}  // namespace

std::optional<std::uint64_t> indexed_video_frames(int fd) {
    // The size bounds every later check, so only a regular file, where st_size is the content's
    // length, is accepted.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    // The top-level boxes, read header by header: the media data between them is never read.
    std::uint64_t at = 0, moov_at = 0, moov_size = 0;
    bool first = true;
    while (at < file_size) {
        unsigned char header[16];
        if (file_size - at < 8 || !read_at(fd, at, header, 8)) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (first && type != "ftyp") return std::nullopt;  // no file of these muxers
        first = false;
        std::uint64_t length = be32(header), header_size = 8;
        if (length == 1) {
            if (file_size - at < 16 || !read_at(fd, at + 8, header + 8, 8)) return std::nullopt;
            length = be64(header + 8);
            header_size = 16;
        } else if (length == 0) {
            length = file_size - at;
        }
        if (length < header_size || length > file_size - at) return std::nullopt;
        // Fragments keep samples outside the main index, so its count would be too low. A second
        // moov leaves open which one holds.
        if (type == "moof" || type == "mfra" || (type == "moov" && moov_size != 0)) return std::nullopt;
        if (type == "moov") {
            moov_at = at + header_size;
            moov_size = length - header_size;
            // Checked before the buffer is allocated. Refusing an empty moov also lets a moov_size
            // of 0 mean "none seen yet".
            if (moov_size == 0 || moov_size > kMostIndexBytes) return std::nullopt;
        }
        at += length;
    }
    if (moov_size == 0) return std::nullopt;
    std::vector<unsigned char> moov(moov_size);
    if (!read_at(fd, moov_at, moov.data(), moov.size())) return std::nullopt;
    const auto tracks = boxes_in(moov.data(), moov.size());
    // mvex announces fragments even when no moof has been written yet.
    if (!tracks || child(*tracks, "mvex")) return std::nullopt;
    for (const Box& trak : *tracks) {
        if (trak.type != "trak") continue;
        const auto trak_boxes = boxes_in(trak.data, trak.size);
        if (!trak_boxes) return std::nullopt;
        const auto mdia = inside(*trak_boxes, "mdia");
        if (!mdia) return std::nullopt;
        const Box* hdlr = child(*mdia, "hdlr");
        // The handler type occupies bytes 8 to 11 of the contents, hence the minimum of 12.
        if (!hdlr || hdlr->size < 12) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(hdlr->data + 8), 4) != "vide") continue;
        const auto minf = inside(*mdia, "minf");
        if (!minf) return std::nullopt;
        const auto stbl = inside(*minf, "stbl");
        if (!stbl) return std::nullopt;
        // The first video track decides: if its table is unusable, later tracks are not tried.
        return samples_inside(*stbl, file_size);
    }
    return std::nullopt;
}

}  // namespace qrv::media
