#include "baseob.h"

#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "memory_file.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Bytes;
using veyra::test::ContentMachine;
using veyra::test::MemoryFile;

class BaseobTest : public ::testing::Test {
protected:
    ContentMachine content;
};

TEST_F(BaseobTest, StringStreamForm) {
    MemoryFile out;
    EXPECT_TRUE(tkString("abc").Write(&out));
    EXPECT_TRUE(tkString("").Write(&out));
    EXPECT_TRUE(tkString(nullptr).Write(&out));
    EXPECT_EQ(out.Bytes(), Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A stored length of 1 is a text of no characters that is still not empty.
    MemoryFile in(Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    tkString s;
    ASSERT_TRUE(s.Read(&in));
    EXPECT_STREQ(s.Get(), "abc");
    ASSERT_TRUE(s.Read(&in));
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_STREQ(s.Get(), "");
    MemoryFile again;
    s.Write(&again);
    EXPECT_EQ(again.Bytes(), Bytes({1, 0, 0, 0, 0}));
    tkString copy(s);
    EXPECT_FALSE(copy.IsEmpty());
    // Length 0 and a negative length both leave a string that held text empty.
    s = "held";
    ASSERT_TRUE(s.Read(&in));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Get(), nullptr);
    s = "held";
    ASSERT_TRUE(s.Read(&in));
    EXPECT_TRUE(s.IsEmpty());

    // A text stored without its closing zero is read whole and written back whole, now closed.
    MemoryFile unclosed(Bytes({3, 0, 0, 0, 'a', 'b', 'c', 1, 0, 0, 0, 'x'}));
    ASSERT_TRUE(s.Read(&unclosed));
    EXPECT_STREQ(s.Get(), "abc");
    MemoryFile back;
    ASSERT_TRUE(s.Write(&back));
    ASSERT_TRUE(s.Read(&unclosed));
    EXPECT_STREQ(s.Get(), "x");
    ASSERT_TRUE(s.Write(&back));
    EXPECT_EQ(back.Bytes(), Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 2, 0, 0, 0, 'x', 0}));
}

TEST_F(BaseobTest, StringReadFaults) {
    SetContentOperatingMode(MODE_REPORT | MODE_LOG);
    tkString s("keep");
    EXPECT_FALSE(s.Read(nullptr));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_STREQ(s.Get(), "keep");

    MemoryFile shortLength(Bytes({4, 0}));
    EXPECT_FALSE(s.Read(&shortLength));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));

    // A length past the end of the stream: refused before anything is allocated.
    MemoryFile huge(Bytes({0xF0, 0xFF, 0xFF, 0x7F, 'a'}));
    EXPECT_FALSE(s.Read(&huge));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));

    // The text ends at its first zero byte; the stored length stays.
    MemoryFile inner(Bytes({4, 0, 0, 0, 'a', 0, 'c', 0}));
    ASSERT_TRUE(s.Read(&inner));
    EXPECT_STREQ(s.Get(), "a");

    MemoryFile broken;
    broken.FailAt(5);
    EXPECT_FALSE(tkString("abc").Write(&broken));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_WRITE));
    EXPECT_NE(content.Log().find("Error: Error writing to file\t("), std::string::npos);
    SetContentOperatingMode(0);
}

TEST_F(BaseobTest, StringCompare) {
    tkString none, a("a"), upperA("A"), b("b");
    EXPECT_EQ(none.Compare(tkString()), 0);
    EXPECT_EQ(none.Compare(a), -1);
    EXPECT_EQ(a.Compare(none), 1);
    EXPECT_LT(a.Compare(b), 0);
    EXPECT_GT(b.Compare(a), 0);
    EXPECT_NE(a, upperA); // case counts
    EXPECT_TRUE(a == tkString("a"));
    EXPECT_TRUE(a < b && b > a && a <= a && b >= a);
    tkString s = "x";
    s = s; // assignment to itself keeps the text
    EXPECT_STREQ(s.Get(), "x");
    s.Set(s.Get());
    EXPECT_STREQ(s.Get(), "x");
}

TEST_F(BaseobTest, DateStreamForm) {
    SYSTEMTIME t = {2003, 1, 4, 2, 14, 5, 9, 500};
    MemoryFile out;
    ASSERT_TRUE(tkDate(t).Write(&out));
    EXPECT_EQ(out.Bytes(), Bytes({0xD3, 0x07, 1, 0, 4, 0, 2, 0, 14, 0, 5, 0, 9, 0, 0xF4, 0x01}));
    out.Rewind();
    tkDate back;
    ASSERT_TRUE(back.Read(&out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&back.GetDateTime()), 16),
              std::string(reinterpret_cast<const char*>(&t), 16));
    MemoryFile truncated(Bytes({0xD3, 0x07, 1}));
    EXPECT_FALSE(back.Read(&truncated));
}

TEST_F(BaseobTest, DateTexts) {
    struct Case {
        const char* text;
        DWORD result;
        WORD year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    const Case cases[] = {
        {"12/31/99", 0, 1999, 12, 31, 0, 0, 0},
        {"1/2/2003 14:05:09", 0, 2003, 1, 2, 14, 5, 9},
        {"13/1/99", 0, 1980, 1, 1, 0, 0, 0},
        {"1/2/99 x", 0, 1999, 1, 2, 0, 0, 0},
        {"1/2/05", 0, 2005, 1, 2, 0, 0, 0},
        {"1/2/80", 0, 1980, 1, 2, 0, 0, 0},
        {"1/32/99 10:11:12", 0, 1980, 1, 1, 10, 11, 12},
        {"2/3/1975", 0, 1975, 2, 3, 0, 0, 0},
        {"1/2/999", ERR_BAD_DATE_TEXT},
        {"1/2/99 1:05:09", ERR_BAD_DATE_TEXT},
        {"1/2/19999", ERR_BAD_DATE_TEXT},
        {"1/2/99x", ERR_BAD_DATE_TEXT},
        {"1-2-99", ERR_BAD_DATE_TEXT},
        {"123/2/99", ERR_BAD_DATE_TEXT},
        {"1/2/99 10:05:09 ", ERR_BAD_DATE_TEXT},
        {"", ERR_INVALID_ARGUMENT},
        {nullptr, ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        const SYSTEMTIME before = {1111, 11, 1, 11, 11, 11, 11, 11};
        tkDate date(before);
        EXPECT_EQ(date.SetDateTimeString(c.text), c.result) << (c.text ? c.text : "null");
        const SYSTEMTIME& t = date.GetDateTime();
        if (c.result != 0) {
            EXPECT_EQ(t.wYear, 1111) << c.text; // unchanged
            continue;
        }
        EXPECT_EQ(t.wYear, c.year) << c.text;
        EXPECT_EQ(t.wMonth, c.month) << c.text;
        EXPECT_EQ(t.wDay, c.day) << c.text;
        EXPECT_EQ(t.wHour, c.hour) << c.text;
        EXPECT_EQ(t.wMinute, c.minute) << c.text;
        EXPECT_EQ(t.wSecond, c.second) << c.text;
        EXPECT_EQ(t.wDayOfWeek, 0) << c.text;
        EXPECT_EQ(t.wMilliseconds, 0) << c.text;
    }
    EXPECT_EQ(tkDate("1/2/999").GetDateTime().wYear, 0); // refused: the date stays unset
}

TEST_F(BaseobTest, DatesCompareByDayOnly) {
    tkDate morning("5/6/2001 08:00:00"), evening("5/6/2001 20:00:00"), next("5/7/2001");
    EXPECT_EQ(morning.Compare(evening), 0);
    EXPECT_TRUE(morning == evening);
    EXPECT_EQ(morning.Compare(next), -1);
    EXPECT_EQ(next.Compare(morning), 1);
    EXPECT_TRUE(morning < next);
    EXPECT_EQ(tkDate("12/31/2000").Compare(tkDate("1/1/2001")), -1);
}

TEST(DateStrings, InTheSystemLocale) {
    struct Case {
        LCID locale;
        const char* date;
        const char* time;
        const char* midnight;
    };
    const Case cases[] = {
        {0x0409, "1/2/2003", "2:05:09 PM", "12:00:00 AM"}, {0x0809, "02/01/2003", "14:05:09", "00:00:00"},
        {0x0407, "02.01.2003", "14:05:09", "00:00:00"},    {0x040C, "02/01/2003", "14:05:09", "00:00:00"},
        {0x0410, "02/01/2003", "14.05.09", "0.00.00"},     {0x0C0A, "02/01/2003", "14:05:09", "0:00:00"},
    };
    for (const Case& c : cases) {
        veyra::test::MachineOptions options;
        options.systemLocale = c.locale;
        options.userLocale = 0x0409;
        veyra::test::TestMachine machine(options);
        tkDate date("1/2/2003 14:05:09");
        char text[64];
        EXPECT_GT(date.GetDateString(text, sizeof text), 0);
        EXPECT_STREQ(text, c.date) << std::hex << c.locale;
        EXPECT_GT(date.GetTimeString(text, sizeof text), 0);
        EXPECT_STREQ(text, c.time) << std::hex << c.locale;
        tkDate none;
        EXPECT_GT(none.GetDateString(text, sizeof text), 0);
        EXPECT_STREQ(text, "");
        EXPECT_GT(none.GetTimeString(text, sizeof text), 0);
        EXPECT_STREQ(text, c.midnight);
        EXPECT_EQ(date.GetDateString(text, 3), 0);
    }
}

TEST(RegKeyTest, KeyTexts) {
    tkRegKey key;
    EXPECT_EQ(key.SetKey("HKEY_LOCAL_MACHINE\\Software\\Vendor\\App"), 0u);
    EXPECT_STREQ(key.GetMajorKey(), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(key.GetMinorKey(), "Software\\Vendor\\App");
    char buffer[64];
    EXPECT_EQ(key.GetKey(buffer, sizeof buffer), 38);
    EXPECT_STREQ(buffer, "HKEY_LOCAL_MACHINE\\Software\\Vendor\\App");
    EXPECT_EQ(key.GetKey(buffer, 9), 8);
    EXPECT_STREQ(buffer, "HKEY_LOC");

    struct Case {
        const char* text;
        DWORD result;
    };
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE", ERR_BAD_REGKEY_TEXT},
        {"HKEY_LOCAL_MACHINE\\", ERR_BAD_REGKEY_TEXT},
        {"\\Software", ERR_BAD_REGKEY_TEXT},
        {"", ERR_INVALID_ARGUMENT},
        {nullptr, ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key.SetKey(c.text), c.result) << (c.text ? c.text : "null");
        EXPECT_STREQ(key.GetMajorKey(), "HKEY_LOCAL_MACHINE"); // unchanged
    }
    EXPECT_EQ(key.SetKey("ANYROOT\\x"), 0u); // the root is not checked here
    EXPECT_EQ(key.SetMajorKey("hkey_local_machine"), static_cast<DWORD>(ERR_BAD_MAJOR_KEY));
    EXPECT_STREQ(key.GetMajorKey(), "ANYROOT");
    EXPECT_EQ(key.SetMajorKey("HKEY_USERS"), 0u);
    EXPECT_FALSE(key.IsValidData());
    key.SetValueName("Version");
    EXPECT_TRUE(key.IsValidData());

    tkRegKey none;
    buffer[0] = 'q';
    EXPECT_EQ(none.GetKey(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'q');
    none.SetMajorKey("HKEY_CURRENT_USER");
    EXPECT_EQ(none.GetKey(buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "HKEY_CURRENT_USER");
}

TEST(RegKeyTest, StreamForm) {
    tkRegKey key;
    key.SetKey("HKEY_USERS\\k");
    key.SetValueName("v");
    MemoryFile out;
    ASSERT_TRUE(key.Write(&out));
    EXPECT_EQ(out.Bytes(), Bytes({11, 0, 0, 0, 'H', 'K', 'E', 'Y', '_', 'U', 'S', 'E', 'R', 'S',
                                  0,  2, 0, 0, 0,   'k', 0,   2,   0,   0,   0,   'v', 0}));
    out.Rewind();
    tkRegKey back;
    ASSERT_TRUE(back.Read(&out));
    EXPECT_STREQ(back.GetValueName(), "v");
    MemoryFile cut(out.Bytes().substr(0, 20));
    EXPECT_FALSE(back.Read(&cut));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));
}

TEST(TKListTest, InsertIterateRemove) {
    TKList<int> list;
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.InsertTail(2);
    TKPOSITION four = list.InsertTail(4);
    list.InsertBefore(four, 3);
    list.InsertBefore(nullptr, 1); // at the head
    list.InsertAfter(nullptr, 6);  // at the tail
    list.InsertAfter(four, 5);
    std::vector<int> seen;
    for (TKPOSITION p = list.GetHeadPosition(); p;)
        seen.push_back(list.GetNext(p));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(list.GetCount(), 6);

    TKList<int> copy(list);
    list.RemoveAt(four);
    list.RemoveAt(list.GetHeadPosition());
    seen.clear();
    for (TKPOSITION p = list.GetHeadPosition(); p;)
        seen.push_back(list.GetNext(p));
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 5, 6}));
    EXPECT_EQ(copy.GetCount(), 6);
    while (list.GetCount())
        list.RemoveAt(list.GetHeadPosition());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    TKPOSITION only = list.InsertTail(9);
    EXPECT_EQ(only, list.GetHeadPosition());
    EXPECT_EQ(only, list.GetTailPosition());

    TKList<tkString> texts;
    texts.InsertTail("a");
    texts.InsertTail("b");
    texts.RemoveAll();
    EXPECT_EQ(texts.GetCount(), 0);
    EXPECT_EQ(texts.GetHeadPosition(), nullptr);
}

} // namespace
