// Returns the address a WebSocket client uses for the endpoint with this port and key text;
// the key is percent-encoded as a URI component and left out when empty. Never fails.
export function connectionUrl(port, key) {
  const base = `ws://localhost:${port ?? ''}/ws`
  const k = key ?? ''
  return k === '' ? base : `${base}?key=${encodeURIComponent(k)}`
}

// Returns the address as connectionUrl writes it with the key shown as dots, one per key
// character as its password field shows it: the address can be on screen while the key is not.
export function maskedConnectionUrl(port, key) {
  const k = key ?? ''
  const base = connectionUrl(port, '')
  return k === '' ? base : `${base}?key=${'•'.repeat([...k].length)}`
}
