// The one layer between the views and the program. In a desktop window the page talks to its
// own process through the shell's script message handler and receives events through
// `window.tavenlyEmit`; in a browser pointed at the control service it uses the browser
// transport on the same origin (routes.call, routes.events) with the token from the page's
// address. The views see only call / on / controlFetch / controlEvents.

import { routes } from './control_routes.js'

const HANDLER = 'tavenly'

function toError(reason) {
  if (reason instanceof Error) return reason
  if (reason && typeof reason === 'object' && typeof reason.message === 'string') {
    return new Error(reason.message)
  }
  return new Error(String(reason))
}

// Returns a binding layer over the given environment (the page's window by default; tests
// hand in their own). Throws nothing.
export function createBindings(env = globalThis) {
  const win = env.window ?? env
  const doFetch = (...a) => env.fetch(...a)
  const handler = win.webkit?.messageHandlers?.[HANDLER]
  const desktop = !!handler
  const query = new URLSearchParams(win.location?.search ?? '')
  const subscribers = new Map()
  let browserEvents = null
  let portPromise = null
  let tokenPromise = null

  function dispatch(name, payload) {
    for (const fn of subscribers.get(name) ?? []) {
      try {
        fn(payload)
      } catch (err) {
        console.error(err)
      }
    }
  }

  async function browserCall(name, args) {
    // A browser tab is not a window of its own process: its view follows the address.
    if (name === 'GetAppMode') return query.get('mode') || 'main'
    if (name === 'GetControlToken') return query.get('token') ?? ''
    const res = await doFetch(`${win.location.origin}${routes.call(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...authHeader(query.get('token') ?? '') },
      body: JSON.stringify(args),
      // Lets a save issued while the tab closes still reach the program.
      keepalive: true,
    })
    const text = await res.text()
    if (!res.ok) {
      let message = `${name} failed with status ${res.status}`
      try {
        const body = JSON.parse(text)
        if (body && typeof body.error === 'string') message = body.error
      } catch {
        // Not JSON: keep the status text.
      }
      throw new Error(message)
    }
    return text === '' ? null : JSON.parse(text)
  }

  // Returns a promise of the operation's JSON result; rejects with an Error whose message is
  // the operation's error text (or the transport's failure).
  function call(name, ...args) {
    if (desktop) {
      let pending
      try {
        pending = Promise.resolve(handler.postMessage({ name, args }))
      } catch (err) {
        return Promise.reject(toError(err))
      }
      return pending.catch((err) => {
        throw toError(err)
      })
    }
    return browserCall(name, args)
  }

  function openBrowserEvents() {
    if (browserEvents || typeof env.EventSource !== 'function') return
    const token = query.get('token') ?? ''
    browserEvents = new env.EventSource(`${win.location.origin}${routes.events}?token=${encodeURIComponent(token)}`)
  }

  function listenBrowser(name) {
    openBrowserEvents()
    browserEvents?.addEventListener(name, (e) => {
      let payload = null
      try {
        payload = e.data === undefined || e.data === '' ? null : JSON.parse(e.data)
      } catch (err) {
        console.error(err)
        return
      }
      dispatch(name, payload)
    })
  }

  // Subscribes `handler` to a shell event for the life of the page.
  function on(name, fn) {
    if (!subscribers.has(name)) {
      subscribers.set(name, [])
      if (!desktop) listenBrowser(name)
    }
    subscribers.get(name).push(fn)
  }

  // The desktop shell delivers every event through this one global function.
  win.tavenlyEmit = (name, payload) => dispatch(name, payload ?? null)

  function controlPort() {
    portPromise ??= call('GetLogPort').catch((err) => {
      portPromise = null
      throw err
    })
    return portPromise
  }

  function controlToken() {
    tokenPromise ??= call('GetControlToken').then(
      (t) => (typeof t === 'string' ? t : ''),
      (err) => {
        tokenPromise = null
        throw err
      },
    )
    return tokenPromise
  }

  async function controlBase() {
    if (!desktop) return win.location.origin
    const port = Number(await controlPort())
    if (!(port > 0)) throw new Error('no control service')
    return `http://127.0.0.1:${port}`
  }

  // Returns a promise of the control service's Response for `path` (the caller checks
  // `ok`); rejects when there is no control service or the request cannot be made.
  async function controlFetch(path, init = {}) {
    const [base, token] = await Promise.all([controlBase(), controlToken()])
    const headers = { ...(init.headers ?? {}), ...authHeader(token) }
    return doFetch(`${base}${path}`, { ...init, headers })
  }

  // Returns a promise of an EventSource on the control service's `path`, the token in its
  // query; rejects when there is no control service or the page has no EventSource.
  async function controlEvents(path) {
    if (typeof env.EventSource !== 'function') throw new Error('server-sent events unsupported')
    const [base, token] = await Promise.all([controlBase(), controlToken()])
    const sep = path.includes('?') ? '&' : '?'
    return new env.EventSource(`${base}${path}${sep}token=${encodeURIComponent(token)}`)
  }

  // Returns true when the page can open event streams.
  function hasEventSource() {
    return typeof env.EventSource === 'function'
  }

  return { call, on, controlFetch, controlEvents, hasEventSource, transport: desktop ? 'desktop' : 'browser' }
}

function authHeader(token) {
  return token ? { Authorization: `Bearer ${token}` } : {}
}

const bindings = createBindings()

export const call = bindings.call
export const on = bindings.on
export const controlFetch = bindings.controlFetch
export const controlEvents = bindings.controlEvents
export const hasEventSource = bindings.hasEventSource
