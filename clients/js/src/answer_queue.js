// Matches answers to requests. The bridge handles one message of a connection at a time and
// answers each in turn, with no request ids, so the next answer always belongs to the oldest
// request still waiting.

export class AnswerQueue {
  constructor() {
    this.waiting = []
  }

  // Number of requests sent and not yet answered (abandoned ones included).
  get size() {
    return this.waiting.length
  }

  // Records a request just sent: `settle(answer)` gets its answer, `fail(error)` the error if
  // the connection ends first. Returns abandon(error), which fails the request at once (a
  // time-out) but keeps its place: its late answer is then dropped, never taken for the answer
  // of the request after it.
  push({ settle, fail }) {
    const entry = { settle, fail, done: false }
    this.waiting.push(entry)
    return (error) => {
      if (entry.done) return
      entry.done = true
      fail(error)
    }
  }

  // Hands `answer` to the oldest request. Returns false when no request was waiting for it.
  deliver(answer) {
    const entry = this.waiting.shift()
    if (!entry) return false
    if (!entry.done) {
      entry.done = true
      entry.settle(answer)
    }
    return true
  }

  // Fails every request still waiting with `error` and empties the queue.
  failAll(error) {
    const waiting = this.waiting
    this.waiting = []
    for (const entry of waiting) {
      if (!entry.done) {
        entry.done = true
        entry.fail(error)
      }
    }
  }
}
