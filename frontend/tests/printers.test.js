import { describe, expect, it } from 'vitest'
import { sortPrinters } from '../src/logic/printers.js'

const names = (list) => list.map((p) => p.name)

describe('sortPrinters', () => {
  it('puts default printers first, then orders by name with the locale-aware comparison', () => {
    const input = [
      { name: 'zebra', isDefault: false },
      { name: 'Brother', isDefault: false },
      { name: 'PDF', isDefault: true },
      { name: 'ärzte', isDefault: false },
      { name: 'apple', isDefault: false },
    ]
    // A plain code-point sort would put "Brother" before "apple" and "ärzte" last.
    expect(names(sortPrinters(input, 'en'))).toEqual(['PDF', 'apple', 'ärzte', 'Brother', 'zebra'])
  })

  it('orders several default printers by name among themselves', () => {
    const input = [
      { name: 'b', isDefault: false },
      { name: 'Z-default', isDefault: true },
      { name: 'a-default', isDefault: true },
    ]
    expect(names(sortPrinters(input, 'en'))).toEqual(['a-default', 'Z-default', 'b'])
  })

  it('sorts a copy and leaves the answer as it was', () => {
    const input = [
      { name: 'b', isDefault: false },
      { name: 'a', isDefault: false },
    ]
    const sorted = sortPrinters(input, 'en')
    expect(names(input)).toEqual(['b', 'a'])
    expect(names(sorted)).toEqual(['a', 'b'])
  })

  it.each([[null], [undefined], [{}]])('gives an empty list for %j', (answer) => {
    expect(sortPrinters(answer)).toEqual([])
  })
})
