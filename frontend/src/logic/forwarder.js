// Returns true when the settings hold the four values a forwarder needs (login address,
// WebSocket address, client ID, secret key), each non-blank; false for a missing record.
export function isForwarderConfigured(settings) {
  if (!settings) return false
  const filled = (v) => typeof v === 'string' && v.trim() !== ''
  return (
    filled(settings.remoteAuthUrl) &&
    filled(settings.remoteWsUrl) &&
    filled(settings.remoteClientId) &&
    filled(settings.remoteSecretKey)
  )
}

// Returns the status the views show before the first one arrives.
export function initialForwarderStatus() {
  return { connected: false, lastError: '', lastChange: 0 }
}

// How long a switch change made here wins over statuses that may predate it (ms).
export const TOGGLE_HOLD_MS = 2000

// Keeps the Auto Reconnect switch that the user just changed from being flipped back by a
// status read before the main process reloaded the saved settings.
export function createToggleHold(now = () => Date.now(), holdMs = TOGGLE_HOLD_MS) {
  let until = 0
  return {
    // Starts (or extends) the hold from now.
    hold() {
      until = now() + holdMs
    },
    // Returns true while a status must not change the switch.
    active() {
      return now() < until
    },
  }
}

// The message keys of the settings a forwarder still needs (of the four isForwarderConfigured
// asks for), in form order; empty when it can connect. A missing record lacks all four.
export function missingForwarderFields(settings) {
  const filled = (v) => typeof v === 'string' && v.trim() !== ''
  const fields = [
    ['remoteAuthUrl', 'settings.authAddress'],
    ['remoteWsUrl', 'settings.wsAddress'],
    ['remoteClientId', 'settings.clientId'],
    ['remoteSecretKey', 'settings.secretKey'],
  ]
  return fields.filter(([key]) => !filled(settings?.[key])).map(([, label]) => label)
}
