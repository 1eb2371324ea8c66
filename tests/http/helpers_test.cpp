// The text helpers: URL parts, searching from the end, dates, Base64, extensions.

#include "http/HttpProt.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct TParts {
    std::string Proto, User, Pass, Host, Port, Path;
    bool operator==(const TParts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TParts& p) {
    return os << "{" << p.Proto << "|" << p.User << "|" << p.Pass << "|" << p.Host << "|" << p.Port
              << "|" << p.Path << "}";
}

TParts Split(const std::string& url) {
    TParts p{"x", "x", "x", "x", "x", "x"}; // every part must be overwritten
    SplitURL(url, p.Proto, p.User, p.Pass, p.Host, p.Port, p.Path);
    return p;
}

TEST(HttpHelpers, SplitURLTakesEveryFormApart) {
    EXPECT_EQ(Split("http://joe:s3cret@www.host.com:8080/dir/file.gif?a=1"),
              (TParts{"http", "joe", "s3cret", "www.host.com", "8080", "/dir/file.gif?a=1"}));
    // Without a port the ":" in the credentials still separates user and password.
    EXPECT_EQ(Split("ftp://joe:pw@host/x"), (TParts{"ftp", "joe", "pw", "host", "", "/x"}));
    EXPECT_EQ(Split("http://joe@host"), (TParts{"http", "joe", "", "host", "", ""}));
    EXPECT_EQ(Split("host.com/path/a"), (TParts{"", "", "", "host.com", "", "/path/a"}));
    EXPECT_EQ(Split("/path/a"), (TParts{"http", "", "", "", "", "/path/a"}));
    EXPECT_EQ(Split("/"), (TParts{"http", "", "", "", "", ""}));
    EXPECT_EQ(Split("//host/x"), (TParts{"http", "", "", "", "", "/host/x"}));
    EXPECT_EQ(Split("HTTP:/path"), (TParts{"http", "", "", "", "", "/path"}));
    EXPECT_EQ(Split(":8080"), (TParts{"", "", "", "", "8080", ""}));
    EXPECT_EQ(Split("mailto:joe@host"), (TParts{"mailto", "joe", "", "host", "", ""}));
    EXPECT_EQ(Split("127.0.0.1:3128"), (TParts{"", "", "", "127.0.0.1", "3128", ""}));
    EXPECT_EQ(Split(""), (TParts{}));
}

TEST(HttpHelpers, NthPosCountsFromBothEnds) {
    EXPECT_EQ(NthPos("/", "abc", -1), 0);
    EXPECT_EQ(NthPos("/", "/a/b", -1), 3);
    EXPECT_EQ(NthPos("/", "/a/b", -2), 1);
    EXPECT_EQ(NthPos("/", "/a/b", -3), 0);
    EXPECT_EQ(NthPos("aa", "aaa", 2), 2); // occurrences overlap
    EXPECT_EQ(NthPos("/", "/a/b", 1), 1);
    EXPECT_GT(NthPos("/", "/a/b", 3), 4); // fewer than asked: past the end
    EXPECT_EQ(NthPos("/", "/a/b", 0), 0);
    // Extreme counts neither overflow nor wrap: "not found" stays past the end.
    EXPECT_EQ(NthPos("/", "/a/b", INT_MAX), INT_MAX);
    EXPECT_EQ(NthPos("/", "/a/b", INT_MIN), 0);
    EXPECT_EQ(NthPos("", "/a/b", INT_MAX), INT_MAX);
}

TEST(HttpHelpers, FormatRfc1123DatePadsEveryField) {
    EXPECT_EQ(FormatRfc1123Date(2.0), "Mon, 01 Jan 1900 00:00:00");
    // 6 Dec 2026 is day 46362; 23:35:23 is 84923 s into the day.
    EXPECT_EQ(FormatRfc1123Date(46362.0 + 84923.0 / 86400.0), "Sun, 06 Dec 2026 23:35:23");
    // 29 Feb 2000 (day 36585), 09:05:07.
    EXPECT_EQ(FormatRfc1123Date(36585.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0),
              "Tue, 29 Feb 2000 09:05:07");
}

TEST(HttpHelpers, EncodeBase64Pads) {
    EXPECT_EQ(EncodeBase64(""), "");
    EXPECT_EQ(EncodeBase64("a"), "YQ==");
    EXPECT_EQ(EncodeBase64("ab"), "YWI=");
    EXPECT_EQ(EncodeBase64("abc"), "YWJj");
    EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(HttpHelpers, SetExtensionReplacesOnlyTheLastOne) {
    std::string name = "setup";
    SetExtension(name, "htm");
    EXPECT_EQ(name, "setup.htm");
    name = "a.tar.exe";
    SetExtension(name, "htm");
    EXPECT_EQ(name, "a.tar.htm");
}

} // namespace
