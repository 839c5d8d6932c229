#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conformance.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

struct Parts {
    std::string scheme, host, user, password, path, extra;
    INTERNET_SCHEME nScheme;
    INTERNET_PORT port;
};

std::string Take(LPSTR pointer, DWORD length) {
    return pointer ? std::string(pointer, length) : std::string("(none)");
}

TEST(InternetCrackUrl, ComponentsPointIntoTheUrl) {
    struct Case {
        const char* url;
        bool wantExtra;
        Parts expected;
    } cases[] = {
        {"http://user:pass@www.example.com:8080/path/file.cab?x=1#frag",
         true,
         {"http", "www.example.com", "user", "pass", "/path/file.cab", "?x=1#frag", INTERNET_SCHEME_HTTP,
          8080}},
        {"https://example.com", true, {"https", "example.com", "", "", "", "", INTERNET_SCHEME_HTTPS, 443}},
        {"HTTP://Example.COM/a b",
         true,
         {"HTTP", "Example.COM", "", "", "/a b", "", INTERNET_SCHEME_HTTP, 80}},
        // Without the extra part asked for, the path keeps it.
        {"http://host/p?q=1", false, {"http", "host", "", "", "/p?q=1", "(none)", INTERNET_SCHEME_HTTP, 80}},
        {"ftp://files.example.com/pub/",
         true,
         {"ftp", "files.example.com", "", "", "/pub/", "", INTERNET_SCHEME_FTP, 21}},
        {"http://anon@host/", true, {"http", "host", "anon", "", "/", "", INTERNET_SCHEME_HTTP, 80}},
        {"res://shell.dll/page.htm",
         true,
         {"res", "shell.dll", "", "", "/page.htm", "", INTERNET_SCHEME_RES, 0}},
        {"mailto:someone@example.com",
         true,
         {"mailto", "", "", "", "someone@example.com", "", INTERNET_SCHEME_MAILTO, 0}},
    };
    for (const auto& c : cases) {
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
            parts.dwUrlPathLength = 1;
        parts.dwExtraInfoLength = c.wantExtra ? 1 : 0;
        SetLastError(kSentinel);
        ASSERT_TRUE(InternetCrackUrlA(c.url, 0, 0, &parts)) << c.url << " " << GetLastError();
        // Where the URL has no such part the documentation gives no pointer; ours points at no text.
        auto absent = [](const std::string& want) {
            return !want.empty() ? want
                                 : veyra::test::WindowsOrWine<std::string>(
                                       "", "(none)", "InternetCrackUrlA gives no pointer for a part the URL lacks");
        };
        EXPECT_EQ(Take(parts.lpszScheme, parts.dwSchemeLength), c.expected.scheme) << c.url;
        EXPECT_EQ(Take(parts.lpszHostName, parts.dwHostNameLength), absent(c.expected.host)) << c.url;
        EXPECT_EQ(Take(parts.lpszUserName, parts.dwUserNameLength), absent(c.expected.user)) << c.url;
        EXPECT_EQ(Take(parts.lpszPassword, parts.dwPasswordLength), absent(c.expected.password)) << c.url;
        EXPECT_EQ(Take(parts.lpszUrlPath, parts.dwUrlPathLength), c.expected.path) << c.url;
        EXPECT_EQ(Take(parts.lpszExtraInfo, parts.dwExtraInfoLength),
                  c.wantExtra ? absent(c.expected.extra) : c.expected.extra)
            << c.url;
        EXPECT_EQ(parts.nScheme, c.expected.nScheme) << c.url;
        EXPECT_EQ(parts.nPort, c.expected.port) << c.url;
        // Pointers into the caller's own text.
        EXPECT_EQ(parts.lpszScheme, c.url) << c.url;
    }
}

TEST(InternetCrackUrl, ComponentsAreCopiedIntoBuffers) {
    const char url[] = "http://www.example.com/a%20b/c.cab?v=%31";
    veyra::test::Guarded<char, 64> host, path, extra;
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 64;
    ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &parts));
    // The length is of the text copied, the terminator left out.
    EXPECT_STREQ(host.data(), "www.example.com");
    EXPECT_EQ(parts.dwHostNameLength, 15u);
    EXPECT_STREQ(path.data(), "/a%20b/c.cab");
    EXPECT_EQ(parts.dwUrlPathLength, 12u);
    EXPECT_STREQ(extra.data(), "?v=%31");
    EXPECT_TRUE(host.IntactAfter(64) && path.IntactAfter(64) && extra.IntactAfter(64));

    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 64;
    ASSERT_TRUE(InternetCrackUrlA(url, 0, ICU_DECODE, &parts));
    EXPECT_STREQ(path.data(), "/a b/c.cab");
    EXPECT_STREQ(extra.data(), "?v=1");

    // A buffer too small is not written past, and its length says what it needs.
    veyra::test::Guarded<char, 8> small;
    URL_COMPONENTSA tight{};
    tight.dwStructSize = sizeof tight;
    tight.lpszHostName = small;
    tight.dwHostNameLength = 8;
    SetLastError(kSentinel);
    EXPECT_FALSE(InternetCrackUrlA(url, 0, 0, &tight));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tight.dwHostNameLength,
              veyra::test::WindowsOrWine(16u, 8u, "InternetCrackUrlA leaves the length of a short buffer as it was"));
    EXPECT_TRUE(small.IntactAfter(0));

    // dwUrlLength cuts the URL.
    URL_COMPONENTSA cut{};
    cut.dwStructSize = sizeof cut;
    cut.dwUrlPathLength = 1;
    ASSERT_TRUE(InternetCrackUrlA("http://h/abcdef", 12, 0, &cut));
    EXPECT_EQ(std::string(cut.lpszUrlPath, cut.dwUrlPathLength), "/abc");
}

TEST(InternetCrackUrl, FailuresAsOnWindows) {
    // Wine takes any port and answers ERROR_INVALID_PARAMETER for an empty URL; which error a bad URL
    // leaves is not documented.
    const char* port = "InternetCrackUrlA takes a port that is no number or over 65535";
    struct Case {
        const char* url;
        DWORD structSize;
        veyra::test::Expected<DWORD> error; // 0: the URL is taken
    } cases[] = {
        {"www.example.com/path", sizeof(URL_COMPONENTSA), {ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
        {"",
         sizeof(URL_COMPONENTSA),
         {ERROR_INTERNET_UNRECOGNIZED_SCHEME, {}, nullptr, ERROR_INVALID_PARAMETER,
          "InternetCrackUrlA answers ERROR_INVALID_PARAMETER for an empty URL"}},
        {"http://host:99999/", sizeof(URL_COMPONENTSA), {ERROR_INTERNET_INVALID_URL, {}, nullptr, 0, port}},
        {"http://host:port/", sizeof(URL_COMPONENTSA), {ERROR_INTERNET_INVALID_URL, {}, nullptr, 0, port}},
        {"http://example.com/", sizeof(URL_COMPONENTSA) - 4, {ERROR_INVALID_PARAMETER}},
    };
    for (const auto& c : cases) {
        URL_COMPONENTSA parts{};
        parts.dwStructSize = c.structSize;
        parts.dwHostNameLength = 1;
        SetLastError(kSentinel);
        const DWORD error = c.error.Value();
        EXPECT_EQ(InternetCrackUrlA(c.url, 0, 0, &parts) != FALSE, error == 0) << c.url;
        if (error) {
            EXPECT_EQ(GetLastError(), error) << c.url;
        }
    }
}

} // namespace
