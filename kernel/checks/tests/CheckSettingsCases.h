// What the settings tests of the check families share: a node whose texts hold their own
// names ("text5" in Text5), a table of fields read against what they should hold, the numbers
// read from texts, the kinds option texts choose, and the readings of an option for no
// character, '0', '1' and others.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// A node whose every text holds its own name: "text0" ... "text14".
inline CTwNode NodeWithNamedTexts() {
    CTwNode node;
    CTwNodeCfgFunction& f = node.Cfg.Function;
    CKvcString* texts[] = {&f.Text0,  &f.Text1,  &f.Text2,  &f.Text3,  &f.Text4,
                           &f.Text5,  &f.Text6,  &f.Text7,  &f.Text8,  &f.Text9,
                           &f.Text10, &f.Text11, &f.Text12, &f.Text13, &f.Text14};
    int index = 0;
    for (CKvcString* text : texts) text->Set(("text" + std::to_string(index++)).c_str());
    return node;
}

// One field of a settings struct: what it holds and what it should hold, both as text.
struct SettingsField {
    const char* name;
    std::string actual;
    std::string expected;
};

inline void ExpectFields(const std::vector<SettingsField>& fields) {
    for (const SettingsField& field : fields) {
        EXPECT_EQ(field.expected, field.actual) << field.name;
    }
}

// One text of a node (the others named) and the number a settings field makes of it.
struct NumberCase {
    const char* name;
    CKvcString CTwNodeCfgFunction::*text;
    const char* value;
    std::function<int64_t(const CTwNode&)> read;
    int64_t expected;
};

inline void ExpectNumbers(const std::vector<NumberCase>& cases) {
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of \"" + c.value + "\"");
        CTwNode node = NodeWithNamedTexts();
        (node.Cfg.Function.*c.text).Set(c.value);
        EXPECT_EQ(c.expected, c.read(node));
    }
}

// An option text and what a settings field makes of it (a kind chosen by a character).
template <class Value>
struct OptionTextCase {
    const char* options;
    Value expected;
};

template <class Value, class Read>
void ExpectOfOptions(const std::vector<OptionTextCase<Value>>& cases, Read read) {
    for (const OptionTextCase<Value>& c : cases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        CTwNode node;
        node.Cfg.Function.Text6.Set(c.options);
        EXPECT_EQ(c.expected, read(node));
    }
}

// The ways a check reads an option character.
enum class OptionReading {
    SetWhenOne,     // set only by '1'
    SetUnlessZero,  // set by any character but '0', unset past the end of the text
    NotZero,        // set by anything but '0', also past the end of the text
    IsZero,         // set only by '0'
};

// One option of a family: where it stands and how it reads, and the struct's field for it.
struct OptionCase {
    const char* name;
    int position;
    OptionReading reading;
    std::function<bool(const CTwNode&)> read;
    CKvcString CTwNodeCfgFunction::*text = &CTwNodeCfgFunction::Text6;
};

// Each option against no character, '0', '1', 'x' and '2' at its position, with every other
// position '0' and then '1', on a node of named texts.
inline void ExpectOptionReadings(const std::vector<OptionCase>& cases) {
    const struct {
        const char* name;
        bool present;
        char value;
    } characters[] = {
        {"no character", false, '\0'},
        {"'0'", true, '0'},
        {"'1'", true, '1'},
        {"'x'", true, 'x'},
        {"'2'", true, '2'},
    };
    for (const OptionCase& option : cases) {
        SCOPED_TRACE(option.name);
        for (const char filler : {'0', '1'}) {
            for (const auto& character : characters) {
                SCOPED_TRACE(std::string(character.name) + " among '" + filler + "'");
                std::string text(static_cast<size_t>(option.position), filler);
                if (character.present) text += std::string(1, character.value) + filler;
                CTwNode node = NodeWithNamedTexts();
                (node.Cfg.Function.*option.text).Set(text.c_str());
                bool expected = false;
                switch (option.reading) {
                    case OptionReading::SetWhenOne:
                        expected = character.value == '1';
                        break;
                    case OptionReading::SetUnlessZero:
                        expected = character.present && character.value != '0';
                        break;
                    case OptionReading::NotZero:
                        expected = character.value != '0';
                        break;
                    case OptionReading::IsZero:
                        expected = character.value == '0';
                        break;
                }
                EXPECT_EQ(expected, option.read(node));
            }
        }
    }
}
