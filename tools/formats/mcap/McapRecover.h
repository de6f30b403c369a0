// Rewrites an MCAP file that has no summary (its writer was killed) into a
// complete one: the input is read from the start as a streaming reader reads
// it, every complete record is kept, and the output gets its chunk and
// message indexes, statistics and footer anew. Reading stops at the first
// record that is cut short or does not check out (a chunk whose CRC or
// decompression fails); what came before it is kept.
#pragma once

#include <cstdint>
#include <string>

namespace kinlume::mcap {

struct RecoverReport {
    uint64_t messages = 0;
    uint64_t chunks = 0;        // input chunks kept
    bool complete = false;      // the input reached its data end or footer
    uint64_t stoppedAt = 0;     // byte offset of the first record not kept
    std::string stopReason;     // why reading stopped there, when not complete
};

// False with `error` when the input is not an MCAP file or the output cannot
// be written.
bool Recover(const std::string& input, const std::string& output, RecoverReport& report, std::string& error);

}  // namespace kinlume::mcap
