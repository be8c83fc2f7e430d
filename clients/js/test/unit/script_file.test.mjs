import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { test } from 'node:test'
import vm from 'node:vm'

import { SCRIPT_FILE, scriptText } from '../../scripts/build-script-file.mjs'

test('the classic script is generated from the current sources and offers the API', async () => {
  const committed = await readFile(SCRIPT_FILE, 'utf8')
  assert.equal(committed, await scriptText(), 'run node scripts/build-script-file.mjs')
  const context = vm.createContext({ setTimeout, clearTimeout, TextDecoder, URL, btoa })
  context.globalThis = context
  vm.runInContext(committed, context)
  const api = context.BrennTavenly
  assert.deepEqual(Object.keys(api).sort(), ['Bridge', 'BridgeError', 'DEFAULT_URL', 'PrintError', 'connect', 'encodeBase64', 'yieldToPage'])
  assert.equal(await api.encodeBase64(new Uint8Array([37, 80, 68, 70])), 'JVBERg==')
})
