// The parallel PNG encoder: rows unfiltered, pieces of rows deflated at zlib's fastest level on
// all threads, each primed with the 32 KiB before it and ended by a sync flush, so that the
// pieces join into the one zlib stream PNG wants (as pigz does).
#include "output/png_encode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

#include "output/view_chunk.h"
#include "render/worker_pool.h"

namespace {

constexpr size_t kWindow = 32768;            // deflate's window: the most a piece can refer back
constexpr size_t kPieceBytes = size_t{256} << 10;  // raw bytes a piece; many pieces keep all threads busy

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    putBigEndian(out, static_cast<uint32_t>(size));
    const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
    out.insert(out.end(), t, t + 4);
    if (size) out.insert(out.end(), data, data + size);
    uLong crc = crc32(0, t, 4);
    // Not with a null pointer: zlib then returns the initial value instead.
    if (size) crc = crc32(crc, data, static_cast<uInt>(size));
    putBigEndian(out, static_cast<uint32_t>(crc));
}

// zlib's memory for one piece, from a block the calling thread took beforehand: a worker
// thread that calls malloc gets an arena of its own, 64 MiB of address space each, which an
// address-space limit does not forgive.
struct Slab {
    uint8_t* base;
    size_t size;
    size_t used;
};

voidpf slabAlloc(voidpf opaque, uInt items, uInt size) {
    auto* slab = static_cast<Slab*>(opaque);
    size_t bytes = (static_cast<size_t>(items) * size + 15) & ~size_t{15};
    if (bytes > slab->size - slab->used) return Z_NULL;
    void* p = slab->base + slab->used;
    slab->used += bytes;
    return p;
}

void slabFree(voidpf, voidpf) {}

// deflate at level 1 takes about 270 KiB (window, hash chains, pending buffer, state).
constexpr size_t kSlabBytes = size_t{512} << 10;

// Raw deflate of one piece into out (room for compressBound of the piece and a few bytes);
// returns the bytes written, or 0 on failure. Z_SYNC_FLUSH ends the piece on a byte boundary
// without ending the stream; Z_FINISH ends the stream.
size_t deflatePiece(Slab& slab, const uint8_t* dict, size_t dictSize, const uint8_t* in, size_t size, int flush,
                    uint8_t* out, size_t room) {
    slab.used = 0;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = slabAlloc;
    z.zfree = slabFree;
    z.opaque = &slab;
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    bool ok = dictSize == 0 || deflateSetDictionary(&z, dict, static_cast<uInt>(dictSize)) == Z_OK;
    if (ok) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        int r = deflate(&z, flush);
        ok = (flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
    }
    size_t written = room - z.avail_out;
    deflateEnd(&z);
    return ok ? written : 0;
}

// Room for one piece's deflated bytes: compressBound covers a finished stream, the flush
// marker needs a few bytes more.
size_t roomFor(size_t size) { return compressBound(static_cast<uLong>(size)) + 16; }

}  // namespace

void beginPng(PngEncoder& enc, const ViewRecord& view, int32_t threads, std::vector<uint8_t>& out) {
    enc = PngEncoder{};
    enc.width = view.width;
    enc.height = view.height;
    enc.threads = threads;
    enc.adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    putBigEndian(ihdr, static_cast<uint32_t>(view.width));
    putBigEndian(ihdr, static_cast<uint32_t>(view.height));
    // 8 bits, RGB, deflate, adaptive filtering (the rows say None), no interlace.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    putChunk(out, "IHDR", ihdr.data(), ihdr.size());
    std::vector<uint8_t> text = pngTextChunk(kViewChunkKeyword, formatViewText(view));
    out.insert(out.end(), text.begin(), text.end());
    // The zlib stream's header, in an IDAT of its own (a decoder joins them): a 32 KiB window,
    // the fastest level.
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    putChunk(out, "IDAT", kZlibHeader, 2);
}

bool addPngRows(PngEncoder& enc, const FrameBuffer& band, int32_t rows, std::vector<uint8_t>& out) {
    if (rows <= 0) return true;
    try {
        const size_t rowBytes = 1 + 3 * static_cast<size_t>(enc.width);
        // The last window of the band before, then this band's rows as PNG wants them: filter
        // type 0 (None), then red, green, blue. On these pictures at this level, None gave
        // smaller files than Sub, Up, Paeth or the adaptive choice, and costs nothing.
        const size_t lead = enc.history.size();
        std::vector<uint8_t> raw(lead + rowBytes * rows);
        std::copy(enc.history.begin(), enc.history.end(), raw.begin());
        ScopedPoolThreads cap(enc.threads);
        parallelRows(0, rows, [&](int32_t y, int32_t) -> uint64_t {
            const uint8_t* src = frameRow(band, y);
            uint8_t* dst = raw.data() + lead + rowBytes * y;
            dst[0] = 0;
            for (int32_t x = 0; x < enc.width; ++x) {
                dst[1 + 3 * x] = src[3 * x + 2];
                dst[2 + 3 * x] = src[3 * x + 1];
                dst[3 + 3 * x] = src[3 * x];
            }
            return 0;
        });
        // Pieces of whole rows, each primed with the window before it.
        const size_t total = rowBytes * rows;
        const size_t piece = std::max<size_t>(1, kPieceBytes / rowBytes) * rowBytes;
        const size_t count = (total + piece - 1) / piece;
        const size_t room = roomFor(piece);
        std::vector<uint8_t> packed(room * count);
        std::vector<size_t> sizes(count);
        std::vector<uint32_t> sums(count);
        std::vector<uint8_t> slabMemory(kSlabBytes * static_cast<size_t>(poolSlots()));
        uint64_t failed = parallelRows(0, static_cast<int32_t>(count), [&](int32_t p, int32_t slot) -> uint64_t {
            Slab slab{slabMemory.data() + kSlabBytes * slot, kSlabBytes, 0};
            const size_t start = lead + p * piece;
            const size_t size = std::min(piece, raw.size() - start);
            const size_t dict = std::min(start, kWindow);
            sizes[p] = deflatePiece(slab, raw.data() + start - dict, dict, raw.data() + start, size, Z_SYNC_FLUSH,
                                    packed.data() + room * p, room);
            sums[p] = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), raw.data() + start, static_cast<uInt>(size)));
            return sizes[p] == 0;
        });
        if (failed) return false;
        for (size_t p = 0; p < count; ++p) {
            const size_t size = std::min(piece, total - p * piece);
            enc.adler = static_cast<uint32_t>(adler32_combine(enc.adler, sums[p], static_cast<z_off_t>(size)));
            putChunk(out, "IDAT", packed.data() + room * p, sizes[p]);
        }
        // The last window, for the next band's first piece.
        const size_t keep = std::min(raw.size(), kWindow);
        enc.history.assign(raw.end() - keep, raw.end());
        enc.rowsDone += rows;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool finishPng(PngEncoder& enc, std::vector<uint8_t>& out) {
    if (enc.rowsDone != enc.height) return false;
    try {
        // The final, empty block, then the checksum of every raw byte.
        std::vector<uint8_t> slabMemory(kSlabBytes);
        Slab slab{slabMemory.data(), kSlabBytes, 0};
        std::vector<uint8_t> last(roomFor(0));
        size_t size = deflatePiece(slab, nullptr, 0, nullptr, 0, Z_FINISH, last.data(), last.size());
        if (size == 0) return false;
        last.resize(size);
        putBigEndian(last, enc.adler);
        putChunk(out, "IDAT", last.data(), last.size());
        putChunk(out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<uint8_t> encodePngFast(const FrameBuffer& fb, const ViewRecord& view, int32_t threads) {
    std::vector<uint8_t> out;
    try {
        PngEncoder enc;
        beginPng(enc, view, threads, out);
        if (!addPngRows(enc, fb, view.height, out) || !finishPng(enc, out)) out.clear();
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}
