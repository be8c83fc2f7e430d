// Debounced saving with at most one save in flight and one queued behind it.
//
// `run` performs one save and must not reject (it logs its own failures). `schedule` (re)starts
// the debounce timer; when it fires, or on `saveNow`, a save starts unless one runs already, in
// which case one more save is queued to start when the running one ends. Later requests while
// a save is queued join that queued save, which reads the newest state when it starts.
export function createSaveQueue(run, options = {}) {
  const delayMs = options.delayMs ?? 400
  const setTimer = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms))
  const clearTimer = options.clearTimeout ?? ((id) => clearTimeout(id))
  let timer = null
  let running = null
  let queued = null

  function start() {
    // `run` starts at once, so it reads the state as it is when the save starts.
    let started
    try {
      started = Promise.resolve(run())
    } catch (err) {
      started = Promise.reject(err)
    }
    running = started
      .catch((err) => console.error(err))
      .finally(() => {
        running = null
      })
    return running
  }

  // Returns a promise that settles when the save covering the current state has ended.
  function saveNow() {
    if (!running) return start()
    if (!queued) {
      queued = running.then(() => {
        queued = null
        return start()
      })
    }
    return queued
  }

  return {
    // Restarts the debounce timer; the save runs `delayMs` after the last call.
    schedule() {
      this.cancel()
      timer = setTimer(() => {
        timer = null
        saveNow()
      }, delayMs)
    },
    // Drops a pending timer without saving.
    cancel() {
      if (timer !== null) {
        clearTimer(timer)
        timer = null
      }
    },
    saveNow,
    // Runs a pending timer's save at once; returns a promise that settles when every save
    // started or queued so far has ended.
    flush() {
      if (timer !== null) {
        this.cancel()
        return saveNow()
      }
      return queued ?? running ?? Promise.resolve()
    },
    // Returns true while a timer is pending.
    pending() {
      return timer !== null
    },
    // Returns true while a save runs.
    busy() {
      return running !== null
    },
  }
}
