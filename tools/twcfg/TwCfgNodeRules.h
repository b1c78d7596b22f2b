// What twcfg knows of the fields of each check type, read from how the check threads use them:
// the passwords a type keeps, the defaults a new check needs to run, and the settings that a
// check runs with but not as they read (a limit with a unit sign, a relative path, a
// notification that goes nowhere). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/TwCfgStore.h"

// One password a check type reads from a node text.
struct TwNodePasswordField {
    int prop;          // a TwNodeProp text
    int field;         // -1: the whole text; else the "||" field, from 0
    bool scrambled;    // true: stored scrambled, the check unscrambles it; false: read in clear
    const char* what;  // "the shared secret", for messages
};

// The password fields the check of the type reads; none for a folder or a type that logs on
// to nothing.
std::vector<TwNodePasswordField> TwNodePasswordFields(int32_t type);
// The password field of the type in prop; none when prop holds none for that type.
std::optional<TwNodePasswordField> TwFindNodePasswordField(int32_t type, int prop);
// The "||" field of a text (the whole text for -1), as the checks split it.
std::string TwNodeTextField(std::string_view text, int field);
// The text with its "||" field replaced (the whole text for -1), empty fields added as needed.
std::string TwWithNodeTextField(std::string_view text, int field, std::string_view value);

// "Column=Value" settings a new check of the type gets unless the command line gives them.
std::vector<std::pair<int, const char*>> TwNewCheckDefaults(int32_t type);

// The name of a node column ("Text7").
std::string TwNodeColumnName(int prop);

// One finding about a node's settings.
struct TwNodeFinding {
    int prop;           // the column it is about
    std::string text;   // what is wrong, naming the column
    bool never;         // the value can never work (else a warning)
    int otherProp = 0;  // the column to name when prop is not given (0: none)
};

struct TwNodeRulesContext {
    std::set<int32_t> emailGroups;  // the IDs of the e-mail distribution groups
};

// What the node's settings will do that the administrator most likely did not mean, read the
// way the check thread and the dispatcher read them; a disk path is looked up on this computer.
// Nothing for a folder.
std::vector<TwNodeFinding> TwReviewNode(const ITwCfgRecord& node,
                                        const TwNodeRulesContext& context);
