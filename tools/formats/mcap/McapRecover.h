// Rewrites an MCAP file that has no summary (its writer was killed) into a
// complete one: the input is read from the start as a streaming reader reads
// it, every complete record is kept, and the output gets its chunk and
// message indexes, statistics and footer anew. Reading stops at the first
// record that is cut short or does not check out (a chunk whose CRC or
// decompression fails); what came before it is kept, a chunk whole or not
// at all.
//
// The input is not trusted: a record is held in memory only as far as the
// file really holds its bytes (a chunk only once its fields add up to its
// length), a zstd chunk grows only as it really decompresses and at most to
// 64 MiB, so a recovery holds a few times its largest chunk at most.
#pragma once

#include <cstdint>
#include <string>

namespace kinlume::mcap {

// The most a compressed chunk may decompress to: many times the chunks that
// writers make (a few MiB), and what bounds the memory of a recovery when a
// small chunk claims to hold a lot (a zstd bomb).
inline constexpr uint64_t kMaxChunkBytes = uint64_t{64} << 20;

struct RecoverReport {
    uint64_t messages = 0;
    uint64_t chunks = 0;        // input chunks kept
    bool complete = false;      // the input reached its data end or footer
    uint64_t stoppedAt = 0;     // byte offset of the first record not kept
    std::string stopReason;     // why reading stopped there, when not complete
};

// False with `error` when the input is not an MCAP file, holds no record
// that checks out ("no MCAP records found": then no output is made), or the
// output cannot be written. The caller makes sure that `output` is not the
// input.
bool Recover(const std::string& input, const std::string& output, RecoverReport& report, std::string& error);

}  // namespace kinlume::mcap
