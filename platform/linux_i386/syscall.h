// Linux i386 stand-in for the Windows services: the system calls it is built on, made through
// the kernel's fast entry, and the kernel's structures they pass. A call gives its result or
// -errno.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace linux_i386 {

// System-call numbers of the i386 kernel.
const int32_t SYS_EXIT_GROUP = 252;
const int32_t SYS_READ = 3;
const int32_t SYS_WRITE = 4;
const int32_t SYS_OPEN = 5;
const int32_t SYS_CLOSE = 6;
const int32_t SYS_GETPID = 20;
const int32_t SYS_KILL = 37;
const int32_t SYS_READLINK = 85;
const int32_t SYS_MPROTECT = 125;
const int32_t SYS_LLSEEK = 140;
const int32_t SYS_RT_SIGRETURN = 173;
const int32_t SYS_POLL = 168;
const int32_t SYS_PREAD64 = 180;
const int32_t SYS_RT_SIGACTION = 174;
const int32_t SYS_RT_SIGPROCMASK = 175;
const int32_t SYS_SIGALTSTACK = 186;
const int32_t SYS_STAT64 = 195;
const int32_t SYS_LSTAT64 = 196;
const int32_t SYS_FSTAT64 = 197;
const int32_t SYS_PROCESS_VM_READV = 347;
const int32_t SYS_GETCWD = 183;

// open flags
const int32_t O_RDONLY = 0;
const int32_t O_WRONLY = 1;
const int32_t O_RDWR = 2;
const int32_t O_CREAT = 0100;
const int32_t O_EXCL = 0200;
const int32_t O_TRUNC = 01000;
const int32_t O_NOCTTY = 0400;
const int32_t O_NONBLOCK = 04000;
const int32_t O_LARGEFILE = 0100000;
const int32_t O_CLOEXEC = 02000000;

// file types in st_mode
const uint32_t S_IFMT = 0170000;
const uint32_t S_IFSOCK = 0140000;
const uint32_t S_IFREG = 0100000;
const uint32_t S_IFDIR = 0040000;
const uint32_t S_IFLNK = 0120000;
const uint32_t S_IFCHR = 0020000;
const uint32_t S_IFIFO = 0010000;

// The kernel's struct stat64 on i386; its 64-bit fields are only 4-byte aligned, so they are
// spelt as pairs of words here.
struct Stat64 {
  uint32_t dev_low, dev_high;
  uint32_t pad0;
  uint32_t ino_low32;
  uint32_t mode;
  uint32_t nlink;
  uint32_t uid, gid;
  uint32_t rdev_low, rdev_high;
  uint32_t pad3;
  uint32_t size_low, size_high;
  uint32_t blksize;
  uint32_t blocks_low, blocks_high;
  uint32_t atime, atime_nsec, mtime, mtime_nsec, ctime, ctime_nsec;
  uint32_t ino_low, ino_high;
};
static_assert(sizeof(Stat64) == 96, "struct stat64 of the i386 kernel");

// The kernel's struct sigaction for rt_sigaction, with its 64-bit signal mask.
const int32_t SIGPIPE = 13;
const int32_t SIGXFSZ = 25;
const uint32_t SIG_IGN = 1;
const uint32_t SA_SIGINFO = 4;
const uint32_t SA_RESTORER = 0x04000000;
const uint32_t SA_ONSTACK = 0x08000000;
const int32_t SIG_BLOCK = 0;
const int32_t SIG_UNBLOCK = 1;
const uint32_t SIGNAL_SET_SIZE = 8;
struct KernelSigaction {
  void* handler;  // or SIG_IGN, or 0 for the default action
  uint32_t flags;
  void (*restorer)(void);
  uint32_t mask[2];
};
static_assert(sizeof(KernelSigaction) == 20, "struct sigaction of the i386 kernel");

// The kernel's stack_t for sigaltstack.
struct SignalStack {
  void* base;
  int32_t flags;
  uint32_t size;
};

// The kernel's struct pollfd, and the events the stand-in waits for.
const int16_t POLLIN = 1;
const int16_t POLLOUT = 4;
struct Pollfd {
  int32_t fd;
  int16_t events;
  int16_t revents;
};

const uint32_t PROT_NONE = 0;

struct Iovec {
  void* base;
  uint32_t length;
};

// Where every system call enters the kernel: the vDSO's __kernel_vsyscall (sysenter or syscall)
// once the start has found it, until then a stub that makes int $0x80, which on a 64-bit
// kernel costs some fifty times as much. Both keep every register but %eax and take the
// arguments in the same registers, the sixth in %ebp.
extern "C" void (*linux_i386_syscall_entry)(void);

// The name the program was started under (AT_EXECFN, as execve was given it), or null.
extern "C" const char* linux_i386_start_name;

// The arguments and the environment as the kernel laid them out on the initial stack: each
// a list of pointers to NUL-terminated strings, ended by a null pointer.
extern "C" char* const* linux_i386_argv;
extern "C" char* const* linux_i386_envp;

// Gives true when a system call's result is an error, -4095 .. -1.
inline bool is_error(int32_t result) { return static_cast<uint32_t>(result) > 0xFFFFF000u; }

inline int32_t syscall0(int32_t number) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number)
                   : "memory");
  return result;
}

inline int32_t syscall1(int32_t number, uint32_t a) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number), "b"(a)
                   : "memory");
  return result;
}

inline int32_t syscall2(int32_t number, uint32_t a, uint32_t b) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number), "b"(a), "c"(b)
                   : "memory");
  return result;
}

inline int32_t syscall3(int32_t number, uint32_t a, uint32_t b, uint32_t c) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number), "b"(a), "c"(b), "d"(c)
                   : "memory");
  return result;
}

inline int32_t syscall4(int32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                   : "memory");
  return result;
}

inline int32_t syscall5(int32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        uint32_t e) {
  int32_t result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(linux_i386_syscall_entry), "0"(number), "b"(a), "c"(b), "d"(c), "S"(d),
                     "D"(e)
                   : "memory");
  return result;
}

// The sixth argument goes in %ebp, which holds the frame pointer: it is saved around the call
// and loaded from memory reached through %eax, the only register left.
inline int32_t syscall6(int32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                        uint32_t f) {
  const uint32_t number_and_sixth[2] = {static_cast<uint32_t>(number), f};
  int32_t result;
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movl 4(%%eax), %%ebp\n\t"
      "movl (%%eax), %%eax\n\t"
      "call *%1\n\t"
      "popl %%ebp"
      : "=a"(result)
      : "m"(linux_i386_syscall_entry), "0"(&number_and_sixth[0]), "b"(a), "c"(b), "d"(c), "S"(d),
        "D"(e)
      : "memory");
  return result;
}

inline uint32_t word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

inline int32_t sys_read(int32_t fd, void* buffer, uint32_t count) {
  return syscall3(SYS_READ, fd, word(buffer), count);
}
inline int32_t sys_write(int32_t fd, const void* bytes, uint32_t count) {
  return syscall3(SYS_WRITE, fd, word(bytes), count);
}
inline int32_t sys_open(const char* path, int32_t flags) {
  return syscall3(SYS_OPEN, word(path), flags, 0);
}
// With O_CREAT, a new file gets permissions from mode, less the process's umask.
inline int32_t sys_open(const char* path, int32_t flags, uint32_t mode) {
  return syscall3(SYS_OPEN, word(path), flags, mode);
}
inline int32_t sys_close(int32_t fd) { return syscall1(SYS_CLOSE, fd); }
inline int32_t sys_readlink(const char* path, char* buffer, uint32_t size) {
  return syscall3(SYS_READLINK, word(path), word(buffer), size);
}
// Moves to the 64-bit offset high:low from whence and stores the new position.
inline int32_t sys_llseek(int32_t fd, uint32_t high, uint32_t low, uint64_t* position,
                          uint32_t whence) {
  return syscall5(SYS_LLSEEK, fd, high, low, word(position), whence);
}
// Reads at the 64-bit offset, which the kernel takes as two words, low then high; the file's
// own position stays where it is.
inline int32_t sys_pread64(int32_t fd, void* buffer, uint32_t count, uint64_t offset) {
  return syscall5(SYS_PREAD64, fd, word(buffer), count, static_cast<uint32_t>(offset),
                  static_cast<uint32_t>(offset >> 32));
}
inline int32_t sys_fstat64(int32_t fd, Stat64* status) {
  return syscall2(SYS_FSTAT64, fd, word(status));
}
inline int32_t sys_stat64(const char* path, Stat64* status) {
  return syscall2(SYS_STAT64, word(path), word(status));
}
// As fstat64, of a name; a symbolic link is described itself, not followed.
inline int32_t sys_lstat64(const char* path, Stat64* status) {
  return syscall2(SYS_LSTAT64, word(path), word(status));
}
inline int32_t sys_getpid() { return syscall0(SYS_GETPID); }
// Gives the length of the directory's name with its NUL.
inline int32_t sys_getcwd(char* buffer, uint32_t size) {
  return syscall2(SYS_GETCWD, word(buffer), size);
}
inline int32_t sys_kill(int32_t pid, int32_t signal) { return syscall2(SYS_KILL, pid, signal); }
inline int32_t sys_rt_sigaction(int32_t signal, const KernelSigaction* action,
                                KernelSigaction* previous) {
  return syscall4(SYS_RT_SIGACTION, signal, word(action), word(previous), SIGNAL_SET_SIZE);
}
// Changes the mask of blocked signals by how (SIG_BLOCK: adds the signals to it; SIG_UNBLOCK:
// takes them out of it).
inline int32_t sys_rt_sigprocmask(int32_t how, const uint32_t* set) {
  return syscall4(SYS_RT_SIGPROCMASK, how, word(set), 0, SIGNAL_SET_SIZE);
}
inline int32_t sys_sigaltstack(const SignalStack* stack) {
  return syscall2(SYS_SIGALTSTACK, word(stack), 0);
}
// Waits for the events of the descriptors, without end for a negative timeout.
inline int32_t sys_poll(Pollfd* descriptors, uint32_t count, int32_t timeout) {
  return syscall3(SYS_POLL, word(descriptors), count, timeout);
}
inline int32_t sys_mprotect(void* start, uint32_t length, uint32_t protection) {
  return syscall3(SYS_MPROTECT, word(start), length, protection);
}
inline int32_t sys_process_vm_readv(int32_t pid, const Iovec* local, const Iovec* remote) {
  return syscall6(SYS_PROCESS_VM_READV, pid, word(local), 1, word(remote), 1, 0);
}
__attribute__((noreturn)) inline void sys_exit_group(uint32_t code) {
  for (;;) syscall1(SYS_EXIT_GROUP, code);
}

}  // namespace linux_i386
