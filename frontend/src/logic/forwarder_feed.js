import { controlEvents, hasEventSource } from '../bindings.js'
import { routes } from '../control_routes.js'

export const POLL_INTERVAL_MS = 3000

// Follows the forwarder's status: the control service's status stream while it works, else
// `poll` every 3 s. `onMessage` receives each streamed status (already parsed); a message that
// is not JSON is logged and skipped. The first stream error closes the stream for good and
// starts polling. `stop` ends both; calling it before the stream has opened closes it on
// arrival.
export function createForwarderFeed({ onMessage, poll, intervalMs = POLL_INTERVAL_MS }) {
  let source = null
  let timer = null
  let stopped = false

  function startPolling() {
    if (timer !== null || stopped) return
    timer = setInterval(() => poll(), intervalMs)
  }

  // Opens the stream when the port is positive and the page has server-sent events, else
  // polls; never rejects.
  async function start(port) {
    if (!(port > 0) || !hasEventSource()) {
      startPolling()
      return
    }
    let es
    try {
      es = await controlEvents(routes.forwarderStream)
    } catch (err) {
      console.error(err)
      startPolling()
      return
    }
    if (stopped) {
      es.close()
      return
    }
    source = es
    es.onmessage = (e) => {
      let status
      try {
        status = JSON.parse(e.data)
      } catch (err) {
        console.error(err)
        return
      }
      onMessage(status)
    }
    es.onerror = () => {
      es.close()
      if (source === es) source = null
      startPolling()
    }
  }

  function stop() {
    stopped = true
    if (timer !== null) clearInterval(timer)
    timer = null
    source?.close()
    source = null
  }

  return { start, stop }
}
