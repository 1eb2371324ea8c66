// The client as a hostile peer or an unlucky user would try it: handlers that pump
// messages while the server has already closed, replies cut in the header, proxies and
// ports that fail before the request leaves, a missing socket library, credentials and
// relocations that must not go where they were not meant to.

#include "HttpTest.h"
#include "net/Winsock32.h"
#include "platform/messages/Application.h"
#include "support/FaultLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vt::test;
using namespace std::string_literals;

namespace {

using TResult = std::pair<std::string, int>;

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131) ^ (i >> 11));
    return data;
}

TEST(HttpHardening, APumpingDocDataHandlerNeverNestsInAFastDownload) {
    Watchdog dog(60, "deep download");
    const std::string big = Pattern(8 * 1024 * 1024);
    TCannedReply reply{
        {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"}};
    for (size_t pos = 0; pos < big.size(); pos += 256 * 1024)
        reply.Pieces.push_back(big.substr(pos, 256 * 1024));
    TCannedServer server({reply});
    TRecordingHttp http;
    http.Recording = false;
    int depth = 0;
    int deepest = 0;
    http.Cli->OnDocData = [&](TObject*, const void* data, int len) {
        deepest = std::max(deepest, ++depth);
        http.Pieces.append(static_cast<const char*>(data), static_cast<size_t>(len));
        // A progress display: every block that arrives meanwhile is offered to us.
        Application.ProcessMessages();
        --depth;
    };
    EXPECT_EQ(http.Get(Url(server, "/big")), (TResult{"", 0}));
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(http.Pieces == big);
    EXPECT_TRUE(http.BodyText() == big);
}

// Each handler pumps long enough for the server's close (or reset) to be queued behind
// the bytes the client has not handled yet; nothing of the reply may be lost.
class HttpPumpAtClose : public ::testing::TestWithParam<std::string> {};

void PumpIn(THttpCli& c, const std::string& event, const std::function<void()>& pump) {
    const auto pumpIf = [&c, event, pump](const std::string& name) {
        if (name == event) pump();
    };
    c.OnHeaderBegin = [pumpIf](TObject*) { pumpIf("headerbegin"); };
    c.OnHeaderData = [pumpIf](TObject*) { pumpIf("headerdata"); };
    c.OnCookie = [pumpIf](TObject*, const std::string&, bool&) { pumpIf("cookie"); };
    c.OnHeaderEnd = [pumpIf](TObject*) { pumpIf("headerend"); };
    c.OnDocBegin = [pumpIf](TObject*) { pumpIf("docbegin"); };
    c.OnStateChange = [pumpIf, &c](TObject*) {
        if (c.State() == hsWaitingBody) pumpIf("state");
    };
}

TEST_P(HttpPumpAtClose, NothingIsLostAndNothingFailsFalsely) {
    Watchdog dog(30, "pump at close");
    const std::string body = Pattern(20000);
    const std::string head = "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nX-One: 1\r\nX-Two: 2\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        TCannedReply reply{{head + body}};
        reply.Reset = reset;
        TCannedServer server({reply});
        TRecordingHttp http;
        PumpIn(*http.Cli, GetParam(), [] { PumpFor(60); });
        EXPECT_EQ(http.Get(Url(server, "/")), (TResult{"", 0}));
        EXPECT_EQ(http.Cli->StatusCode(), 200);
        EXPECT_EQ(http.Cli->RcvdHeader().Count(), 5);
        EXPECT_TRUE(http.BodyText() == body) << http.BodyText().size();
        ASSERT_TRUE(http.WaitDone());
        EXPECT_EQ(http.DoneError, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, HttpPumpAtClose,
                         ::testing::Values("headerbegin", "headerdata", "cookie", "headerend",
                                           "docbegin", "state"));

TEST(HttpHardening, ARefusalKeepsItsHeaderLinesButNoneOfItsBody) {
    Watchdog dog(20, "refusal body");
    // Header and body in one read: the close comes after the lines already received.
    TCannedServer server({{{"HTTP/1.0 404 Not Found\r\nWWW-Authenticate: Basic x\r\n"
                            "X-After: 1\r\n\r\nnot for the document"}}});
    TRecordingHttp http;
    EXPECT_EQ(http.Get(Url(server, "/")), (TResult{"Not Found", 404}));
    EXPECT_EQ(http.Cli->RcvdHeader().Count(), 3);
    EXPECT_EQ(http.Cli->AuthenticateHeaders().Count(), 1);
    EXPECT_EQ(http.BodyText(), "");
    for (const auto& e : http.Events)
        EXPECT_TRUE(e != "docbegin" && e != "data" && e != "docend") << e;
}

TEST(HttpHardening, AHeaderCutBeforeItsEndFails) {
    Watchdog dog(20, "cut header");
    TCannedServer server({
        {{"HTTP/1.0 200 OK\r\nX-A: 1\r\n"}},            // clean close, no blank line
        {{"HTTP/1.0 200 OK\r\nX-A: 1\r\nX-Half"}},      // clean close inside a line
        {{"HTTP/1.0 200 OK\r\nX-A: a\0b\r\n\r\nabc"s}}, // a zero byte ends the line search
    });
    TRecordingHttp http;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(http.Get(Url(server, "/")),
                  (TResult{"Header incomplete: the connection closed before its end", 404}));
        EXPECT_EQ(http.BodyText(), "");
        ASSERT_TRUE(http.WaitDone(i));
        EXPECT_EQ(http.DoneError, httperrIncomplete);
    }
}

TEST(HttpHardening, AProxyThatHangsUpWhileNegotiatingFailsTheRequest) {
    Watchdog dog(20, "socks hang-up");
    TCannedServer proxy({}); // every connection is closed at once
    TRecordingHttp http;
    http.Cli->CtrlSocket()->SetSocksServer("127.0.0.1");
    http.Cli->CtrlSocket()->SetSocksPort(proxy.Port());
    http.Cli->CtrlSocket()->SetSocksLevel("5");
    const auto result = http.Get("http://127.0.0.1:9/");
    EXPECT_EQ(result.second, 404);
    EXPECT_NE(result.first, "");
    EXPECT_EQ(http.Cli->StatusCode(), 404);
    ASSERT_TRUE(http.WaitDone());
    EXPECT_NE(http.DoneError, 0);
}

TEST(HttpHardening, APortNameThatCannotBeResolvedNamesTheCause) {
    Watchdog dog(20, "port names");
    TRecordingHttp http;
    const auto direct = http.Get("http://127.0.0.1:no-such-service/");
    EXPECT_EQ(direct.second, 404);
    EXPECT_EQ(direct.first.rfind("can't connect: WSocketResolvePort: Cannot convert port "
                                 "'no-such-service'",
                                 0),
              0u)
        << direct.first;
    ASSERT_TRUE(http.WaitDone(1));
    EXPECT_NE(http.DoneError, 0);
    EXPECT_NE(http.DoneError, 10061);

    http.Cli->SetProxy("127.0.0.1");
    http.Cli->SetProxyPort("70000"); // past the last port: refused, not wrapped
    const auto proxied = http.Get("http://example.test/");
    EXPECT_EQ(proxied.first.rfind("can't connect: WSocketResolvePort: Invalid Port.", 0), 0u)
        << proxied.first;
    ASSERT_TRUE(http.WaitDone(2));
    EXPECT_NE(http.DoneError, 0);
}

class HttpLibrary : public TFaultLibraryTest {};

TEST_F(HttpLibrary, AMissingOrBrokenSocketLibraryIsReportedAsSuch) {
    Watchdog dog(20, "library");
    {
        ASSERT_EQ(Set("startup.error", 10091), 0);
        WSocketUnload(); // started again by the request
        TRecordingHttp http;
        EXPECT_EQ(http.Get("http://localhost/"),
                  (TResult{"wsock32.dll: WSAStartup error #10091", 404}));
        ASSERT_TRUE(http.WaitDone());
        EXPECT_NE(http.DoneError, 0);
    }
    ASSERT_EQ(Set("startup.error", 0), 0);
    WSocketUnload();
    vt::SetWinsockLibraryName("wsock32-missing.dll");
    {
        TRecordingHttp http;
        EXPECT_EQ(http.Get("http://localhost/"),
                  (TResult{"Unable to load wsock32.dll Error #126", 404}));
        ASSERT_TRUE(http.WaitDone());
        EXPECT_NE(http.DoneError, 0);
    }
    WSocketUnload();
    Set = nullptr;
    Reset = nullptr;
}

TEST(HttpHardening, CredentialsGoOnlyToTheHostTheyWereGivenFor) {
    Watchdog dog(20, "credentials");
    // "localhost" and "127.0.0.1" reach the same server under two host names.
    TCannedServer other({{{"HTTP/1.0 200 OK\r\n\r\nthere"}}});
    TCannedServer server(
        {{{"HTTP/1.0 302 Found\r\nLocation: /same-host\r\n\r\n"}},
         {{"HTTP/1.0 302 Found\r\nLocation: http://localhost:" + other.Port() + "/x\r\n\r\n"}}});
    TRecordingHttp http;
    EXPECT_EQ(http.Get("http://alice:secret@127.0.0.1:" + server.Port() + "/"), (TResult{"", 0}));
    EXPECT_EQ(http.BodyText(), "there");
    const std::string auth = "Authorization: Basic " + EncodeBase64("alice:secret") + "\r\n";
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find(auth), std::string::npos);
    EXPECT_NE(requests[1].find(auth), std::string::npos); // same host: still sent
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].find("Authorization:"), std::string::npos);
    // The credentials stay for later requests to their own host.
    EXPECT_EQ(http.Cli->Username(), "alice");
}

TEST(HttpHardening, ThroughAProxyItsCredentialsStayWithIt) {
    Watchdog dog(20, "proxy credentials");
    TCannedServer proxy({{{"HTTP/1.0 302 Found\r\nLocation: http://b.test/y\r\n\r\n"}},
                         {{"HTTP/1.0 200 OK\r\n\r\nok"}}});
    TRecordingHttp http;
    http.Cli->SetProxy("127.0.0.1:" + proxy.Port());
    http.Cli->SetUsername("alice");
    http.Cli->SetPassword("a");
    http.Cli->SetProxyUsername("proxyuser");
    http.Cli->SetProxyPassword("p");
    EXPECT_EQ(http.Get("http://a.test/x"), (TResult{"", 0}));
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string proxyAuth = "Proxy-Authorization: Basic " + EncodeBase64("proxyuser:p");
    EXPECT_NE(requests[0].find("Authorization: Basic " + EncodeBase64("alice:a")),
              std::string::npos);
    EXPECT_NE(requests[0].find(proxyAuth), std::string::npos);
    EXPECT_EQ(requests[1].find("\r\nAuthorization:"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find(proxyAuth), std::string::npos);
}

TEST(HttpHardening, ARelocationToAnotherProtocolFailsClearly) {
    Watchdog dog(20, "https relocation");
    TCannedServer server({{{"HTTP/1.0 301 Moved\r\nLocation: https://127.0.0.1/secure\r\n\r\n"}},
                          {{"HTTP/1.0 200 OK\r\n\r\nplain"}}});
    TRecordingHttp http;
    EXPECT_EQ(http.Get(Url(server, "/")),
              (TResult{"Can't follow the relocation to https: protocol not supported", 404}));
    EXPECT_EQ(http.Relocations, 0);
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_TRUE(http.WaitDone());
    EXPECT_EQ(http.DoneError, httperrBadRelocation);
}

} // namespace
