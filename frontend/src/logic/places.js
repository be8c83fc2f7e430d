// The places of the program's pages and the addresses that lead to them. In a browser at the
// control service's /ui/ every place is a window mode in the query, the token carried along;
// the jobs page is the main page's "#jobs".

export const PLACES = Object.freeze(['main', 'jobs', 'settings', 'logs', 'help'])

// Returns the address of `place` for a page whose query is `search` (only its token and its
// kind of window are kept: an app window that leaves for its jobs page comes back as one).
export function placeHref(place, search) {
  const current = new URLSearchParams(search ?? '')
  const token = current.get('token') ?? ''
  const query = new URLSearchParams()
  query.set('mode', place === 'jobs' ? 'main' : place)
  if (current.get('window') === 'app') query.set('window', 'app')
  if (token !== '') query.set('token', token)
  return `?${query.toString()}${place === 'jobs' ? '#jobs' : ''}`
}

// Returns the place a page shows for its window mode and address fragment: the jobs page for
// the main mode's "#jobs" (or the mode "jobs"), else the mode itself when known, else "main".
export function placeOf(mode, hash) {
  if (mode === 'jobs' || ((mode === 'main' || !mode) && hash === '#jobs')) return 'jobs'
  return PLACES.includes(mode) ? mode : 'main'
}
