// The page's server against other web pages, rebound names and floods: who
// is answered (Host, Origin, token), how many connections and pages it holds,
// and that running out of descriptors neither spins nor locks out a new page.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "ViewTestClient.h"
#include "tools/view/HttpServer.h"

namespace kinlume::test {

using namespace view;

namespace {

using Clock = std::chrono::steady_clock;

std::string Request(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
}

std::string Upgrade(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

int OpenIdle(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ViewGuardTest, AnswersOnlyItsOwnHostAndOrigin) {
    HttpServer server(60);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    const std::string port = std::to_string(server.Port());
    const std::string own = "Host: 127.0.0.1:" + port + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page", Request("/", own), 200},
        {"by localhost", Request("/", "Host: localhost:" + port + "\r\n"), 200},
        {"a rebound name", Request("/", "Host: evil.example:" + port + "\r\n"), 403},
        {"a file by a rebound name", Request("/app.js", "Host: evil.example:" + port + "\r\n"), 403},
        {"another port", Request("/", "Host: 127.0.0.1:1\r\n"), 403},
        {"no Host", Request("/", ""), 400},
        {"two Hosts", Request("/", own + own), 400},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 403},
        {"the page's own WebSocket", Upgrade("/ws", own + "Origin: http://127.0.0.1:" + port + "\r\n"), 101},
        {"a WebSocket with no Origin", Upgrade("/ws", own), 101},
        {"another page's WebSocket", Upgrade("/ws", own + "Origin: http://evil.example\r\n"), 403},
        {"a page on another loopback address", Upgrade("/ws", own + "Origin: http://127.0.0.2:" + port + "\r\n"), 403},
        {"a sandboxed page", Upgrade("/ws", own + "Origin: null\r\n"), 403},
        {"a WebSocket by a rebound name", Upgrade("/ws", "Host: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port + "\r\n"),
         403},
    };
    for (const Case& c : cases) {
        HttpReply reply = RawRequest(server.Port(), c.request, 3000);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status >= 400) {
            EXPECT_EQ(reply.body.find("<html"), std::string::npos) << c.what;
        }
    }
    // And with a WebSocket client that reads the stream.
    PageClient evil(server.Port(), PageRequest{"", "/ws", "http://evil.example"});
    EXPECT_FALSE(evil.Connected());
    PageClient own_page(server.Port(), PageRequest{"", "/ws", "http://127.0.0.1:" + port});
    ASSERT_TRUE(own_page.Connected());
    EXPECT_TRUE(own_page.NextText().has_value());
}

TEST(ViewGuardTest, AsksForTheTokenOnThePageAndTheWebSocket) {
    HttpServer server(60);
    std::string error;
    const std::string token = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error, token)) << error;
    const uint16_t port = server.Port();
    EXPECT_EQ(Get(port, "/").status, 403);
    EXPECT_EQ(Get(port, "/index.html").status, 403);
    EXPECT_EQ(Get(port, "/?token=0123456789abcdef0123456789abcdee").status, 403);
    EXPECT_EQ(Get(port, "/?token=" + token).status, 200);
    EXPECT_EQ(Get(port, "/app.js").status, 200) << "the page's scripts carry no data";
    EXPECT_FALSE(PageClient(port).Connected());
    PageClient page(port, PageRequest{"", "/ws?token=" + token, std::nullopt});
    ASSERT_TRUE(page.Connected());
    EXPECT_TRUE(page.NextText().has_value());
}

TEST(ViewGuardTest, RefusesATransferCodingItDoesNotKnow) {
    HttpServer server(60);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    const std::string own = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // A coding the parser does not know must not make its body the next request.
    const std::string smuggled = "GET /app.js HTTP/1.1\r\n" + own + "\r\n";
    struct Case {
        const char* coding;
        int status;
    };
    for (const Case& c : {Case{"xchunked", 501}, Case{"gzip", 501}, Case{"chunked, gzip", 501}, Case{"chunked", 200}}) {
        std::string body = std::string(c.coding) == "chunked" ? "0\r\n\r\n" : smuggled;
        HttpReply reply = RawRequest(server.Port(), "GET / HTTP/1.1\r\n" + own + "Transfer-Encoding: " + c.coding + "\r\n\r\n" + body, 3000);
        EXPECT_EQ(reply.status, c.status) << c.coding;
    }

    EXPECT_EQ(Get(server.Port(), "/").status, 200);
}

TEST(ViewGuardTest, AnswersACloseWithAReasonThatIsNotUtf8With1007) {
    HttpServer server(60);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    // A close frame whose reason is not UTF-8 is answered with 1007.
    struct CloseCase {
        const char* what;
        std::string payload;
        uint16_t code;
    };
    const std::vector<CloseCase> closes = {
        {"a plain close", std::string("\x03\xe8", 2) + "bye", 1000},
        {"a reason that is not UTF-8", std::string("\x03\xe8", 2) + "\xff\xfe", 1007},
        {"a truncated sequence", std::string("\x03\xe8", 2) + "ok \xe2\x82", 1007},
    };
    for (const CloseCase& c : closes) {
        PageClient page(server.Port());
        ASSERT_TRUE(page.Connected()) << c.what;
        ASSERT_TRUE(page.NextText().has_value()) << c.what;
        page.SendClose(c.payload);
        EXPECT_EQ(page.CloseCodeFromServer(), c.code) << c.what;
    }
    EXPECT_EQ(Get(server.Port(), "/").status, 200);
}

TEST(ViewGuardTest, HoldsConnectionsAndPagesWithinTheirCaps) {
    HttpServer server(60, 2, tools::ConnectionLimitsConfig{8, 2, 0});
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    const uint16_t port = server.Port();
    ASSERT_EQ(server.Limits().MaxConnections(), 8u);

    // Far more idle connections than places: the oldest idle make room, and a page is still served.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = OpenIdle(port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(port, "/").status, 200);
    EXPECT_LE(server.Limits().Connections(), 8u);
    EXPECT_GE(server.Limits().ClosedForRoom(), 32u);

    // Pages have their own cap; a page never makes room by closing another.
    PageClient first(port), second(port);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());
    EXPECT_FALSE(PageClient(port).Connected());
    EXPECT_EQ(RawRequest(port, Upgrade("/ws", "Host: 127.0.0.1:" + std::to_string(port) + "\r\n")).status, 503);
    EXPECT_TRUE(first.NextText().has_value());
    EXPECT_TRUE(second.NextText().has_value());
    for (int fd : idle) close(fd);
}

constexpr std::string_view kHalfRequest = "GET / HTTP/1.1\r\nHo";

// Places taken back from idle connections again and again while the server's
// two threads read, answer and close them, with a page streaming throughout:
// meant for the ASan and TSan builds, where a connection closed or freed
// under its own pending operation shows.
TEST(ViewGuardTest, MakesRoomOverAndOverWhileConnectionsComeAndGo) {
    HttpServer server(240, 2, tools::ConnectionLimitsConfig{6, 2, 0});
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    const uint16_t port = server.Port();
    PageClient page(port);
    ASSERT_TRUE(page.Connected());
    ASSERT_TRUE(page.NextText().has_value());

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([port, c, &answered] {
            std::vector<int> idle;
            for (int i = 0; i < 60; ++i) {
                int fd = OpenIdle(port);
                if (fd < 0) continue;
                // Some send half a request, so they are closed while a read has bytes in hand.
                if (i % 3 == c) (void)!send(fd, kHalfRequest.data(), kHalfRequest.size(), MSG_NOSIGNAL);
                idle.push_back(fd);
                if (i % 4 == 0 && Get(port, "/").status == 200) ++answered;
                // Close some from this side too, so both ends close at once.
                if (i % 5 == 0) {
                    close(idle.front());
                    idle.erase(idle.begin());
                }
            }
            for (int fd : idle) close(fd);
        });
    for (std::thread& client : clients) client.join();

    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(server.Limits().ClosedForRoom(), 0u);
    EXPECT_LE(server.Limits().Connections(), server.Limits().MaxConnections());
    EXPECT_EQ(Get(port, "/").status, 200);
    // The page was never closed for room and still streams.
    EXPECT_EQ(server.Limits().Pages(), 1u);
    server.Hub().SetStream(nlohmann::json{{"state", "live"}});
    EXPECT_TRUE(page.NextText().has_value());
}

// Runs a page server in a child process whose descriptor limit is low, and
// answers what the parent asks over a pipe: 'c' its CPU time (µs) and the
// accept failures, 'f' fill every free descriptor, 'e' empty them again.
// A child that dies fails the test with its status: its pipe then raises no
// SIGPIPE in the parent.
class LowLimitChild {
public:
    explicit LowLimitChild(rlim_t descriptors) {
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
        m_Pid = fork();
        if (m_Pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            Serve(descriptors, toChild[0], toParent[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        m_To = toChild[1];
        m_From = toParent[0];
        uint16_t port = 0;
        if (read(m_From, &port, sizeof port) == sizeof port) m_Port = port;
    }
    ~LowLimitChild() {
        if (m_Pid <= 0) return;
        close(m_To);   // the child ends when its pipe closes
        int status = 0;
        pid_t waited = waitpid(m_Pid, &status, 0);
        close(m_From);
        if (waited != m_Pid) {
            ADD_FAILURE() << "the child server could not be waited for";
        } else if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "the child server died of signal " << WTERMSIG(status);
        } else if (WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the child server exited with status " << WEXITSTATUS(status) << " (see its report above)";
        }
    }
    uint16_t Port() const { return m_Port; }
    struct Usage {
        int64_t cpuMicros = -1;
        uint64_t acceptFailures = 0;
    };
    Usage Ask(char what) {
        Usage usage;
        if (write(m_To, &what, 1) != 1) return usage;
        if (read(m_From, &usage, sizeof usage) != sizeof usage) return Usage{};
        return usage;
    }


private:
    static void Serve(rlim_t descriptors, int in, int out) {
        rlimit limit{descriptors, descriptors};
        setrlimit(RLIMIT_NOFILE, &limit);
        HttpServer server(60);
        std::string error;
        uint16_t port = server.Start("127.0.0.1", 0, error) ? server.Port() : 0;
        if (write(out, &port, sizeof port) != sizeof port) return;
        std::vector<int> filler;
        char what = 0;
        while (read(in, &what, 1) == 1) {
            if (what == 'f')
                for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
            if (what == 'e') {
                for (int fd : filler) close(fd);
                filler.clear();
            }
            rusage self{};
            getrusage(RUSAGE_SELF, &self);
            Usage usage;
            usage.cpuMicros = (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1'000'000LL + self.ru_utime.tv_usec + self.ru_stime.tv_usec;
            usage.acceptFailures = server.AcceptFailures();
            if (write(out, &usage, sizeof usage) != sizeof usage) break;
        }
        server.Stop();
    }

    pid_t m_Pid = -1;
    int m_To = -1;
    int m_From = -1;
    uint16_t m_Port = 0;
};

double Micros(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); }

TEST(ViewGuardTest, OutOfDescriptorsItNeitherSpinsNorLocksOutANewPage) {
    LowLimitChild child(128);
    ASSERT_NE(child.Port(), 0) << "the child could not serve";
    const uint16_t port = child.Port();
    ASSERT_EQ(Get(port, "/").status, 200);

    // More idle connections than the child has descriptors: they take turns at its places.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = OpenIdle(port);
        if (fd >= 0) idle.push_back(fd);
    }
    // Accepted in order: once this is answered, the idle ones have all been taken in (and most closed).
    ASSERT_EQ(Get(port, "/").status, 200) << "a new page is locked out";
    auto before = child.Ask('c');
    ASSERT_GE(before.cpuMicros, 0) << "the child server did not answer";
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Get(port, "/").status, 200) << "a new page is locked out, request " << i;
    PageClient page(port);
    ASSERT_TRUE(page.Connected());
    EXPECT_TRUE(page.NextText().has_value());
    auto after = child.Ask('c');
    ASSERT_GE(after.cpuMicros, 0) << "the child server did not answer";
    double wall = Micros(Clock::now() - start);
    // A loop that tries again at once would burn a core for the whole time.
    EXPECT_LT(static_cast<double>(after.cpuMicros - before.cpuMicros), 0.5 * wall + 50'000) << "wall " << wall << " µs";
    for (int fd : idle) close(fd);
}

TEST(ViewGuardTest, AtTheDescriptorLimitAcceptBacksOffAndServesAgain) {
#if defined(KINLUME_UBSAN)
    // With no descriptor free, UBSan cannot read a vtable it has not cached
    // and reports a sound object as "invalid vptr" (it tests memory through a
    // pipe): the plain and TSan builds run this, and so does a build made with
    // -fno-sanitize=vptr when KINLUME_EXHAUST_UNDER_UBSAN=1 is set.
    if (std::getenv("KINLUME_EXHAUST_UNDER_UBSAN") == nullptr)
        GTEST_SKIP() << "UBSan's vptr check needs a free descriptor; this test takes them all";
#endif
    LowLimitChild child(128);
    ASSERT_NE(child.Port(), 0) << "the child could not serve";
    const uint16_t port = child.Port();
    PageClient page(port);
    ASSERT_TRUE(page.Connected());
    EXPECT_TRUE(page.NextText().has_value());

    // Descriptors taken by something else: accept fails, and the server backs off.
    auto before = child.Ask('f');
    ASSERT_GE(before.cpuMicros, 0) << "the child server did not answer";
    auto start = Clock::now();
    int extra = OpenIdle(port);
    // Time for failures to pile up if it spun: a request that cannot be answered now.
    HttpReply refused = RawRequest(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 300);
    EXPECT_EQ(refused.status, 0);
    auto after = child.Ask('c');
    ASSERT_GE(after.cpuMicros, 0) << "the child server did not answer";
    double wall = Micros(Clock::now() - start);
    EXPECT_GE(after.acceptFailures, before.acceptFailures + 1) << "the limit was not reached";
    EXPECT_LE(after.acceptFailures - before.acceptFailures, wall / 20'000 + 2) << "wall " << wall << " µs";
    EXPECT_LT(static_cast<double>(after.cpuMicros - before.cpuMicros), 0.5 * wall + 20'000) << "wall " << wall << " µs";
    ASSERT_GE(child.Ask('e').cpuMicros, 0) << "the child server did not answer";
    EXPECT_EQ(Get(port, "/").status, 200) << "not served once descriptors were free again";
    if (extra >= 0) close(extra);
}

}  // namespace
}  // namespace kinlume::test
