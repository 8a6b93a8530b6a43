/*
 * Carries out POSIX file calls with Win32 ones, keeping the POSIX contract of 0 or a descriptor on
 * success and -1 with errno on failure. Calls on a descriptor first fetch the Windows handle
 * behind it, while calls on paths convert them to UTF-16. Windows error codes pass through one
 * table to become errno, so callers can test for values such as EWOULDBLOCK or EEXIST. Both ways
 * of making a file private build their access list with the same helper.
 */
#define _CRT_RAND_S // rand_s, the system's random source
#include "sys/file.h"

#include <aclapi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {
// The handle still belongs to the descriptor, so callers must not close it.
HANDLE handleOf(int fd)
{
    const intptr_t h = _get_osfhandle(fd);
    return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Takes the code as an argument because some calls return it instead of leaving it in
// GetLastError. Codes not listed become EIO.
void setErrnoFrom(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING: errno = EWOULDBLOCK; break;
    default: errno = EIO;
    }
}

std::wstring wide(const char *path)
{
    // The program's paths come encoded by QFile::encodeName: UTF-8 on Windows.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    // With -1 as length, n counts the final NUL: "ab" gives n = 3 and a string of 2. Text that
    // cannot be converted gives 0 and so an empty path.
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, path, -1, out.data(), n);
    return out;
}

// An ACL that grants the user alone full control, nothing inherited.
struct OwnerOnly {
    // Stays null when any step of the constructor fails, so it has to be checked before use.
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR sd {};
    std::vector<unsigned char> user;
    OwnerOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        // The first call only tells the size needed; the second fills the buffer.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!known)
            return;
        EXPLICIT_ACCESSW access {};
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        // The SID lies inside the user buffer, which must therefore stay unchanged until
        // SetEntriesInAclW has built the list from it.
        access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
        if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
            acl = nullptr;
    }
    ~OwnerOnly()
    {
        // SetEntriesInAclW allocates the list for its caller to free with LocalFree. A copy of
        // this struct would free it a second time.
        if (acl)
            LocalFree(acl);
    }
    // The result points into this object and at its acl, so the object must outlive each use. A
    // null acl here would mean access for everyone, hence the check in mkstemp before passing it
    // on.
    PSECURITY_DESCRIPTOR descriptor() const
    {
        auto *d = const_cast<SECURITY_DESCRIPTOR *>(&sd);
        InitializeSecurityDescriptor(d, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(d, TRUE, acl, FALSE);
        // Protected: entries the folder would pass down are not added to the list.
        SetSecurityDescriptorControl(d, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        return d;
    }
};

// The lock's byte: far past the end of any file the program writes.
constexpr DWORD LockOffsetHigh = 0x7fffffff;
} // namespace

extern "C" {

int flock(int fd, int operation)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // Locking and unlocking must name the same offset and length, one byte here, or the unlock
    // finds no lock to release.
    OVERLAPPED at {};
    at.OffsetHigh = LockOffsetHigh;
    if (operation & LOCK_UN)
        return UnlockFileEx(h, 0, 1, 0, &at) ? 0 : (setErrnoFrom(GetLastError()), -1);
    // Without LOCK_EX the lock is shared. Without LOCK_NB the call waits; with it, a lock held
    // elsewhere ends as EWOULDBLOCK.
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}

int fsync(int fd)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // Needs a handle open for writing; a descriptor opened only for reading fails with EACCES.
    if (FlushFileBuffers(h))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}

int fchmod(int fd, int mode)
{
    // 0644 leaves 044 after the mask and returns here; 0600 leaves 0 and goes on.
    if ((mode & 0077) != 0)
        return 0; // only "the user's alone" means something here
    const HANDLE h = handleOf(fd);
    wchar_t path[MAX_PATH * 4];
    if (h == INVALID_HANDLE_VALUE || !GetFinalPathNameByHandleW(h, path, DWORD(std::size(path)), 0)) {
        errno = EBADF;
        return -1;
    }
    // The descriptor's own handle may not change the ACL: one that may, for this alone.
    const HANDLE changer = CreateFileW(path, WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (changer == INVALID_HANDLE_VALUE) {
        setErrnoFrom(GetLastError());
        return -1;
    }
    const OwnerOnly owner;
    // Without a list nothing is changed and the call fails, because setting a null one would open
    // the file to everyone. SetSecurityInfo returns its error directly, so done is what gets
    // translated.
    const DWORD done = owner.acl ? SetSecurityInfo(changer, SE_FILE_OBJECT,
                                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                   nullptr, nullptr, owner.acl, nullptr)
                                 : DWORD(ERROR_ACCESS_DENIED);
    CloseHandle(changer);
    if (done != ERROR_SUCCESS) {
        setErrnoFrom(done);
        return -1;
    }
    return 0;
}

// A new file of the user's alone, as mkstemp's 0600 is on Linux: made with that ACL, not given it after.
int mkstemp(char *pattern)
{
    const size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    // Lives through all attempts, as attributes points into it.
    const OwnerOnly owner;
    SECURITY_ATTRIBUTES attributes {sizeof attributes, owner.descriptor(), FALSE};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned random = 0;
        // For "cacheXXXXXX", of length 11, positions 5 to 10 are filled. The caller's buffer is
        // changed in place and ends up holding the name of the file made.
        for (size_t i = length - 6; i < length; ++i) {
            rand_s(&random);
            // Less one for the closing NUL, which leaves 62 letters and digits: 64 % 62 is 2, a
            // 'c'.
            pattern[i] = letters[random % (sizeof letters - 1)];
        }
        // CREATE_NEW fails on a name already taken, so an existing file is never opened; the loop
        // then tries another name. Sharing delete lets the file be renamed while it is still open.
        const HANDLE h = CreateFileW(wide(pattern).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     owner.acl ? &attributes : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // From here the descriptor owns the handle, and closing it closes both. Only when this
            // fails is the handle still ours to close.
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
            if (fd < 0)
                CloseHandle(h);
            return fd;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            setErrnoFrom(GetLastError());
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int link(const char *existing, const char *created)
{
    // Windows takes the new name first, the reverse of link's order.
    if (CreateHardLinkW(wide(created).c_str(), wide(existing).c_str(), nullptr))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}

int renameat2(int, const char *, int, const char *, unsigned)
{
    // Callers see the same answer as from a kernel without this call.
    errno = ENOSYS;
    return -1;
}

int geteuid(void)
{
    return 0; // msvcrt's stat gives every file the owner 0
}

// POSIX's rename replaces the file of the new name; msvcrt's refuses. Defined
// here, it is the one the program's objects link with.
int rename(const char *from, const char *to)
{
    // No copying is allowed for, so a move to another volume fails, with EIO from the table.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}
}
