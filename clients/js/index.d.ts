// Types of brenn-tavenly-client.

/** One printer as the bridge lists it. */
export interface PrinterInfo {
  name: string
  isDefault: boolean
}

/** A printer's capabilities as the bridge reports them (members depend on the printer). */
export type Capabilities = Record<string, unknown>

/** The members of a print request besides the document, as the protocol names them. */
export interface PrintOptions {
  /** The printer's name as listed. */
  printer?: string
  job?: {
    /** Shown in the bridge's log. */
    name?: string
    /** Whole number; 0 or less prints one copy. */
    copies?: number
    /** Pause between copies in milliseconds; above 0 each copy is its own job. */
    intervalMs?: number
  }
  pages?: { range?: string; set?: 'odd' | 'even' | (string & {}) }
  layout?: {
    scale?: 'fit' | 'noscale' | 'shrink' | (string & {})
    orientation?: 'portrait' | 'landscape' | (string & {})
  }
  color?: { mode?: 'color' | 'monochrome' | (string & {}) }
  sides?: { mode?: 'simplex' | 'duplex' | 'duplexshort' | (string & {}) }
  paper?: { size?: string }
  tray?: { bin?: string }
}

/** A PDF document: bytes, a Blob, Base64 text or a data URL. */
export type PdfDocument = Uint8Array | ArrayBuffer | ArrayBufferView | Blob | string

export interface CallOptions {
  /** Reject with code 'timeout' when no answer came within this many milliseconds. */
  timeoutMs?: number
}

/** What a WebSocket constructor must offer: the browser's, or the ws package's in Node. */
export interface WebSocketLike {
  onopen: ((event: any) => void) | null
  onmessage: ((event: any) => void) | null
  onerror: ((event: any) => void) | null
  onclose: ((event: any) => void) | null
  send(data: string): void
  close(code?: number, reason?: string): void
}
/** Called as new WebSocket(url). */
export type WebSocketConstructor = new (...args: any[]) => WebSocketLike

export interface ConnectOptions {
  /** Default 'ws://127.0.0.1:1122/ws'. */
  url?: string
  /** The bridge's secret key, when one is set. */
  key?: string
  /** Needed where there is no global WebSocket (Node 20): for example the ws package's. */
  WebSocket?: WebSocketConstructor
  /** Time to wait for the connection to open; default 10000. */
  timeoutMs?: number
  /**
   * Time to wait for the greeting once the connection is open, while the bridge may be asking
   * its user whether this site may print; default 70000.
   */
  answerTimeoutMs?: number
  /** Default time-out of every call; none when left out. */
  callTimeoutMs?: number
}

export type BridgeErrorCode =
  | 'unreachable'
  | 'unauthorized'
  | 'forbidden'
  | 'timeout'
  | 'protocol'
  | 'failed'
  | 'closed'

export class BridgeError extends Error {
  readonly code: BridgeErrorCode
  /** HTTP status of a refused connection, when known. */
  readonly status?: number
  /** Close code and reason of a connection that ended ('closed'). */
  readonly closeCode?: number
  readonly closeReason?: string
}

/** The bridge answered a print job with an error; `message` is its text. */
export class PrintError extends BridgeError {
  readonly code: 'failed'
}

export interface CloseInfo {
  code: number
  reason: string
  wasClean: boolean
}

export class Bridge {
  private constructor()
  /** The latest printer list (the greeting's, then each answered list). */
  readonly printers: PrinterInfo[]
  /** The address connected to, without the key. */
  readonly url: string
  readonly closed: boolean
  onclose: ((info: CloseInfo) => void) | null
  on(event: 'printers', listener: (printers: PrinterInfo[]) => void): () => void
  off(event: 'printers', listener: (printers: PrinterInfo[]) => void): void
  getPrinters(options?: CallOptions): Promise<PrinterInfo[]>
  getCapabilities(name: string, options?: CallOptions): Promise<Capabilities>
  /** Resolves with the bridge's message once the job has completed on the printer. */
  print(pdf: PdfDocument, options?: PrintOptions, call?: CallOptions): Promise<string>
  close(code?: number, reason?: string): void
}

export const DEFAULT_URL: string

export function connect(options?: ConnectOptions): Promise<Bridge>

/** Base64 of `bytes`, encoded in slices with the page given a turn between them. */
export function encodeBase64(
  bytes: Uint8Array,
  options?: { sliceBytes?: number; pause?: () => Promise<unknown> },
): Promise<string>

/** Resolves once the page has had a turn to run pending work. */
export function yieldToPage(): Promise<void>
