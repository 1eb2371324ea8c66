// THttpCli against a real nginx on loopback: documents small and large arrive byte for
// byte, a 404 raises, redirects to another port and to a relative path are followed,
// an abort in the middle of a slow transfer keeps what came so far, a second request
// from a handler is refused, HEAD and POST work, and the request head arrives exactly as
// composed.

#include "http/interop/HttpSuites.h"

#include "support/Peers.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <string>

using vt::test::AllZero;
using vt::test::TDocRoot;
using vt::test::TFetch;
using vt::test::TGetResult;

class HttpNginx : public vt::test::TNginxSuite {};

TEST_F(HttpNginx, SmallGifArrivesWithItsHeader) {
    TFetch f;
    const std::string url = Nginx->Url("/small.gif");
    const TGetResult r = f.Get(url);
    ASSERT_FALSE(r.Raised) << r.Message;
    EXPECT_TRUE(f.BodyText() == Docs->SmallGif) << "received " << f.Body.Size() << " bytes";
    EXPECT_EQ(f.Cli->StatusCode(), 200);
    EXPECT_EQ(f.Cli->ReasonPhrase(), "OK");
    EXPECT_EQ(f.Cli->ContentLength(), static_cast<std::int64_t>(Docs->SmallGif.size()));
    EXPECT_EQ(f.Cli->ContentType(), "image/gif");
    EXPECT_EQ(f.Cli->ReceivedBytes(), static_cast<std::int64_t>(Docs->SmallGif.size()));
    EXPECT_EQ(f.DocDataBytes, f.Cli->ReceivedBytes());
    EXPECT_EQ(f.DocBegins, 1);
    EXPECT_EQ(f.DocEnds, 1);
    EXPECT_EQ(f.Cli->Location(), url);
    EXPECT_EQ(f.Cli->DocName(), "small.gif");
    // nginx answers a 1.0 request with a 1.1 status line and closes.
    ASSERT_GT(f.Cli->RcvdHeader().Count(), 1);
    EXPECT_EQ(f.Cli->RcvdHeader()[0], "HTTP/1.1 200 OK");
    EXPECT_TRUE(f.HeaderHas("Connection: close")) << f.HeaderText();
    EXPECT_EQ(f.HeaderDataCalls, f.Cli->RcvdHeader().Count());
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
    EXPECT_EQ(f.Cli->State(), hsReady);
}

TEST_F(HttpNginx, HundredMegabytesStreamIntoAFile) {
    const vt::test::TTempDir dir("vt-http-big");
    const std::string path = dir.Path + "/big.bin";
    TFetch f;
    {
        TFileStream file(path, fmCreate);
        f.Cli->SetRcvdStream(&file);
        const TGetResult r = f.Get(Nginx->Url("/big.bin"), 50);
        f.Cli->SetRcvdStream(nullptr);
        EXPECT_FALSE(r.Raised) << r.Message;
    }
    std::int64_t size = 0;
    EXPECT_TRUE(AllZero(path, size)) << "a non-zero byte arrived";
    EXPECT_EQ(size, TDocRoot::BigSize);
    EXPECT_EQ(f.Cli->ReceivedBytes(), TDocRoot::BigSize);
    EXPECT_EQ(f.DocDataBytes, TDocRoot::BigSize);
    EXPECT_EQ(f.Cli->ContentLength(), TDocRoot::BigSize);
    // Each block is passed on whole, never split into lines.
    EXPECT_GE(f.DocDataCalls, static_cast<int>(TDocRoot::BigSize / THttpCli::ReceiveBufferSize));
    EXPECT_LT(f.DocDataCalls, static_cast<int>(TDocRoot::BigSize / 1000));
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
}

TEST_F(HttpNginx, MissingDocumentRaisesWithStatus404) {
    TFetch f;
    const TGetResult r = f.Get(Nginx->Url("/missing"));
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.ErrorCode, 404);
    EXPECT_EQ(r.Message, "Not Found");
    EXPECT_EQ(f.Cli->StatusCode(), 404);
    EXPECT_EQ(f.Cli->ReasonPhrase(), "Not Found");
    ASSERT_GT(f.Cli->RcvdHeader().Count(), 0);
    EXPECT_EQ(f.Cli->RcvdHeader()[0], "HTTP/1.1 404 Not Found");
    // The request itself ran to its end: the failure is the server's answer.
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
    EXPECT_EQ(f.Cli->State(), hsReady);
}

TEST_F(HttpNginx, RedirectToAnotherPortIsFollowed) {
    TFetch f;
    const TGetResult r = f.Get(Nginx->Url("/moved"));
    ASSERT_FALSE(r.Raised) << r.Message << "\n" << f.HeaderText();
    // Nothing of the redirecting answer's own page reaches the stream.
    EXPECT_TRUE(f.BodyText() == Docs->SmallGif) << "received " << f.Body.Size() << " bytes";
    EXPECT_EQ(f.Cli->StatusCode(), 200);
    ASSERT_EQ(f.LocationChanges, 1);
    // The new address is known when the change is announced.
    EXPECT_EQ(f.LocationsSeen[0], Nginx->Url2("/small.gif"));
    EXPECT_EQ(f.Cli->Location(), Nginx->Url2("/small.gif"));
    EXPECT_EQ(f.Cli->ConnectPort(), std::to_string(Nginx->SecondPort));
    // The header lines of both hops are kept.
    EXPECT_TRUE(f.HeaderHas("HTTP/1.1 302 Moved Temporarily")) << f.HeaderText();
    EXPECT_TRUE(f.HeaderHas("Location: " + Nginx->Url2("/small.gif"))) << f.HeaderText();
    EXPECT_TRUE(f.HeaderHas("HTTP/1.1 200 OK")) << f.HeaderText();
    EXPECT_EQ(f.DocBegins, 1);
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
    // The second server block really served it.
    EXPECT_TRUE(vt::test::LogEventuallyHas(Nginx->Dir + "/access.log", "GET /small.gif HTTP/1.0"))
        << vt::test::ReadFile(Nginx->Dir + "/access.log");
}

TEST_F(HttpNginx, RelativeRedirectStaysOnTheSameServer) {
    TFetch f;
    const TGetResult r = f.Get(Nginx->Url("/moved-relative"));
    ASSERT_FALSE(r.Raised) << r.Message << "\n" << f.HeaderText();
    EXPECT_TRUE(f.BodyText() == Docs->SmallGif) << "received " << f.Body.Size() << " bytes";
    EXPECT_TRUE(f.HeaderHas("Location: /small.gif")) << f.HeaderText();
    EXPECT_EQ(f.LocationChanges, 1);
    EXPECT_EQ(f.Cli->Location(), Nginx->Url("/small.gif"));
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
}

TEST_F(HttpNginx, AbortDuringTransferKeepsWhatArrivedAndLeavesTheClientReusable) {
    TFetch f;
    constexpr std::int64_t abortAt = 64 * 1024;
    f.AbortAfterBytes(abortAt);
    const TGetResult r = f.Get(Nginx->Url("/slow/random.bin"));
    ASSERT_TRUE(f.AbortPosted) << "the transfer ended before the abort";
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.ErrorCode, 404);
    EXPECT_EQ(r.Message, "Connection aborted on request");
    EXPECT_EQ(f.Cli->StatusCode(), 404);
    EXPECT_EQ(f.Cli->ReasonPhrase(), "Connection aborted on request");
    EXPECT_EQ(f.Cli->State(), hsReady);

    // What arrived is a true prefix of the file, counted the same everywhere.
    const std::string served = Docs->Content("random.bin");
    const std::string got = f.BodyText();
    EXPECT_GE(static_cast<std::int64_t>(got.size()), abortAt);
    EXPECT_LT(got.size(), served.size());
    EXPECT_TRUE(served.compare(0, got.size(), got) == 0) << "received bytes differ";
    EXPECT_EQ(f.Cli->ReceivedBytes(), static_cast<std::int64_t>(got.size()));
    EXPECT_EQ(f.DocDataBytes, static_cast<std::int64_t>(got.size()));

    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 3);

    // The same component fetches the next document normally.
    f.Body.Clear();
    f.RequestDones = 0;
    const TGetResult again = f.Get(Nginx->Url("/small.gif"));
    ASSERT_FALSE(again.Raised) << again.Message;
    EXPECT_TRUE(f.BodyText() == Docs->SmallGif);
    EXPECT_EQ(f.Cli->StatusCode(), 200);
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
}

// With the echo module: the server shows the request head exactly as it arrived.
class HttpNginxEcho : public vt::test::TNginxSuite {
protected:
    void SetUp() override {
        TNginxSuite::SetUp();
        if (!IsSkipped() && !vt::test::TNginxPeer::HasEchoModule())
            GTEST_SKIP() << "nginx's echo module is not installed";
    }
};

TEST_F(HttpNginxEcho, PlainGetSendsTheDefaultHead) {
    TFetch f;
    const TGetResult r = f.Get(Nginx->Url("/echo"));
    ASSERT_FALSE(r.Raised) << r.Message;
    // The Host line carries the host alone; no Connection line, version 1.0.
    EXPECT_EQ(f.BodyText(), "GET /echo HTTP/1.0\r\n"
                            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible)\r\n"
                            "Host: 127.0.0.1\r\n"
                            "\r\n");
}

TEST_F(HttpNginxEcho, OptionalLinesComeInOrderAndRangeIsSentOnce) {
    TFetch f;
    f.Cli->SetSender("chart@brenvik.test");
    f.Cli->SetReference("http://127.0.0.1/quotes");
    f.Cli->SetNoCache(true);
    f.Cli->SetCookie("B=abc");
    f.Cli->SetModifiedSince(2.5); // Monday 1 January 1900, noon
    f.Cli->SetContentRangeBegin("100");
    const std::string url =
        "http://alice:s3cret@127.0.0.1:" + Nginx->PortText() + "/echo?s=BRV&t=1d";
    const TGetResult r = f.Get(url);
    ASSERT_FALSE(r.Raised) << r.Message;
    EXPECT_EQ(f.BodyText(), "GET /echo?s=BRV&t=1d HTTP/1.0\r\n"
                            "From: chart@brenvik.test\r\n"
                            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                            "Referer: http://127.0.0.1/quotes\r\n"
                            "User-Agent: Mozilla/3.0 (compatible)\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Pragma: no-cache\r\n"
                            "If-Modified-Since: Mon, 01 Jan 1900 12:00:00 GMT\r\n"
                            "Authorization: Basic YWxpY2U6czNjcmV0\r\n"
                            "Cookie: B=abc\r\n"
                            "Range: bytes=100-\r\n"
                            "\r\n");
    EXPECT_EQ(f.Cli->DocName(), "echo");
    EXPECT_EQ(f.Cli->Username(), "alice");
    EXPECT_EQ(f.Cli->Password(), "s3cret");
    ASSERT_TRUE(f.WaitRequestDone());

    // The next request: no Range line; the credentials from the address stay.
    f.Body.Clear();
    f.Cli->SetNoCache(false);
    f.Cli->SetModifiedSince(0);
    f.Cli->SetSender("");
    f.Cli->SetReference("");
    f.Cli->SetCookie("");
    const TGetResult again = f.Get(Nginx->Url("/echo"));
    ASSERT_FALSE(again.Raised) << again.Message;
    EXPECT_EQ(f.BodyText(), "GET /echo HTTP/1.0\r\n"
                            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible)\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Authorization: Basic YWxpY2U6czNjcmV0\r\n"
                            "\r\n");
}

TEST_F(HttpNginxEcho, AbortWhileWaitingForTheAnswer) {
    TFetch f;
    f.AbortAfterMs(300); // the server sends its first byte after 2 s
    const TGetResult r = f.Get(Nginx->Url("/sleep"));
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.ErrorCode, 404);
    EXPECT_EQ(r.Message, "Connection aborted on request");
    EXPECT_EQ(f.Body.Size(), 0);
    EXPECT_EQ(f.DocBegins, 0);
    EXPECT_EQ(f.Cli->RcvdHeader().Count(), 0);
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 3);
    EXPECT_EQ(f.Cli->State(), hsReady);
}

TEST_F(HttpNginx, SecondGetFromAHandlerIsRefusedAndTheFirstGoesOn) {
    // A click that starts another chart while one is loading: refused, nothing disturbed.
    TFetch f;
    int refusals = 0;
    std::string refusal;
    f.Cli->OnHeaderBegin = [&](TObject*) {
        try {
            f.Cli->Get();
        } catch (const EHttpException& e) {
            ++refusals;
            refusal = e.Message() + " " + std::to_string(e.ErrorCode());
        }
    };
    const TGetResult r = f.Get(Nginx->Url("/random.bin"));
    ASSERT_FALSE(r.Raised) << r.Message;
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(refusal, "HTTP component is busy 1");
    EXPECT_TRUE(f.BodyText() == Docs->Content("random.bin")) << "received bytes differ";
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
}

TEST_F(HttpNginx, MultiThreadedWaitReceivesTheSameBytes) {
    // Get then waits on the socket's own pump instead of the application's.
    TFetch f;
    f.Cli->SetMultiThreaded(true);
    const TGetResult r = f.Get(Nginx->Url("/random.bin"));
    ASSERT_FALSE(r.Raised) << r.Message;
    EXPECT_EQ(f.Body.Size(), TDocRoot::RandomSize);
    EXPECT_TRUE(f.BodyText() == Docs->Content("random.bin")) << "received bytes differ";
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
}

TEST(HttpDirect, RefusedConnectionIsReportedAs404WithTheSocketError) {
    // Nothing listens on a port that was free a moment ago.
    const std::string port = std::to_string(vt::test::FreeTcpPort());
    TFetch f;
    const TGetResult r = f.Get("http://127.0.0.1:" + port + "/chart.gif");
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.ErrorCode, 404);
    EXPECT_NE(r.Message.find("(Error #10061)"), std::string::npos) << r.Message;
    EXPECT_EQ(f.Cli->ReasonPhrase(), r.Message);
    EXPECT_EQ(f.Body.Size(), 0);
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 10061);
    EXPECT_EQ(f.Cli->State(), hsReady);
}

TEST_F(HttpNginx, HeadRequestReadsTheHeaderAlone) {
    TFetch f;
    f.Cli->SetURL(Nginx->Url("/small.gif"));
    {
        vt::test::Watchdog watchdog(20, "HEAD request");
        ASSERT_NO_THROW(f.Cli->ExecuteRequest(rqHead));
    }
    EXPECT_EQ(f.Cli->StatusCode(), 200);
    // The length of the document that a GET would bring, though none came now.
    EXPECT_EQ(f.Cli->ContentLength(), static_cast<std::int64_t>(Docs->SmallGif.size()));
    EXPECT_EQ(f.Body.Size(), 0);
    EXPECT_EQ(f.DocBegins, 0);
    EXPECT_EQ(f.Cli->ReceivedBytes(), 0);
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
}

TEST_F(HttpNginxEcho, PostedBodyArrivesWhole) {
    // Many send pieces: the server sends back exactly what it read.
    const std::string body = Docs->Content("random.bin").substr(0, 300000);
    TMemoryStream post;
    post.WriteBuffer(body.data(), static_cast<std::int32_t>(body.size()));
    post.SetPosition(0);
    TFetch f;
    std::int64_t sendDataBytes = 0;
    f.Cli->OnSendData = [&](TObject*, const void*, int len) { sendDataBytes += len; };
    f.Cli->SetSendStream(&post);
    f.Cli->SetURL(Nginx->Url("/post"));
    {
        vt::test::Watchdog watchdog(20, "POST request");
        ASSERT_NO_THROW(f.Cli->ExecuteRequest(rqPost));
    }
    EXPECT_EQ(f.Cli->StatusCode(), 200);
    EXPECT_EQ(f.Body.Size(), static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(f.BodyText() == body) << "the server read other bytes than were posted";
    EXPECT_EQ(f.Cli->SentCount(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(sendDataBytes, static_cast<std::int64_t>(body.size()));
    ASSERT_TRUE(f.WaitRequestDone());
    EXPECT_EQ(f.RequestDones, 1);
    EXPECT_EQ(f.RequestDoneError, 0);
}
