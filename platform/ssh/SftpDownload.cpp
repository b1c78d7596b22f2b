// SshSession::Download: one remote file streamed over SFTP into a temporary file beside the
// local path, renamed into place once it is whole and removed on any failure.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/AtomicFile.h"
#include "platform/ssh/SshSession.h"
#include "platform/ssh/SshSessionState.h"

namespace tw::platform::ssh {

namespace {

// A temporary file that is removed unless it was renamed into place.
class TempFile {
public:
    // The target is copied because Commit needs it long after the caller's argument was read;
    // m_name is filled in by the creation call.
    explicit TempFile(const std::string& target) : m_target(target) {
        m_fd = fs::CreateTempBeside(target, 0600, m_name);
        // errno is saved at once, before a later call can overwrite it; Download reads it only
        // when Fd() is negative.
        m_error = m_fd < 0 ? errno : 0;
    }
    // After a failed Commit m_fd is already -1, so only the unlink is left to do. An empty m_name
    // means there is no file to remove.
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed && !m_name.empty()) ::unlink(m_name.c_str());
    }
    // A copy would close the same descriptor and unlink the same name a second time.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return m_fd; }
    int Error() const { return m_error; }
    // Closes the file and renames it to the target; 0 or an errno value.
    int Commit() {
        // The member is cleared before the close, so the destructor cannot close the same number
        // again, even when this close fails.
        const int fd = m_fd;
        m_fd = -1;
        // A close can still report an earlier write that failed, so its result is checked before
        // the rename; otherwise a damaged file could replace a good target.
        if (::close(fd) != 0) return errno;
        const int rc = fs::RenameReplace(m_name, m_target);
        // Set only after a successful rename. From then on the destructor must not unlink.
        m_committed = rc == 0;
        return rc;
    }

private:
    std::string m_target;
    std::string m_name;
    int m_fd = -1;
    int m_error = 0;
    bool m_committed = false;
};

std::string SftpCodeText(unsigned long code) {
    switch (code) {
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "no such file";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "permission denied";
        case LIBSSH2_FX_FAILURE:
            return "failure";
        case LIBSSH2_FX_NO_SUCH_PATH:
            return "no such path";
        default:
            return "SFTP status " + std::to_string(code);
    }
}

}  // namespace

// bytes stays 0 on every failure and is set only after the commit. The locals are destroyed in
// reverse order: the temporary file first, then the remote handle, then the SFTP session the
// handle belongs to.
SshStatus SshSession::Download(const DownloadRequest& request, uint64_t& bytes) {
    bytes = 0;
    if (!IsLoggedOn()) return SshStatus::Fail(SshError::NotLoggedOn, "not logged on");
    State& s = *m_state;
    const std::string remote = "[" + request.RemotePath + "]";

    long long rc = 0;
    SftpPtr sftp(s.Open<LIBSSH2_SFTP>([&] { return Ssh().SftpInit(s.Raw()); }, s.Deadline(), rc),
                 SftpFree{&s});
    if (!sftp) return s.Failure(rc, SshError::Channel, "no SFTP subsystem");
    // The server's own refusal of a file, from the last call on sftp that failed with rc.
    auto refusal = [&](long long failed, const std::string& what) {
        // Only this code means that the server answered with an SFTP status. For any other failure
        // SftpLastError would describe some earlier call, so Failure words the error instead.
        if (failed != LIBSSH2_ERROR_SFTP_PROTOCOL) return s.Failure(failed, SshError::Lost, what);
        const unsigned long code = Ssh().SftpLastError(sftp.get());
        const bool missing = code == LIBSSH2_FX_NO_SUCH_FILE || code == LIBSSH2_FX_NO_SUCH_PATH;
        SshStatus status = SshStatus::Fail(missing ? SshError::RemoteMissing : SshError::Remote,
                                           what + ": " + SftpCodeText(code));
        status.SftpStatus = code;
        return status;
    };

    SftpHandlePtr file(s.Open<LIBSSH2_SFTP_HANDLE>(
                           [&] {
                               return Ssh().SftpOpenEx(
                                   sftp.get(), request.RemotePath.data(),
                                   static_cast<unsigned>(request.RemotePath.size()),
                                   LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
                           },
                           s.Deadline(), rc),
                       SftpHandleFree{&s});
    if (!file) return refusal(rc, "remote file " + remote + " not opened");
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    rc = s.Call([&] { return Ssh().SftpFstatEx(file.get(), &attributes, 0); }, s.Deadline());
    if (rc != 0) return refusal(rc, "remote file " + remote + " not examined");
    // The flags tell which attributes the server sent. A file whose type was not sent passes this
    // test, since its zeroed permissions prove nothing.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
        !LIBSSH2_SFTP_S_ISREG(attributes.permissions)) {
        return SshStatus::Fail(SshError::Remote, "remote file " + remote + " is not a plain file");
    }
    const std::string tooBig =
        "remote file " + remote + " is larger than " + std::to_string(request.MaxBytes) + " bytes";
    // A MaxBytes of 0 means no cap, and a file of exactly MaxBytes is accepted. A size the server
    // did not send is left to the count in the read loop.
    if (request.MaxBytes != 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 &&
        attributes.filesize > request.MaxBytes) {
        return SshStatus::Fail(SshError::TooBig, tooBig);
    }

    // Created only after the remote checks, so a missing or oversized remote file causes no change
    // in the local folder.
    TempFile local(request.LocalPath);
    if (local.Fd() < 0) {
        return SshStatus::Fail(
            SshError::LocalFile,
            "local file [" + request.LocalPath + "] not created: " + std::strerror(local.Error()));
    }
    std::vector<char> buffer(64 * 1024);
    uint64_t total = 0;
    for (;;) {
        // Each read gets a fresh deadline: the time-out limits the server's silence, not the
        // length of the whole transfer.
        const long long n = s.Call(
            [&] { return Ssh().SftpRead(file.get(), buffer.data(), buffer.size()); }, s.Deadline());
        // Zero is the end of the file. An empty remote file gets here at once and is committed as
        // an empty local file.
        if (n == 0) break;
        if (n < 0) return refusal(n, "remote file " + remote + " not read");
        // Counted before the write, so a block that passes the cap is not written. With MaxBytes
        // 100000, a total of 100000 goes on and 100001 fails.
        total += static_cast<uint64_t>(n);
        // The file may have grown since it was examined.
        if (request.MaxBytes != 0 && total > request.MaxBytes) {
            return SshStatus::Fail(SshError::TooBig, tooBig);
        }
        const int written = fs::WriteAll(local.Fd(), buffer.data(), static_cast<size_t>(n));
        if (written != 0) {
            return SshStatus::Fail(
                SshError::LocalWrite,
                "local file [" + request.LocalPath + "] not written: " + std::strerror(written));
        }
    }
    const int committed = local.Commit();
    if (committed != 0) {
        return SshStatus::Fail(
            SshError::LocalWrite,
            "local file [" + request.LocalPath + "] not written: " + std::strerror(committed));
    }
    bytes = total;
    return SshStatus::Success();
}

}  // namespace tw::platform::ssh
