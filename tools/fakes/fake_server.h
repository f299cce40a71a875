// A small HTTP server on a loopback address for tests and local demos: it
// serves files (with range requests), answers registered routes, records
// every request it sees, and can misbehave on purpose for downloads (drop
// the connection, stall, answer an error status, ignore a range, redirect).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tov::tools {

// One request as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string range;  // the Range header, "" when none
  std::string authorization;
  std::string userAgent;
  std::string body;
};

// How the next requests for a path misbehave. Each field left at its default
// does nothing; `times` says for how many requests the fault holds.
struct Fault {
  int times = 1;            // -1: every request
  int64_t dropAfter = -1;   // close the connection after this many body bytes
  int64_t stallAfter = -1;  // send this many bytes, then nothing until released
  int status = 0;           // answer this status with an empty body instead
  std::string retryAfter;   // with status: the Retry-After header
  bool statusOnlyForRange = false;  // the status applies only to range requests
  bool ignoreRange = false;         // answer 200 with the whole file to a range
  bool corrupt = false;             // flip the first byte of the body
};

// What a route handler gets and gives.
struct Request {
  std::string method, path, query, body;
  std::map<std::string, std::string> params;   // query parameters (first value)
  std::map<std::string, std::string> headers;  // as sent
  std::string Param(const std::string& k) const;
};
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;
};
using Handler = std::function<Reply(const Request&)>;

class FakeServer {
 public:
  // Listens on host at a free port; serves until destroyed.
  explicit FakeServer(const std::string& host = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const;
  // "http://host:port"
  std::string Base() const;

  // Serves content at path (GET, with ranges).
  void SetFile(const std::string& path, std::string content,
               const std::string& contentType = "application/octet-stream");
  void RemoveFile(const std::string& path);
  // The next requests for path misbehave as described.
  void SetFault(const std::string& path, const Fault& f);
  // GET path answers `code` with Location: location.
  void Redirect(const std::string& path, const std::string& location, int code = 302);
  // A route: exact method and path. Routes win over files; of two routes
  // that fit a request, the one registered last answers.
  void Handle(const std::string& method, const std::string& path, Handler h);
  // A route for every path that starts with prefix.
  void HandlePrefix(const std::string& method, const std::string& prefix, Handler h);

  std::vector<Seen> Requests() const;
  std::vector<Seen> RequestsFor(const std::string& path) const;
  void ClearRequests();
  // Lets stalled answers go on (they then drop the connection).
  void ReleaseStalls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tov::tools
