// A cloud print server on loopback for the forwarder: the login at "/api/client/login" answers
// a token (or the status a test asks for), and "/ws/client" accepts the WebSocket opened with
// that token. Only what the forwarder's card needs: logins and sessions are recorded, and a
// test can end every session.
import { createHash } from 'node:crypto'
import { createServer } from 'node:http'

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'
export const LOGIN_PATH = '/api/client/login'
export const WS_PATH = '/ws/client'

// Splits the frames a client sent (always masked) out of `buffer`. Returns the decoded frames
// and the bytes of an incomplete frame that follow them.
export function decodeClientFrames(buffer) {
  const frames = []
  let at = 0
  while (buffer.length - at >= 2) {
    const opcode = buffer[at] & 0x0f
    const masked = (buffer[at + 1] & 0x80) !== 0
    let length = buffer[at + 1] & 0x7f
    let head = 2
    if (length === 126) {
      if (buffer.length - at < 4) break
      length = buffer.readUInt16BE(at + 2)
      head = 4
    } else if (length === 127) {
      if (buffer.length - at < 10) break
      length = Number(buffer.readBigUInt64BE(at + 2))
      head = 10
    }
    const maskBytes = masked ? 4 : 0
    if (buffer.length - at < head + maskBytes + length) break
    const mask = masked ? buffer.subarray(at + head, at + head + 4) : null
    const payload = Buffer.from(buffer.subarray(at + head + maskBytes, at + head + maskBytes + length))
    if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4]
    frames.push({ opcode, payload })
    at += head + maskBytes + length
  }
  return { frames, rest: buffer.subarray(at) }
}

// Returns one unmasked server frame.
function encodeFrame(opcode, payload = Buffer.alloc(0)) {
  const head =
    payload.length < 126
      ? Buffer.from([0x80 | opcode, payload.length])
      : Buffer.from([0x80 | opcode, 126, payload.length >> 8, payload.length & 0xff])
  return Buffer.concat([head, payload])
}

class Session {
  constructor(socket, headers) {
    this.socket = socket
    this.headers = headers
    this.messages = []
    this.ended = new Promise((resolve) => socket.on('close', resolve))
    // The HTTP server keeps half-closed sockets open: a client that closes ends the session.
    socket.on('end', () => socket.end())
    let pending = Buffer.alloc(0)
    socket.on('data', (chunk) => {
      const { frames, rest } = decodeClientFrames(Buffer.concat([pending, chunk]))
      pending = Buffer.from(rest)
      for (const { opcode, payload } of frames) {
        if (opcode === 0x1 || opcode === 0x2) this.messages.push(payload.toString('utf8'))
        else if (opcode === 0x9) socket.write(encodeFrame(0xa, payload))
      }
    })
    socket.on('error', () => {})
  }

  // Sends a close frame with `code`, as a server that ends the session does.
  close(code = 1011) {
    const payload = Buffer.from([code >> 8, code & 0xff])
    this.socket.end(encodeFrame(0x8, payload))
  }
}

export class FakeCloud {
  constructor() {
    this.logins = []
    this.sessions = []
    this.loginStatus = 200
    this.server = createServer((req, res) => this.login(req, res))
    this.server.on('upgrade', (req, socket) => this.upgrade(req, socket))
  }

  // Returns a promise of this server listening on a free loopback port.
  async listen() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve))
    this.port = this.server.address().port
    return this
  }

  get authUrl() {
    return `http://127.0.0.1:${this.port}${LOGIN_PATH}`
  }

  get wsUrl() {
    return `ws://127.0.0.1:${this.port}${WS_PATH}`
  }

  login(req, res) {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      this.logins.push({ method: req.method, url: req.url, body })
      if (req.url !== LOGIN_PATH || this.loginStatus !== 200) {
        res.writeHead(req.url === LOGIN_PATH ? this.loginStatus : 404).end()
        return
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ token: 'tok-browser' }))
    })
  }

  upgrade(req, socket) {
    const key = req.headers['sec-websocket-key']
    if (req.url !== WS_PATH || !key || req.headers.authorization !== 'Bearer tok-browser') {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n')
      return
    }
    const accept = createHash('sha1').update(key + WS_GUID).digest('base64')
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    )
    this.sessions.push(new Session(socket, req.headers))
  }

  // Ends every open session with a close frame.
  closeSessions(code = 1011) {
    for (const session of this.sessions) session.close(code)
  }

  // Returns a promise of nothing once every session has ended and the server is closed.
  async stop() {
    for (const session of this.sessions) session.socket.destroy()
    await new Promise((resolve) => this.server.close(resolve))
  }
}
