import assert from 'node:assert/strict'
import { test } from 'node:test'

import { encoders, encodeBase64 } from '../../src/base64.js'

const reference = (bytes) => Buffer.from(bytes).toString('base64')

function randomBytes(length, seed = 7) {
  const bytes = new Uint8Array(length)
  let x = seed
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0
    bytes[i] = x >>> 24
  }
  return bytes
}

test('every encoder agrees with RFC 4648 on lengths around the padding and the slice edges', async () => {
  const slice = 3 * 5
  for (const length of [0, 1, 2, 3, 4, 5, slice - 1, slice, slice + 1, slice + 2, 2 * slice, 7 * slice + 1]) {
    const bytes = randomBytes(length, length + 1)
    const expected = reference(bytes)
    assert.equal(await encodeBase64(bytes, { sliceBytes: slice, pause: async () => {} }), expected, `${length}`)
    assert.equal(encoders.encodeSlice(bytes), expected, `slice ${length}`)
    assert.equal(encoders.encodeWithTable(bytes), expected, `table ${length}`)
  }
  // Every byte value, including those that are not characters on their own.
  const all = Uint8Array.from({ length: 256 }, (_, i) => i)
  assert.equal(encoders.encodeWithTable(all), reference(all))
  assert.equal(await encodeBase64(all, { sliceBytes: 16, pause: async () => {} }), reference(all))
})

test('a slice size that is no multiple of 3 is rounded down, never leaving padding inside the text', async () => {
  const bytes = randomBytes(1000)
  for (const sliceBytes of [1, 2, 4, 100, 1001]) {
    const text = await encodeBase64(bytes, { sliceBytes, pause: async () => {} })
    assert.equal(text, reference(bytes), `slice ${sliceBytes}`)
  }
})

test('a large document is encoded in slices with the page given a turn between them', async () => {
  const bytes = randomBytes(20 * 1024 * 1024 + 1)
  let pauses = 0
  let timerRan = false
  setTimeout(() => {
    timerRan = true
  }, 0)
  const text = await encodeBase64(bytes, {
    pause: async () => {
      pauses++
      await new Promise((resolve) => setTimeout(resolve, 0))
    },
  })
  assert.equal(text, reference(bytes))
  // 20 MiB in slices of 768 KiB: 27 slices, a pause between each pair.
  assert.equal(pauses, Math.ceil(bytes.length / (3 * 256 * 1024)) - 1)
  assert.ok(timerRan, 'a timer set before the encoding ran during it')
})

test('only bytes are encoded', async () => {
  await assert.rejects(encodeBase64('JVBERg=='), TypeError)
  await assert.rejects(encodeBase64([1, 2, 3]), TypeError)
})

test('a message is built as bytes around the Base64 text, slice by slice', async () => {
  const { base64Message, utf8InSlices } = await import('../../src/base64.js')
  const decoder = new TextDecoder()
  for (const length of [0, 1, 2, 3, 47, 48, 49]) {
    const bytes = randomBytes(length, length + 3)
    const message = await base64Message(bytes, {
      prefix: '{"content":"',
      suffix: '","job":{"name":"Überweisung 😀"}}',
      sliceBytes: 12,
      pause: async () => {},
    })
    const parsed = JSON.parse(decoder.decode(message))
    assert.equal(parsed.content, reference(bytes), `${length}`)
    assert.equal(parsed.job.name, 'Überweisung 😀')
  }
  // A slice edge that falls inside a surrogate pair moves before it.
  const text = 'ab😀cd😀😀e'
  for (const sliceChars of [1, 2, 3, 4, 5]) {
    const bytes = await utf8InSlices(text, { sliceChars, pause: async () => {} })
    assert.equal(decoder.decode(bytes), text, `slices of ${sliceChars}`)
  }
})
