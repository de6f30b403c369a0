#include "tools/formats/mcap/Zstd.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace kinlume::mcap {

bool ZstdAvailable() { return true; }

bool ZstdCompress(const std::string& in, std::string& out, std::string& error) {
    out.resize(ZSTD_compressBound(in.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(size)) {
        error = std::string("zstd compression failed: ") + ZSTD_getErrorName(size);
        return false;
    }
    out.resize(size);
    return true;
}

bool ZstdDecompress(std::string_view in, size_t size, std::string& out, std::string& error) {
    out.clear();
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
        error = "zstd cannot start";
        return false;
    }
    // Streamed rather than decompressed at once into `size` bytes: the output
    // grows, doubling, only as the frames give bytes, and one byte past
    // `size` shows data that gives more than it should.
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    size_t produced = 0;
    while (true) {
        if (produced == out.size()) {
            if (out.size() > size) break;
            out.resize(std::min(size + 1, std::max(2 * out.size(), ZSTD_DStreamOutSize())));
        }
        ZSTD_outBuffer output{out.data(), out.size(), produced};
        const size_t consumed = input.pos;
        const size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result)) {
            out.clear();
            error = ZSTD_getErrorName(result);
            return false;
        }
        const bool stalled = input.pos == consumed && output.pos == produced && output.pos < output.size;
        produced = output.pos;
        if (result == 0 && input.pos == input.size) break;  // the last frame is whole
        if (stalled) {
            out.clear();
            error = "the data ends inside a frame";
            return false;
        }
    }
    out.resize(produced);
    if (produced != size) {
        error = produced > size ? "it gives more than " + std::to_string(size) + " bytes"
                                : "it gives " + std::to_string(produced) + " bytes, not " + std::to_string(size);
        out.clear();
        return false;
    }
    return true;
}

}  // namespace kinlume::mcap
