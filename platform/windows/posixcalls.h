#pragma once
// The POSIX file calls the program makes, on Windows: put in front of every
// source of the program built for Windows (-include), so that its file code
// stays one. What a call means there:
//  - flock: LockFileEx on a byte far past any file's end, so that it excludes
//    other lockers as flock does and, unlike a lock on the data, never a reader;
//  - fsync: FlushFileBuffers (msvcrt's _commit); a folder cannot be opened, so
//    flushing one does nothing (NTFS journals its renames);
//  - fchmod(fd, 0600): the file's ACL made the user's alone (the owner, full
//    control, nothing inherited); other modes are left as they are;
//  - mkstemp: the new file made with that ACL (in posixcalls.cpp);
//  - link: a hard link (CreateHardLink), EEXIST when the name is taken;
//  - rename: over an existing file, as POSIX does (MoveFileEx), in posixcalls.cpp;
//  - renameat2: ENOSYS, so callers take their way for file systems that cannot swap;
//  - no symbolic link is followed: making one needs rights a user does not
//    have by default, and the files are in the user's own profile;
//  - files are opened in binary mode, never inherited by a child.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x40000000 // not an msvcrt flag: opening a folder fails, as it does anyway
#endif
#ifndef SIGHUP
#define SIGHUP 1 // never sent on Windows ("read the rules again" is asked of the page)
#endif
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE 2
#endif
// The user's folders in a profile are the user's: the group and others bits msvcrt
// reports (copies of the user's) say nothing of who else may write there.
#undef S_IWGRP
#define S_IWGRP 0
#undef S_IWOTH
#define S_IWOTH 0

// Functions of their own names (not macros: QFile::link is a name too).
#ifdef __cplusplus
extern "C" {
#endif
int fsync(int fd);
int fchmod(int fd, int mode);
int link(const char *existing, const char *created);
int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags);
int geteuid(void); // int: msvcrt's st_uid is a short
#ifdef __cplusplus
}
#endif
