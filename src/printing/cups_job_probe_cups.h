#pragma once

#include <cups/cups.h>

#include <string>

#include "common/result.h"
#include "printing/job_wait.h"

namespace tavenly {

// Returns one look at job `jobId` and at the queue `printer` it waits for; a job the scheduler
// answers "not found" for comes back with jobGone set. Fails with the IPP status keyword when
// the scheduler does not answer (the caller retries at its next poll).
Result<CupsJobProgress> probeCupsJob(http_t* http, const std::string& printer, int jobId);

}  // namespace tavenly
