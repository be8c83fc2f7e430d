import { onBeforeUnmount, ref } from 'vue'
import { call } from '../bindings.js'
import { getControlJson, postControl } from '../control.js'
import { routes } from '../control_routes.js'
import { initialForwarderStatus } from '../logic/forwarder.js'
import { createForwarderFeed } from '../logic/forwarder_feed.js'

// The state and the actions behind a forwarder card (ForwarderControl): the status shown, the
// connect and disconnect sequences with their flags, and the feed that keeps the status
// current. Must be called from a component's setup; the feed ends when the component goes.
//
// Options:
// - controlPort: ref of the control service's port; 0 or less means there is none.
// - ownForwarder: without a control port (or when it answers the status unsuccessfully) use
//   this process's own forwarder through the bound operations; otherwise do nothing then.
// - takeStatus(status, { streamed }): returns the status to show (may adjust the view on the
//   way); the default shows it as it came.
// - beforeDisconnect(): awaited before the disconnect request (e.g. switching auto
//   reconnect off); a rejection ends the sequence.
// - afterDisconnect(): awaited after a successful disconnect request.
// - refreshAfterAction: fetch the status after a connect or disconnect instead of waiting for
//   the stream or the polling.
export function useForwarderCard({
  controlPort,
  ownForwarder = false,
  takeStatus = (status) => status,
  beforeDisconnect = async () => {},
  afterDisconnect = async () => {},
  refreshAfterAction = false,
}) {
  const status = ref(initialForwarderStatus())
  const connecting = ref(false)
  const disconnecting = ref(false)

  const hasPort = () => controlPort.value > 0

  function show(next, streamed) {
    if (!next || typeof next !== 'object') return
    status.value = takeStatus(next, { streamed })
  }

  // Fetches the status once and shows it; logs a failure, never rejects.
  async function refresh() {
    if (!hasPort() && !ownForwarder) return
    try {
      let next = hasPort() ? await getControlJson(routes.forwarderStatus) : null
      if (next === null && ownForwarder) next = await call('GetRemoteForwarderStatus')
      show(next, false)
    } catch (err) {
      console.error('Failed to fetch forwarder status', err)
    }
  }

  const feed = createForwarderFeed({ onMessage: (next) => show(next, true), poll: refresh })

  async function connect() {
    if (connecting.value || status.value.connected) return
    if (!hasPort() && !ownForwarder) return
    connecting.value = true
    try {
      if (hasPort()) await postControl(routes.forwarderConnect)
      else await call('ConnectRemoteForwarder')
      if (refreshAfterAction) await refresh()
    } catch (err) {
      console.error('Failed to connect forwarder', err)
    } finally {
      connecting.value = false
    }
  }

  async function disconnect() {
    if (disconnecting.value || !status.value.connected) return
    if (!hasPort() && !ownForwarder) return
    disconnecting.value = true
    try {
      await beforeDisconnect()
      if (hasPort()) await postControl(routes.forwarderDisconnect)
      else await call('DisconnectRemoteForwarder')
      await afterDisconnect()
      if (refreshAfterAction) await refresh()
    } catch (err) {
      console.error('Failed to disconnect forwarder', err)
    } finally {
      disconnecting.value = false
    }
  }

  // The card's button: disconnects a connected forwarder, connects one that is not.
  function toggle() {
    if (status.value.connected) disconnect()
    else connect()
  }

  // Fetches the status, then follows it (stream or polling) until the component goes.
  // Never rejects.
  async function follow() {
    await refresh()
    await feed.start(controlPort.value)
  }

  onBeforeUnmount(() => feed.stop())

  return { status, connecting, disconnecting, refresh, toggle, follow }
}
