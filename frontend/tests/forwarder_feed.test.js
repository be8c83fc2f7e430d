import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const page = vi.hoisted(() => ({ streams: [], withStreams: true, openFails: false }))

vi.mock('../src/bindings.js', () => ({
  controlEvents: vi.fn(async (path) => {
    if (page.openFails) throw new Error('no control service')
    const stream = { path, close: vi.fn(), onmessage: null, onerror: null }
    page.streams.push(stream)
    return stream
  }),
  hasEventSource: () => page.withStreams,
}))

const { createForwarderFeed } = await import('../src/logic/forwarder_feed.js')

function feedWithSpies() {
  const onMessage = vi.fn()
  const poll = vi.fn()
  return { feed: createForwarderFeed({ onMessage, poll }), onMessage, poll }
}

describe('forwarder feed', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    page.streams = []
    page.withStreams = true
    page.openFails = false
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  it('follows the stream, then polls every 3 s once it fails, and stops both', async () => {
    const { feed, onMessage, poll } = feedWithSpies()
    await feed.start(4000)
    expect(page.streams).toHaveLength(1)
    const [stream] = page.streams
    expect(stream.path).toBe('/api/forwarder/stream')
    stream.onmessage({ data: '{"connected":true,"lastError":"","lastChange":5}' })
    stream.onmessage({ data: 'not json' })
    expect(onMessage.mock.calls).toEqual([[{ connected: true, lastError: '', lastChange: 5 }]])
    await vi.advanceTimersByTimeAsync(9000)
    expect(poll).not.toHaveBeenCalled()

    stream.onerror()
    // An EventSource would reconnect by itself; the feed gives it up for polling.
    expect(stream.close).toHaveBeenCalled()
    stream.onerror()
    await vi.advanceTimersByTimeAsync(2999)
    expect(poll).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(poll).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(6000)
    // A second error started no second timer.
    expect(poll).toHaveBeenCalledTimes(3)

    feed.stop()
    await vi.advanceTimersByTimeAsync(9000)
    expect(poll).toHaveBeenCalledTimes(3)
  })

  it.each([
    ['no control port', { port: 0 }],
    ['a page without server-sent events', { port: 4000, withStreams: false }],
    ['a stream that cannot be opened', { port: 4000, openFails: true }],
  ])('polls from the start with %s', async (_label, { port, withStreams = true, openFails = false }) => {
    page.withStreams = withStreams
    page.openFails = openFails
    const { feed, poll } = feedWithSpies()
    await feed.start(port)
    expect(page.streams).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(6000)
    expect(poll).toHaveBeenCalledTimes(2)
    feed.stop()
  })

  it('closes a stream that opens after the feed was stopped and never polls', async () => {
    const { feed, poll } = feedWithSpies()
    const starting = feed.start(4000)
    feed.stop()
    await starting
    expect(page.streams[0].close).toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(9000)
    expect(poll).not.toHaveBeenCalled()
  })
})
