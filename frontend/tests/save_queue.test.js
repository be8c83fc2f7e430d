import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSaveQueue } from '../src/logic/save_queue.js'

// A save that stays open until the test ends it, recording what state it saw.
function controlledSaves(readState) {
  const runs = []
  const run = () =>
    new Promise((resolve) => {
      runs.push({ state: readState(), finish: resolve })
    })
  return { runs, run }
}

describe('createSaveQueue', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('saves once, 400 ms after the last of a burst of changes', async () => {
    let state = ''
    const { runs, run } = controlledSaves(() => state)
    const queue = createSaveQueue(run)
    for (const ch of 'hello') {
      state += ch
      queue.schedule()
      await vi.advanceTimersByTimeAsync(150)
    }
    expect(runs).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(249)
    expect(runs).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(runs.map((r) => r.state)).toEqual(['hello'])
  })

  it('queues one save behind a running one and runs it with the newest state', async () => {
    let state = 1
    const { runs, run } = controlledSaves(() => state)
    const queue = createSaveQueue(run)
    queue.schedule()
    await vi.advanceTimersByTimeAsync(400)
    expect(runs).toHaveLength(1)

    // Three more saves fall due while the first still runs: one is queued, not three.
    for (let i = 0; i < 3; i++) {
      state += 1
      queue.schedule()
      await vi.advanceTimersByTimeAsync(400)
    }
    expect(runs).toHaveLength(1)
    runs[0].finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(runs.map((r) => r.state)).toEqual([1, 4])
    runs[1].finish()
    await vi.advanceTimersByTimeAsync(1000)
    expect(runs).toHaveLength(2)
  })

  it('saveNow resolves only when the save covering the current state has ended', async () => {
    let state = 'a'
    const { runs, run } = controlledSaves(() => state)
    const queue = createSaveQueue(run)
    const first = queue.saveNow()
    state = 'b'
    let secondDone = false
    queue.saveNow().then(() => {
      secondDone = true
    })
    runs[0].finish()
    await first
    await vi.advanceTimersByTimeAsync(0)
    expect(secondDone).toBe(false)
    expect(runs.map((r) => r.state)).toEqual(['a', 'b'])
    runs[1].finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(secondDone).toBe(true)
  })

  it('flush writes a pending save at once; cancel drops it', async () => {
    const { runs, run } = controlledSaves(() => 'x')
    const queue = createSaveQueue(run)
    queue.schedule()
    expect(queue.pending()).toBe(true)
    const flushed = queue.flush()
    expect(queue.pending()).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(runs).toHaveLength(1)
    runs[0].finish()
    await flushed

    queue.schedule()
    queue.cancel()
    await vi.advanceTimersByTimeAsync(1000)
    expect(runs).toHaveLength(1)
  })

  it('keeps going after a save fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let calls = 0
    const queue = createSaveQueue(async () => {
      calls += 1
      if (calls === 1) throw new Error('disk full')
    })
    await queue.saveNow()
    await queue.saveNow()
    expect(calls).toBe(2)
    expect(errors).toHaveBeenCalledTimes(1)
    errors.mockRestore()
  })
})
