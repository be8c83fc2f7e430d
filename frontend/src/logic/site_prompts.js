// The questions about web sites that wait for the person's answer, oldest first. The program
// sends "site_prompt" events ({ site, open, outcome }) as questions open and close; a page
// that opens late reads the open ones with GetSitePrompts. Events and that read may cross, so
// the list is keyed by site and a closed question is never brought back by a stale read.

// Returns a list model: `sites` (the open questions, oldest first), `apply(event)` for one
// event, `take(list)` for the result of GetSitePrompts, `current()` for the question to show.
export function createSitePrompts() {
  let sites = []
  // Sites whose question closed after the last read began: that read may still name them.
  let closedSinceRead = new Set()

  return {
    get sites() {
      return sites
    },
    apply(event) {
      if (!event || typeof event.site !== 'string' || event.site === '') return
      if (event.open) {
        closedSinceRead.delete(event.site)
        if (!sites.includes(event.site)) sites = [...sites, event.site]
      } else {
        closedSinceRead.add(event.site)
        sites = sites.filter((s) => s !== event.site)
      }
    },
    beginRead() {
      closedSinceRead = new Set()
    },
    take(list) {
      if (!Array.isArray(list)) return
      const known = new Set(sites)
      const fresh = list.filter((s) => typeof s === 'string' && !known.has(s) && !closedSinceRead.has(s))
      sites = [...sites, ...fresh]
    },
    current() {
      return sites[0] ?? null
    },
  }
}

// The answers the program takes, in the order the buttons show them.
export const SITE_ANSWERS = ['allow', 'once', 'deny']
