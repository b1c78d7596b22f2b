// The texts that a remote command line and a target are built from: quoting for the remote
// POSIX shell and the split of a computer text into host and port. Plain functions on values,
// callable from any thread.
#pragma once

#include <string>

namespace tw::platform::ssh {

// text in single quotes for a POSIX shell, each "'" written as '\''.
std::string ShellQuote(const std::string& text);

// A computer text: blanks around it and leading "\\" removed, then host and optional port
// ("host:22", "[::1]:22"; a lone IPv6 address has no port). port is 0 when none was given; an
// empty text gives an empty host. false for a bad port, or characters that no host name has
// (nor a leading "-", which a program would take for an option).
bool SplitComputer(const std::string& computer, std::string& host, int& port);

}  // namespace tw::platform::ssh
