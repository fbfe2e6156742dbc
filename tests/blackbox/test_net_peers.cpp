// The daemon with a mail widget whose server accepts and then never answers: each check
// gives up after the reply wait, and the display keeps changing in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "fakes/fake_tcp_server.h"
#include "plugins/net_client.h"
#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

constexpr char PASSWORD[] = "Very-Secret-17";

std::string config_text(int port) {
    return "Display 'img'\n"
           "Layout 'L'\n"
           "Display img {\n Driver 'Image'\n Format 'PNG'\n Size '60x16'\n font '6x8'\n}\n"
           "Plugin POP3 {\n server1 '127.0.0.1'\n user1 'anna'\n password1 '" + std::string(PASSWORD) +
           "'\n port1 " + std::to_string(port) + "\n}\n"
           "Widget Mail {\n class 'Text'\n expression POP3check(1)\n width 4\n update 5000\n}\n"
           "Widget Clock {\n class 'Text'\n expression strftime('%H:%M:%S', time())\n width 8\n update 500\n}\n"
           "Layout L {\n Row1.Col1 'Clock'\n Row2.Col1 'Mail'\n}\n";
}

TEST(NetPeers, SilentMailServerNeverFreezesTheDisplay) {
    fake::FakeTcpServer server([](fake::TcpPeer& peer) { peer.hang(); }, 60000);
    test::TempDir dir;
    const std::string config = dir.file("tablotron.conf");
    const std::string png = dir.file("out.png");
    const std::string log = dir.file("log");
    test::write_file(config, config_text(server.port()), 0600);

    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        execl(test::tablotron_binary(), test::tablotron_binary(), "-F", "-vv", "-f", config.c_str(), "-o", png.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);

    // The clock changes the picture every second; a check that hung for good would stop it
    // after the first one. Three checks of three seconds each, and pictures in between.
    std::set<std::string> pictures;
    bool enough = false;
    for (int i = 0; i < 300 && !enough; ++i) {
        const std::string picture = test::read_all(png);
        if (!picture.empty()) pictures.insert(picture);
        enough = server.connections() >= 3 && pictures.size() >= 5;
        usleep(100000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string text = test::read_all(log);
    EXPECT_TRUE(enough) << server.connections() << " checks, " << pictures.size() << " pictures\n" << text;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status)) << text;
    EXPECT_NE(text.find("[POP3] 127.0.0.1:" + std::to_string(server.port()) + " did not answer within " +
                        std::to_string(NET_WAIT_MS) + " ms"),
              std::string::npos)
        << text;
    // Not in the dump of the settings, nor anywhere else.
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
}

}  // namespace
