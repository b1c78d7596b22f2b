/*
 * Maps each SSH error kind to a short fixed phrase for messages and traces. The phrases are string
 * literals, so the caller may keep the pointer and must not free it.
 */
#include "platform/ssh/SshError.h"

namespace tw::platform::ssh {

const char* SshErrorName(SshError error) {
    // There is no default case, so a compiler with switch warnings on can point out an enumerator
    // added without a phrase.
    switch (error) {
        case SshError::None:
            return "no error";
        case SshError::Connect:
            return "not reached";
        case SshError::Timeout:
            return "timed out";
        case SshError::Handshake:
            return "no SSH handshake";
        case SshError::NoKnownHosts:
            return "no known-hosts file";
        case SshError::HostKeyUnknown:
            return "host key unknown";
        case SshError::HostKeyChanged:
            return "host key changed";
        case SshError::KeyFile:
            return "key file not usable";
        case SshError::AuthRefused:
            return "log-on refused";
        case SshError::NotLoggedOn:
            return "not logged on";
        case SshError::Channel:
            return "channel refused";
        case SshError::Lost:
            return "session lost";
        case SshError::RemoteMissing:
            return "remote file missing";
        case SshError::Remote:
            return "remote file refused";
        case SshError::LocalFile:
            return "local file not created";
        case SshError::LocalWrite:
            return "local file not written";
        case SshError::TooBig:
            return "file too big";
    }
    // Reached only by a value outside the enumerators, such as an integer cast to SshError.
    return "unknown error";
}

}  // namespace tw::platform::ssh
