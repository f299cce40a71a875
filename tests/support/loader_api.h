// Reaching a real loader that a test started, through what it leaves in its
// data folder: the instance record and the access token.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace tov::testing {

// The pid in dataDir's instance.json (0 when there is none).
int RecordedPID(const std::string& dataDir);
// A client of the loader recorded in dataDir, sending its token, that waits
// up to readTimeout seconds for an answer.
std::unique_ptr<httplib::Client> LoaderClient(const std::string& dataDir, int readTimeout);

}  // namespace tov::testing
