// The request layer shared by short requests and downloads: one GET with the
// loader's redirect policy, and the retry loop around it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>

#include "fetch/fetch.h"

namespace tov::fetch::internal {

// Where an accepted answer goes. onResponse sees the status line and headers
// before any body byte; onData gets the body in chunks. An error from either
// ends the request with that error.
struct Sink {
  std::function<Error(const Response& head, int64_t contentLength)> onResponse;
  std::function<Error(const char* data, size_t n)> onData;
  // When set, asked before each redirect is followed; an error ends the
  // request with it.
  RedirectCheck onRedirect;
  // When not zero, an exchange that receives nothing for this long fails.
  Duration stall{0};
};

struct Outcome {
  Error err;
  // An answer was accepted (the body, or part of it, reached the sink).
  bool connected = false;
};

// One request with redirects and retries; 200 is accepted, 206 only when
// offset > 0 asked for a range. Failures before an answer was accepted are
// retried; a failure while the body streams is returned as is.
Outcome get(const Ctx& ctx, const FetchConfig& cfg, const HTTPClient& client,
            const std::string& url, const Auth* auth, int64_t offset, Sink& sink);

bool retryable(const Error& err);
// Seconds of a Retry-After header (a number or an HTTP date), 0 when absent.
Duration retryAfterOf(const std::string& header, int64_t nowUnix);

// Runs one prepared easy handle to completion, polling so that a cancelled
// context (or a CancelTimer's passed moment) ends it within a few tens of
// milliseconds; cancelled tells whether that happened.
CURLcode perform(const Ctx& ctx, CURL* curl, bool& cancelled);
// Runs libcurl's global set-up once.
void initCurl();

// Wraps a network failure so that retryable() and the loop can read it.
Error netError(const std::string& text, bool retry);

}  // namespace tov::fetch::internal
