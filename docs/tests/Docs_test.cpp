// The pages under docs/ against the tables the engine runs on: every check type of the name
// table has its own heading in the check type page, no heading there names a type the table
// lacks or calls it by another name, and every INI section and key of the configuration schema
// is described in the configuration file page, every environment variable the programs read is
// described in the programs page, and the results page links every page.
// With the sanitizers, GCC 12 takes a member that libstdc++'s regex compiler moves for one it
// may use uninitialised: a false warning inside the library's headers, silenced for them alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#pragma GCC diagnostic pop

#include "config/TwCfgSchema.h"
#include "config/TwNames.h"

namespace {

std::string ReadPage(const char* name) {
    std::ifstream in(std::string(TW_DOCS_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasLine(const std::string& text, const std::string& line) {
    size_t pos = 0;
    while ((pos = text.find(line, pos)) != std::string::npos) {
        const bool starts = pos == 0 || text[pos - 1] == '\n';
        const size_t end = pos + line.size();
        const bool ends = end == text.size() || text[end] == '\n';
        if (starts && ends) return true;
        pos = end;
    }
    return false;
}

TEST(CheckTypesPage, EveryTypeOfTheNameTableHasItsHeading) {
    const std::string page = ReadPage("check-types.md");
    ASSERT_FALSE(page.empty()) << "docs/check-types.md is missing";
    for (const TwCheckTypeEntry& entry : kTwCheckTypes) {
        const std::string heading = "### " + std::to_string(entry.Type) + " " + entry.Name;
        SCOPED_TRACE(heading);
        EXPECT_TRUE(HasLine(page, heading)) << "no section for check type " << entry.Type;
    }
}

TEST(CheckTypesPage, EveryNumberedHeadingIsATypeOfTheTableOnce) {
    const std::string page = ReadPage("check-types.md");
    const std::regex heading(R"(^### (\d+) (.+)$)", std::regex::multiline);
    std::map<int, int> seen;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), heading);
         it != std::sregex_iterator(); ++it) {
        const int type = std::stoi((*it)[1].str());
        const std::string name = (*it)[2].str();
        SCOPED_TRACE((*it)[0].str());
        EXPECT_EQ(++seen[type], 1) << "type described twice";
        EXPECT_TRUE(TwIsKnownCheckType(type)) << "no such check type";
        if (TwIsKnownCheckType(type)) {
            EXPECT_EQ(name, TwCheckTypeName(type));
        }
    }
    EXPECT_EQ(seen.size(), kTwCheckTypes.size());
}

TEST(ConfigurationFilePage, EverySectionAndKeyIsDescribed) {
    const std::string page = ReadPage("configuration-file.md");
    ASSERT_FALSE(page.empty()) << "docs/configuration-file.md is missing";
    for (const TwCfgTable& table : TwCfgTables()) {
        SCOPED_TRACE(table.name);
        EXPECT_NE(page.find(std::string("### ") + table.name), std::string::npos)
            << "no heading for the section";
        for (const TwCfgColumn& column : table.columns) {
            if (column.reserved) continue;
            SCOPED_TRACE(column.name);
            EXPECT_NE(page.find(std::string("`") + column.name + "`"), std::string::npos)
                << "key not described";
        }
    }
}

// The variables named as string literals in the programs' sources (tests and benchmarks set
// their own and are left out).
std::set<std::string> EnvironmentVariablesOfTheCode() {
    namespace sfs = std::filesystem;
    const std::regex literal(R"re("(TARROWIND_[A-Z0-9_]+)")re");
    std::set<std::string> names;
    for (const char* folder : {"platform", "foundation", "config", "toolkits", "kernel", "probes",
                               "service", "runners", "reports", "tools"}) {
        const sfs::path root = sfs::path(TW_SOURCE_DIR) / folder;
        for (const auto& entry : sfs::recursive_directory_iterator(root)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            if (path.find("/tests/") != std::string::npos ||
                path.find("/bench/") != std::string::npos) {
                continue;
            }
            std::ifstream in(path);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (auto it = std::sregex_iterator(source.begin(), source.end(), literal);
                 it != std::sregex_iterator(); ++it) {
                names.insert((*it)[1].str());
            }
        }
    }
    return names;
}

TEST(ProgramsPage, EveryEnvironmentVariableTheCodeReadsIsDescribed) {
    const std::string page = ReadPage("programs.md");
    ASSERT_FALSE(page.empty()) << "docs/programs.md is missing";
    const std::set<std::string> names = EnvironmentVariablesOfTheCode();
    for (const char* known : {"TARROWIND_REGISTRY", "TARROWIND_RUNDIR", "TARROWIND_DEBUGDIR"}) {
        EXPECT_EQ(names.count(known), 1u) << known << " not found: the scan of the sources fails";
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(page.find("| `" + name + "` |"), std::string::npos)
            << "no row in the environment table";
    }
}

TEST(ResultsPage, LinksEveryOtherPage) {
    const std::string page = ReadPage("results.md");
    for (const auto& entry : std::filesystem::directory_iterator(TW_DOCS_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".md" || name == "results.md") continue;
        SCOPED_TRACE(name);
        EXPECT_NE(page.find("](" + name), std::string::npos) << "not linked from results.md";
    }
}

}  // namespace
