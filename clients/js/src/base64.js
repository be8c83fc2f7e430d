// Base64 (RFC 4648, with padding) of large documents without freezing the page: the bytes are
// encoded a slice at a time and the page gets the thread back between slices.

// Bytes per slice: a multiple of 3, so slices join without padding in between, and small
// enough that one slice takes a few milliseconds on a slow machine.
export const SLICE_BYTES = 3 * 256 * 1024

// Bytes handed to String.fromCharCode at once; far below any engine's argument limit.
const CHAR_CODE_RUN = 0x8000

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'

// Returns the Base64 text of `bytes` (a Uint8Array), in one go.
function encodeSlice(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64()
  if (typeof btoa === 'function') {
    const runs = []
    for (let at = 0; at < bytes.length; at += CHAR_CODE_RUN) {
      runs.push(String.fromCharCode.apply(null, bytes.subarray(at, at + CHAR_CODE_RUN)))
    }
    return btoa(runs.join(''))
  }
  return encodeWithTable(bytes)
}

// The same without btoa (some embedded runtimes lack it): four output bytes per three input
// bytes into one buffer, read back as text once.
function encodeWithTable(bytes) {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4)
  const code = (n) => ALPHABET.charCodeAt(n)
  let o = 0
  let i = 0
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2]
    out[o++] = code(n >>> 18)
    out[o++] = code((n >>> 12) & 63)
    out[o++] = code((n >>> 6) & 63)
    out[o++] = code(n & 63)
  }
  const left = bytes.length - i
  if (left > 0) {
    const n = (bytes[i] << 16) | (left === 2 ? bytes[i + 1] << 8 : 0)
    out[o++] = code(n >>> 18)
    out[o++] = code((n >>> 12) & 63)
    out[o++] = left === 2 ? code((n >>> 6) & 63) : 61
    out[o++] = 61
  }
  return new TextDecoder().decode(out)
}

// Returns a promise that settles once the page has had a turn: pending input, timers and
// messages run before the next slice.
export function yieldToPage() {
  const scheduler = globalThis.scheduler
  if (scheduler && typeof scheduler.yield === 'function') return scheduler.yield()
  if (typeof MessageChannel === 'function') {
    // Unlike setTimeout, not clamped to 4 ms once nested.
    return new Promise((resolve) => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        channel.port1.close()
        resolve()
      }
      channel.port2.postMessage(null)
    })
  }
  return new Promise((resolve) => setTimeout(resolve, 0))
}

// Returns a promise of the Base64 text of `bytes` (a Uint8Array). Slices of `sliceBytes`
// (rounded down to a multiple of 3) are encoded one after another with `pause()` awaited
// between them. Rejects only when `pause` does.
export async function encodeBase64(bytes, { sliceBytes = SLICE_BYTES, pause = yieldToPage } = {}) {
  // By tag, not instanceof: bytes made in another frame or realm are bytes all the same.
  if (Object.prototype.toString.call(bytes) !== '[object Uint8Array]') {
    throw new TypeError('encodeBase64 expects a Uint8Array')
  }
  const step = Math.max(3, sliceBytes - (sliceBytes % 3))
  if (bytes.length <= step) return encodeSlice(bytes)
  const parts = []
  for (let at = 0; at < bytes.length; at += step) {
    if (at > 0) await pause()
    parts.push(encodeSlice(bytes.subarray(at, at + step)))
  }
  return parts.join('')
}

// Returns a promise of the bytes of `prefix`, the Base64 text of `bytes` and `suffix`, in one
// buffer, encoded slice by slice like encodeBase64. A page hands such bytes to WebSocket.send
// at the cost of a copy; a 27 MB string would first be converted to UTF-8 in one block.
export async function base64Message(bytes, { prefix = '', suffix = '', sliceBytes = SLICE_BYTES, pause = yieldToPage } = {}) {
  if (Object.prototype.toString.call(bytes) !== '[object Uint8Array]') {
    throw new TypeError('base64Message expects a Uint8Array')
  }
  const encoder = new TextEncoder()
  const head = encoder.encode(prefix)
  const tail = encoder.encode(suffix)
  const out = new Uint8Array(head.length + Math.ceil(bytes.length / 3) * 4 + tail.length)
  out.set(head)
  let at = head.length
  const step = Math.max(3, sliceBytes - (sliceBytes % 3))
  for (let from = 0; from < bytes.length; from += step) {
    if (from > 0) await pause()
    // Base64 is ASCII: one byte per character.
    at += encoder.encodeInto(encodeSlice(bytes.subarray(from, from + step)), out.subarray(at)).written
  }
  out.set(tail, at)
  return out
}

// Returns a promise of the UTF-8 bytes of `text`, converted a slice at a time like
// base64Message (never splitting a surrogate pair).
export async function utf8InSlices(text, { sliceChars = SLICE_BYTES, pause = yieldToPage } = {}) {
  const encoder = new TextEncoder()
  const parts = []
  let length = 0
  for (let from = 0; from < text.length; ) {
    if (from > 0) await pause()
    let to = Math.min(text.length, from + sliceChars)
    const last = text.charCodeAt(to - 1)
    if (to < text.length && last >= 0xd800 && last <= 0xdbff) to = to - 1 > from ? to - 1 : to + 1
    const part = encoder.encode(text.slice(from, to))
    parts.push(part)
    length += part.length
    from = to
  }
  const out = new Uint8Array(length)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}

// Exposed for the tests: the encoders behind encodeBase64.
export const encoders = { encodeSlice, encodeWithTable }
