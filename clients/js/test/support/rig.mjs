// What the tests read from the private CUPS rig: printers as lpstat lists them, and the
// documents its PDF printer wrote.
import { execFile } from 'node:child_process'
import { readdir } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

export function rigPdfOut() {
  const folder = process.env.TAVENLY_RIG_PDF_OUT
  if (!folder) throw new Error('TAVENLY_RIG_PDF_OUT is not set: start the rig (scripts/cups-rig.sh) and export its lines')
  return folder
}

// Returns a promise of the printers the scheduler accepts jobs for, by name, and the default.
export async function lpstatPrinters() {
  const { stdout: accepting } = await run('lpstat', ['-a'])
  const names = accepting
    .split('\n')
    .filter((line) => line.trim())
    .map((line) => line.split(/\s+/)[0])
  const { stdout: defaultLine } = await run('lpstat', ['-d']).catch(() => ({ stdout: '' }))
  const defaultName = /:\s*(\S+)\s*$/.exec(defaultLine.trim())?.[1] ?? null
  return { names, defaultName }
}

// Returns a promise of the device URI lpstat gives for `printer`.
export async function lpstatDevice(printer) {
  const { stdout } = await run('lpstat', ['-v', printer])
  return /:\s*(\S+)\s*$/.exec(stdout.trim())?.[1]
}

// Returns a promise of the text of every PDF in the PDF printer's output folder that holds
// `marker`, waiting up to `timeoutMs` for `count` of them.
export async function printedWith(marker, { count = 1, timeoutMs = 30000 } = {}) {
  const folder = rigPdfOut()
  const until = Date.now() + timeoutMs
  for (;;) {
    const found = []
    for (const name of await readdir(folder).catch(() => [])) {
      if (!name.endsWith('.pdf')) continue
      const { stdout } = await run('pdftotext', [path.join(folder, name), '-']).catch(() => ({ stdout: '' }))
      if (stdout.includes(marker)) found.push(stdout)
    }
    if (found.length >= count || Date.now() > until) return found
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}
