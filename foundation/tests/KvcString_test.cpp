/*
 * Pins down CKvcString, a byte string that converts to and from UTF-16 as UTF-8: construction,
 * formatting, comparison, editing, separated fields and Unscramble. The editing tests are tables,
 * where RunEdits builds a value per row, applies the row's lambda and compares the outcome. The
 * field tests are also about state: GetToken may remember where it last stopped, so they check
 * that another separator or a changed value does not continue from a stale position.
 */
#include "foundation/KvcString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- Construction, assignment, appending ----

TEST(KvcStringConstruct, NullTextsGiveTheEmptyValue) {
    EXPECT_STREQ(CKvcString(static_cast<const char*>(nullptr)).c_str(), "");
    EXPECT_STREQ(CKvcString(static_cast<const BSTR*>(nullptr)).c_str(), "");
    // A pointer to a null BSTR counts as empty text, just like a null pointer.
    BSTR none = nullptr;
    EXPECT_STREQ(CKvcString(&none).c_str(), "");
    CKvcString s("x");
    s.Set(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s.Append(static_cast<const char*>(nullptr));
    s.Append(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
}

TEST(KvcStringConstruct, NumbersAndCharacters) {
    EXPECT_EQ(CKvcString(-42), "-42");
    EXPECT_EQ(CKvcString(1234567890123L), "1234567890123");
    EXPECT_EQ(CKvcString('q'), "q");
    CKvcString s("abc");
    s.Set('\0');
    EXPECT_TRUE(s.IsEmpty());
    // Numbers are written as decimal digits while a char is taken as itself, so 7, 8L and '9' give
    // 789; the NUL character then adds nothing to the length.
    s.Set(7);
    s.Append(8L);
    s.Append('9');
    s.Append('\0');
    EXPECT_EQ(s, "789");
    EXPECT_EQ(s.GetLength(), 3);
}

TEST(KvcStringConstruct, WideTextsConvertToUtf8) {
    BSTR wide = SysAllocString(u"Gr\u00FC\u00DFe \u20AC");
    CKvcString s(&wide);
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter e after 9F is one.
    EXPECT_EQ(s,
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
    CKvcString u;
    u.SetUtf8(wide);
    EXPECT_EQ(u, s.c_str());
    // U+1F600 arrives as two UTF-16 units, a surrogate pair, and has to leave as one four-byte
    // sequence rather than two three-byte ones.
    u.Append(u"\U0001F600");
    EXPECT_EQ(u.str(), s.str() + "\xF0\x9F\x98\x80");
    SysFreeString(wide);
}

TEST(KvcStringConstruct, AllocSysStringRoundTrips) {
    const CKvcString s("\xC3\xA4 \xE2\x82\xAC");
    BSTR wide = s.AllocSysString();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide, SysStringLen(wide)), u"\u00E4 \u20AC");
    EXPECT_EQ(CKvcString(&wide), s.c_str());
    SysFreeString(wide);

    // An empty value gives a real BSTR of length 0, not null, and the caller frees it like any
    // other.
    BSTR empty = CKvcString().AllocSysString();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(KvcStringConstruct, SelfAssignmentAndSelfAppend) {
    CKvcString s("ab");
    s = s;
    EXPECT_EQ(s, "ab");
    s.Append(s);
    EXPECT_EQ(s, "abab");
    // The argument points into the buffer that the append may have to replace, so its text must be
    // taken before the old buffer goes.
    s.Append(s.c_str());
    EXPECT_EQ(s, "abababab");
    // Offset 6 of abababab is the last ab, again inside the value's own buffer.
    s.Set(s.c_str() + 6);
    EXPECT_EQ(s, "ab");
}

TEST(KvcStringConstruct, CopyAndMove) {
    CKvcString a("text");
    CKvcString b(a);
    EXPECT_EQ(b, "text");
    CKvcString c(std::move(a));
    EXPECT_EQ(c, "text");
    EXPECT_TRUE(a.IsEmpty());  // NOLINT: a moved-from value is the empty value
    b = std::move(c);
    EXPECT_EQ(b, "text");
    EXPECT_STREQ(static_cast<const char*>(c), "");  // NOLINT
}

// ---- Formatting ----

TEST(KvcStringFormat, FormatCutsAt2047AndFormatAnyKeepsEverything) {
    const std::string long3000(3000, 'x');
    CKvcString s;
    s.Format("%s", long3000.c_str());
    // 2,047 characters and the terminating NUL fill 2,048 bytes; Format drops the rest.
    EXPECT_EQ(s.GetLength(), 2047);
    s.FormatAny("%s", long3000.c_str());
    EXPECT_EQ(s.GetLength(), 3000);
    EXPECT_EQ(s.str(), long3000);

    const std::string huge(200000, 'y');
    s.FormatAny("<%s>", huge.c_str());
    EXPECT_EQ(s.str(), "<" + huge + ">");
    s.Format("%d-%s", 5, "z");  // the grown buffer serves the bounded form as well
    EXPECT_EQ(s, "5-z");
}

TEST(KvcStringFormat, FormatAnyIsWholeOnEitherSideOfTheStackBuffer) {
    // The first try prints into 2,048 bytes on the stack; a longer text is printed again
    // into the value itself.
    for (size_t length : {2046u, 2047u, 2048u, 2049u, 4096u}) {
        SCOPED_TRACE(length);
        // The two angle brackets count towards length, so 2,047 is the longest result that fits
        // 2,048 bytes with its NUL, and 2,048 is the first that needs the second print.
        const std::string text(length - 2, 'q');
        CKvcString s("before");
        s.FormatAny("<%s>", text.c_str());
        EXPECT_EQ("<" + text + ">", s.str());
        s.Format("<%s>", text.c_str());
        // At length 2,048 the bounded form loses exactly the closing bracket.
        EXPECT_EQ(("<" + text + ">").substr(0, 2047), s.str());
    }
}

TEST(KvcStringFormat, FormatNKeepsAtMostSizeCharacters) {
    CKvcString s;
    s.FormatN(5, "%s", "abcdefgh");
    EXPECT_EQ(s, "abcde");
    s.FormatN(20, "%s", "abc");
    EXPECT_EQ(s, "abc");
    s.FormatN(0, "%s", "abc");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(KvcStringFormat, ArgumentsMayBeTheValueItself) {
    CKvcString s("ab");
    // The arguments point into the value being written, so the result must be complete before it
    // replaces the old text.
    s.Format("%s-%s", s.c_str(), s.c_str());
    EXPECT_EQ(s, "ab-ab");
    s.FormatAny("%s+%s", s.c_str(), s.c_str());
    EXPECT_EQ(s, "ab-ab+ab-ab");
}

// ---- Comparison ----

struct CompareCase {
    const char* name;
    const char* value;
    const char* text;
    int caseSensitive;
    // The searches part ways on an empty text: abc does not contain it, yet it starts and ends
    // with it.
    int contains, startsWith, endsWith;
};

TEST(KvcStringCompare, ContainsStartsWithEndsWith) {
    const CompareCase cases[] = {
        {"exact parts", "Hello World", "World", 1, 1, 0, 1},
        {"case differs, sensitive", "Hello World", "hello", 1, 0, 0, 0},
        {"case differs, insensitive", "Hello World", "hello", 0, 1, 1, 0},
        {"value shorter than text", "abc", "abcd", 0, 0, 0, 0},
        {"empty value", "", "a", 0, 0, 0, 0},
        {"empty text", "abc", "", 1, 0, 1, 1},
        {"whole value", "abc", "ABC", 0, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CKvcString s(c.value);
        EXPECT_EQ(s.Contains(c.text, c.caseSensitive), c.contains);
        EXPECT_EQ(s.StartsWith(c.text, c.caseSensitive), c.startsWith);
        EXPECT_EQ(s.EndsWith(c.text, c.caseSensitive), c.endsWith);
    }
}

TEST(KvcStringCompare, EqualityAndCase) {
    const CKvcString s("Abc");
    EXPECT_TRUE(s == "Abc");
    EXPECT_TRUE(s != "abc");
    EXPECT_EQ(s.EqualsNoCase("aBC"), 1);
    EXPECT_EQ(s.EqualsNoCase("aBCd"), 0);
    // A null text compares as the empty one.
    EXPECT_EQ(CKvcString().EqualsNoCase(nullptr), 1);
    CKvcString t("mIx\xC3\xA4");
    t.MakeUpper();
    EXPECT_EQ(t, "MIX\xC3\xA4");  // only ASCII letters change
    t.MakeLower();
    EXPECT_EQ(t, "mix\xC3\xA4");
}

// ---- Trimming and cutting ----

struct EditCase {
    const char* name;
    const char* value;
    std::function<void(CKvcString&)> edit;
    const char* expected;
};

void RunEdits(const std::vector<EditCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString s(c.value);
        c.edit(s);
        EXPECT_EQ(s.str(), c.expected);
    }
}

TEST(KvcStringEdit, TrimmingAndAffixes) {
    // RemovePrefix takes its text off once, while RemoveSuffix and TrimRight repeat. An empty
    // suffix has to be turned away first, because every value ends with it and the repetition
    // would not stop. DigitsOnly turns other characters into blanks and leaves none at the ends,
    // so a1b22-c3 keeps two blanks between 22 and 3, one for the hyphen and one for the c.
    RunEdits({
        {"trim blanks, tabs and line ends", " \t\r\nab c\r\n \t", [](auto& s) { s.Trim(); },
         "ab c"},
        {"trim all-blank", "  \r\n", [](auto& s) { s.Trim(); }, ""},
        {"trim right of a character", "path///", [](auto& s) { s.TrimRight('/'); }, "path"},
        {"trim right of only that character", "////", [](auto& s) { s.TrimRight('/'); }, ""},
        {"prefix removed once", "abab-x", [](auto& s) { s.RemovePrefix("ab"); }, "ab-x"},
        {"prefix is case-sensitive", "ABx", [](auto& s) { s.RemovePrefix("ab"); }, "ABx"},
        {"suffix removed repeatedly", "c:\\dir\\\\\\", [](auto& s) { s.RemoveSuffix("\\"); },
         "c:\\dir"},
        {"empty suffix changes nothing", "abc", [](auto& s) { s.RemoveSuffix(""); }, "abc"},
        {"trailing character added", "dir", [](auto& s) { s.AddBackslash(); }, "dir\\"},
        {"trailing character kept single", "dir/", [](auto& s) { s.AddSlash(); }, "dir/"},
        {"trailing character on the empty value", "", [](auto& s) { s.AddPeriod(); }, "."},
        {"digits only", "a1b22-c3 ", [](auto& s) { s.DigitsOnly(); }, "1 22  3"},
    });
}

TEST(KvcStringEdit, Truncate) {
    // The maximum includes the suffix: with 10 and three dots, 7 characters of the value stay. A
    // suffix as long as the maximum or longer is left out, so the cut to 3 gives abc. A negative
    // maximum turns the cut off, while 0 empties the value.
    RunEdits({
        {"cut so that value and suffix fit", "123456789012345",
         [](auto& s) { s.Truncate(10, "..."); }, "1234567..."},
        {"not longer than the maximum", "1234567890", [](auto& s) { s.Truncate(10, "..."); },
         "1234567890"},
        {"no suffix", "abcdef", [](auto& s) { s.Truncate(3, ""); }, "abc"},
        {"suffix as long as the maximum cuts without it", "abcdefghij",
         [](auto& s) { s.Truncate(3, "..."); }, "abc"},
        {"suffix longer than the maximum cuts without it", "abcdefghij",
         [](auto& s) { s.Truncate(2, "....."); }, "ab"},
        {"maximum 0", "abc", [](auto& s) { s.Truncate(0, "..."); }, ""},
        {"negative maximum changes nothing", "abc", [](auto& s) { s.Truncate(-1, "..."); }, "abc"},
    });
}

TEST(KvcStringEdit, KeepFirstLine) {
    // The suffix marks that a line break was cut off. With a maximum of 10, seven characters and
    // three dots remain and no second suffix follows; 0 means no maximum.
    RunEdits({
        {"CR LF cut and suffix added", "line1\r\nline2", [](auto& s) { s.KeepFirstLine(0, "..."); },
         "line1..."},
        {"no line break unchanged", "line1", [](auto& s) { s.KeepFirstLine(0, "..."); }, "line1"},
        {"LF cut", "line1\nline2", [](auto& s) { s.KeepFirstLine(0, "..."); }, "line1..."},
        {"empty suffix never appended", "line1\r\nline2", [](auto& s) { s.KeepFirstLine(0, ""); },
         "line1"},
        {"truncated line keeps one suffix", "a long first line\r\nx",
         [](auto& s) { s.KeepFirstLine(10, "..."); }, "a long ..."},
        {"short line without break is not truncated", "short",
         [](auto& s) { s.KeepFirstLine(10, "..."); }, "short"},
        {"line that starts with a break", "\r\nrest", [](auto& s) { s.KeepFirstLine(0, "..."); },
         "..."},
    });
}

TEST(KvcStringEdit, MakePrintable) {
    // Unlike in Truncate, the dots come on top of the maximum: abcdef with 3 gives six characters.
    // Each unprintable byte becomes a dot of its own, so C3 A4, one UTF-8 letter, gives two. A
    // negative maximum does not cut.
    RunEdits({
        {"cut with dots", "abcdef", [](auto& s) { s.MakePrintable(3); }, "abc..."},
        {"short value unchanged", "ab", [](auto& s) { s.MakePrintable(3); }, "ab"},
        {"control and high bytes become dots",
         "a\tb\x7F"
         "c\xC3\xA4",
         [](auto& s) { s.MakePrintable(-1); }, "a.b.c.."},
        {"maximum 0 keeps only the dots", "abc", [](auto& s) { s.MakePrintable(0); }, "..."},
    });
}

TEST(KvcStringEdit, Replacing) {
    // Replacing goes once from left to right and does not search what it has just inserted, so a
    // to aa ends after three steps. BarsToCrLf pairs bars the same way: of three bars the first
    // two become CR LF and the third stays. CrLfToBars wants the exact pair and leaves a lone CR,
    // or LF before CR, alone.
    RunEdits({
        {"case-insensitive also replaces other case", "yyyy-YYYY-Yyyy",
         [](auto& s) { s.Replace("yyyy", "2024", 0); }, "2024-2024-2024"},
        {"case-sensitive", "yyyy-YYYY", [](auto& s) { s.Replace("yyyy", "2024", 1); }, "2024-YYYY"},
        {"unmatched text keeps its case", "AbcXabc", [](auto& s) { s.Replace("X", "-", 0); },
         "Abc-abc"},
        {"replaced text is not rescanned", "aaa", [](auto& s) { s.Replace("a", "aa", 1); },
         "aaaaaa"},
        {"empty find changes nothing", "abc", [](auto& s) { s.Replace("", "x", 1); }, "abc"},
        {"null replacement deletes", "a-b-c", [](auto& s) { s.Replace("-", nullptr, 1); }, "abc"},
        {"single quotes become double quotes", "it's 'x'",
         [](auto& s) { s.ReplaceSingleQuotes(0); }, "it\"s \"x\""},
        {"single quotes with a maximum", "it's long", [](auto& s) { s.ReplaceSingleQuotes(4); },
         "it\"s"},
        {"bars to CR LF without reusing a bar", "a|||b||", [](auto& s) { s.BarsToCrLf(); },
         "a\r\n|b\r\n"},
        {"CR LF to bars", "a\r\r\nb\n\r", [](auto& s) { s.CrLfToBars(); }, "a\r||b\n\r"},
    });
}

TEST(KvcStringEdit, XmlEscape) {
    // An ampersand stays as it is where one of the five predefined entities, semicolon included,
    // begins; this is what makes a second pass harmless. The name ampx and the numeric reference
    // 39 do not count, so their ampersands are escaped.
    RunEdits({
        {"mixed text", "a<b & c&amp;d", [](auto& s) { s.XmlEscape(); }, "a&lt;b &amp; c&amp;d"},
        {"quotes", "\"q\" 'a'", [](auto& s) { s.XmlEscape(); }, "&quot;q&quot; &apos;a&apos;"},
        {"existing entities stay", "&lt;&gt;&amp;&quot;&apos;", [](auto& s) { s.XmlEscape(); },
         "&lt;&gt;&amp;&quot;&apos;"},
        {"entity-like text is escaped", "&ampx &#39; &", [](auto& s) { s.XmlEscape(); },
         "&amp;ampx &amp;#39; &amp;"},
        {"escaping twice changes nothing", "<a href='x'>&</a>",
         [](auto& s) {
             s.XmlEscape();
             s.XmlEscape();
         },
         "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;"},
    });
}

TEST(KvcStringEdit, ReplaceMarker) {
    // A marker reaches from its opening sign to the next closing sign, whatever lies between. Its
    // name is compared without case or outer blanks; on a match the whole marker is replaced,
    // otherwise it is rewritten with one blank on each side. In the fifth row the name runs from b
    // to the second a, so it does not match. An opening without a closing ends the pass.
    RunEdits({
        {"named marker replaced, others normalised", "Hi <%user%>, <%x%>!",
         [](auto& s) { s.ReplaceMarker("USER", "bob"); }, "Hi bob, <% x %>!"},
        {"blanks around the name", "<%  Password \t%>;",
         [](auto& s) { s.ReplaceMarker("PASSWORD", "pw"); }, "pw;"},
        {"every occurrence", "<%a%><%A%>", [](auto& s) { s.ReplaceMarker("a", "1"); }, "11"},
        {"unclosed marker ends the processing", "<%a%> <% b ",
         [](auto& s) { s.ReplaceMarker("a", "1"); }, "1 <% b "},
        {"a marker reaches to the next closing", "<%b <%a%>",
         [](auto& s) { s.ReplaceMarker("a", "1"); }, "<% b <%a %>"},
        {"value is not rescanned", "<%a%><%a%>", [](auto& s) { s.ReplaceMarker("a", "<%a%>x"); },
         "<%a%>x<%a%>x"},
        {"no marker", "plain %> text", [](auto& s) { s.ReplaceMarker("a", "1"); }, "plain %> text"},
    });
}

// ---- Fields ----

TEST(KvcStringToken, ReadsFieldsAndDefaults) {
    const CKvcString abc("a||b||c");
    CKvcString out;
    EXPECT_EQ(abc.GetToken("||", "def", out, 0), "a");
    EXPECT_EQ(abc.GetToken("||", "def", out, 1), "b");
    EXPECT_EQ(abc.GetToken("||", "def", out, 2), "c");
    EXPECT_EQ(abc.GetToken("||", "def", out, 3), "def");
    EXPECT_EQ(abc.GetToken("||", "def", out, -1), "def");
    EXPECT_EQ(abc.GetToken("||", nullptr, out, 9), "");

    const CKvcString gap("a||||c");
    // Field 1 lies empty between two separators and gives the default, just as a field past the
    // end does; field 2 can still be read.
    EXPECT_EQ(gap.GetToken("||", "def", out, 1), "def");
    EXPECT_EQ(gap.GetToken("||", "def", out, 2), "c");
    // Counting stops at the first empty field, so this value counts 1 although field 2 exists.
    EXPECT_EQ(gap.CountTokens("||"), 1);

    EXPECT_EQ(CKvcString("").GetToken(",", "d", out, 0), "d");
    EXPECT_EQ(CKvcString("a,b,c").CountTokens(","), 3);
    EXPECT_EQ(CKvcString("a,b,").CountTokens(","), 2);
    EXPECT_EQ(CKvcString("").CountTokens(","), 0);
}

TEST(KvcStringToken, ReadingInOrderGivesTheSameFieldsAsReadingAlone) {
    const CKvcString record("one,two,,four,five");
    for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        CKvcString sequential, alone;
        for (int i = 0; i <= index; ++i) record.GetToken(",", "-", sequential, i);
        // One read through a new copy has no earlier reads to build on. Index 2 is an empty field
        // and index 5 lies past the last one, so both give the default.
        CKvcString(record).GetToken(",", "-", alone, index);
        EXPECT_EQ(sequential.str(), alone.str());
    }
}

TEST(KvcStringToken, RememberedFieldIsKeyedOnTheSeparator) {
    const CKvcString s("x,y||z,w");
    CKvcString out;
    EXPECT_EQ(s.GetToken(",", "-", out, 1), "y||z");
    // Field 2 with "||" does not exist; continuing from field 1 of "," would find "z,w".
    EXPECT_EQ(s.GetToken("||", "-", out, 2), "-");
    EXPECT_EQ(s.GetToken("||", "-", out, 1), "z,w");
    EXPECT_EQ(s.GetToken(",", "-", out, 2), "w");
}

TEST(KvcStringToken, AnyChangeOfTheValueForgetsTheRememberedField) {
    // Each value has field 1 at position 6, where a stale position would still lie inside the
    // changed value "a||b||c" and find no field 2 there.
    struct ChangeCase {
        const char* name;
        const char* before;
        std::function<void(CKvcString&)> change;
    };
    const ChangeCase cases[] = {
        {"assignment", "aaaa||bbbb||cccc", [](CKvcString& s) { s = "a||b||c"; }},
        {"set", "aaaa||bbbb||cccc", [](CKvcString& s) { s.Set(CKvcString("a||b||c")); }},
        {"move assignment", "aaaa||bbbb||cccc", [](CKvcString& s) { s = CKvcString("a||b||c"); }},
        {"format", "aaaa||bbbb||cccc", [](CKvcString& s) { s.Format("%s", "a||b||c"); }},
        {"prefix removed", "aaaa||b||a||b||c", [](CKvcString& s) { s.RemovePrefix("aaaa||b||"); }},
        {"replace", "aaaa||bbbb||cccc",
         [](CKvcString& s) {
             s.Replace("aaa", "", 1);
             s.Replace("bbb", "", 1);
             s.Replace("ccc", "", 1);
         }},
        {"trim", "   a||b||c", [](CKvcString& s) { s.Trim(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString s(c.before);
        CKvcString out;
        // May leave field 1 remembered at position 6. In a||b||c that position holds c, so a count
        // resumed there would take c for field 1 and miss field 2.
        s.GetToken("||", "-", out, 1);
        c.change(s);
        ASSERT_EQ(s.str(), "a||b||c");
        EXPECT_EQ(s.GetToken("||", "-", out, 2), "c");
    }
}

TEST(KvcStringToken, OutMayBeTheValueItself) {
    CKvcString s("first,second");
    // The field is read from the value that it overwrites, and afterwards a position in the old
    // text no longer means anything.
    s.GetToken(",", "", s, 1);
    EXPECT_EQ(s, "second");
    EXPECT_EQ(s.GetToken(",", "-", s, 0), "second");
    CKvcString out("fallback");
    // The default points into out, so it must be read before out is changed.
    CKvcString("").GetToken(",", out.c_str(), out, 0);
    EXPECT_EQ(out, "fallback");
}

TEST(KvcStringToken, NumbersAndMembership) {
    const CKvcString s("12,abc,,7");
    EXPECT_EQ(s.GetTokenInt(",", -1, 0), 12);
    // Text without digits reads as 0; the default stands in for empty and absent fields.
    EXPECT_EQ(s.GetTokenInt(",", -1, 1), 0);
    EXPECT_EQ(s.GetTokenInt(",", -1, 2), -1);
    EXPECT_EQ(s.GetTokenInt(",", -1, 3), 7);
    EXPECT_EQ(s.GetTokenInt(",", -1, 4), -1);
    // Numbers beyond the range of int are clamped to its nearest limit, not wrapped.
    EXPECT_EQ(CKvcString("99999999999").GetTokenInt(",", 0, 0), INT_MAX);
    EXPECT_EQ(CKvcString("-99999999999").GetTokenInt(",", 0, 0), INT_MIN);

    const CKvcString list("Alpha||beta||||gamma");
    EXPECT_EQ(list.HasToken("||", "alpha", 0), 1);
    EXPECT_EQ(list.HasToken("||", "alpha", 1), 0);
    EXPECT_EQ(list.HasToken("||", "beta", 1), 1);
    EXPECT_EQ(list.HasToken("||", "gamma", 1), 0);  // behind the empty field
}

// ---- Passwords ----

// The scrambled form of plain with the three key bytes given.
std::string Scramble(const std::string& plain, const unsigned char key[3]) {
    std::string out;
    char pair[3];
    for (int i = 0; i < 3; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", key[i]);
        out += pair;
    }
    // Each byte is shifted by the key byte at its index modulo 3 and kept to 8 bits. With the key
    // used below, C3 at index 4 meets C8: the sum 18B is stored as 8B. The key comes first, so n
    // bytes give 6 + 2n digits.
    for (size_t i = 0; i < plain.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X",
                      (static_cast<unsigned char>(plain[i]) + key[i % 3]) & 0xFF);
        out += pair;
    }
    return out;
}

TEST(KvcStringUnscramble, RecoversThePlainText) {
    const unsigned char key[3] = {0x17, 0xC8, 0xFE};
    struct Case {
        const char* name;
        std::string scrambled;
        const char* plain;
    };
    // The first six digits are the key, so two or seven characters hold no complete pair of text
    // and give the empty value.
    const Case cases[] = {
        {"password with wrapping bytes", Scramble("s3cr\xC3\xA9t!", key), "s3cr\xC3\xA9t!"},
        {"one character", Scramble("x", key), "x"},
        {"trailing single digit ignored", Scramble("ab", key) + "7", "ab"},
        {"zero byte ends the text", Scramble(std::string("ab\0cd", 5), key), "ab"},
        {"empty value", "", ""},
        {"two characters", "AB", ""},
        {"seven characters", "0102030", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString s(c.scrambled);
        s.Unscramble();
        EXPECT_EQ(s.str(), c.plain);
    }
}

TEST(KvcStringUnscramble, HexPairs) {
    // The first digit weighs 16, so 7A is 7 * 16 + 10 = 122. A character that is no upper-case hex
    // digit counts as 0 by itself, which leaves G1 at 1.
    EXPECT_EQ(KvcHexPairValue('0', '0'), 0);
    EXPECT_EQ(KvcHexPairValue('F', 'F'), 255);
    EXPECT_EQ(KvcHexPairValue('7', 'A'), 0x7A);
    EXPECT_EQ(KvcHexPairValue('a', 'b'), 0);  // lower case counts as 0
    EXPECT_EQ(KvcHexPairValue('G', '1'), 1);
}

}  // namespace
