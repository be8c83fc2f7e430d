import { AppSettings } from '../models.js'

function same(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => v === b[i])
  return a === b || (a == null && b == null)
}

// Returns the keys whose value in the form differs from the record it was loaded from.
export function editedKeys(form, baseline) {
  return AppSettings.keys.filter((k) => !same(form[k], baseline[k]))
}

// Returns the record to save: the freshly read settings with only the fields edited in the
// form laid over them, so values changed elsewhere meanwhile (the main window's port, key and
// auto-connect) are kept.
export function mergeEdits(fresh, form, keys) {
  const record = AppSettings.createFrom(fresh)
  for (const k of keys) record[k] = form[k]
  return record
}

// Returns the values to put back into the form once `saved` is written: every field that was
// not changed while the save ran (compared with the `snapshot` of the form taken at its start)
// takes the saved value; a field edited meanwhile keeps the user's newer value.
export function settleForm(form, snapshot, saved) {
  const next = {}
  for (const k of AppSettings.keys) {
    next[k] = same(form[k], snapshot[k]) ? saved[k] : form[k]
  }
  return next
}
