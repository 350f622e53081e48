/* The floor of the benchmark: the least a program can do for the dialogue on Linux i386.
   No library, no buffering layer: one read of the input, one write of the three lines, each
   through the kernel's fast entry (the vDSO's __kernel_vsyscall, AT_SYSINFO), as the program
   makes its calls.
   Built with SAME_CALLS it also makes the other system calls of the program's normal run (the
   alternate signal stack, six signal actions, the unblocking of the fault signals, two device
   tests) and keeps its buffers in a data segment, as the program does: what is left between it
   and the program is the run-time's own work. */
#define SYS_EXIT_GROUP 252
#define SYS_READ 3
#define SYS_WRITE 4
#define SYS_RT_SIGACTION 174
#define SYS_FSTAT64 197
#define SYS_SIGALTSTACK 186
#define SYS_RT_SIGPROCMASK 175

static void* entry;

static long sys3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(entry), "a"(number), "b"(a), "c"(b), "d"(c)
                   : "memory");
  return result;
}

#ifdef SAME_CALLS
static long sys4(long number, long a, long b, long c, long d) {
  long result;
  __asm__ volatile("call *%1"
                   : "=a"(result)
                   : "m"(entry), "a"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                   : "memory");
  return result;
}

static char in[256], out[256];
static long stat_buffer[24];
static long ignore_action[5] = {1 /* SIG_IGN */, 0, 0, 0, 0};
static char signal_stack[16384];
static long alternate[3] = {(long)signal_stack, 0, sizeof signal_stack};
static long fault_signals[2] = {(1 << 7) | (1 << 6) | (1 << 3) | (1 << 10) | (1 << 4), 0};

/* The alternate stack, five handlers, the unblocking, the blocking of SIGPIPE and SIGXFSZ,
   then the device tests of the two output streams. */
static void same_calls(void) {
  static const int signals[5] = {8, 11, 7, 4, 5};
  long write_signals[2] = {(1 << 12) | (1 << 24), 0}; /* SIGPIPE, SIGXFSZ; on the stack */
  sys3(SYS_SIGALTSTACK, (long)alternate, 0, 0);
  for (int i = 0; i < 5; ++i) sys4(SYS_RT_SIGACTION, signals[i], (long)ignore_action, 0, 8);
  sys4(SYS_RT_SIGPROCMASK, 1 /* SIG_UNBLOCK */, (long)fault_signals, 0, 8);
  sys4(SYS_RT_SIGPROCMASK, 0 /* SIG_BLOCK */, (long)write_signals, 0, 8);
  for (int i = 0; i < 2; ++i) sys3(SYS_FSTAT64, 1 + i, (long)stat_buffer, 0);
}
#endif

/* Reads a decimal integer with an optional sign at *p, after blanks and line ends. */
static int number(const char** p, const char* end) {
  const char* s = *p;
  while (s < end && (unsigned char)*s <= ' ') ++s;
  int negative = s < end && *s == '-';
  if (s < end && (*s == '-' || *s == '+')) ++s;
  int value = 0;
  while (s < end && *s >= '0' && *s <= '9') value = value * 10 + (*s++ - '0');
  while (s < end && *s != '\n') ++s; /* the rest of the line */
  *p = s < end ? s + 1 : s;
  return negative ? -value : value;
}

static char* put(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

static char* put_int(char* out, int value) {
  char digits[12];
  int n = 0;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do digits[n++] = (char)('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

/* The initial stack: argc, the arguments and a null, the environment and a null, then the
   auxiliary vector; type 32 (AT_SYSINFO) holds the entry. */
static void find_entry(long* stack) {
  long* p = stack + 1 + stack[0] + 1;
  while (*p) ++p;
  for (++p; p[0] != 0; p += 2)
    if (p[0] == 32) entry = (void*)p[1];
}

__asm__(
    ".text\n.globl _start\n_start:\n  movl %esp, %eax\n  subl $12, %esp\n  pushl %eax\n"
    "  call start\n");

__attribute__((noreturn, used)) void start(long* stack) {
  find_entry(stack);
#ifdef SAME_CALLS
  same_calls();
#else
  char in[256], out[256];
#endif
  long got = sys3(SYS_READ, 0, (long)in, sizeof in);
  const char* p = in;
  const char* end = in + (got > 0 ? got : 0);
  int n = number(&p, end);
  int d = number(&p, end);
  char* o = put(out, "Inserisci dividendo:  \r\nInserisci divisore:  \r\n");
  o = put(o, "Il quoziente della divisione e':  ");
  o = put_int(o, n / d);
  o = put(o, " ed il resto e':  ");
  o = put_int(o, n % d);
  o = put(o, "\r\n");
  sys3(SYS_WRITE, 1, (long)out, o - out);
  sys3(SYS_EXIT_GROUP, 0, 0, 0);
  __builtin_unreachable();
}
