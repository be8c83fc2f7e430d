// Work that must happen before the window goes away (a pending settings save). The desktop
// shell may call `window.tavenlyBeforeClose()` and wait for its promise before it closes the
// window; a browser tab runs the same work on `pagehide` as far as the closing page allows.
const tasks = new Set()

// Registers `task` (returning a promise or nothing); returns a function that removes it.
export function onPageClose(task) {
  tasks.add(task)
  return () => tasks.delete(task)
}

// Runs every registered task; the promise settles when all have ended and never rejects.
export function runPageClose(reason) {
  return Promise.allSettled([...tasks].map((t) => Promise.resolve().then(() => t(reason)))).then(() => undefined)
}

if (typeof window !== 'undefined') {
  window.tavenlyBeforeClose = () => runPageClose('shell')
  window.addEventListener('pagehide', () => {
    runPageClose('pagehide')
  })
}
