#include "bench/e2e/Helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace kinlume::bench {

std::unique_ptr<HelperProcess> HelperProcess::Start(const std::vector<std::string>& argv) {
    if (argv.empty()) return nullptr;
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    if (result != 0) {
        close(to[1]);
        close(from[0]);
        return nullptr;
    }
    std::unique_ptr<HelperProcess> helper(new HelperProcess);
    helper->m_Pid = pid;
    helper->m_To = to[1];
    helper->m_From = from[0];
    return helper;
}

HelperProcess::~HelperProcess() {
    if (m_To >= 0) close(m_To);
    if (m_From >= 0) close(m_From);
    if (m_Pid > 0) {
        // It exits at the end of its input; one that hangs is ended.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) return;
            usleep(20000);
        }
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
}

bool HelperProcess::Ask(const std::string& line, std::string& reply, int timeoutMs) {
    const std::string out = line + "\n";
    if (write(m_To, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
    return Read(reply, timeoutMs);
}

bool HelperProcess::Read(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_Buffer.find('\n');
        if (end != std::string::npos) {
            line = m_Buffer.substr(0, end);
            m_Buffer.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{m_From, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        const ssize_t got = read(m_From, chunk, sizeof chunk);
        if (got <= 0) return false;
        m_Buffer.append(chunk, static_cast<size_t>(got));
    }
}

namespace {

const char* VariableFor(ReceiverKind kind) {
    return kind == ReceiverKind::PythonCallback || kind == ReceiverKind::PythonIterator ? "KINLUME_E2E_PYTHON"
                                                                                        : "KINLUME_E2E_CSHARP";
}

}  // namespace

Helpers::Helpers() {
    for (const char* variable : {"KINLUME_E2E_PYTHON", "KINLUME_E2E_CSHARP"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr) continue;
        std::istringstream words(value);
        std::vector<std::string> argv;
        for (std::string word; words >> word;) argv.push_back(word);
        if (!argv.empty()) m_Commands[variable] = argv;
    }
}

HelperProcess* Helpers::For(ReceiverKind kind) {
    const std::string variable = VariableFor(kind);
    const auto running = m_Running.find(variable);
    if (running != m_Running.end()) return running->second.get();
    if (m_Failed[variable]) return nullptr;
    m_Failed[variable] = true;
    const auto command = m_Commands.find(variable);
    if (command == m_Commands.end()) {
        std::fprintf(stderr, "e2e_bench: %s is not set: its receivers are not run\n", variable.c_str());
        return nullptr;
    }
    std::unique_ptr<HelperProcess> helper = HelperProcess::Start(command->second);
    std::string hello;
    if (!helper || !helper->Read(hello, 30000) || hello != "ready") {
        std::fprintf(stderr, "e2e_bench: the receiver program of %s did not start\n", variable.c_str());
        return nullptr;
    }
    m_Failed[variable] = false;
    HelperProcess* started = helper.get();
    m_Running[variable] = std::move(helper);
    return started;
}

}  // namespace kinlume::bench
