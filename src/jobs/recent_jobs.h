#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavenly {

// Where a job came from: the endpoint client's address, "cloud" for the forwarder, or
// "test page" for the operator's own test print.
inline constexpr std::string_view kCloudSource = "cloud";
inline constexpr std::string_view kTestPageSource = "test page";

// What is known of a job when it starts. Texts are the client's own; the record bounds them.
struct RecentJobStart {
  std::string source;
  std::string printer;
  std::string name;
  int64_t copies = 1;
  // The options the request gave, by the request's member path ("pages.range", "job.intervalMs" ...).
  std::vector<std::pair<std::string, std::string>> options;
};

// One job in the record. Holds nothing of the document or the key.
struct RecentJob {
  uint64_t id = 0;
  std::chrono::system_clock::time_point startedAt;
  RecentJobStart what;
  std::optional<int64_t> pages;                       // once the document is read; empty when it cannot be told
  std::string state;                                  // "printing", "printed" or "failed"
  std::string result;                                 // "Printed successfully" or the error; empty while printing
  std::optional<std::chrono::milliseconds> duration;  // once ended
};

// The jobs of this run, the newest kept: every job the print-job service was asked for, refused
// ones included. Bounded in the number of jobs and in the length of every text a client
// chooses, so a flood of jobs or a job named with a megabyte holds a few hundred KiB at most.
// Safe from any thread; the listener is called with no lock held.
class RecentJobs {
 public:
  static constexpr size_t kDefaultCapacity = 200;
  static constexpr size_t kMaxTextBytes = 256;     // source, printer, name, an option's name or value
  static constexpr size_t kMaxOptions = 16;        // options kept per job
  static constexpr size_t kMaxResultBytes = 4096;  // an error is kept whole up to this

  // Receives "job_started" or "job_finished" and the job as recentJobToJson writes it.
  using Listener = std::function<void(const std::string& event, const boost::json::object& job)>;

  explicit RecentJobs(size_t capacity = kDefaultCapacity);

  // Sets the one listener (empty: none). Call before jobs start.
  void setListener(Listener listener);

  // Records a job that starts now, bounding its texts (control characters written out, long
  // texts cut with a marker naming their size); returns its id. Drops the oldest job past the
  // capacity. Never fails.
  uint64_t begin(RecentJobStart start);

  // Sets the page count of job `id`; nothing when the job has left the record.
  void setPages(uint64_t id, int64_t pages);

  // Ends job `id` with its result and duration; nothing when the job has left the record.
  void end(uint64_t id, bool success, std::string_view result);

  // Records a job refused before it had a request (its message could not be read) as ended at once.
  void refused(std::string source, std::string_view result);

  // Returns the jobs, newest first.
  std::vector<RecentJob> newestFirst() const;

 private:
  RecentJob* findLocked(uint64_t id);
  void tell(const char* event, const RecentJob& job) const;

  const size_t capacity_;
  mutable std::mutex mu_;  // guards the fields below
  std::deque<RecentJob> jobs_;
  uint64_t nextId_ = 1;
  Listener listener_;
};

// Returns `job` as the bindings and events carry it: "id", "time" (ISO 8601 UTC, milliseconds),
// "source", "printer", "name", "copies", "pages" (null when unknown), "options" (object of
// texts), "state", "result", "durationMs" (null while printing). Never fails.
boost::json::object recentJobToJson(const RecentJob& job);

// Returns the number of pages of a PDF document as its page objects tell it, or nothing when
// none can be seen (pages kept in compressed object streams). Linear in the document's size.
std::optional<int64_t> countPdfPages(std::string_view document);

}  // namespace tavenly
