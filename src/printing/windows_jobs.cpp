/*
 * Reads a printer's queue from PowerShell's JSON and decides from repeated listings how one run's
 * job ended. Ids listed before the run mark the old jobs; a new job is claimed in a table shared
 * by the process, followed until it leaves the queue, and released when the watch is destroyed.
 * The printing program's exit arrives through an OutcomeSlot, which another thread may fill.
 * OutcomeSlot and JobClaims lock their own state, while a WindowsJobWatch has no lock and must be
 * used by one thread at a time.
 */
#include "printing/windows_jobs.h"

#include <utility>

#include "common/text.h"
#include "printing/duration_text.h"
#include "printing/json_members.h"
#include "printing/windows_printers.h"

namespace tavenly {
namespace json = boost::json;
namespace {

// A null element or a missing Id leaves the id at 0, which jobIdsOf later drops. An Id of another
// type, such as the text "7", is an error, and parsePrintJobs then rejects the whole listing.
Result<WindowsPrintJob> jobOf(const json::value& element) {
  WindowsPrintJob job;
  if (element.is_null()) return job;
  if (!element.is_object())
    return fail("cannot read a print job from a JSON " + std::string(to_string(element.kind())));
  const json::object& object = element.as_object();
  if (const json::value* id = findMemberIgnoringCase(object, "Id"); id != nullptr && !id->is_null()) {
    if (id->is_int64()) {
      job.id = id->as_int64();
    } else if (id->is_uint64() && id->as_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
      job.id = static_cast<int64_t>(id->as_uint64());
    } else {
      return fail("cannot read a print job: Id must be an integer");
    }
  }
  if (const json::value* status = findMemberIgnoringCase(object, "JobStatus")) job.jobStatus = *status;
  if (const json::value* name = findMemberIgnoringCase(object, "DocumentName"); name != nullptr && name->is_string()) {
    job.documentName = std::string(name->as_string());
  }
  return job;
}

// With a snapshot of {4, 5}, job 6 is new and job 5 is not; without a snapshot every job is new.
bool isNew(const WindowsPrintJob& job, const JobSnapshot& snapshot) {
  return !snapshot || snapshot->count(job.id) == 0;
}

bool mentions(const WindowsPrintJob& job, const std::string& hint) {
  // An empty hint is ruled out first, because find would report it in every name.
  return !hint.empty() && job.documentName.find(hint) != std::string::npos;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

}  // namespace

std::string printJobsCommand() {
  // 'Stop' makes a failing Get-PrintJob end the command with an error. Otherwise its empty output
  // would be read as an empty queue, and a followed job would seem to have printed.
  return "$ErrorActionPreference = 'Stop'; "
         "Get-PrintJob -PrinterName $env:" +
         std::string(kPrinterNameVariable) + " | Select-Object Id,JobStatus,DocumentName | ConvertTo-Json -Depth 3";
}

Result<std::vector<WindowsPrintJob>> parsePrintJobs(std::string_view text) {
  const std::string trimmed = std::string(trimSpace(text));
  if (trimmed.empty() || trimmed == "null") return std::vector<WindowsPrintJob>{};
  Result<json::value> value = parseJson(trimmed);
  if (!value) return fail(value.error());
  std::vector<WindowsPrintJob> jobs;
  if (value->is_array()) {
    for (const json::value& element : value->as_array()) {
      Result<WindowsPrintJob> job = jobOf(element);
      if (!job) return fail(job.error());
      jobs.push_back(std::move(*job));
    }
    return jobs;
  }
  // ConvertTo-Json writes a single piped job as a bare object, not as an array of one.
  Result<WindowsPrintJob> job = jobOf(*value);
  if (!job) return fail(job.error());
  jobs.push_back(std::move(*job));
  return jobs;
}

std::set<int64_t> jobIdsOf(const std::vector<WindowsPrintJob>& jobs) {
  std::set<int64_t> ids;
  for (const WindowsPrintJob& job : jobs) {
    if (job.id > 0) ids.insert(job.id);
  }
  return ids;
}

std::vector<std::string> normalizeJobStatus(const json::value& status) {
  std::vector<std::string> words;
  if (status.is_string()) {
    std::string word = std::string(trimSpace(status.as_string()));
    if (!word.empty()) words.push_back(std::move(word));
  } else if (status.is_array()) {
    for (const json::value& element : status.as_array()) {
      if (!element.is_string()) continue;
      std::string word = std::string(trimSpace(element.as_string()));
      if (!word.empty()) words.push_back(std::move(word));
    }
  }
  return words;
}

bool isWindowsJobFailed(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::string lower = toLower(word);
    for (const char* failure : {"error", "offline", "paused"}) {
      // A substring test, since several states can arrive as one text: "Printing, Error" is a
      // single word here and still counts as failed.
      if (lower.find(failure) != std::string::npos) return true;
    }
  }
  return false;
}

void OutcomeSlot::put(Status outcome) {
  std::lock_guard lock(mu_);
  // The first outcome stays; a later put changes nothing, even after take.
  if (!outcome_) outcome_ = std::move(outcome);
}

std::optional<Status> OutcomeSlot::take() {
  std::lock_guard lock(mu_);
  if (!outcome_ || taken_) return std::nullopt;
  taken_ = true;
  return outcome_;
}

bool JobClaims::claim(const std::string& printer, int64_t id) {
  std::lock_guard lock(mu_);
  // Testing and recording happen in one step under the lock, so of two runs asking for the same
  // job only one gets true.
  return claimed_.emplace(printer, id).second;
}

void JobClaims::release(const std::string& printer, int64_t id) {
  std::lock_guard lock(mu_);
  claimed_.erase({printer, id});
}

bool JobClaims::claimed(const std::string& printer, int64_t id) const {
  std::lock_guard lock(mu_);
  return claimed_.count({printer, id}) > 0;
}

JobClaims& processJobClaims() {
  static JobClaims claims;
  return claims;
}

JobClaimHolder::~JobClaimHolder() { drop(); }

bool JobClaimHolder::available(int64_t id) const { return claims_ == nullptr || !claims_->claimed(printer_, id); }

bool JobClaimHolder::take(int64_t id) {
  // The new job is claimed before the old claim is dropped, so a refused take leaves the run with
  // the job it had. With a claims table, asking for the job already held is refused too.
  if (claims_ != nullptr && !claims_->claim(printer_, id)) return false;
  drop();
  id_ = id;
  return true;
}

void JobClaimHolder::drop() {
  if (claims_ != nullptr && id_) claims_->release(printer_, *id_);
  id_.reset();
}

// start_ and claim_ are built from context_ and printer_, not from the moved-from parameters, so
// those two members must stay declared ahead of them.
WindowsJobWatch::WindowsJobWatch(std::string printer, JobSnapshot snapshot, OutcomeSlot& outcome,
                                 WindowsWaitContext context)
    : printer_(std::move(printer)),
      snapshot_(std::move(snapshot)),
      outcome_(outcome),
      context_(std::move(context)),
      start_(context_.timing.clock()),
      claim_(context_.claims, printer_) {}

JobLook WindowsJobWatch::look() {
  const WaitTiming& timing = context_.timing;
  auto ended = [](Status verdict) { return JobLook{std::move(verdict), {}}; };
  // take() runs on every look, so the outcome is used up even when it is ignored. A failed exit
  // decides only while no job is followed; after that, and after a successful exit, the queue
  // gives the verdict.
  if (std::optional<Status> program = outcome_.take(); program && !program->ok() && !followed_) {
    return ended(fail("sumatra print failed: " + program->error()));
  }

  const TimePoint now = timing.clock();
  if (!followed_ && now > start_ + timing.queueLimit) {
    return ended(fail("print job not queued within " + durationText(timing.queueLimit)));
  }
  // Both limits count from start_, not from the moment the job appeared: with 2 and 5 minutes, a
  // job first seen after 1m50s has 3m10s left.
  if (followed_ && now > start_ + timing.completionLimit) {
    return ended(fail("print job not completed within " + durationText(timing.completionLimit)));
  }

  Result<std::vector<WindowsPrintJob>> jobs = context_.listJobs(printer_);
  if (jobs) {
    // The job that names this run's file is the run's own; until it shows up, the first new
    // job that no other run follows stands in for it, as before.
    if (!followedIsOurs_) {
      for (const WindowsPrintJob& job : *jobs) {
        if (isNew(job, snapshot_) && mentions(job, context_.documentHint) && job.id != followed_ &&
            claim_.take(job.id)) {
          followed_ = job.id;
          followedIsOurs_ = true;
          break;
        }
      }
    }
    if (!followed_) {
      for (const WindowsPrintJob& job : *jobs) {
        // Another run may claim the job between the two calls, so the result of take decides. A
        // job picked here has its status judged from the next look on.
        if (isNew(job, snapshot_) && claim_.available(job.id) && claim_.take(job.id)) {
          followed_ = job.id;
          break;
        }
      }
    } else {
      const WindowsPrintJob* current = nullptr;
      for (const WindowsPrintJob& job : *jobs) {
        if (job.id == *followed_) current = &job;
      }
      // A job that was followed and is no longer listed has left the queue, which counts as
      // printed. This is reached only after a successful listing, so a failed query cannot pass
      // for completion.
      if (current == nullptr) return ended({});
      const std::vector<std::string> words = normalizeJobStatus(current->jobStatus);
      if (isWindowsJobFailed(words)) return ended(fail("print job failed: " + joinWords(words)));
    }
  }
  return {std::nullopt, timing.pollInterval};
}

Status waitForWindowsPrintCompletion(const std::string& printer, const JobSnapshot& snapshot, OutcomeSlot& outcome,
                                     const WindowsWaitContext& context, const std::stop_token& stop) {
  // The watch is local, so its claim on the job is released on every return below.
  WindowsJobWatch watch(printer, snapshot, outcome, context);
  for (;;) {
    // Checked before each look so that a stop request already made does not start another queue
    // listing.
    if (stop.stop_requested()) return fail("stopped while following the job", ErrorKind::stopped);
    JobLook seen = watch.look();
    if (seen.verdict) return std::move(*seen.verdict);
    if (!context.timing.sleep(seen.nextLook, stop)) {
      return fail("stopped while following the job", ErrorKind::stopped);
    }
  }
}

}  // namespace tavenly
