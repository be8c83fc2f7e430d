// Returns the printers of the list with the state of each from a GetPrinterStates answer
// (`state`, `reason`, `acceptingJobs`), matched by name; a printer the answer does not name
// gets state '' (unknown). The list is not changed.
export function withStates(printers, states) {
  const byName = new Map()
  if (Array.isArray(states)) {
    for (const s of states) if (s && typeof s.name === 'string') byName.set(s.name, s)
  }
  return (Array.isArray(printers) ? printers : []).map((p) => {
    const s = byName.get(p.name)
    return {
      ...p,
      state: typeof s?.state === 'string' ? s.state : '',
      reason: typeof s?.reason === 'string' ? s.reason : '',
      acceptingJobs: s ? s.acceptingJobs !== false : true,
    }
  })
}
