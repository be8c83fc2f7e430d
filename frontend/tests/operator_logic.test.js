import { describe, expect, it } from 'vitest'
import { withStates } from '../src/logic/printer_states.js'
import { filterLines, isAtEnd, logFileName } from '../src/logic/log_lines.js'
import { connectionUrl, maskedConnectionUrl } from '../src/logic/connection_url.js'

describe('printer states beside the printers', () => {
  it('matches states by name and leaves unknown printers without one', () => {
    const printers = [{ name: 'PDF', isDefault: true }, { name: 'Label' }, { name: 'New' }]
    const states = [
      { name: 'Label', state: 'stopped', reason: 'paused', acceptingJobs: false },
      { name: 'PDF', state: 'idle', reason: '', acceptingJobs: true },
      { name: 'Gone', state: 'idle' },
    ]
    expect(withStates(printers, states)).toEqual([
      { name: 'PDF', isDefault: true, state: 'idle', reason: '', acceptingJobs: true },
      { name: 'Label', state: 'stopped', reason: 'paused', acceptingJobs: false },
      { name: 'New', state: '', reason: '', acceptingJobs: true },
    ])
    expect(withStates(printers, 'failed').map((p) => p.state)).toEqual(['', '', ''])
    expect(printers[0]).toEqual({ name: 'PDF', isDefault: true })
  })
})

describe('log panel', () => {
  it('counts as at the end within a little slack only', () => {
    expect(isAtEnd({ scrollTop: 600, scrollHeight: 1000, clientHeight: 400 })).toBe(true)
    expect(isAtEnd({ scrollTop: 590, scrollHeight: 1000, clientHeight: 400 })).toBe(true)
    expect(isAtEnd({ scrollTop: 500, scrollHeight: 1000, clientHeight: 400 })).toBe(false)
    expect(isAtEnd({ scrollTop: 0, scrollHeight: 300, clientHeight: 400 })).toBe(true)
  })

  it('filters lines by a text in any letter case', () => {
    const lines = ['[10:00:00] Print success', '[10:00:01] Client connected from 127.0.0.1', '[10:00:02] PRINT error']
    expect(filterLines(lines, ' print ')).toEqual([lines[0], lines[2]])
    expect(filterLines(lines, '')).toBe(lines)
    expect(filterLines(lines, 'nothing')).toEqual([])
    // A filter is text, never a pattern.
    expect(filterLines(['a.b', 'axb'], 'a.b')).toEqual(['a.b'])
  })

  it('names a saved log by the day', () => {
    expect(logFileName(new Date(2026, 0, 5, 23, 59))).toBe('tavenly-2026-01-05.log')
  })
})

describe('connection address with its key hidden', () => {
  it('shows a dot per key character and nothing of the key', () => {
    expect(maskedConnectionUrl('1122', 'sécret')).toBe('ws://localhost:1122/ws?key=••••••')
    expect(maskedConnectionUrl('1122', '')).toBe(connectionUrl('1122', ''))
    expect(maskedConnectionUrl('1122', '😀a')).toBe('ws://localhost:1122/ws?key=••')
  })
})
