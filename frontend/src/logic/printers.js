import { PrinterInfo } from '../models.js'

// Returns a sorted copy of the printer list: default printers first, then by name with the
// locale-aware comparison. The input is left as it was; a missing list gives an empty one.
export function sortPrinters(list, locales) {
  const printers = Array.isArray(list) ? list.map((p) => PrinterInfo.createFrom(p)) : []
  return printers.sort((a, b) => {
    if (!!a.isDefault !== !!b.isDefault) return a.isDefault ? -1 : 1
    return String(a.name ?? '').localeCompare(String(b.name ?? ''), locales)
  })
}
