// A client of the Brenn-Tavenly print bridge's WebSocket endpoint, for pages and for Node.
import { AnswerQueue } from './answer_queue.js'
import { base64Message, encodeBase64, utf8InSlices, yieldToPage } from './base64.js'

export { encodeBase64, yieldToPage }

export const DEFAULT_URL = 'ws://127.0.0.1:1122/ws'
const DEFAULT_CONNECT_TIMEOUT_MS = 10000
// Once the connection is open, the bridge may be asking its user whether this site may print;
// it waits a minute for the answer, so the greeting may take that long.
const DEFAULT_ANSWER_TIMEOUT_MS = 70000
const SITE_NOT_ALLOWED = 'Site not allowed'

// A failure of the bridge or of the connection to it. `code` says which:
// 'unreachable' nothing answers at the address (the program is not installed or not running);
// 'unauthorized' the bridge refused the connection (wrong or missing key, or a key is needed
//   because the page is not on this machine);
// 'forbidden' the bridge does not let this web site use the printers (its user denied it, did
//   not answer in time, or allows only listed sites);
// 'timeout' no answer in time; 'protocol' the bridge answered something this client cannot
//   use (an error result instead of the greeting keeps its message);
// 'failed' the bridge answered the request with an error result (its message kept);
// 'closed' the connection ended before the answer came.
export class BridgeError extends Error {
  constructor(code, message, details = {}) {
    super(message)
    this.name = 'BridgeError'
    this.code = code
    Object.assign(this, details)
  }
}

// The bridge answered a print job with an error: `message` is the bridge's own text, such as
// "Content must be a PDF file".
export class PrintError extends BridgeError {
  constructor(message) {
    super('failed', message)
    this.name = 'PrintError'
  }
}

// The address without its query, so a key never shows up in an error message.
function shownAddress(url) {
  return `${url.origin}${url.pathname}`
}

function parseAnswer(data) {
  if (typeof data !== 'string') {
    throw new BridgeError('protocol', 'the bridge sent a binary message')
  }
  let answer
  try {
    answer = JSON.parse(data)
  } catch {
    throw new BridgeError('protocol', 'the bridge sent a message that is not JSON')
  }
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) {
    throw new BridgeError('protocol', 'the bridge sent a message that is not a JSON object')
  }
  return answer
}

function isErrorResult(answer) {
  return typeof answer.status === 'string' && answer.status !== 'success' && answer.type === undefined
}

function printerList(answer) {
  if (answer.type !== 'printer_list' || !Array.isArray(answer.data)) {
    if (isErrorResult(answer)) throw new BridgeError('failed', String(answer.message ?? 'error'))
    throw new BridgeError('protocol', 'expected a printer list')
  }
  return answer.data.map((p) => ({ name: String(p?.name ?? ''), isDefault: p?.isDefault === true }))
}

// Returns a promise of the message of a print job as UTF-8 bytes: `content` first, then the
// caller's option groups. The bridge reads binary messages like text ones, and bytes built a
// slice at a time spare the page the one long conversion that sending a huge string costs.
async function printMessage(pdf, options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError('print options must be an object')
  }
  const { content: _replaced, ...rest } = options
  const members = JSON.stringify(rest)
  const tail = members === '{}' ? '}' : `,${members.slice(1)}`
  if (typeof pdf === 'string') return utf8InSlices(`{"content":${JSON.stringify(pdf)}${tail}`)
  // Told apart by tag rather than instanceof, so documents made in another frame pass too.
  const tag = Object.prototype.toString.call(pdf)
  let bytes
  if (tag === '[object Uint8Array]') bytes = pdf
  else if (tag === '[object ArrayBuffer]') bytes = new Uint8Array(pdf)
  else if (ArrayBuffer.isView(pdf)) bytes = new Uint8Array(pdf.buffer, pdf.byteOffset, pdf.byteLength)
  else if ((tag === '[object Blob]' || tag === '[object File]') && typeof pdf.arrayBuffer === 'function') {
    bytes = new Uint8Array(await pdf.arrayBuffer())
  } else throw new TypeError('pdf must be a Uint8Array, an ArrayBuffer, a Blob, a Base64 text or a data URL')
  return base64Message(bytes, { prefix: '{"content":"', suffix: `"${tail}` })
}

// One open connection to the bridge. Made by connect().
export class Bridge {
  constructor(socket, printers, { callTimeoutMs, url }) {
    this.printers = printers
    this.url = url
    // Called once with { code, reason, wasClean } when the connection has ended.
    this.onclose = null
    this._socket = socket
    this._queue = new AnswerQueue()
    this._outbox = Promise.resolve()
    this._listeners = { printers: new Set() }
    this._callTimeoutMs = callTimeoutMs
    this._closedError = null
    socket.onmessage = (event) => this._onMessage(event.data)
    socket.onerror = () => {}
    socket.onclose = (event) => this._onClose(event)
  }

  // Whether the connection has ended (or close() was called).
  get closed() {
    return this._closedError !== null
  }

  // Calls `listener(printers)` with each printer list the bridge answers. Returns a function
  // that removes the listener.
  on(event, listener) {
    const listeners = this._listeners[event]
    if (!listeners) throw new TypeError(`unknown event '${event}'`)
    listeners.add(listener)
    return () => listeners.delete(listener)
  }

  // Removes a listener added with on().
  off(event, listener) {
    this._listeners[event]?.delete(listener)
  }

  // Returns a promise of the printer list ([{ name, isDefault }]), also kept in `printers`.
  // Rejects with a BridgeError ('failed' when the bridge could not list them).
  getPrinters({ timeoutMs } = {}) {
    return this._call(async () => '{"type":"get_printers"}', printerList, timeoutMs).then((printers) => {
      this._takePrinters(printers)
      return printers
    })
  }

  // Returns a promise of the capabilities object of printer `name`. Rejects with a
  // BridgeError ('failed' with the bridge's message for an unknown printer or a blank name).
  getCapabilities(name, { timeoutMs } = {}) {
    const message = JSON.stringify({ type: 'get_printer_caps', printer: name })
    return this._call(
      async () => message,
      (answer) => {
        if (answer.type === 'printer_caps' && answer.data && typeof answer.data === 'object') return answer.data
        if (isErrorResult(answer)) throw new BridgeError('failed', String(answer.message ?? 'error'))
        throw new BridgeError('protocol', 'expected printer capabilities')
      },
      timeoutMs,
    )
  }

  // Prints `pdf` (a Uint8Array, ArrayBuffer, Blob, Base64 text or data URL) with `options`,
  // the members of a print request: printer, job { name, copies, intervalMs }, pages
  // { range, set }, layout { scale, orientation }, color { mode }, sides { mode }, paper
  // { size }, tray { bin }. Returns a promise of the bridge's message once the job has
  // completed on the printer. Rejects with a PrintError holding the bridge's message when it
  // failed, a BridgeError 'closed' when the connection ended first, 'timeout' after
  // `timeoutMs`, or a TypeError for a pdf of another kind.
  print(pdf, options = {}, { timeoutMs } = {}) {
    return this._call(
      () => printMessage(pdf, options),
      (answer) => {
        if (answer.status === 'success' && answer.type === undefined) return String(answer.message ?? '')
        if (isErrorResult(answer)) throw new PrintError(String(answer.message ?? 'error'))
        throw new BridgeError('protocol', 'expected the result of a print job')
      },
      timeoutMs,
    )
  }

  // Closes the connection. Calls still waiting are rejected with 'closed' at once.
  close(code = 1000, reason = '') {
    this._end(new BridgeError('closed', 'the connection was closed by this page'))
    try {
      this._socket.close(code, reason)
    } catch {
      this._socket.close()
    }
  }

  _takePrinters(printers) {
    this.printers = printers
    for (const listener of [...this._listeners.printers]) {
      try {
        listener(printers)
      } catch (err) {
        // A listener's fault must not keep the answer from its caller.
        queueMicrotask(() => {
          throw err
        })
      }
    }
  }

  // Returns a promise of interpret(answer) for the message `prepare()` builds. Messages go out
  // in call order, so each answer meets its request even while a large document is encoded.
  _call(prepare, interpret, timeoutMs = this._callTimeoutMs) {
    if (this._closedError) return Promise.reject(this._closedError)
    return new Promise((resolve, reject) => {
      let settled = false
      let abandon = null
      let timer = null
      const finish = (ok, value) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        ;(ok ? resolve : reject)(value)
      }
      if (timeoutMs != null && timeoutMs > 0) {
        timer = setTimeout(() => {
          const error = new BridgeError('timeout', `no answer within ${timeoutMs} ms`)
          if (abandon) abandon(error)
          else finish(false, error)
        }, timeoutMs)
      }
      const prepared = prepare()
      // A rejected preparation is this call's failure, not the next call's.
      prepared.catch(() => {})
      this._outbox = this._outbox.then(async () => {
        let text
        try {
          text = await prepared
        } catch (err) {
          return finish(false, err)
        }
        if (settled) return
        if (this._closedError) return finish(false, this._closedError)
        abandon = this._queue.push({
          settle: (answer) => {
            if (answer instanceof Error) return finish(false, answer)
            try {
              finish(true, interpret(answer))
            } catch (err) {
              finish(false, err)
            }
          },
          fail: (err) => finish(false, err),
        })
        this._socket.send(text)
      })
    })
  }

  _onMessage(data) {
    let answer
    try {
      answer = parseAnswer(data)
    } catch (err) {
      // The request it answers fails; the ones after it keep their places.
      this._queue.deliver(err)
      return
    }
    if (answer.type === 'printer_list' && this._queue.size === 0) {
      // Not asked for: taken as news of the list, never as another request's answer.
      try {
        this._takePrinters(printerList(answer))
      } catch {}
      return
    }
    this._queue.deliver(answer)
  }

  _onClose(event) {
    const code = event?.code ?? 1006
    const reason = event?.reason ?? ''
    this._end(
      new BridgeError('closed', `the connection ended (${code}${reason ? `: ${reason}` : ''})`, {
        closeCode: code,
        closeReason: reason,
      }),
    )
    const hook = this.onclose
    this.onclose = null
    if (typeof hook === 'function') hook({ code, reason, wasClean: event?.wasClean ?? false })
  }

  _end(error) {
    if (this._closedError) return
    this._closedError = error
    this._queue.failAll(error)
  }
}

function httpAddress(url) {
  const probe = new URL(url)
  probe.protocol = url.protocol === 'wss:' ? 'https:' : 'http:'
  return probe
}

function siteForbidden(url, details) {
  return new BridgeError(
    'forbidden',
    `the print bridge at ${shownAddress(url)} does not allow this site to use its printers`,
    details,
  )
}

// The bridge lets a page read one refusal: its site is not allowed. Returns that error, or
// null when the refusal is another one (a key) or cannot be read.
async function siteRefusal(url) {
  try {
    const response = await fetch(httpAddress(url), { mode: 'cors', cache: 'no-store', credentials: 'omit' })
    if (response.status !== 403 || (await response.text()).trim() !== SITE_NOT_ALLOWED) return null
    return siteForbidden(url, { status: 403 })
  } catch {
    return null
  }
}

// A browser's WebSocket reports a refused handshake exactly like a closed port. A plain
// request to the same address tells them apart: anything that answers is the bridge refusing
// this page; a request that cannot be made means nothing listens. Which refusal it was can be
// read only for a site that is not allowed; any other is taken for the key.
async function whyRefused(url, failure) {
  const status = /Unexpected server response: (\d+)/.exec(failure ?? '')?.[1]
  if (typeof fetch === 'function' && (!status || Number(status) === 403)) {
    const forbidden = await siteRefusal(url)
    if (forbidden) return forbidden
  }
  if (status) return refusalFromStatus(url, Number(status))
  if (typeof fetch !== 'function') {
    return new BridgeError('unreachable', `cannot connect to the print bridge at ${shownAddress(url)}`)
  }
  try {
    const response = await fetch(httpAddress(url), { mode: 'no-cors', cache: 'no-store', credentials: 'omit' })
    return refusalFromStatus(url, response.type === 'opaque' ? 401 : response.status)
  } catch {
    return new BridgeError(
      'unreachable',
      `nothing answers at ${shownAddress(url)}: is the print bridge installed and running?`,
    )
  }
}

function refusalFromStatus(url, status) {
  if (status === 401 || status === 403) {
    return new BridgeError(
      'unauthorized',
      `the print bridge at ${shownAddress(url)} refused the connection: check the key`,
      { status },
    )
  }
  return new BridgeError('unreachable', `no print bridge at ${shownAddress(url)} (HTTP ${status})`, { status })
}

// Connects to the bridge. Returns a promise of a Bridge once the bridge's greeting (the
// printer list) has come. Rejects with a BridgeError: 'unreachable', 'unauthorized',
// 'forbidden' (this site may not print), 'timeout' (no connection within `timeoutMs`, or no
// greeting within `answerTimeoutMs` once connected, while the bridge's user is asked about the
// site) or 'protocol' (the greeting was an error result;
// its message kept); with a TypeError when no WebSocket constructor is at hand (pass one, such
// as the ws package's, in Node 20) or the address is not ws: or wss:.
export function connect({
  url = DEFAULT_URL,
  key,
  WebSocket: Socket = globalThis.WebSocket,
  timeoutMs = DEFAULT_CONNECT_TIMEOUT_MS,
  answerTimeoutMs = DEFAULT_ANSWER_TIMEOUT_MS,
  callTimeoutMs,
} = {}) {
  return new Promise((resolve, reject) => {
    if (typeof Socket !== 'function') {
      throw new TypeError('no WebSocket constructor: pass one as the WebSocket option')
    }
    const address = new URL(url)
    if (address.protocol !== 'ws:' && address.protocol !== 'wss:') {
      throw new TypeError(`the bridge's address must start with ws: or wss:, not ${address.protocol}`)
    }
    if (key != null && key !== '') address.searchParams.set('key', key)
    let done = false
    let opened = false
    let failure = null
    const socket = new Socket(address.toString())
    const finish = (error, bridge) => {
      if (done) return
      done = true
      clearTimeout(timer)
      if (error) reject(error)
      else resolve(bridge)
    }
    const giveUp = (ms) => () => {
      finish(new BridgeError('timeout', `no greeting from ${shownAddress(address)} within ${ms} ms`))
      socket.onclose = null
      socket.close()
    }
    let timer = setTimeout(giveUp(timeoutMs), timeoutMs)
    socket.onopen = () => {
      opened = true
      const wait = Math.max(timeoutMs, answerTimeoutMs)
      clearTimeout(timer)
      timer = setTimeout(giveUp(wait), wait)
    }
    socket.onerror = (event) => {
      failure = event?.message ?? failure
    }
    socket.onmessage = (event) => {
      let answer
      try {
        answer = parseAnswer(event.data)
      } catch (err) {
        socket.close()
        return finish(err)
      }
      if (answer.type === 'printer_list') {
        let printers
        try {
          printers = printerList(answer)
        } catch (err) {
          socket.close()
          return finish(err)
        }
        return finish(null, new Bridge(socket, printers, { callTimeoutMs, url: shownAddress(address) }))
      }
      socket.close()
      finish(new BridgeError('protocol', String(answer.message ?? 'the greeting was not a printer list')))
    }
    socket.onclose = (event) => {
      if (done) return
      if (opened && event?.code === 1008) {
        return finish(siteForbidden(address, { closeCode: 1008, closeReason: event?.reason ?? '' }))
      }
      if (opened) {
        return finish(
          new BridgeError('protocol', `the bridge closed the connection before its greeting (${event?.code})`),
        )
      }
      whyRefused(address, failure).then((error) => finish(error))
    }
  })
}
