// Writes dist/brenn-tavenly-client.js: the library as one classic script that sets
// window.BrennTavenly, for pages without a bundler and for pages opened from disk, where
// browsers refuse to load modules. It is made, not kept in the tree: by `npm ci` / `npm pack`
// (the prepare script) and by the program's build. With --check, only tells whether it is current.
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const SOURCES = ['src/base64.js', 'src/answer_queue.js', 'src/index.js']
export const SCRIPT_FILE = path.join(root, 'dist', 'brenn-tavenly-client.js')

// Returns a promise of the script's text.
export async function scriptText() {
  const parts = []
  for (const file of SOURCES) {
    const text = await readFile(path.join(root, file), 'utf8')
    const body = text
      .split('\n')
      .filter((line) => !/^import .* from '.*'$/.test(line) && !/^export \{.*\}$/.test(line))
      .map((line) => line.replace(/^export (const|function|class|async function) /, '$1 '))
      .join('\n')
    parts.push(`// ${file}\n${body.trim()}\n`)
  }
  const names = ['connect', 'Bridge', 'BridgeError', 'PrintError', 'encodeBase64', 'yieldToPage', 'DEFAULT_URL']
  return (
    '// brenn-tavenly-client as a classic script: generated from src/ by scripts/build-script-file.mjs.\n' +
    '// Sets window.BrennTavenly. Pages with a bundler or modules import the package instead.\n' +
    ';(function (global) {\n' +
    "'use strict'\n\n" +
    parts.join('\n') +
    `\nglobal.BrennTavenly = Object.freeze({ ${names.join(', ')} })\n` +
    '})(globalThis)\n'
  )
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = await scriptText()
  if (process.argv.includes('--check')) {
    const current = await readFile(SCRIPT_FILE, 'utf8').catch(() => '')
    if (current !== text) {
      console.error(`${path.relative(root, SCRIPT_FILE)} is out of date: run node scripts/build-script-file.mjs`)
      process.exit(1)
    }
  } else {
    await mkdir(path.dirname(SCRIPT_FILE), { recursive: true })
    await writeFile(SCRIPT_FILE, text)
  }
}
