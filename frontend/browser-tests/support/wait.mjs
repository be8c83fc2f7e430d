import assert from 'node:assert/strict'

// Resolves once `read()` gives a value that `accept` takes (equality with `expected` when it
// is not a function); fails the test with the last value after `timeoutMs`.
export async function waitForValue(read, expected, timeoutMs = 10000) {
  const accept = typeof expected === 'function' ? expected : (value) => value === expected
  const until = Date.now() + timeoutMs
  let last
  for (;;) {
    last = await read()
    if (accept(last)) return last
    if (Date.now() > until) assert.fail(`still ${JSON.stringify(last)} after ${timeoutMs} ms`)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

// The most one test (or a set-up or clean-up step) may take on a busy two-core machine; a
// hang fails that test instead of the whole run.
export const LIMIT = { timeout: 120000 }
