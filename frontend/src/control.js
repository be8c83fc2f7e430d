import { controlFetch } from './bindings.js'

// Returns a promise that settles once the control service accepted a POST on `path`; rejects
// with "<path> answered <status>" on an unsuccessful answer, or with the transport's failure.
export async function postControl(path) {
  const res = await controlFetch(path, { method: 'POST' })
  if (!res.ok) throw new Error(`${path} answered ${res.status}`)
}

// Returns a promise of the JSON body of a GET on `path`, or null when the answer was not
// successful; rejects when the request cannot be made or the body is not JSON.
export async function getControlJson(path) {
  const res = await controlFetch(path)
  if (!res.ok) return null
  return res.json()
}
