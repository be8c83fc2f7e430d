// Returns the address a WebSocket client uses for the endpoint with this port and key text;
// the key is percent-encoded as a URI component and left out when empty. Never fails.
export function connectionUrl(port, key) {
  const base = `ws://localhost:${port ?? ''}/ws`
  const k = key ?? ''
  return k === '' ? base : `${base}?key=${encodeURIComponent(k)}`
}
