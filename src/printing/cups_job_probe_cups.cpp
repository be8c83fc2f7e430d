/*
 * Takes one snapshot of a job and its queue with two IPP requests on the caller's connection. The
 * job is asked first, so a job that is gone returns without a queue request, and a failure of
 * either request fails the whole look.
 */
#include "printing/cups_job_probe_cups.h"

#include "printing/cups_ipp_cups.h"

namespace tavenly {

Result<CupsJobProgress> probeCupsJob(http_t* http, const std::string& printer, int jobId) {
  CupsJobProgress progress;
  Result<IppMessage> job = getJobAttributes(http, jobId, {"job-state", "job-state-reasons"});
  if (!job) {
    // Read at once: the status belongs to this thread's last request.
    if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) return fail(job.error());
    progress.jobGone = true;
    return progress;
  }
  Result<IppMessage> queue = getPrinterAttributes(http, printer, {"printer-state", "printer-state-reasons"});
  if (!queue) return fail(queue.error());

  // A response without job-state gives 0, which the job watch takes for a job still under way.
  progress.jobState = ippInteger(job->get(), "job-state").value_or(0);
  progress.jobReasons = ippTexts(job->get(), "job-state-reasons");
  // A missing printer-state compares unequal, so it counts as not stopped.
  progress.printerStopped = ippInteger(queue->get(), "printer-state") == IPP_PSTATE_STOPPED;
  progress.printerReasons = ippTexts(queue->get(), "printer-state-reasons");
  return progress;
}

}  // namespace tavenly
