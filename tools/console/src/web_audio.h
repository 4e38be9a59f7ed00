// Sending a converted recording: whole, one byte range of it, or as a
// download with a name of our own making.
#pragma once

#include <httplib.h>

#include <string>

#include "backend.h"

namespace yrconsole {

// "<terminal>_<yyyymmdd-hhmmss>_line<N>.wav" (or .mp3), start in UTC; only
// [A-Za-z0-9._-], anything else becomes '_'.
std::string DownloadName(const RecordingRow &r, bool mp3);

// Sends the file at `path` honouring a single Range; `download_name` non-empty
// makes it an attachment. False (nothing sent) when the file cannot be read.
bool SendFile(const httplib::Request &req, httplib::Response &res, const std::string &path,
              const std::string &content_type, const std::string &download_name);

}  // namespace yrconsole
