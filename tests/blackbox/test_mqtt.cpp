// The mqtt plugin against a real broker started for each test: values, JSON fields and ages
// in interactive mode, publishing, logins, TLS, a broker that goes away and comes back, one
// that never answers, and the bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "blackbox/mqtt_session.h"
#include "fakes/fake_tcp_server.h"
#include "sched/process_probe.h"
#include "support/mqtt_broker.h"
#include "support/png_reader.h"
#include "support/test_support.h"

namespace {

// Runs a program with its output into log; true when it exited with 0.
bool run_program(const std::vector<std::string>& args, const std::string& log) {
    // The child sends its output to the log and becomes the program; the parent waits for it. A
    // failed fork, a program that cannot be started, a death by signal and a non-zero exit all
    // come back as false.
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Appending lets several runs share one log, so a failed assertion can print the output of
        // every step up to then. Without a log file the program still runs and writes to the
        // test's own output.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // The pointers lead into the strings of args, which stay alive until execvp replaces the
        // process. The list has to end with a null pointer, and args must hold at least the
        // program name, as argv[0] is what execvp looks up in PATH.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit skips the exit handlers and the stdio buffers copied
        // from the test process, which would otherwise run or be written a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each test gets a directory of its own, and a broker once it calls broker(). The usual order is
// broker(), then config(port_line() + ...), then a session or a daemon on the returned path.
class Mqtt : public testing::Test {
protected:
    void SetUp() override {
        if (!test::mqtt_broker_installed())
            GTEST_SKIP() << "no MQTT broker (" << test::MQTT_BROKER_PROGRAM << ") on this machine";
    }

    // Starts the broker with these listener settings; the test fails when it does not run.
    test::MqttBroker& broker(const std::string& settings = "allow_anonymous true\n") {
        // A second call would replace the broker of the first. The check is an EXPECT because the
        // ASSERT macros return without a value, which a function returning a reference does not
        // allow; after a failed start the test therefore runs on.
        broker_ = std::make_unique<test::MqttBroker>(dir_.path(), settings);
        EXPECT_TRUE(broker_->start()) << broker_->failure();
        return *broker_;
    }

    // A configuration naming a display (interactive mode reads no more of it) and the plugin's
    // section; more goes after it.
    std::string config(const std::string& plugin_lines, const std::string& more = "") {
        // Every call writes the same file, so a test with several sessions has to have started one
        // before it writes the settings of the next.
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path,
                         "Display 'img'\n"
                         "Display img {\n Driver 'Image'\n Format 'PNG'\n Size '60x16'\n font '6x8'\n}\n"
                         "Plugin MQTT {\n Host '127.0.0.1'\n" +
                             plugin_lines + "}\n" + more,
                         0600);
        return path;
    }
    // Dereferences broker_, so broker() must have been called before. A test without a broker
    // writes its own Port line.
    std::string port_line() const { return " Port " + std::to_string(broker_->port()) + "\n"; }

    // Declared before broker_ and so destroyed after it: the broker is gone before the directory
    // it was given.
    test::TempDir dir_;
    std::unique_ptr<test::MqttBroker> broker_;
};

TEST_F(Mqtt, PlainRetainedJsonAndWildcardValues) {
    broker();
    test::MqttTestClient publisher(broker_->port());
    ASSERT_TRUE(publisher.connected());
    // Retained, as the session subscribes later and would not get an ordinary message sent now.
    ASSERT_TRUE(publisher.publish("lab/plain", "hello", true));
    ASSERT_TRUE(publisher.publish("lab/json", R"({"sensors":{"cpu":[{"temp":41.5},{"temp":39}]},"name":"nas","ok":true,"off":false})", true));

    test::InteractiveSession session({"-ii", "-f", config(port_line())});
    ASSERT_TRUE(session.started()) << session.output();
    // Nothing before the first message; the first call subscribes, the retained one comes.
    EXPECT_EQ(session.eval("mqtt::age('lab/plain')"), "-1");
    EXPECT_TRUE(session.eval_until("mqtt::get('lab/plain')", "'hello'")) << session.output();
    // Either value is right: a second may have passed between the arrival of the message and this
    // call.
    const std::string age = session.eval("mqtt::age('lab/plain')");
    EXPECT_TRUE(age == "0" || age == "1") << age;

    struct Case {
        const char* path;
        const char* answer;
    };
    // Numbers come bare, strings quoted, true and false as 1 and 0. The empty answers cover an
    // index past the end (cpu has the elements 0 and 1), a field that does not exist, an object
    // instead of a single value, and a step into a string.
    const Case cases[] = {
        {"sensors.cpu[0].temp", "41.5"}, {"sensors.cpu[1].temp", "39"}, {"name", "'nas'"},
        {"ok", "1"},                     {"off", "0"},                  {"sensors.cpu[2].temp", "''"},
        {"sensors.gpu", "''"},           {"sensors", "''"},             {"name.first", "''"},
    };
    // Waits until the message is there; from then on a single evaluation for each path is enough,
    // and an empty answer is about the path and not about a message still on its way.
    EXPECT_TRUE(session.eval_until("mqtt::json('lab/json', 'name')", "'nas'")) << session.output();
    for (const Case& c : cases)
        EXPECT_EQ(session.eval(std::string("mqtt::json('lab/json', '") + c.path + "')"), c.answer) << c.path;

    // Live messages, and the newest on any topic a wildcard matches.
    EXPECT_EQ(session.eval("mqtt::get('lab/live/+')"), "''");
    EXPECT_EQ(session.eval("mqtt::get('lab/#')"), "''");  // retained ones may already come
    // Not retained, so it reaches just the subscriptions that exist by now; the two calls above
    // have asked for them.
    ASSERT_TRUE(publisher.publish("lab/live/a", "one"));
    EXPECT_TRUE(session.eval_until("mqtt::get('lab/live/+')", "'one'")) << session.output();
    ASSERT_TRUE(publisher.publish("lab/live/b", "two"));
    EXPECT_TRUE(session.eval_until("mqtt::get('lab/live/+')", "'two'")) << session.output();
    EXPECT_TRUE(session.eval_until("mqtt::get('lab/#')", "'two'")) << session.output();
    // The wildcard lab/# matches this topic too, but its newer messages must not replace the value
    // kept for the exact name.
    EXPECT_EQ(session.eval("mqtt::get('lab/plain')"), "'hello'");
    EXPECT_EQ(session.finish(), 0) << session.output();
}

TEST_F(Mqtt, PublishIsSeenBySubscribers) {
    broker();
    // Subscribed before anything is published: the message on out/button is not retained and would
    // be lost to a later subscriber.
    test::MqttTestClient watcher(broker_->port(), "watcher");
    ASSERT_TRUE(watcher.subscribe("out/#"));
    test::InteractiveSession session({"-ii", "-f", config(port_line())});
    ASSERT_TRUE(session.started()) << session.output();
    // The first call starts the connection: nothing is queued while it is not up.
    EXPECT_EQ(session.eval("mqtt::publish('out/button', 'pressed')"), "0");
    EXPECT_TRUE(session.eval_until("mqtt::publish('out/button', 'pressed')", "1")) << session.output();
    EXPECT_TRUE(watcher.wait_for("out/button", "pressed")) << session.output();
    // The third argument asks for a retained message, which the client named late relies on below.
    EXPECT_EQ(session.eval("mqtt::publish('out/kept', 'state', 1)"), "1");
    // Two calls that must be refused with 0: a wildcard is valid in a subscription but not in a
    // topic to publish on, and the next call has no payload. The first one also leaves the message
    // looked for after the session has ended.
    EXPECT_EQ(session.eval("mqtt::publish('out/+', 'x')"), "0");
    EXPECT_EQ(session.eval("mqtt::publish('out/one')"), "0");
    EXPECT_TRUE(watcher.wait_for("out/kept", "state")) << session.output();
    EXPECT_EQ(session.finish(), 0) << session.output();
    EXPECT_NE(session.output().find("'out/+' is no valid topic to publish on"), std::string::npos) << session.output();
    // Retained: a client that comes later gets it.
    test::MqttTestClient late(broker_->port(), "late");
    ASSERT_TRUE(late.subscribe("out/kept"));
    EXPECT_TRUE(late.wait_for("out/kept", "state"));
}

TEST_F(Mqtt, UsernameAndPasswordFromTheBrokersPasswordFile) {
    const std::string passwords = dir_.file("passwords");
    // The broker's settings name this file, so it has to exist before the broker starts.
    ASSERT_TRUE(test::mqtt_password_file(passwords, "display", "Sehr-Geheim-42"));
    broker("allow_anonymous false\npassword_file " + passwords + "\n");
    {
        // Shows that the broker really demands a login; if it let anyone in, the case with the
        // right password would prove nothing.
        test::MqttTestClient anonymous(broker_->port(), "anonymous");
        EXPECT_FALSE(anonymous.connected());
    }
    struct Case {
        const char* name;
        const char* password;
        bool admitted;
    };
    for (const Case& c : {Case{"right", "Sehr-Geheim-42", true}, Case{"wrong", "Falsch-17", false}}) {
        SCOPED_TRACE(c.name);
        test::InteractiveSession session({"-ii", "-vv", "-f",
                                          config(port_line() + " Username 'display'\n Password '" + c.password + "'\n")});
        ASSERT_TRUE(session.started()) << session.output();
        if (c.admitted) {
            EXPECT_TRUE(session.eval_until("mqtt::publish('auth/ok', 'yes')", "1")) << session.output();
        } else {
            // The answer does not matter here: the call is made because the first use of the
            // plugin starts the connection, which the broker then refuses.
            session.eval("mqtt::get('auth/x')");
            EXPECT_TRUE(session.wait_for_output("[MQTT] connection to 127.0.0.1:" + std::to_string(broker_->port()) +
                                                " lost: Connection Refused: not authorised, trying again in 1 s"))
                << session.output();
        }
        session.finish();
        // The settings dump masks it, and no message carries it.
        EXPECT_NE(session.output().find("Plugin:MQTT.Password ********"), std::string::npos) << session.output();
        // Looks for the password this case used, so the wrong one must stay out of the output as
        // well, although the login with it failed and was reported.
        EXPECT_EQ(session.output().find(c.password), std::string::npos) << session.output();
    }
}

// Certificates made now: a CA, the broker's (for 127.0.0.1, and one for another name), the
// client's, and an unrelated CA.
class MqttTls : public Mqtt {
protected:
    void SetUp() override {
        Mqtt::SetUp();
        // A skip in Mqtt::SetUp returns from that function alone. Without this check the
        // certificates would still be made on a machine that has no broker.
        if (IsSkipped()) return;
        const std::string log = dir_.file("openssl.log");
        // The CA comes first because make_signed reads ca.crt and ca.key. Nothing is signed with
        // other-ca; it serves as a CA that does not vouch for the broker.
        ASSERT_TRUE(make_ca("ca", log)) << test::read_all(log);
        ASSERT_TRUE(make_ca("other-ca", log)) << test::read_all(log);
        ASSERT_TRUE(make_signed("server", "subjectAltName=IP:127.0.0.1", log)) << test::read_all(log);
        ASSERT_TRUE(make_signed("elsewhere", "subjectAltName=DNS:elsewhere.example", log)) << test::read_all(log);
        ASSERT_TRUE(make_signed("client", "extendedKeyUsage=clientAuth", log)) << test::read_all(log);
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    bool make_ca(const std::string& name, const std::string& log) {
        // With -x509 the request becomes a self-signed certificate straight away. -nodes leaves
        // the key without a passphrase, so nothing has to be typed in when it is used.
        return run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".crt"), "-days", "2",
                            "-subj", "/CN=Test " + name},
                           log);
    }
    bool make_signed(const std::string& name, const std::string& extension, const std::string& log) {
        // Signing takes the extensions from a file, hence the .ext file. The first command makes a
        // key and a request, the second has the CA turn the request into a certificate; && skips
        // the second when the first fails. -CAcreateserial makes the CA's serial number file if
        // there is none yet.
        test::write_file(file(name + ".ext"), extension + "\n");
        return run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", file(name + ".key"), "-out", file(name + ".csr"), "-subj", "/CN=" + name},
                           log) &&
               run_program({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.crt"), "-CAkey",
                            file("ca.key"), "-CAcreateserial", "-out", file(name + ".crt"), "-days", "2", "-extfile",
                            file(name + ".ext")},
                           log);
    }
    std::string listener(const std::string& certificate) {
        // The check goes both ways: the broker shows the named certificate, and with
        // require_certificate it turns away clients that have none signed by the CA in cafile.
        return "allow_anonymous true\ncafile " + file("ca.crt") + "\ncertfile " + file(certificate + ".crt") +
               "\nkeyfile " + file(certificate + ".key") + "\nrequire_certificate true\n";
    }
};

TEST_F(MqttTls, ServerCheckedAgainstTheCaWithItsNameAndAClientCertificate) {
    broker(listener("server"));
    test::MqttTestClient none(broker_->port(), "plain");  // no TLS: the listener wants it
    EXPECT_FALSE(none.connected());
    // Used by both sessions below, so that they differ in CAFile alone and the failure of the
    // second comes from checking the broker's certificate.
    const std::string client_files = " CertFile '" + file("client.crt") + "'\n KeyFile '" + file("client.key") + "'\n";
    test::InteractiveSession good({"-ii", "-f", config(port_line() + " CAFile '" + file("ca.crt") + "'\n" + client_files)});
    ASSERT_TRUE(good.started()) << good.output();
    // Published as retained: the session subscribes to the topic in the next step, after the
    // message has gone out, and still gets it. It also stays on the broker for the second session.
    EXPECT_TRUE(good.eval_until("mqtt::publish('tls/ok', 'yes', 1)", "1")) << good.output();
    EXPECT_TRUE(good.eval_until("mqtt::get('tls/ok')", "'yes'")) << good.output();
    good.finish();

    const std::string lost = "[MQTT] connection to 127.0.0.1:" + std::to_string(broker_->port()) + " lost: ";
    test::InteractiveSession wrong_ca(
        {"-ii", "-f", config(port_line() + " CAFile '" + file("other-ca.crt") + "'\n" + client_files)});
    ASSERT_TRUE(wrong_ca.started()) << wrong_ca.output();
    wrong_ca.eval("mqtt::get('tls/ok')");
    EXPECT_TRUE(wrong_ca.wait_for_output(lost + "certificate verify failed, trying again in 1 s")) << wrong_ca.output();
    // The broker still holds the retained 'yes', so an empty value shows that no message came
    // through over the refused connection.
    EXPECT_EQ(wrong_ca.eval("mqtt::get('tls/ok')"), "''");
    wrong_ca.finish();
}

TEST_F(MqttTls, CertificateForAnotherNameIsRefused) {
    broker(listener("elsewhere"));
    // CA and client certificate are the right ones here, which leaves the name in the broker's
    // certificate as the reason for the refusal.
    test::InteractiveSession session(
        {"-ii", "-f", config(port_line() + " CAFile '" + file("ca.crt") + "'\n CertFile '" + file("client.crt") +
                                 "'\n KeyFile '" + file("client.key") + "'\n")});
    ASSERT_TRUE(session.started()) << session.output();
    session.eval("mqtt::get('tls/ok')");
    EXPECT_TRUE(session.wait_for_output("[MQTT] connection to 127.0.0.1:" + std::to_string(broker_->port()) +
                                        " lost: certificate verify failed, trying again in 1 s"))
        << session.output();
    EXPECT_EQ(session.eval("mqtt::publish('tls/ok', 'no')"), "0");
    session.finish();
}

TEST_F(Mqtt, BrokerThatNeverAnswersTheConnectIsGivenUp) {
    // Accepts the connection and then says nothing, so TCP is up while the MQTT handshake hangs.
    // The expected message gives 5 s as the wait, the KeepAlive set below.
    fake::FakeTcpServer silent([](fake::TcpPeer& peer) { peer.hang(); }, 30000);
    ASSERT_GT(silent.port(), 0);
    test::InteractiveSession session(
        {"-ii", "-f", config(" Port " + std::to_string(silent.port()) + "\n KeepAlive 5\n")});
    ASSERT_TRUE(session.started()) << session.output();
    EXPECT_EQ(session.eval("mqtt::get('any')"), "''");
    EXPECT_TRUE(session.wait_for_output("[MQTT] connection to 127.0.0.1:" + std::to_string(silent.port()) +
                                        " lost: no answer to CONNECT within 5 s, trying again in 1 s",
                                        20))
        << session.output();
    // The session was never held up by it.
    EXPECT_EQ(session.eval("1+1", 2), "2");
    session.finish();
}

TEST_F(Mqtt, MalformedJsonAndOversizedPayloadAreReportedOncePerTopic) {
    broker();
    test::MqttTestClient publisher(broker_->port());
    ASSERT_TRUE(publisher.connected());
    // Cut off after the comma, 14 bytes in all; the strlen check below waits for exactly that
    // length.
    ASSERT_TRUE(publisher.publish("bad/json", "{\"temp\": 21.5,", true));
    ASSERT_TRUE(publisher.publish("big", std::string(70000, 'x'), true));
    test::InteractiveSession session({"-ii", "-f", config(port_line())});
    ASSERT_TRUE(session.started()) << session.output();

    EXPECT_TRUE(session.eval_until("strlen(mqtt::get('bad/json'))", "14")) << session.output();
    // Five failing reads of one message must add up to one report. The wait above makes sure that
    // the message has arrived, so each of them does meet the broken JSON.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(session.eval("mqtt::json('bad/json', 'temp')"), "''");
    EXPECT_EQ(session.count("[MQTT] the message on 'bad/json' is not JSON"), 1u) << session.output();

    // Fixed: the value, then a missing field reported once while it stays missing.
    ASSERT_TRUE(publisher.publish("bad/json", "{\"temp\": 21.5}"));
    EXPECT_TRUE(session.eval_until("mqtt::json('bad/json', 'temp')", "21.5")) << session.output();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(session.eval("mqtt::json('bad/json', 'humidity')"), "''");
    EXPECT_EQ(session.count("[MQTT] no value at 'humidity' in the message on 'bad/json'"), 1u) << session.output();

    EXPECT_TRUE(session.eval_until("strlen(mqtt::get('big'))", "65536")) << session.output();
    // Also over the limit, but of another letter: both payloads are cut to 65536 bytes, so the
    // length could not tell whether the second has arrived. It must not add a report; the one
    // counted below is that of the 70000 bytes.
    ASSERT_TRUE(publisher.publish("big", std::string(80000, 'y')));
    EXPECT_TRUE(session.eval_until("substr(mqtt::get('big'), 0, 1)", "'y'")) << session.output();
    EXPECT_EQ(session.eval("strlen(mqtt::get('big'))"), "65536");
    EXPECT_EQ(session.count("[MQTT] message on 'big' is "), 1u) << session.output();
    EXPECT_NE(session.output().find("[MQTT] message on 'big' is 70000 bytes long, cut to 65536"), std::string::npos)
        << session.output();
    session.finish();
}

TEST_F(Mqtt, MoreSubscriptionsThanAllowedAreReportedOnce) {
    broker();
    std::string input;
    // Topics 0 to 1023 fill the 1024 places. many/1024 is the first one refused and the one named
    // in the message; the five after it, up to many/1029, must not add a message of their own.
    for (int i = 0; i < 1030; ++i) input += "mqtt::get('many/" + std::to_string(i) + "')\n";
    input += "mqtt::age('many/0')\n";
    const test::RunResult r = test::run_tablotron({"-ii", "-f", config(port_line())}, input, 60);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, 0) << all.substr(0, 2000);
    const std::string message = "[MQTT] more than 1024 topics asked for: 'many/1024' and any further ones are not subscribed";
    EXPECT_NE(all.find(message), std::string::npos) << all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
    // The first and the last occurrence are the same, so the text is there exactly once.
    EXPECT_EQ(all.find("more than 1024"), all.rfind("more than 1024"));
}

// The real main loop with the Image driver: a widget shows a value and echoes it back to the
// broker, so the test sees what the display has. The broker goes away and comes back.
TEST_F(Mqtt, BrokerStoppedAndStartedAgainKeepsValuesAndRenewsSubscriptions) {
    broker();
    // The daemon's configuration has this port written into it, so the restarted broker has to be
    // reached on the same one.
    const int port = broker_->port();
    {
        test::MqttTestClient publisher(port);
        // Retained, because the daemon starts later and this client is gone by then.
        ASSERT_TRUE(publisher.publish("room/temp", "21.5", true));
    }
    const std::string png = dir_.file("out.png");
    const std::string out = dir_.file("daemon.out");
    const std::string err = dir_.file("daemon.err");
    // Echo joins the value, a space and whether a message has come, which gives '21.5 1' for the
    // first value. It publishes again at each update, so a watcher that subscribes later still
    // gets to see the current state.
    const std::string path = config(
        port_line(),
        "Layout 'L'\n"
        "Widget Temp {\n class 'Text'\n expression mqtt::get('room/temp')\n width 8\n update 200\n}\n"
        "Widget Echo {\n class 'Text'\n expression mqtt::publish('room/echo', mqtt::get('room/temp') . ' ' . "
        "(mqtt::age('room/temp') >= 0))\n width 2\n update 200\n}\n"
        "Layout L {\n Row1.Col1 'Temp'\n Row2.Col1 'Echo'\n}\n");
    const pid_t pid = test::spawn_tablotron({"-F", "-q", "-f", path, "-o", png}, out, err);
    ASSERT_GT(pid, 0);
    auto daemon_log = [&] { return test::read_all(out) + test::read_all(err); };
    auto count = [&](const std::string& text) {
        const std::string all = daemon_log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    {
        test::MqttTestClient watcher(port, "watcher");
        ASSERT_TRUE(watcher.subscribe("room/echo"));
        EXPECT_TRUE(watcher.wait_for("room/echo", "21.5 1")) << daemon_log();
    }
    broker_->stop();
    const std::string where = "[MQTT] connection to 127.0.0.1:" + std::to_string(port);
    // Waits for exactly one report. The retries while the broker is down must not repeat it, which
    // the count at the end checks once more.
    EXPECT_TRUE(test::eventually([&] { return count(where + " lost: ") == 1; })) << daemon_log();
    ASSERT_TRUE(broker_->start()) << broker_->failure();
    // Retries double up to a minute; within some seconds it is back.
    for (int i = 0; i < 3 && count(where + " is back") == 0; ++i) test::eventually([&] { return count(where + " is back") > 0; });
    EXPECT_EQ(count(where + " is back"), 1u) << daemon_log();
    {
        // The new broker has no retained value: the one shown is the one kept.
        test::MqttTestClient watcher(port, "watcher2");
        ASSERT_TRUE(watcher.subscribe("room/echo"));
        EXPECT_TRUE(watcher.wait_for("room/echo", "21.5 1")) << daemon_log();
        test::MqttTestClient publisher(port, "publisher2");
        // Not retained, so the daemon gets it just when it has renewed its subscription on the new
        // broker. The echo changing to 19.0 proves that, while the 21.5 before it came from the
        // value it had kept.
        ASSERT_TRUE(publisher.publish("room/temp", "19.0"));
        EXPECT_TRUE(watcher.wait_for("room/echo", "19.0 1")) << daemon_log();
    }
    test::stop_process(pid);
    EXPECT_EQ(test::wait_for_exit(pid), 0) << daemon_log();
    // Counted again after the exit: the ordinary shutdown must not be reported as a lost
    // connection.
    EXPECT_EQ(count(where + " lost: "), 1u) << daemon_log();
    EXPECT_EQ(count(where + " is back"), 1u) << daemon_log();
    EXPECT_FALSE(test::read_all(png).empty());
}

// Pixels of one colour in a block of display cells (6 x 8 dots, each dot 3 file pixels,
// below a border of 6), rows and columns counted from 1.
int cells_in_colour(const test::PngImage& image, Rgba colour, int row, int col, int cols) {
    int n = 0;
    // A cell is 8 * 3 = 24 pixels high and 6 * 3 = 18 wide. Row 1, column 13 starts at y = 6 and x
    // = 6 + 12 * 18 = 222, and 4 columns from there end before x = 294. The loops stop at the edge
    // of the image, so a block outside it counts 0.
    const int y0 = 6 + (row - 1) * 24, x0 = 6 + (col - 1) * 18;
    for (int y = y0; y < y0 + 24 && y < image.height; ++y)
        for (int x = x0; x < x0 + cols * 18 && x < image.width; ++x) {
            const Rgba p = image.at(x, y);
            // The comparison adds 1 for a pixel whose red, green and blue all match exactly, and 0
            // otherwise; alpha is ignored.
            n += p.R == colour.R && p.G == colour.G && p.B == colour.B;
        }
    return n;
}

// The example: fresh values bright, a value that never came grey; started without a message.
TEST_F(Mqtt, HomeExampleShowsFreshValuesBrightAndMissingOnesGrey) {
    broker();
    {
        test::MqttTestClient publisher(broker_->port());
        // Three topics get a value. None is published for the router, which therefore has to stay
        // at its grey '--'.
        ASSERT_TRUE(publisher.publish("nas/load", "0.42", true));
        ASSERT_TRUE(publisher.publish("nas/free", "1.2T", true));
        ASSERT_TRUE(publisher.publish("home/livingroom", R"({"temperature": 21.5, "humidity": 40})", true));
    }
    const std::string path = dir_.file("home.conf");
    test::write_file(path, test::read_file(std::string(TEST_FIXTURES_DIR) + "/../../examples/mqtt-home.conf"));
    const std::string png = dir_.file("out.png"), out = dir_.file("out"), err = dir_.file("err");
    // The -c options override the example's variables, so the file is tested as it stands but
    // talks to this test's broker.
    const pid_t pid = test::spawn_tablotron({"-F", "-q", "-f", path, "-o", png, "-c", "Variables.broker='127.0.0.1'", "-c",
                                             "Variables.broker_port=" + std::to_string(broker_->port())},
                                            out, err);
    ASSERT_GT(pid, 0);
    const Rgba bright{0xe8, 0xf0, 0xf0, 0xff}, grey{0x60, 0x68, 0x68, 0xff};
    test::PngImage image;
    bool shown = false;
    // The values arrive one by one, so the loop goes on until all three blocks have bright pixels
    // in the same picture, for at most 1000 rounds with 10 ms of sleep in each. A picture that
    // cannot be read is passed over, and image keeps the last good one for the checks below.
    for (int i = 0; i < 1000 && !shown; ++i) {
        if (auto read = test::read_png(png)) {
            image = *read;
            shown = cells_in_colour(image, bright, 1, 13, 4) > 0 && cells_in_colour(image, bright, 3, 8, 4) > 0 &&
                    cells_in_colour(image, bright, 3, 16, 2) > 0;
        }
        usleep(10000);
    }
    test::stop_process(pid);
    EXPECT_EQ(test::wait_for_exit(pid), 0);
    EXPECT_TRUE(shown) << test::read_all(err);
    // Bright pixels alone would not do: none of the six cells may hold a grey one, as a value
    // drawn partly in grey would have.
    EXPECT_EQ(cells_in_colour(image, grey, 1, 13, 6), 0);
    EXPECT_GT(cells_in_colour(image, grey, 2, 13, 2), 0) << "the router's '--'";
    EXPECT_EQ(cells_in_colour(image, bright, 2, 13, 2), 0);
    EXPECT_EQ(test::read_all(err), "");
}

}  // namespace
