// Where a client finds its known-hosts file.
#include "platform/ssh/SshLocal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace ssh = tw::platform::ssh;

TEST(SshLocalTest, TheLogOnNameIsTheUserPartOfTheConfiguredAccount) {
    // Asked for at run time, so the two fallback rows hold under whichever account runs the tests.
    const std::string local = ssh::LocalUserName();
    const struct {
        const char* behaviour;
        const char* account;
        std::string expected;
    } cases[] = {
        {"local computer", ".\\root", "root"},
        {"named computer", "myhost\\root", "root"},
        {"domain account", "CORP\\jdoe", "jdoe"},
        {"plain user name", "monitor", "monitor"},
        {"blanks around", "  myhost\\oper ", "oper"},
        {"user at a host stays whole", "jdoe@corp", "jdoe@corp"},
        {"empty account is the local user", "", local},
        {"nothing after the backslash is the local user", "myhost\\", local},
    };
    // The rows cover three outcomes: the part after the backslash, the whole text when there is
    // none ("jdoe@corp" is not cut at the "@"), and the local user when nothing is left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.expected, ssh::SshUserName(c.account));
    }
}

TEST(SshLocalTest, TheKnownHostsFileComesFromTheVariableTheRootOrTheHomeFolder) {
    // A name used for this test alone, so setting and clearing it does not disturb a real setting
    // in the environment.
    constexpr const char* kVariable = "TW_SSH_LOCAL_TEST_KNOWN_HOSTS";
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-sshlocal-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    // mkdtemp has replaced the X's in pattern in place, so the copy has to come after it.
    const std::string root = pattern;
    const std::string inRoot = root + "/Configuration/known_hosts";
    // Only compared as text; the test neither creates nor needs a file there.
    const std::string inHome = ssh::HomeFolder() + "/.ssh/known_hosts";
    struct Case {
        const char* behaviour;
        const char* variable;  // null: unset
        std::string root;
        bool rootFileExists;
        std::string expected;
    };
    // In the last row the file exists under the temporary root, but the root passed is empty, so
    // the home path must still win.
    const Case cases[] = {
        {"the variable first", "/etc/tw/hosts", root, true, "/etc/tw/hosts"},
        {"an empty variable counts as unset", "", root, true, inRoot},
        {"the root's file when it exists", nullptr, root, true, inRoot},
        {"a root that ends with a slash", nullptr, root + "/", true, inRoot},
        {"the home folder when the root has none", nullptr, root, false, inHome},
        {"the home folder without a root", nullptr, "", true, inHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Clears the previous row's file; otherwise the row without a root file would find it and
        // get inRoot.
        std::filesystem::remove_all(root + "/Configuration");
        if (c.rootFileExists) {
            std::filesystem::create_directories(root + "/Configuration");
            std::ofstream(inRoot) << "";
        }
        // The environment outlasts a row, so each one either sets the variable or removes it.
        if (c.variable != nullptr) {
            ::setenv(kVariable, c.variable, 1);
        } else {
            ::unsetenv(kVariable);
        }
        // Compared as strings, so the row whose root ends in a slash fails if the result contains
        // a double slash.
        EXPECT_EQ(c.expected, ssh::KnownHostsPath(kVariable, c.root));
    }
    ::unsetenv(kVariable);
    std::filesystem::remove_all(root);
}

}  // namespace
