// The record of recent jobs as the page keeps it: the program's list read once, then the start
// and end events of each job merged in, so the view never has to read the whole list again.

// The most jobs the page keeps; the program keeps the same number.
export const MAX_JOBS = 200

function validJob(job) {
  return job && typeof job === 'object' && Number.isFinite(Number(job.id))
}

// Returns the jobs of a GetRecentJobs answer, newest first; anything that is no job is left out.
export function jobsFrom(answer) {
  if (!Array.isArray(answer)) return []
  return answer.filter(validJob).sort((a, b) => Number(b.id) - Number(a.id)).slice(0, MAX_JOBS)
}

// Returns a new list with `job` (from a job_started or job_finished event) in place of the one
// with its id, or added at its place by id; at most MAX_JOBS, newest first. An event that is
// older than what the list holds for that job (a start after its end) changes nothing.
export function mergeJob(list, job) {
  if (!validJob(job)) return list
  const id = Number(job.id)
  const at = list.findIndex((j) => Number(j.id) === id)
  if (at >= 0) {
    if (list[at].state !== 'printing' && job.state === 'printing') return list
    const next = list.slice()
    next[at] = job
    return next
  }
  return [...list, job].sort((a, b) => Number(b.id) - Number(a.id)).slice(0, MAX_JOBS)
}

// Returns a duration in milliseconds as the view shows it ("850 ms", "3.2 s", "2 min 5 s"),
// or '' when there is none yet.
export function durationText(ms) {
  if (ms === null || ms === undefined || !Number.isFinite(Number(ms))) return ''
  const value = Math.max(0, Number(ms))
  if (value < 1000) return `${Math.round(value)} ms`
  if (value < 60000) return `${(value / 1000).toFixed(1)} s`
  const minutes = Math.floor(value / 60000)
  const seconds = Math.round((value % 60000) / 1000)
  return `${minutes} min ${seconds} s`
}

// Returns the job's time ("time", ISO 8601) as local time of day, with the date when it is not
// today; '' for a time that cannot be read.
export function timeText(iso, now = new Date(), locale = undefined) {
  const when = new Date(iso)
  if (Number.isNaN(when.getTime())) return ''
  const time = when.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' })
  if (when.toDateString() === now.toDateString()) return time
  return `${when.toLocaleDateString(locale)} ${time}`
}

// Returns the job's options as "name: value" texts, in the order the request gave them.
export function optionTexts(job) {
  const options = job?.options
  if (!options || typeof options !== 'object') return []
  return Object.entries(options).map(([name, value]) => `${name}: ${value}`)
}
