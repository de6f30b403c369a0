// Feeds arbitrary files to the MCAP recovery (kinlume-stream --recover-mcap)
// and checks what it makes of them: its heap, counted by the sanitizer's
// allocation hooks (every malloc, zstd's own included), stays within a few
// times the input and its largest real chunk, whatever lengths and sizes
// the file claims; and whatever it writes is a complete MCAP file that
// recovers again to the same messages.
//
// The seeds are kinlume-stream recordings of a small simulated scene, with
// zstd and without, and one cut short as a killed recording is.
#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "tools/formats/mcap/McapRecover.h"
#include "tools/formats/mcap/Zstd.h"

namespace {

using kinlume::test::Require;

// The heap of the fuzzing thread while a recovery runs.
thread_local bool t_Counting = false;
thread_local long long t_Live = 0, t_Peak = 0;

void OnMalloc(const volatile void*, size_t size) {
    if (!t_Counting) return;
    t_Live += static_cast<long long>(size);
    t_Peak = std::max(t_Peak, t_Live);
}

void OnFree(const volatile void* block) {
    if (t_Counting && block) t_Live -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

std::string g_Folder;

// zstd allocates the window a frame asks for, up to this.
constexpr long long kZstdWindow = 1LL << kinlume::mcap::kZstdWindowLogMax;

uint64_t Le(std::string_view bytes, size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return v;
}

// What a zstd stream really decompresses to, counted in a small buffer and
// at most to `limit` bytes.
uint64_t ZstdBytes(std::string_view data, uint64_t limit) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kinlume::mcap::kZstdWindowLogMax);
    static char scratch[128 * 1024];
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    uint64_t total = 0;
    while (total <= limit) {
        ZSTD_outBuffer out{scratch, sizeof scratch, 0};
        const size_t before = in.pos;
        const size_t result = ZSTD_decompressStream(context, &out, &in);
        total += out.pos;
        if (ZSTD_isError(result) || (result == 0 && in.pos == in.size) || (out.pos == 0 && in.pos == before)) break;
    }
    ZSTD_freeDCtx(context);
    return total;
}

// The largest chunk of the file's data section, in bytes it really holds:
// its records, or what they really decompress to.
uint64_t LargestRealChunk(std::string_view file) {
    uint64_t largest = 0;
    for (size_t at = 8; at + 9 <= file.size();) {
        const uint64_t length = Le(file, at + 1, 8);
        if (length > file.size() - at - 9) break;
        std::string_view content = file.substr(at + 9, length);
        // A chunk: start, end, uncompressed size, CRC, compression, records.
        if (file[at] == 0x06 && content.size() >= 32) {
            const uint64_t nameSize = Le(content, 28, 4);
            if (40 + nameSize <= content.size()) {
                const std::string_view compression = content.substr(32, nameSize);
                const uint64_t recordsSize = std::min<uint64_t>(Le(content, 32 + nameSize, 8), content.size() - 40 - nameSize);
                const std::string_view records = content.substr(40 + nameSize, recordsSize);
                largest = std::max(largest, compression == "zstd" ? ZstdBytes(records, kinlume::mcap::kMaxChunkBytes) : records.size());
            }
        }
        at += 9 + length;
    }
    return largest;
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_Folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-mcap-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr);
    g_Folder = pattern;
    std::atexit(RemoveFolder);
    Require(__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = g_Folder + "/in.mcap", out = g_Folder + "/out.mcap", again = g_Folder + "/again.mcap";
    std::FILE* file = std::fopen(in.c_str(), "wb");
    Require(file && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const long long bound = 5 * static_cast<long long>(size + LargestRealChunk(bytes)) + kZstdWindow + (4 << 20);

    kinlume::mcap::RecoverReport report;
    std::string error;
    t_Live = t_Peak = 0;
    t_Counting = true;
    const bool recovered = kinlume::mcap::Recover(in, out, report, error);
    t_Counting = false;
    if (t_Peak > bound) {
        std::fprintf(stderr, "a recovery of %zu bytes held %lld bytes at once, more than %lld\n", size, t_Peak, bound);
        Require(false);
    }
    if (recovered) {
        // What was written is whole: read again, it ends properly with the same messages.
        kinlume::mcap::RecoverReport second;
        Require(kinlume::mcap::Recover(out, again, second, error));
        Require(second.complete && second.messages == report.messages);
    } else {
        // Nothing is made of a file with nothing to recover.
        Require(!error.empty());
        if (error.find("no MCAP records found") != std::string::npos) Require(!std::filesystem::exists(out));
    }
    std::remove(out.c_str());
    std::remove(again.c_str());
    return 0;
}
