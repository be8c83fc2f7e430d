// Compiled with tsc --noEmit only: the declarations must accept what a caller writes and
// refuse what it must not.
import WebSocket from 'ws'
import { BridgeError, connect, encodeBase64, PrintError, type Bridge, type PrinterInfo } from 'brenn-tavenly-client'

async function main(): Promise<void> {
  const bridge: Bridge = await connect({ url: 'ws://127.0.0.1:1122/ws', key: 'k', WebSocket, timeoutMs: 5000 })
  const first: PrinterInfo | undefined = bridge.printers[0]
  const unsubscribe: () => void = bridge.on('printers', (list) => console.log(list.map((p) => p.name)))
  unsubscribe()
  const caps = await bridge.getCapabilities(first?.name ?? 'PDF', { timeoutMs: 1000 })
  console.log(caps['colorSupported'])
  const bytes = new Uint8Array([0x25, 0x50, 0x44, 0x46])
  const message: string = await bridge.print(bytes, {
    printer: 'PDF',
    job: { name: 'Invoice', copies: 2, intervalMs: 0 },
    pages: { range: '1-3', set: 'odd' },
    layout: { scale: 'fit', orientation: 'landscape' },
    color: { mode: 'monochrome' },
    sides: { mode: 'duplex' },
    paper: { size: 'A4' },
    tray: { bin: '2' },
  })
  console.log(message)
  await bridge.print('data:application/pdf;base64,JVBERg==', { printer: 'PDF' })
  await bridge.print(bytes.buffer, {}, { timeoutMs: 60000 })
  console.log(await encodeBase64(bytes, { sliceBytes: 3 }))
  bridge.onclose = ({ code, reason }) => console.log(code, reason)
  try {
    await bridge.print(bytes)
  } catch (err) {
    if (err instanceof PrintError) console.log(err.message)
    else if (err instanceof BridgeError && err.code === 'closed') console.log(err.closeCode)
  }
  bridge.close()

  // @ts-expect-error copies is a number
  await bridge.print(bytes, { job: { copies: '2' } })
  // @ts-expect-error no such event
  bridge.on('jobs', () => {})
  // @ts-expect-error the printer list is read-only
  bridge.printers = []
  // @ts-expect-error not a document
  await bridge.print(42)
}

void main()
