// The receiver programs of the external kinds, each started once and driven
// over a pipe, one line each way: bench/e2e/python_receiver.py for the
// Python package and CSharpReceiver.exe (under mono) for the C# package.
//
//   -> open <mode> <unicast 0|1> <command port> <data port> <frames>   <- ok
//   -> measure <expected frames>                                       <- go
//      (the stream is sent)                     <- done <frames> <cpu ns> <allocations> <managed bytes>
//                                               <- lat <sequence> <latency ns> ...
//   -> close                                                           <- ok
//
// A measurement ends once the expected frames arrived, or 50 ms after the
// last frame when some were lost; its CPU is the receiver process's own.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/e2e/E2eTypes.h"

namespace kinlume::bench {

class HelperProcess {
public:
    // Starts `argv` with pipes on its standard input and output; null when
    // it cannot be started.
    static std::unique_ptr<HelperProcess> Start(const std::vector<std::string>& argv);
    ~HelperProcess();  // closes its input (it then exits) and waits for it

    // Sends `line`, then reads the reply line.
    bool Ask(const std::string& line, std::string& reply, int timeoutMs);
    bool Read(std::string& line, int timeoutMs);

private:
    HelperProcess() = default;
    pid_t m_Pid = -1;
    int m_To = -1;
    int m_From = -1;
    std::string m_Buffer;
};

class Helpers {
public:
    // The programs' command lines (split at spaces) from KINLUME_E2E_PYTHON
    // and KINLUME_E2E_CSHARP, as scripts/bench.sh sets them.
    Helpers();
    // The program that runs `kind`, started on first use; null when no
    // command was given or it did not start (the reason is printed once).
    HelperProcess* For(ReceiverKind kind);

private:
    std::map<std::string, std::vector<std::string>> m_Commands;  // by variable
    std::map<std::string, std::unique_ptr<HelperProcess>> m_Running;
    std::map<std::string, bool> m_Failed;
};

}  // namespace kinlume::bench
