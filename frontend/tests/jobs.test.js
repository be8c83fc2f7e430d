import { describe, expect, it } from 'vitest'
import { MAX_JOBS, durationText, jobsFrom, mergeJob, optionTexts, timeText } from '../src/logic/jobs.js'

const job = (id, state = 'printing', extra = {}) => ({ id, state, name: `job ${id}`, ...extra })

describe('recent jobs on the page', () => {
  it('reads the list newest first and leaves out what is no job', () => {
    expect(jobsFrom([job(1), null, 'x', { name: 'no id' }, job(3), job(2)]).map((j) => j.id)).toEqual([3, 2, 1])
    expect(jobsFrom(null)).toEqual([])
    expect(jobsFrom(Array.from({ length: 250 }, (_, i) => job(i))).length).toBe(MAX_JOBS)
  })

  it('merges start and end events in place, newest first, bounded', () => {
    let list = jobsFrom([job(2, 'printed')])
    list = mergeJob(list, job(3))
    list = mergeJob(list, job(1, 'failed'))
    expect(list.map((j) => `${j.id} ${j.state}`)).toEqual(['3 printing', '2 printed', '1 failed'])
    list = mergeJob(list, job(3, 'failed', { result: 'Printed 0/1 copies. Error: no paper' }))
    expect(list[0]).toMatchObject({ id: 3, state: 'failed', result: 'Printed 0/1 copies. Error: no paper' })
    // A late start event never undoes the end it crossed.
    expect(mergeJob(list, job(3))).toBe(list)
    expect(mergeJob(list, { state: 'printing' })).toBe(list)

    let full = Array.from({ length: MAX_JOBS }, (_, i) => job(MAX_JOBS - i, 'printed'))
    full = mergeJob(full, job(MAX_JOBS + 1))
    expect(full.length).toBe(MAX_JOBS)
    expect(full[0].id).toBe(MAX_JOBS + 1)
    expect(full.at(-1).id).toBe(2)
  })

  it('writes durations, times and options for reading', () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      ['x', ''],
      [850, '850 ms'],
      [3240, '3.2 s'],
      [125000, '2 min 5 s'],
    ]
    for (const [ms, text] of cases) expect(durationText(ms)).toBe(text)
    const now = new Date('2026-12-16T12:00:00')
    expect(timeText('2026-12-16T10:05:07', now, 'en-GB')).toBe('10:05:07')
    expect(timeText('2026-12-15T10:05:07', now, 'en-GB')).toContain('15/12/2026')
    expect(timeText('not a time', now)).toBe('')
    expect(optionTexts({ options: { 'pages.range': '1-3', 'sides.mode': 'duplex' } })).toEqual([
      'pages.range: 1-3',
      'sides.mode: duplex',
    ])
    expect(optionTexts({})).toEqual([])
  })
})
