/*
 * Runs the devserver binary as a child process and checks its life cycle. The server comes up and
 * reports named ports, accepts TCP on the session port, and exits with status 0 when stopped.
 * Option parsing accepts or rejects argument lists. A port already in use makes the process exit
 * with status 1 and name that port. A server set to die with its parent ends once that parent is
 * killed.
 */
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "DevOptions.h"
#include "DevServerProcess.h"

using devserver::testing::DevServerProcess;

TEST(DevServer, StartsPrintsPortsAndStopsCleanly) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("session");
    ASSERT_GT(port, 0);
    // A port name the server did not report gives -1, not a port.
    EXPECT_EQ(server.Port("nothing"), -1);

    asio::io_context io;
    asio::ip::tcp::socket s(io);
    std::error_code ec;
    // Connecting on loopback shows the process really listens on the reported port, not only that
    // it printed a number.
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    EXPECT_FALSE(ec) << ec.message();

    EXPECT_EQ(server.Stop(), 0);
    // After Stop the handle reports no process (-1).
    EXPECT_EQ(server.Pid(), -1);
}

TEST(DevServer, OptionParsing) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        uint16_t port;
        bool refuse;
    };
    // Each row gives the arguments, whether parsing succeeds, and the port and refuse-invite flag
    // expected on success. "70000" exceeds the uint16_t range, "12x" has trailing non-digits, and
    // a bare "--port" lacks its value.
    const Case cases[] = {
        {{}, true, 0, false},
        {{"--port", "0"}, true, 0, false},
        {{"--port", "4000", "--refuse-invite"}, true, 4000, true},
        {{"--port"}, false, 0, false},
        {{"--port", "70000"}, false, 0, false},
        {{"--port", "12x"}, false, 0, false},
        {{"--bogus"}, false, 0, false},
    };
    for (const auto& c : cases) {
        devserver::DevOptions o;
        std::string err;
        EXPECT_EQ(devserver::ParseDevOptions(c.args, o, err), c.ok) << testing::PrintToString(c.args);
        if (c.ok) {
            EXPECT_EQ(o.port, c.port);
            EXPECT_EQ(o.refuseInvite, c.refuse);
        } else {
            // A rejected argument list must also leave an error message.
            EXPECT_FALSE(err.empty());
        }
    }
}

TEST(DevServer, BadOptionExitsWithUsage) {
    DevServerProcess server;
    // An unknown option makes Start fail instead of reporting ports.
    EXPECT_FALSE(server.Start({"--bogus"}, 3000));
}

// A port that is taken: the devserver ends with an error that names the port, so the one starting it knows
// which of its four ports to look at.
TEST(DevServer, ATakenPortIsNamedInTheError) {
    asio::io_context io;
    // Binding port 0 makes the kernel pick a free port, and the acceptor keeps it held while the
    // devserver tries the same one.
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned port = taken.local_endpoint().port();
    // "2>&1" sends stderr into the pipe, so the error text is read along with stdout.
    const std::string command = DevServerProcess::DefaultBinary() + " --port " + std::to_string(port) + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, out)) said.append(buf, n);
    const int status = pclose(out);
    // pclose returns a wait status: the server must have exited normally with code 1, not been
    // killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(said.find("failed to start on port " + std::to_string(port)), std::string::npos) << said;
}

// A program that starts its devserver to die with it (the benchmarks) leaves none behind when it is killed.
TEST(DevServer, AServerStartedToDieWithItsParentGoesWithIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The forked process plays the program that owns the devserver; its pid is kept to kill it
    // later.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(fds[0]);
        DevServerProcess server;
        server.DieWithParent();
        const pid_t pid = server.Start() ? server.Pid() : -1;
        (void)!write(fds[1], &pid, sizeof pid);
        for (;;) pause();  // killed by the test
    }
    close(fds[1]);
    pid_t server = -1;
    ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    close(fds[0]);
    ASSERT_GT(server, 0);
    // Signal 0 checks only that the process exists.
    EXPECT_EQ(kill(server, 0), 0);
    // SIGKILL cannot be caught, so the forked process gets no chance to stop its server itself.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    auto alive = [server] {
        std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
        std::string pid, name, state;
        // The third field of /proc/<pid>/stat is the process state. A missing file fails the
        // stream, which counts as gone, and "Z" (zombie) also counts as gone.
        return stat >> pid >> name >> state && state != "Z";
    };
    // Polls up to 500 times at 10 ms, about 5 s in all.
    for (int i = 0; i < 500 && alive(); ++i) usleep(10000);
    EXPECT_FALSE(alive());
}
