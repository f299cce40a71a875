// HashingWriter on Windows: the same writer as on Linux, whose descriptor
// calls (open, write, close, unlink) are the C runtime's here too. Its two
// Linux-only open flags become the runtime's: descriptors are binary (the
// runtime would otherwise turn every "\n" into "\r\n") and not inherited by
// child processes; Windows opens no symbolic link in their place unasked.
#include <fcntl.h>
#include <io.h>

#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#define O_NOFOLLOW 0

#include "fsutil/hashing_writer_linux.cc"
