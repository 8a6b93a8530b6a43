#include "sys/file.h"

#include <aclapi.h>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace {
HANDLE handleOf(int fd)
{
    const intptr_t h = _get_osfhandle(fd);
    return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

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
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, path, -1, out.data(), n);
    return out;
}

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
    OVERLAPPED at {};
    at.OffsetHigh = LockOffsetHigh;
    if (operation & LOCK_UN)
        return UnlockFileEx(h, 0, 1, 0, &at) ? 0 : (setErrnoFrom(GetLastError()), -1);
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
    if (FlushFileBuffers(h))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}

int fchmod(int fd, int mode)
{
    if ((mode & 0077) != 0)
        return 0; // only "the user's alone" means something here
    const HANDLE h = handleOf(fd);
    wchar_t path[MAX_PATH * 4];
    if (h == INVALID_HANDLE_VALUE || !GetFinalPathNameByHandleW(h, path, DWORD(std::size(path)), 0)) {
        errno = EBADF;
        return -1;
    }
    // The user's own SID, from the process token.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        errno = EACCES;
        return -1;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known) {
        errno = EACCES;
        return -1;
    }
    PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    EXPLICIT_ACCESSW access {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) {
        errno = EACCES;
        return -1;
    }
    const DWORD done = SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (done != ERROR_SUCCESS) {
        setErrnoFrom(done);
        return -1;
    }
    return 0;
}

int link(const char *existing, const char *created)
{
    if (CreateHardLinkW(wide(created).c_str(), wide(existing).c_str(), nullptr))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}

int renameat2(int, const char *, int, const char *, unsigned)
{
    errno = ENOSYS;
    return -1;
}

unsigned geteuid(void)
{
    return 0; // msvcrt's stat gives every file the owner 0
}

// POSIX's rename replaces the file of the new name; msvcrt's refuses. Defined
// here, it is the one the program's objects link with.
int rename(const char *from, const char *to)
{
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    setErrnoFrom(GetLastError());
    return -1;
}
}
