// The few socket calls the connection server makes, over the two systems'
// socket interfaces (descriptors on Linux, Winsock sockets on Windows; a
// socket is an int either way, as the HTTP library's Linux build and the
// listener keep it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tov::server::sockets {

// What Poll waits for and reports.
enum : short { kIn = 1, kOut = 2, kHangup = 4 };

struct PollItem {
  int fd;           // negative: left out
  short events;     // kIn / kOut
  short revents;    // kIn / kOut / kHangup (closed, reset or failed)
};

// Waits up to timeoutMs (negative: no limit) for any item; the number of
// ready items, 0 on time-out, -1 on failure (an interrupted wait goes on).
int Poll(PollItem* items, size_t n, int timeoutMs);

// Reads or writes what can be done now without waiting (-1 and WouldBlock()
// when nothing can); a peer's close reads 0.
ssize_t RecvNow(int fd, char* buf, size_t n);
ssize_t SendNow(int fd, const char* buf, size_t n);
// A blocking read or write; -1 on failure. A write to a closed connection
// fails instead of ending the process.
ssize_t Recv(int fd, char* buf, size_t n);
ssize_t Send(int fd, const char* buf, size_t n);
bool WouldBlock();

// A new connection from the listener (not inherited by child processes);
// negative when none could be taken.
int Accept(int listenFd);
void ShutdownWrite(int fd);
void ShutdownBoth(int fd);
void Close(int fd);

// The last failure's text.
std::string LastError();

// The address of either end of a connection.
void Address(bool peer, int fd, std::string& ip, int& port);

// Wakes a thread waiting in Poll: its Fd() is one of the items, and reads
// ready after Wake until Drain.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int Fd() const { return readFd_; }
  void Wake();
  void Drain();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace tov::server::sockets
