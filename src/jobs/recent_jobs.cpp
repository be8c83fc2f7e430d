/*
 * Keeps a bounded history of print jobs in memory and reports each start and end to one listener.
 * begin appends a job and returns its id, with which setPages and end look it up again; refused
 * runs begin and end back to back. Both events leave through tell once the mutex is released,
 * built from a private copy of the job, so a listener may call back into the record.
 */
#include "jobs/recent_jobs.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "common/log_text.h"

namespace tavenly {
namespace json = boost::json;
namespace {

// A client may send a megabyte where a name is expected: only a prefix is ever escaped or kept.
std::string bounded(std::string_view text, size_t limit) {
  // Escaping can lengthen a text, so one that is within the limit here still goes through the
  // shortening afterwards.
  if (text.size() <= limit) return shortenForLog(escapeForLog(text), limit);
  // The size passed on is that of the whole text, which the escaped prefix can no longer tell.
  return cutForLog(escapeForLog(utf8Prefix(text, limit)), limit, text.size());
}

RecentJobStart boundedStart(RecentJobStart start) {
  start.source = bounded(start.source, RecentJobs::kMaxTextBytes);
  start.printer = bounded(start.printer, RecentJobs::kMaxTextBytes);
  start.name = bounded(start.name, RecentJobs::kMaxTextBytes);
  // Surplus options go before the loop, so a request with thousands of them has only the first 16
  // escaped.
  if (start.options.size() > RecentJobs::kMaxOptions) start.options.resize(RecentJobs::kMaxOptions);
  for (auto& [name, value] : start.options) {
    name = bounded(name, RecentJobs::kMaxTextBytes);
    value = bounded(value, RecentJobs::kMaxTextBytes);
  }
  return start;
}

std::string isoTime(std::chrono::system_clock::time_point time) {
  // fmt prints as many decimals of a second as the time's unit has, so the cast to milliseconds
  // gives exactly three, as in 12:00:05.042Z.
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", ms);
}

}  // namespace

// A capacity of 0 becomes 1, so begin does not drop the very job it has just added.
RecentJobs::RecentJobs(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void RecentJobs::setListener(Listener listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

uint64_t RecentJobs::begin(RecentJobStart start) {
  RecentJob job;
  job.startedAt = std::chrono::system_clock::now();
  // Escaping and cutting happen before the lock is taken, so a long text does not hold up other
  // threads.
  job.what = boundedStart(std::move(start));
  job.state = "printing";
  {
    std::lock_guard lock(mu_);
    // The id is drawn and the job appended under one lock, which keeps ids ascending in the deque;
    // findLocked depends on that order.
    job.id = nextId_++;
    // The record gets a copy; the local job stays for tell, since another thread may change or
    // drop the stored one once the lock is gone.
    jobs_.push_back(job);
    if (jobs_.size() > capacity_) jobs_.pop_front();
  }
  tell("job_started", job);
  return job.id;
}

void RecentJobs::setPages(uint64_t id, int64_t pages) {
  std::lock_guard lock(mu_);
  // The pointer is good only while the lock is held, as a later begin may remove the job it points
  // to.
  if (RecentJob* job = findLocked(id)) job->pages = pages;
}

void RecentJobs::end(uint64_t id, bool success, std::string_view result) {
  RecentJob ended;
  {
    std::lock_guard lock(mu_);
    RecentJob* job = findLocked(id);
    // A job already pushed out by newer ones ends silently, without a job_finished event.
    if (job == nullptr) return;
    job->state = success ? "printed" : "failed";
    job->result = bounded(result, kMaxResultBytes);
    job->duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - job->startedAt);
    ended = *job;
  }
  tell("job_finished", ended);
}

void RecentJobs::refused(std::string source, std::string_view result) {
  RecentJobStart start;
  start.source = std::move(source);
  // The listener gets both events for a refused job, with printer and name empty and copies at its
  // default of 1.
  end(begin(std::move(start)), false, result);
}

std::vector<RecentJob> RecentJobs::newestFirst() const {
  std::lock_guard lock(mu_);
  return {jobs_.rbegin(), jobs_.rend()};
}

// The caller must hold mu_ for the call and for as long as it uses the pointer.
RecentJob* RecentJobs::findLocked(uint64_t id) {
  // Ids grow with the position, so the job is found by a binary search.
  const auto found = std::lower_bound(jobs_.begin(), jobs_.end(), id,
                                      [](const RecentJob& job, uint64_t want) { return job.id < want; });
  // lower_bound gives the first id not below the wanted one: with 201 to 400 kept, asking for 7
  // lands on 201, which differs, so the result is null.
  return found != jobs_.end() && found->id == id ? &*found : nullptr;
}

void RecentJobs::tell(const char* event, const RecentJob& job) const {
  Listener listener;
  {
    std::lock_guard lock(mu_);
    // Calling a copy lets the listener run without the lock, even if setListener replaces it
    // meanwhile.
    listener = listener_;
  }
  if (listener) listener(event, recentJobToJson(job));
}

json::object recentJobToJson(const RecentJob& job) {
  json::object options;
  // When a name occurs twice, the later value replaces the earlier one.
  for (const auto& [name, value] : job.what.options) options[name] = value;
  json::object out;
  out["id"] = job.id;
  out["time"] = isoTime(job.startedAt);
  out["source"] = job.what.source;
  out["printer"] = job.what.printer;
  out["name"] = job.what.name;
  out["copies"] = job.what.copies;
  out["pages"] = job.pages ? json::value(*job.pages) : json::value(nullptr);
  out["options"] = std::move(options);
  out["state"] = job.state;
  out["result"] = job.result;
  out["durationMs"] = job.duration ? json::value(job.duration->count()) : json::value(nullptr);
  return out;
}

std::optional<int64_t> countPdfPages(std::string_view document) {
  // "/Type /Page" but not "/Type /Pages": one per page object written in the clear.
  static const RE2 pagePattern(R"(/Type\s*/Page(?:[^s]|$))");
  // FindAndConsume moves this view past each match, so the loop advances through the document
  // without copying it.
  re2::StringPiece rest(document.data(), document.size());
  int64_t pages = 0;
  while (RE2::FindAndConsume(&rest, pagePattern)) ++pages;
  if (pages == 0) return std::nullopt;
  return pages;
}

}  // namespace tavenly
