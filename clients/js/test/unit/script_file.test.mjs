import assert from 'node:assert/strict'
import { test } from 'node:test'
import vm from 'node:vm'

import { scriptText } from '../../scripts/build-script-file.mjs'

test('the classic script made from the sources runs without modules and offers the API', async () => {
  const context = vm.createContext({ setTimeout, clearTimeout, TextDecoder, URL, btoa })
  context.globalThis = context
  vm.runInContext(await scriptText(), context)
  const api = context.BrennTavenly
  assert.deepEqual(Object.keys(api).sort(), ['Bridge', 'BridgeError', 'DEFAULT_URL', 'PrintError', 'connect', 'encodeBase64', 'yieldToPage'])
  assert.equal(await api.encodeBase64(new Uint8Array([37, 80, 68, 70])), 'JVBERg==')
})
