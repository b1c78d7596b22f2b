// A private temporary folder with a debug folder "kvdebug" inside it that
// $TARROWIND_DEBUGDIR names while the object lives, so that a test's error records and
// assertion records land in files of its own. The folder goes, and the variable is restored,
// in the destructor. Not for tests that run in parallel threads of one process.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tw::test {

class DebugFolder {
public:
    DebugFolder() {
        char pattern[] = "/tmp/twdebug-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_dir = pattern;
        std::filesystem::create_directory(Debug());
        if (const char* saved = std::getenv("TARROWIND_DEBUGDIR")) m_saved = saved;
        setenv("TARROWIND_DEBUGDIR", Debug().c_str(), 1);
    }
    ~DebugFolder() {
        if (m_saved) {
            setenv("TARROWIND_DEBUGDIR", m_saved->c_str(), 1);
        } else {
            unsetenv("TARROWIND_DEBUGDIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    DebugFolder(const DebugFolder&) = delete;
    DebugFolder& operator=(const DebugFolder&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }
    std::filesystem::path Debug() const { return m_dir / "kvdebug"; }
    // The error log's text; empty while nothing was logged.
    std::string ErrorLog() const {
        std::ifstream in(Debug() / "Korvane.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path m_dir;
    std::optional<std::string> m_saved;
};

}  // namespace tw::test
