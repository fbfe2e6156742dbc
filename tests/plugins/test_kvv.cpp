#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/select.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "fakes/fake_http_server.h"
#include "plugins/command_plugin_call.h"
#include "plugins/plugin_kvv.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

using test::eventually;

const std::string SERVER = "departures.tablotron.github.io";
const std::string USER_AGENT = "User-Agent: tablotron - KVV plugin (https://tablotron.github.io/plugins/kvv.html)\n";

std::string fixture(const std::string& name) { return test::read_file(std::string(TEST_FIXTURES_DIR "/kvv/") + name); }

std::string line(double index) { return test::call_text("kvv::line", {index}); }
std::string station(double index) { return test::call_text("kvv::station", {index}); }
double minutes(double index) { return test::call_function("kvv::time", {index}).number; }
std::string minutes_text(double index) { return test::call_text("kvv::time_str", {index}); }

struct Expected {
    std::string line;
    std::string station;
    int time;
};

// The first four departures of board_six.http, with abbreviations on.
const std::vector<Expected> BOARD_SIX = {
    {"1", "Durlach", 0},
    {"S5", "KA Hbf.", 3},
    {"Bus 107 ", "Tivoli \xF5" "ber Marktpl.", 12},
    {"S11", "Ittersbach Rathaus", 0},
};

void expect_departures(const std::vector<Expected>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double index = static_cast<double>(i);
        EXPECT_EQ(line(index), expected[i].line) << "departure " << i;
        EXPECT_EQ(station(index), expected[i].station) << "departure " << i;
        EXPECT_EQ(minutes(index), expected[i].time) << "departure " << i;
        EXPECT_EQ(minutes_text(index), std::to_string(expected[i].time)) << "departure " << i;
    }
    const double past = static_cast<double>(expected.size());
    EXPECT_EQ(line(past), "");
    EXPECT_EQ(station(past), "");
    EXPECT_EQ(minutes(past), -1);
    EXPECT_EQ(minutes_text(past), "");
}

class KvvPlugin : public testing::Test {
protected:
    // The functions stay registered across tests; stopping the plugin clears its state.
    void SetUp() override {
        if (!expr_find_function("kvv::line")) {
            ASSERT_EQ(plugin_init_kvv(), 0);
        }
    }
    void TearDown() override {
        // Before the server goes, so that the worker never sees it vanish.
        plugin_exit_kvv();
        cfg_release();
    }

    // A server with the replies, and settings that reach it as the proxy.
    void serve(std::vector<fake::HttpReply> replies, const std::string& settings = "", int port = 0) {
        server_.emplace(std::move(replies), port);
        ASSERT_TRUE(server_->listening());
        configure(" Proxy '127.0.0.1'\n Port " + std::to_string(server_->port()) + "\n" + settings);
    }
    void configure(const std::string& plugin_settings) {
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, "Plugin KVV {\n" + plugin_settings + "}\n", 0600);
        ASSERT_EQ(cfg_read_file(path.c_str()), 0);
    }
    // Starts the worker and waits until the first departure is shown.
    bool departures_arrive() {
        line(0);
        return eventually([] { return !line(0).empty(); });
    }
    // Stops the plugin and the server, for the next case of a table.
    void restart() {
        plugin_exit_kvv();
        server_.reset();
        cfg_release();
    }

    test::TempDir dir_;
    std::optional<fake::FakeHttpServer> server_;
};

TEST_F(KvvPlugin, FetchesThroughTheProxyAndShowsTheFirstFourDepartures) {
    test::LogCapture log(1);
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}},
          " StationID '7001'\n Refresh 60\n Abbreviate 1\n");
    EXPECT_EQ(line(0), "");  // the first call starts the worker: nothing fetched yet
    ASSERT_TRUE(departures_arrive());
    expect_departures(BOARD_SIX);
    // The index is truncated; below 0 there is nothing.
    EXPECT_EQ(line(1.9), "S5");
    EXPECT_EQ(line(-1), "");
    EXPECT_EQ(station(-0.5), "Durlach");
    EXPECT_EQ(minutes(-1), -1);
    EXPECT_EQ(minutes_text(-1), "");

    // The requests go to the proxy, and still name the board's server.
    const std::vector<std::string> requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET http://" + SERVER + "/webfgi/StopInfoInplace.aspx?ID=7001 HTTP/1.1\n"
                           "Host: " + SERVER + "\n" + USER_AGENT + "\n");
    const std::string body = "__STATE=dDw%2Bx%2Fy%3D1%20%26amp%3Bz";
    EXPECT_EQ(requests[1], "POST http://" + SERVER + "/webfgi/StopInfoInplace.aspx?ID=7001 HTTP/1.1\n"
                           "Host: " + SERVER + "\n" + USER_AGENT +
                           "Cookie: SessionId=abc123XYZ\n"
                           "Content-Type: application/x-www-form-urlencoded\n"
                           "Content-Length: " + std::to_string(body.size()) + "\n\n" + body);

    const std::string& text = log.text();
    for (const std::string& notice : std::vector<std::string>{
             "[KVV] Using station 7001", "[KVV] Using proxy \"127.0.0.1\"",
          "[KVV] Using port " + std::to_string(server_->port()), "[KVV] Using 60 seconds refresh interval",
          "[KVV] Abbreviation enabled: on", "[KVV] creating client thread", "[KVV] forked client with pid ",
          "[KVV] Connecting to 127.0.0.1", "[KVV] Sending first (GET) request ...",
          "[KVV] Sending second (POST) request ..."})
        EXPECT_NE(text.find(notice), std::string::npos) << notice << "\nin:\n" << text;
}

TEST_F(KvvPlugin, DefaultsStandInForMissingOrInvalidSettings) {
    // Port 80 is the default; the fake takes it so that nothing else is ever reached there.
    test::LogCapture log(1);
    server_.emplace(std::vector<fake::HttpReply>{{fixture("first_page.http")}, {fixture("board_six.http")}}, 80);
    if (!server_->listening()) GTEST_SKIP() << "port 80 is taken on this machine";
    configure(" Proxy 'localhost'\n Port 70000\n Refresh -1\n");
    ASSERT_TRUE(departures_arrive());
    // Without abbreviations the names stay whole.
    EXPECT_EQ(station(1), "Karlsruhe Hauptbahnhof");
    EXPECT_EQ(station(2), "Tivoli \xF5" "ber Marktplatz");
    const std::vector<std::string> requests = server_->requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET http://" + SERVER + "/webfgi/StopInfoInplace.aspx?ID=89 HTTP/1.1\n", 0), 0u)
        << requests[0];

    const std::string& text = log.text();
    for (const char* notice :
         {"[KVV] Using station 89", "[KVV] Using proxy \"localhost\"", "[KVV] Using default port 80",
          "[KVV] Using default refresh interval of 60 seconds", "[KVV] Default abbreviation setting: off",
          "[KVV] Connecting to localhost"})
        EXPECT_NE(text.find(notice), std::string::npos) << notice << "\nin:\n" << text;
}

TEST_F(KvvPlugin, ErrorPageShowsAsServerErrAtTheFirstIndex) {
    test::LogCapture log(1);
    serve({{fixture("first_page.http")}, {fixture("board_error.http")}});
    line(0);
    ASSERT_TRUE(eventually([] { return station(0) == "Server Err"; }));
    EXPECT_EQ(line(0), "");
    EXPECT_EQ(station(1), "");
    EXPECT_EQ(minutes(0), -1);
    EXPECT_TRUE(log.has("[KVV] Server returned error!")) << log.text();
}

TEST_F(KvvPlugin, RefreshZeroFetchesAgainWithoutPause) {
    // Later connections get the board, which has no form: the worker goes straight on to
    // its next round.
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}}, " Refresh 0\n");
    line(0);
    EXPECT_TRUE(server_->wait_for_requests(6, 20));
    EXPECT_EQ(line(0), "1");
}

TEST_F(KvvPlugin, DefaultRefreshWaitsBeforeTheNextRound) {
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}});
    ASSERT_TRUE(departures_arrive());
    usleep(1500000);
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(KvvPlugin, LostServerEndsTheWorkerAndKeepsTheLastDepartures) {
    test::LogCapture log(1);
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}}, " Refresh 0\n Abbreviate 1\n");
    ASSERT_TRUE(departures_arrive());
    KvvResources held{};
    ASSERT_EQ(kvv_resources(&held), 0);
    server_->stop_listening();
    EXPECT_TRUE(eventually([&] { return test::not_running(held.pid); }));
    expect_departures(BOARD_SIX);
    const std::string& text = log.text();
    // A connect that is in flight while the listening socket closes is reset instead of refused.
    const bool refused = text.find("can't connect to server: Connection refused") != std::string::npos &&
                         text.find("[KVV] Error accessing server/proxy: Connection refused") != std::string::npos;
    const bool reset = text.find("can't connect to server: Connection reset by peer") != std::string::npos &&
                       text.find("[KVV] Error accessing server/proxy: Connection reset by peer") != std::string::npos;
    EXPECT_TRUE(refused || reset) << text;
    EXPECT_NE(text.find("thread plugin_kvv ended."), std::string::npos) << text;
}

TEST_F(KvvPlugin, SocketBeyondTheWaitSetIsRefused) {
    // select() watches descriptors below FD_SETSIZE only: the worker's socket is pushed
    // past it by descriptors the main process holds when it forks.
    test::LogCapture log(1);
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}});
    std::vector<int> filler;
    for (int fd = dup(0); fd >= 0 && fd < FD_SETSIZE; fd = dup(0)) filler.push_back(fd);
    line(0);
    for (const int fd : filler) close(fd);
    KvvResources held{};
    ASSERT_EQ(kvv_resources(&held), 0);
    EXPECT_TRUE(eventually([&] { return test::not_running(held.pid); }));
    EXPECT_EQ(server_->requests().size(), 0u);
    const std::string& text = log.text();
    EXPECT_NE(text.find("failed to create socket: Too many open files"), std::string::npos) << text;
    EXPECT_NE(text.find("[KVV] Error accessing server/proxy: Too many open files"), std::string::npos) << text;
}

// Bytes no web server would send, the same on every run; no NUL, so that all of them are read.
std::string garbage(std::size_t length) {
    std::string text;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        const char c = static_cast<char>(state >> 23);
        text += c ? c : '\x01';
    }
    return text;
}

const fake::HttpReply NOT_FOUND = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};

TEST_F(KvvPlugin, BadBoardRepliesShowWhatArrivedAndTheWorkerGoesOn) {
    const std::string board = fixture("board_six.http");
    const std::size_t cut = board.find("ber   Marktplatz") - 1;  // between the two bytes of the u-umlaut
    struct Case {
        const char* what;
        fake::HttpReply reply;
        std::vector<Expected> shown;
    };
    const std::vector<Case> cases = {
        {"closes mid-reply", {board.substr(0, cut)},
         {{"1", "Durlach", 0}, {"S5", "KA Hbf.", 3}, {"Bus 107 ", "Tivoli ", -1}}},
        {"keeps the connection open", {board, true}, BOARD_SIX},
        {"sends far more than the buffer holds", {board + std::string(200000, 'x')}, BOARD_SIX},
        {"sends garbage", {garbage(20000)}, {}},
        {"sends nothing and closes", {""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Later rounds find no form, so the block keeps what this reply gave.
        serve({{fixture("first_page.http")}, c.reply, NOT_FOUND}, " Refresh 0\n Abbreviate 1\n");
        line(0);
        // A third request: the reply has been read and the worker is in its next round.
        ASSERT_TRUE(server_->wait_for_requests(3, 20));
        expect_departures(c.shown);
        restart();
    }
}

TEST_F(KvvPlugin, FirstPageWithoutAUsableFormSendsNoPost) {
    const std::string page = fixture("first_page.http");
    struct Case {
        const char* what;
        fake::HttpReply reply;
        bool empty;  // nothing arrived at all
    };
    const std::vector<Case> cases = {
        {"accepts and never writes", {"", true}, true},
        {"closes inside the input tag", {page.substr(0, page.find("value=\"dDw"))}, false},
        {"puts the form beyond the buffer", {"HTTP/1.1 200 OK\r\n\r\n" + std::string(9000, ' ') + page}, false},
        {"sends garbage", {garbage(3000)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log(1);
        serve({c.reply, NOT_FOUND}, " Refresh 0\n");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) EXPECT_EQ(line(0), "");
        // Calls answer from the block while the worker waits on the peer (ten seconds for
        // the one that never writes).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ASSERT_TRUE(server_->wait_for_requests(2, 30));
        EXPECT_EQ(server_->requests()[1].rfind("GET ", 0), 0u) << server_->requests()[1];
        EXPECT_EQ(log.has("[KVV] empty/no reply"), c.empty) << log.text();
        restart();
    }
}

TEST_F(KvvPlugin, PostThatDoesNotFitIsCutWithANotice) {
    test::LogCapture log(1);
    const std::string page = "HTTP/1.1 200 OK\r\n\r\n<input name=\"big\" value=\"" + std::string(2000, 'v') + "\">";
    serve({{page}, {fixture("board_six.http")}});
    ASSERT_TRUE(departures_arrive());
    const std::vector<std::string> requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].size(), 1023u);
    EXPECT_NE(requests[1].find("Content-Length: 2004\n"), std::string::npos) << requests[1];
    EXPECT_TRUE(log.has("[KVV] Warning, request has been truncated!")) << log.text();
}

TEST_F(KvvPlugin, ShutdownKillsTheWorkerAndRemovesItsSegmentAndLock) {
    serve({{fixture("first_page.http")}, {fixture("board_six.http")}});
    ASSERT_TRUE(departures_arrive());
    KvvResources held{};
    ASSERT_EQ(kvv_resources(&held), 0);
    plugin_exit_kvv();
    shmid_ds info{};
    EXPECT_EQ(shmctl(held.segment_id, IPC_STAT, &info), -1);
    EXPECT_EQ(kill(held.pid, 0), -1);  // reaped, not a zombie
    EXPECT_EQ(kvv_resources(&held), -1);
}

// --- reading the pages ---

TEST(KvvClean, DestinationsAsTheDisplayShowsThem) {
    struct Case {
        const char* text;
        bool abbreviate;
        const char* shown;
    };
    const Case cases[] = {
        {"Karlsruhe Hauptbahnhof", true, "KA Hbf."},
        {"Karlsruhe Hauptbahnhof", false, "Karlsruhe Hauptbahnhof"},
        // Hauptbahnhof goes first, so its Bahnhof is not shortened again.
        {"Durlach Bahnhof", true, "Durlach Bhf."},
        {"Hauptbahnhof Hauptbahnhof", true, "Hbf. Hauptbahnhof"},
        {"Schienenersatzverkehr Marktplatz", true, "Ersatzv. Marktpl."},
        // Leading blanks go, runs of blanks of any kind become one.
        {"   Tivoli \t\r\n  Nord  ", false, "Tivoli Nord "},
        // The four letters in UTF-8 and in Latin-1 get the display's codes.
        {"M\xC3\xBChlburg", false, "M\xF5hlburg"},
        {"\xC3\xA4\xC3\xB6\xC3\x9F\xC3\xBC", false, "\xE1\xEF\xE2\xF5"},
        {"\xE4\xF6\xFC", false, "\xE1\xEF\xF5"},
        // A Latin-1 sharp s is also a lead byte, and takes the byte after it along.
        {"\xDF" "A", false, "\xC1"},
        // Other two-byte sequences land in the Latin-1 range: a no-break space is no blank.
        {"a\xC2\xA0" "b \xC3\xA9", false, "a\xA0" "b \xE9"},
        // A lead byte with both low bits clear goes, the byte after it stays as it is.
        {"x\xC0\xBFy\xC4\x41", false, "x\xBFyA"},
        // A lead byte that lost its second byte is dropped.
        {"Ost\xC3", false, "Ost"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kvv_clean_station(c.text, c.abbreviate), c.shown) << c.text;
}

struct Walk {
    const char* what;
    const char* html;
    std::vector<Expected> departures;
};

TEST(KvvParse, CellWalk) {
    const std::string many_digits(40, '9');
    const std::string long_name = "<td class=\"stopname\">" + std::string(100, 'N') + "</td>";
    const std::string long_digits = "<td class=\"lineNum\">1</td><td class=\"stopname\">A</td><td x=\"\">" +
                                    many_digits + "</td>";
    const Walk walks[] = {
        {"a cell without attributes is no cell of the walk",
         "<td class=\"lineNum\">1</td><td class=\"stopname\">A</td><td>5</td><td class=\"t\">7</td>",
         {{"1", "A", 7}}},
        {"class names and tag names in any case",
         "<TD CLASS=\"LINENUM\">2</Td><td class=\"stopnameX\">B</TD><td class=\"t\">sOfOrT</td>",
         {{"2", "B", 0}}},
        {"the destination class in another case is no destination",
         "<td class=\"lineNum\">2</td><td class=\"StopName\">B</td><td class=\"t\">5</td>", {{"2", "", -1}}},
        {"blanks inside the tag", "< td  class = \"lineNum\" >3</td>", {{"3", "", -1}}},
        {"a longer tag name is another tag", "<tdx class=\"lineNum\">4</tdx>", {}},
        {"class inside another attribute's name", "<td data-class=\"lineNum\" class=\"x\">5</td>", {}},
        {"a destination before any line has nowhere to go",
         "<td class=\"stopname\">Lost</td><td class=\"t\">5</td><td class=\"lineNum\">6</td>", {{"6", "", -1}}},
        {"the time is the number at the first digit",
         "<td class=\"lineNum\">7</td><td class=\"stopname\">C</td><td class=\"t\">ca. 12 min</td>"
         "<td class=\"lineNum\">8</td><td class=\"stopname\">D</td><td class=\"t\">--</td>",
         {{"7", "C", 12}, {"8", "D", -1}}},
        {"inner tags are left out of the text",
         "<td class=\"lineNum\"><a href=\"x\">S</a>9</td><td class=\"stopname\"><b>Dur</b>lach</td>",
         {{"S9", "Durlach", -1}}},
        {"a cell that never closes runs to the end", "<td class=\"lineNum\">10", {{"10", "", -1}}},
        {"a tag cut off before its end is no tag", "<td class=\"lineNum\">1</td><td class=\"stop", {{"1", "", -1}}},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.what);
        const KvvDepartures block = kvv_parse_departures(w.html, false);
        ASSERT_EQ(block.count, static_cast<int>(w.departures.size()));
        for (std::size_t i = 0; i < w.departures.size(); ++i) {
            EXPECT_STREQ(block.departure[i].line, w.departures[i].line.c_str());
            EXPECT_STREQ(block.departure[i].station, w.departures[i].station.c_str());
            EXPECT_EQ(block.departure[i].time, w.departures[i].time);
        }
        EXPECT_EQ(block.server_error, 0);
    }

    // A 100-letter destination keeps the cell's 31; 31 nines are held at the largest int.
    const KvvDepartures named = kvv_parse_departures("<td class=\"lineNum\">1</td>" + long_name, false);
    EXPECT_EQ(std::string(named.departure[0].station), std::string(31, 'N'));
    const KvvDepartures timed = kvv_parse_departures(long_digits, false);
    EXPECT_EQ(timed.departure[0].time, INT_MAX);
}

TEST(KvvParse, SixDeparturesKeepTheFirstFourAndTheirTimes) {
    const KvvDepartures block = kvv_parse_departures(fixture("board_six.http"), true);
    ASSERT_EQ(block.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(block.departure[i].line, BOARD_SIX[i].line.c_str());
        EXPECT_STREQ(block.departure[i].station, BOARD_SIX[i].station.c_str());
        EXPECT_EQ(block.departure[i].time, BOARD_SIX[i].time);
    }
    const KvvDepartures error = kvv_parse_departures(fixture("board_error.http"), true);
    EXPECT_EQ(error.count, 0);
    EXPECT_EQ(error.server_error, 1);
}

TEST(KvvParse, FormOfTheFirstPage) {
    struct Case {
        const char* what;
        const char* page;
        bool found;
        KvvForm form;
    };
    const Case cases[] = {
        {"cookie up to its first attribute",
         "Set-Cookie:   id=42; path=/\r\n\r\n<input type=\"hidden\" name=\"n\" value=\"v w\" />", true, {"id=42", "n", "v w"}},
        // The cookie goes back in a header line of the second request: it never takes the
        // server's next header line with it.
        {"cookie ends at its line", "Set-Cookie: id=42\r\nX-Other: 1\r\n\r\n<input name=\"n\" value=\"\">", true,
         {"id=42", "n", ""}},
        {"no cookie", "<INPUT NAME = \"n\" VALUE= \"1\">", true, {"", "n", "1"}},
        {"the first input tag counts", "<input name=\"a\" value=\"1\"><input name=\"b\" value=\"2\">", true,
         {"", "a", "1"}},
        {"attributes missing", "<input type=\"submit\">", true, {"", "", ""}},
        {"no input tag", "Set-Cookie: id=1;\n<form></form><inputs name=\"x\">", false, {"id=1", "", ""}},
        {"input tag cut off", "<input name=\"n\" value=\"1", false, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvvForm form;
        EXPECT_EQ(kvv_parse_form(c.page, &form), c.found);
        EXPECT_EQ(form.cookie, c.form.cookie);
        EXPECT_EQ(form.name, c.form.name);
        EXPECT_EQ(form.value, c.form.value);
    }
    EXPECT_EQ(kvv_url_encode("aZ09-_. ~%\xFC\x01"), "aZ09%2D%5F%2E%20%7E%25%FC%01");
}

// The readers take whatever a server sends: every cut of the pages and soups of the tokens
// they look for, checked by the sanitizers and by the limits of the block.
TEST(KvvParse, AnyInputStaysWithinTheBlock) {
    std::vector<std::string> inputs;
    for (const char* name : {"first_page.http", "board_six.http", "board_error.http"}) {
        const std::string page = fixture(name);
        for (std::size_t cut = 0; cut <= page.size(); ++cut) inputs.push_back(page.substr(0, cut));
    }
    static const char* const tokens[] = {"<",       "</",  "td",    " ",  "\t", "class", "=", "\"", ">",
                                         "lineNum", "stopname", "sofort", "7", "\xC3", "\xC0", "input",
                                         "name",    "value", "Set-Cookie:", ";", "\n", "Hauptbahnhof", "x"};
    std::uint32_t state = 1;
    for (int n = 0; n < 2000; ++n) {
        std::string soup;
        const int length = n % 200;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            soup += tokens[(state >> 16) % std::size(tokens)];
        }
        inputs.push_back(soup);
    }
    inputs.push_back(std::string("<td class=\"lineNum\">\0 1</td>", 27));
    for (const std::string& input : inputs) {
        for (const bool abbreviate : {false, true}) {
            const KvvDepartures block = kvv_parse_departures(input, abbreviate);
            ASSERT_GE(block.count, 0);
            ASSERT_LE(block.count, KVV_MAX_DEPARTURES);
            for (const KvvDeparture& d : block.departure) {
                ASSERT_LE(strnlen(d.line, sizeof d.line), KVV_LINE_LENGTH);
                ASSERT_LE(strnlen(d.station, sizeof d.station), KVV_STATION_LENGTH);
                ASSERT_GE(d.time, -1);
            }
        }
        KvvForm form;
        kvv_parse_form(input, &form);
        ASSERT_LE(form.value.size(), input.size());
    }
}

}  // namespace
