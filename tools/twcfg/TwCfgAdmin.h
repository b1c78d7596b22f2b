// CTwCfgAdmin: what the twcfg program does to the configuration database of one root folder:
// create it, export and import the whole configuration as one INI text, check the tree, add,
// change and delete nodes, set passwords and server credentials. Every change runs in one
// transaction and then writes the change stamps of the control file, so that a running kernel
// reloads. One thread per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/TwCfgStoreSqlite.h"

class CTwCfgAdmin {
public:
    // rootFolder: the engine's root folder; a trailing "/" is added when missing.
    explicit CTwCfgAdmin(std::string_view rootFolder);

    const std::string& RootFolder() const { return m_root; }
    const std::string& DbPath() const { return m_dbPath; }

    // Each call gives 0 or an error code and leaves its messages in Messages(): errors for a
    // failed call, warnings and problems otherwise. Nothing is ever written there in the clear
    // that a password column holds.
    const std::vector<std::string>& Messages() const { return m_messages; }

    // The "Configuration" folder (0750) and a new database with the root folder node named
    // rootName and the default settings. Refuses an existing database.
    int32_t Init(std::string_view rootName);
    // The whole configuration; passwords in their scrambled form.
    int32_t Export(std::string& text);
    // Replaces the whole configuration by the text's: nodes, groups and server credentials are
    // exactly those of the text, every settings row missing from it gets its default. Nothing
    // is written when any section, key or value is refused, the tree has a cycle, is too deep
    // or does not reach a node, a check setting can never work, or the text holds neither
    // nodes nor settings. Check settings that run but not as they read are warnings
    // ("warning: line N: ..." with the line of the key).
    int32_t Import(std::string_view text);
    // Lists every problem in Messages(): a missing root, nodes the tree does not reach, cycles,
    // nodes below level 20, unknown types, dependencies that name no node, check settings
    // that can never work; and, as "warning: ..." lines, check settings that run but not as
    // they read. 0 when the database could be read (problems or not); ProblemCount() and
    // WarningCount() say how many were found.
    int32_t Check();
    size_t ProblemCount() const { return m_problems; }
    size_t WarningCount() const { return m_warnings; }

    // assignments: "Column=Value" for node columns other than ID and the password columns
    // (Text3, Text4 and those of the node's type). A new check gets the defaults its type
    // needs to run unless the assignments give them.
    int32_t AddNode(int32_t parent, int32_t type, std::string_view name,
                    const std::vector<std::string>& assignments, int32_t& id);
    int32_t SetNode(int32_t id, const std::vector<std::string>& assignments);
    // The node and everything below it; never the root.
    int32_t DeleteNode(int32_t id);
    // Stores the password in a password column of the row of table with that key: scrambled,
    // or for a node column its check reads in clear, as it stands (for a "||" field, in that
    // field). A node takes only the password columns of its type.
    int32_t SetPassword(std::string_view table, std::string_view key, std::string_view column,
                        std::string_view password);
    // Adds or replaces the credentials of a server (its name compared ignoring case).
    int32_t SetCredentials(std::string_view server, std::string_view user,
                           std::string_view password);

private:
    int32_t Error(int32_t code, std::string message);
    int32_t StoreError(int32_t code, std::string_view what);
    // Opens the existing database for one change; false with a message when it cannot.
    bool OpenForUpdate(CTwCfgStoreSqlite& store);
    int32_t Commit(CTwCfgStoreSqlite& store, bool settingsChanged);
    int32_t ApplyAssignments(CTwCfgRecord& node, const std::vector<std::string>& assignments);
    int32_t CheckTreeAfter(CTwCfgStoreSqlite& store);
    void StampChange(bool settingsChanged);

    std::string m_root;
    std::string m_dbPath;
    std::vector<std::string> m_messages;
    size_t m_problems = 0;
    size_t m_warnings = 0;
};

// True for "" and for the scrambled form (hex pairs, three key bytes and at least one more).
bool TwIsScrambledForm(std::string_view text);
