#pragma once

// What end-to-end tests on the private CUPS rig ask of it: its variables, the jobs its
// scheduler holds and the files its PDF printer wrote. Only tests that link libcups include this.

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tavenly::testing {

// Returns the rig's variable `name` (CUPS_SERVER, TAVENLY_RIG_PDF_OUT, ...), empty when unset.
inline std::string rigVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Returns the standard output of `program` run with `args`; a start failure or a non-zero exit
// fails the calling test (and returns what was read).
inline std::string runChecked(const std::string& program, const std::vector<std::string>& args) {
  Result<ProcessOutput> out = runProcess(program, args);
  EXPECT_TRUE(out.ok()) << program << ": " << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_EQ(out->exitCode, 0) << program << ": " << out->standardError;
  return out->standardOutput;
}

// Returns the highest id of the jobs titled `title` on `printer`, 0 when there is none.
inline int lastJobTitled(const std::string& printer, const std::string& title) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int last = 0;
  for (int i = 0; i < count; ++i) {
    if (title == jobs[i].title && jobs[i].id > last) last = jobs[i].id;
  }
  cupsFreeJobs(count, jobs);
  return last;
}

// Returns the file the rig's PDF printer wrote for job `id`, or nothing when there is none.
inline std::optional<std::filesystem::path> pdfPrinterOutput(int id) {
  const std::string suffix = "job_" + std::to_string(id) + ".pdf";
  for (const auto& entry : std::filesystem::directory_iterator(rigVariable("TAVENLY_RIG_PDF_OUT"))) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) return entry.path();
  }
  return std::nullopt;
}

}  // namespace tavenly::testing
