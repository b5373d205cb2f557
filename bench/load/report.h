#pragma once

// The report of a load run: the server's figures beside the floor's and
// their ratio, as a table of text and as one JSON object, and whether the
// run was clean (the tool's exit status).
//
// Thread safety: the functions keep no state. They sort the samples of the
// results they are given (Summarise), so each result belongs to the caller
// for the length of the call.

#include <string>

#include "load/options.h"
#include "load/result.h"

namespace tarnhold::load {

// The table of text: a heading that names the run, a row per figure with
// the server's, the floor's and their ratio (a "-" for a target that did not
// run), the server process's figures when --pid was given, the round trips
// by kind of command, and the errors of each target.
[[nodiscard]] std::string TextReport(const Options& o, Result& server, Result& floor);

// {"clients":N,"seconds":S,"think":T,"server":{...},"floor":{...}}, a target
// that did not run as null; no line break.
[[nodiscard]] std::string JsonReport(const Options& o, Result& server, Result& floor);

// Whether each target that ran had every client set up, and no error.
[[nodiscard]] bool Clean(const Options& o, const Result& server, const Result& floor);

}  // namespace tarnhold::load
