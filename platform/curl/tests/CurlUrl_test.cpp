// URLs built and checked through curl_url, and the names of FTP listings.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/curl/CurlSession.h"
#include "platform/curl/FtpListing.h"

namespace {

using tw::platform::CurlScheme;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(CurlUrl, MakeUrlEscapesSegmentsAndKeepsFtpRoots) {
    struct Case {
        const char* name;
        CurlScheme scheme;
        const char* host;
        int port;
        const char* path;
        int32_t code;
        const char* url;
    };
    const Case cases[] = {
        {"ftp log-on folder", CurlScheme::Ftp, "127.0.0.1", 2121, "", 0, "ftp://127.0.0.1:2121/"},
        {"ftp relative folder", CurlScheme::Ftp, "h", 21, "pub/in/", 0, "ftp://h:21/pub/in/"},
        {"ftp absolute folder", CurlScheme::Ftp, "h", 21, "/srv/pub/", 0,
         "ftp://h:21/%2F/srv/pub/"},
        {"ftp root", CurlScheme::Ftp, "h", 21, "/", 0, "ftp://h:21/%2F/"},
        {"escaped name", CurlScheme::Ftp, "h", 21, "a b/c#d?.txt", 0,
         "ftp://h:21/a%20b/c%23d%3f.txt"},
        {"tftp file", CurlScheme::Tftp, "h", 69, "boot.txt", 0, "tftp://h:69/boot.txt"},
        {"tftp leading slash", CurlScheme::Tftp, "h", 69, "/boot.txt", 0, "tftp://h:69/boot.txt"},
        {"default port", CurlScheme::Ftp, "h", 0, "x", 0, "ftp://h/x"},
        {"bare IPv6", CurlScheme::Ftp, "::1", 21, "", 0, "ftp://[::1]:21/"},
        {"no host", CurlScheme::Ftp, "", 21, "", 22401, ""},
        {"port too large", CurlScheme::Ftp, "h", 70000, "", 22401, ""},
        {"host with a slash", CurlScheme::Ftp, "h/x", 21, "", 22401, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url;
        EXPECT_EQ(c.code, tw::platform::CurlMakeUrl(c.scheme, c.host, c.port, c.path, url));
        // libcurl may write the hex digits of an escape in either case.
        EXPECT_EQ(Lower(c.url), Lower(url));
    }
}

TEST(CurlUrl, HttpUrlsAreHttpOrHttpsOnly) {
    struct Case {
        const char* text;
        int32_t code;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/index.html", 0},
        {"https://www.example.test/", 0},
        {"HTTP://Host/", 0},
        {"file:///etc/passwd", 22402},
        {"ftp://host/", 22402},
        {"gopher://host/", 22402},
        {"http://", 22401},
        {"not a url", 22401},
        {"", 22401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string url;
        EXPECT_EQ(c.code, tw::platform::CurlCheckHttpUrl(c.text, url));
        EXPECT_EQ(c.code == 0, !url.empty());
    }
}

TEST(CurlUrl, LoggedUrlsCarryNoAccount) {
    EXPECT_EQ("http://host/page", tw::platform::CurlUrlForLog("http://user:secret@host/page"));
    EXPECT_EQ("ftp://host:21/", tw::platform::CurlUrlForLog("ftp://u:p@host:21/"));
}

TEST(FtpListing, MlsdFactsAndTypes) {
    const std::string listing =
        "type=cdir;perm=el; .\r\n"
        "type=pdir;perm=el; ..\r\n"
        "type=file;size=12;modify=20240101120000; readme.txt\r\n"
        "Type=Dir;modify=20240101120000; sub folder\r\n"
        "size=3;type=file; with;semicolon\r\n";
    const auto entries = tw::platform::FtpParseMlsd(listing);
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("readme.txt", entries[0].Name);
    EXPECT_FALSE(entries[0].IsDirectory);
    EXPECT_EQ("sub folder", entries[1].Name);
    EXPECT_TRUE(entries[1].IsDirectory);
    EXPECT_EQ("with;semicolon", entries[2].Name);
}

TEST(FtpListing, UnixAndDosLists) {
    const std::string listing =
        "total 8\r\n"
        "drwxr-xr-x    2 0        0            4096 Jan 01 12:00 pub\r\n"
        "-rw-r--r--    1 1000     1000           12 Mar 3  2023 read me.txt\r\n"
        "lrwxrwxrwx    1 0        0               4 Jan 01 12:00 link -> pub\r\n"
        "01-31-24  10:15AM       <DIR>          Data Files\r\n"
        "01-31-24  10:16AM                  123 REPORT.LOG\r\n"
        "drwxr-xr-x    2 0        0            4096 Jan 01 12:00 .\r\n";
    const auto entries = tw::platform::FtpParseList(listing);
    ASSERT_EQ(5u, entries.size());
    const std::pair<const char*, bool> expected[] = {{"pub", true},
                                                     {"read me.txt", false},
                                                     {"link", false},
                                                     {"Data Files", true},
                                                     {"REPORT.LOG", false}};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(expected[i].first, entries[i].Name);
        EXPECT_EQ(expected[i].second, entries[i].IsDirectory);
    }
}

TEST(FtpListing, WildcardsAndExactCaseFirst) {
    struct Case {
        const char* pattern;
        const char* name;
        bool caseless;
        bool matches;
    };
    const Case cases[] = {
        {"*.txt", "readme.txt", false, true},
        {"read?e.txt", "readme.txt", false, true},
        {"*", "", false, true},
        {"?", "", false, false},
        {"a*b*c", "axxbyyc", false, true},
        {"a*b*c", "axxbyy", false, false},
        {"README.TXT", "readme.txt", false, false},
        {"README.TXT", "readme.txt", true, true},
        {"*.log", "x.log.old", false, false},
        {"**x", "ax", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(c.matches, tw::platform::FtpNameMatches(c.pattern, c.name, c.caseless));
    }
    const std::vector<tw::platform::FtpEntry> entries = {{"Report.txt", false},
                                                         {"report.txt", false}};
    ASSERT_NE(nullptr, tw::platform::FtpFindEntry(entries, "report.*"));
    EXPECT_EQ("report.txt", tw::platform::FtpFindEntry(entries, "report.*")->Name);
    EXPECT_EQ("Report.txt", tw::platform::FtpFindEntry(entries, "REPORT.TXT")->Name);
    EXPECT_EQ(nullptr, tw::platform::FtpFindEntry(entries, "none*"));
}

}  // namespace
